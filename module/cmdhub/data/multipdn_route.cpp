#include "multipdn_route.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "at_cmd_order.h"
#include "at_cmd_table.h"
#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/log.h"
#include "kv_file.h"
#include "kzrndis.h"

std::atomic<int> ZOR_MultPDN_Trace{1};

namespace {

// Guards every read-change-write of the route file (host port and socket
// commands may run at once). A leaf lock: nothing else is taken under it.
std::mutex g_route_table_mutex;

std::mutex g_resolver_mutex;  // guards g_resolver only
MpdnResolver g_resolver;

void trace(const char* who, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void trace(const char* who, int line, const char* fmt, ...) {
    if (ZOR_MultPDN_Trace.load() != 1) return;
    std::printf("\r\n  %s  %d  \r\n", who, line);
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
}
#define MPDN_TRACE(who, ...) trace(who, __LINE__, __VA_ARGS__)

uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A text field cut to end within its bytes; true when it already did.
bool end_field(char* field) {
    bool ended = std::memchr(field, '\0', MPDN_ADDR_SIZE) != nullptr;
    field[MPDN_ADDR_SIZE - 1] = '\0';
    return ended;
}

// The whole table replaces the file (common::replace_file): a stop in the
// middle leaves the old table or the new one.
bool write_whole(const uint8_t (&bytes)[sizeof(Pri_RouteTable)]) {
    return common::replace_file(device_path(MPDN_ROUTE_FILE), bytes, sizeof bytes, 0644) ==
           common::ReplaceResult::Done;
}
// A temporary that a killed write left goes at start.
[[maybe_unused]] const bool route_file_named = zor_kv_saved_file(MPDN_ROUTE_FILE);

void route_tool(const char* op, const char* dst, const char* gw, std::string* reply) {
    // Stored texts come from a file: checked again before they reach the tool.
    if (!mpdn_ipv4_valid(dst) || !mpdn_ipv4_valid(gw)) {
        LOG_W("[multipdn] route %s %s gw %s refused: not an IPv4 address", op, dst, gw);
        return;
    }
    data_run_tool({"route", op, dst, "gw", gw}, "multipdn");
    char line[64];
    std::snprintf(line, sizeof line, "route %s %s gw %s\r\n", op, dst, gw);
    *reply += line;
}

void address_wrong(const char* name, const char* addr, bool mpad, std::string* reply) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  mpad ? "%s: Ip address format %.40s is wrong, eg: xxx.xxx.xxx.xxx  \r\n"
                       : "%s: Ip address format %.40s is wrong, eg: xxx.xxx.xxx.xxx ",
                  name, addr);
    *reply += buf;
}

const char kNoGateway[] =
    "%s: The configuration takes effect after specifying a private gateway \r\n";

std::vector<std::string> resolve(const std::string& host) {
    {
        std::lock_guard<std::mutex> lock(g_resolver_mutex);
        if (g_resolver) return g_resolver(host);
    }
    std::vector<std::string> out;
    hostent h, *result = nullptr;
    std::vector<char> work(8192);
    int err = 0;
    // the reentrant form: the socket service may run a command at the same time
    if (gethostbyname_r(host.c_str(), &h, work.data(), work.size(), &result, &err) != 0 ||
        !result || result->h_addrtype != AF_INET)
        return out;
    for (char** a = result->h_addr_list; *a; ++a) {
        char text[46];
        if (inet_ntop(AF_INET, *a, text, sizeof text)) out.push_back(text);
    }
    return out;
}

int parse_dns(const char* name, const char* host, std::string* reply, bool add) {
    const char* who = add ? "ZOR_MultPDN_ParseDnsAdd" : "ZOR_MultPDN_ParseDnsDel";
    std::vector<std::string> addrs = resolve(host ? host : "");
    if (addrs.empty()) {
        MPDN_TRACE(who, "\r\ngethostbyname %s failed !\r", host ? host : "");
        return 1;
    }
    for (const auto& a : addrs) {
        int rc = add ? ZOR_MultPDN_RouteEntryAdd(name, a.c_str(), reply)
                     : ZOR_MultPDN_RouteEntryDel(name, a.c_str(), reply);
        if (rc != 0) return 1;
    }
    return 0;
}

}  // namespace

bool mpdn_route_table_decode(const uint8_t bytes[sizeof(Pri_RouteTable)], Pri_RouteTable* out) {
    std::memcpy(out, bytes, sizeof *out);
    out->RouteTableNum = get_le32(bytes);
    bool sound = true;
    if (out->RouteTableNum > MPDN_ROUTE_MAX) {
        LOG_W("[multipdn] route table count %u read as %d", out->RouteTableNum, MPDN_ROUTE_MAX);
        out->RouteTableNum = MPDN_ROUTE_MAX;
        sound = false;
    }
    bool ended = end_field(out->cGateWay);
    for (auto& slot : out->DstIP) ended = end_field(slot) && ended;
    if (!ended) {
        LOG_W("[multipdn] route table text without its end cut to its field");
        sound = false;
    }
    return sound;
}

void mpdn_route_table_encode(const Pri_RouteTable& t, uint8_t bytes[sizeof(Pri_RouteTable)]) {
    std::memcpy(bytes, &t, sizeof t);
    put_le32(bytes, t.RouteTableNum);
}

bool mpdn_ipv4_valid(const char* text) {
    if (!text) return false;
    size_t n = std::strlen(text);
    if (n == 0 || n > 15 || std::strspn(text, "0123456789.") != n) return false;
    in_addr a;
    return inet_pton(AF_INET, text, &a) == 1;
}

int ZOR_MultPDN_PriRtTb_ReadFile(Pri_RouteTable* t) {
    int fd = open(device_path(MPDN_ROUTE_FILE).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        MPDN_TRACE("ZOR_MultPDN_PriRtTb_ReadFile", "\r\nopen %s failed !\r", MPDN_ROUTE_FILE);
        return 1;
    }
    uint8_t bytes[sizeof(Pri_RouteTable)];
    ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof bytes)) {
        MPDN_TRACE("ZOR_MultPDN_PriRtTb_ReadFile", "\r\nread %s failed !\r", MPDN_ROUTE_FILE);
        return 1;
    }
    mpdn_route_table_decode(bytes, t);
    return 0;
}

int ZOR_MultPDN_PriRtTb_WriteFile(const Pri_RouteTable* t) {
    // Only the start-up hook makes the file.
    const std::string path = device_path(MPDN_ROUTE_FILE);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        MPDN_TRACE("ZOR_MultPDN_PriRtTb_WriteFile", "\r\nopen %s failed !\r", MPDN_ROUTE_FILE);
        return 1;
    }
    uint8_t bytes[sizeof(Pri_RouteTable)];
    mpdn_route_table_encode(*t, bytes);
    if (!write_whole(bytes)) {
        MPDN_TRACE("ZOR_MultPDN_PriRtTb_WriteFile", "\r\nwrite %s failed !\r", MPDN_ROUTE_FILE);
        return 1;
    }
    return 0;
}

void ZOR_MultPDN_ParaInit(Pri_RouteTable* t) {
    std::memset(t, 0, sizeof *t);
}

int ZOR_MultPDN_RouteEntryAdd(const char* name, const char* addr, std::string* reply) {
    Pri_RouteTable t;
    if (ZOR_MultPDN_PriRtTb_ReadFile(&t) != 0) {
        MPDN_TRACE("ZOR_MultPDN_RouteEntryAdd", "\r\nget private routetable failed !\r");
        return 1;
    }
    char buf[160];
    if (t.RouteTableNum >= MPDN_ROUTE_MAX) {
        MPDN_TRACE("ZOR_MultPDN_RouteEntryAdd", "\r\nmultipdnroutetable is full !\r");
        std::snprintf(buf, sizeof buf, "%s: multipdnroutetable is full ! \r\n", name);
        *reply += buf;
        return 1;
    }
    if (!mpdn_ipv4_valid(addr)) {
        address_wrong(name, addr ? addr : "", true, reply);
        return 1;
    }
    for (uint32_t i = 0; i < t.RouteTableNum; ++i)
        if (std::strcmp(t.DstIP[i], addr) == 0) return 0;
    std::snprintf(t.DstIP[t.RouteTableNum++], MPDN_ADDR_SIZE, "%s", addr);
    if (ZOR_MultPDN_PriRtTb_WriteFile(&t) != 0) return 1;
    if (t.cGateWay[0]) {
        MPDN_TRACE("ZOR_MultPDN_RouteEntryAdd",
                   "\r\nmultiple pdn: private route table add DstIP(%s) gw(%s)\r\n", addr,
                   t.cGateWay);
        route_tool("add", addr, t.cGateWay, reply);
    } else {
        std::snprintf(buf, sizeof buf, kNoGateway, name);
        *reply += buf;
    }
    return 0;
}

int ZOR_MultPDN_RouteEntryDel(const char* name, const char* addr, std::string* reply) {
    Pri_RouteTable t;
    if (ZOR_MultPDN_PriRtTb_ReadFile(&t) != 0) {
        MPDN_TRACE("ZOR_MultPDN_RouteEntryDel", "\r\nget private routetable failed !\r");
        return 1;
    }
    if (!mpdn_ipv4_valid(addr)) {
        address_wrong(name, addr ? addr : "", true, reply);
        return 1;
    }
    for (uint32_t i = 0; i < t.RouteTableNum; ++i) {
        if (std::strcmp(t.DstIP[i], addr) != 0) continue;
        if (t.cGateWay[0]) {
            route_tool("del", addr, t.cGateWay, reply);
        } else {
            char buf[160];
            std::snprintf(buf, sizeof buf, kNoGateway, name);
            *reply += buf;
        }
        // the used slots stay contiguous and in their order
        std::memmove(t.DstIP[i], t.DstIP[i + 1], (MPDN_ROUTE_MAX - 1 - i) * MPDN_ADDR_SIZE);
        std::memset(t.DstIP[MPDN_ROUTE_MAX - 1], 0, MPDN_ADDR_SIZE);
        --t.RouteTableNum;
        break;
    }
    return ZOR_MultPDN_PriRtTb_WriteFile(&t);
}

int ZOR_MultPDN_ParseDnsAdd(const char* name, const char* host, std::string* reply) {
    return parse_dns(name, host, reply, true);
}

int ZOR_MultPDN_ParseDnsDel(const char* name, const char* host, std::string* reply) {
    return parse_dns(name, host, reply, false);
}

int ZOR_MultPDN_CfgRecover() {
    std::lock_guard<std::mutex> lock(g_route_table_mutex);
    struct stat st;
    if (stat(device_path(MPDN_ROUTE_FILE).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size == static_cast<off_t>(sizeof(Pri_RouteTable)))
        return 1;
    Pri_RouteTable t;
    ZOR_MultPDN_ParaInit(&t);
    uint8_t bytes[sizeof t];
    mpdn_route_table_encode(t, bytes);
    if (!write_whole(bytes)) {
        MPDN_TRACE("ZOR_MultPDN_CfgRecover", "\r\nerr\r");
        return 0;
    }
    return 1;
}

void ZOR_MultPDN_init(int) {
    MPDN_TRACE("ZOR_MultPDN_init", "\r\nmultiple pdn route table %s\r\n",
               ZOR_MultPDN_CfgRecover() ? "ready" : "failed");
}
// Phase 2 of start-up: the file exists with its size before any command.
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK2_MPDN, ZOR_AT_HOOK, "2", ZOR_MultPDN_init);

int mpad_set(const char* name, int argc, char* const* argv, std::string* reply) {
    const int option = argc >= 1 && argv && argv[0] ? std::atoi(argv[0]) : -1;
    if (argc != 2 || option < 0 || option > 3) {
        char buf[160];
        std::snprintf(buf, sizeof buf,
                      "%s: Input parameters are not valid. "
                      "+MPAD=<option>,<IP>;option:<0-1>,ip:xxx.xxx.xxx.xxx \r\n",
                      name);
        *reply += buf;
        return 1;
    }
    std::lock_guard<std::mutex> lock(g_route_table_mutex);
    switch (option) {
        case 1:
            return ZOR_MultPDN_RouteEntryAdd(name, argv[1], reply);
        case 0:
            return ZOR_MultPDN_RouteEntryDel(name, argv[1], reply);
        case 3:
            return ZOR_MultPDN_ParseDnsAdd(name, argv[1], reply);
        default:
            return ZOR_MultPDN_ParseDnsDel(name, argv[1], reply);
    }
}

int mpspg_set(const char* name, const char* gateway, std::string* reply) {
    if (!gateway) return 1;
    std::lock_guard<std::mutex> lock(g_route_table_mutex);
    Pri_RouteTable t;
    if (ZOR_MultPDN_PriRtTb_ReadFile(&t) != 0) {
        MPDN_TRACE("ZOR_AT_Exec_MultPDN_SpecPriGw", "\r\nget private routetable failed !\r");
        return 1;
    }
    if (std::strcmp(t.cGateWay, gateway) == 0) return 0;
    if (!mpdn_ipv4_valid(gateway)) {
        address_wrong(name, gateway, false, reply);
        return 1;
    }
    std::string text;
    if (t.cGateWay[0]) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "Gateway %s change to %s!\r\n", t.cGateWay, gateway);
        text += buf;
        for (uint32_t i = 0; i < t.RouteTableNum; ++i)
            route_tool("del", t.DstIP[i], t.cGateWay, &text);
    }
    std::snprintf(t.cGateWay, sizeof t.cGateWay, "%s", gateway);
    for (uint32_t i = 0; i < t.RouteTableNum; ++i) route_tool("add", t.DstIP[i], t.cGateWay, &text);
    if (t.RouteTableNum == 0)
        text +=
            "Please specify a private target IP or Domain name before the configuration takes "
            "effect";
    if (ZOR_MultPDN_PriRtTb_WriteFile(&t) != 0) return 1;
    *reply += text;
    return 0;
}

int mpdn_route_list(const char* name, bool mpad, std::string* reply) {
    std::lock_guard<std::mutex> lock(g_route_table_mutex);
    Pri_RouteTable t;
    if (ZOR_MultPDN_PriRtTb_ReadFile(&t) != 0) return 1;
    char buf[160];
    if (mpad)
        std::snprintf(buf, sizeof buf,
                      "%s: Multiple PDN private route table \r\n entry number:%u\r\n", name,
                      t.RouteTableNum);
    else
        std::snprintf(buf, sizeof buf, "%s: Multiple PDN private route table\r\n", name);
    *reply += buf;
    std::snprintf(buf, sizeof buf, "Gateway : %s \r\n", t.cGateWay);
    *reply += buf;
    for (uint32_t i = 0; i < t.RouteTableNum; ++i) {
        std::snprintf(buf, sizeof buf, "index %u: %s \r\n", i, t.DstIP[i]);
        *reply += buf;
    }
    return 0;
}

void mpdn_set_resolver(MpdnResolver resolver) {
    std::lock_guard<std::mutex> lock(g_resolver_mutex);
    g_resolver = std::move(resolver);
}
