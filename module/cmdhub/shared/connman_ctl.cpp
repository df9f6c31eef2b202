#include "connman_ctl.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "at_api.h"
#include "at_rsp.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/text.h"
#include "modem_reads.h"
#include "modem_reply.h"
#include "property.h"

namespace {

// connmanctl answers at once; a hung one must not hold the session for ever.
constexpr int kCommandTimeoutMs = 30000;

std::string line_text(const char* line) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

int run_connmanctl(const std::vector<std::string>& args, cmctl_reply* reply) {
    std::memset(reply, 0, sizeof *reply);
    std::vector<std::string> argv = {"connmanctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return excute_cmd_with_reply(argv, reply);
}

class RealClock : public CmctlClock {
public:
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    time_t now() override { return std::time(nullptr); }
    int64_t now_us() override {
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    }
};

RealClock g_real_clock;
CmctlClock* g_clock = &g_real_clock;

}  // namespace

void cmctl_capture_lines(const std::string& output, cmctl_reply* reply) {
    size_t p = 0;
    while (p < output.size() && reply->count < CMCTL_REPLY_LINES) {
        size_t q = output.find('\n', p);
        size_t end = q == std::string::npos ? output.size() : q + 1;
        if (end - p > CMCTL_LINE_SIZE - 1) end = p + CMCTL_LINE_SIZE - 1;
        char* line = reply->lines[reply->count++];
        std::memcpy(line, output.data() + p, end - p);
        line[end - p] = '\0';
        p = end;
    }
}

int excute_cmd_with_reply(const std::vector<std::string>& argv, cmctl_reply* reply) {
    common::RunOptions opts;
    opts.capture = true;
    opts.timeout_ms = kCommandTimeoutMs;
    common::RunResult r = common::run_program(argv, opts);
    if (r.status == common::RunStatus::NotFound || r.status == common::RunStatus::NotExecutable ||
        r.status == common::RunStatus::StartFailed) {
        LOG_E("[excute_cmd_with_reply] cannot run %s: %s", argv.empty() ? "" : argv[0].c_str(),
              common::run_status_name(r.status));
        return -1;
    }
    cmctl_capture_lines(r.output, reply);
    return 0;
}

bool cmctl_valid_service_id(const char* id) {
    size_t n = 0;
    for (; id[n]; n++)
        if (!std::isalnum(static_cast<unsigned char>(id[n])) && id[n] != '_') return false;
    return n >= 1 && n < CMCTL_SERVICE_SIZE;
}

// A remainder that does not fit the buffer is no service: a cut id would name
// another one.
static int take_service(const char* from, char out[CMCTL_SERVICE_SIZE]) {
    std::string s = line_text(from);
    if (s.size() >= CMCTL_SERVICE_SIZE) return -1;
    common::copy_cut(out, CMCTL_SERVICE_SIZE, s);
    return 0;
}

int cmctl_parse_find_service(const cmctl_reply& r, const char* pattern,
                             char out[CMCTL_SERVICE_SIZE]) {
    for (int i = 0; i < r.count && i < CMCTL_REPLY_LINES; i++) {
        const char* m = std::strstr(r.lines[i], pattern);
        if (m) return take_service(m, out);
    }
    return -1;
}

int cmctl_parse_find_context_service(const cmctl_reply& r, int cid, char out[CMCTL_SERVICE_SIZE]) {
    char ctx[32];
    std::snprintf(ctx, sizeof ctx, "_context%d", cid);
    for (int i = 0; i < r.count && i < CMCTL_REPLY_LINES; i++) {
        const char* m = std::strstr(r.lines[i], "cellular_");
        if (m && std::strstr(r.lines[i], ctx)) return take_service(m, out);
    }
    return -1;
}

int cmctl_parse_service_state(const cmctl_reply& r) {
    static const char* const kStates[] = {
        "State = idle",   "State = association", "State = configuration", "State = ready",
        "State = online", "State = disconnect",  "State = failure"};
    for (int i = 0; i < r.count && i < 4; i++) {
        if (!std::strstr(r.lines[i], "State =")) continue;
        for (int s = 0; s < 7; s++)
            if (std::strstr(r.lines[i], kStates[s])) return s + 1;
        return CMCTL_STATE_NONE;
    }
    return CMCTL_STATE_NONE;
}

int cmctl_parse_context_active(const cmctl_reply& r) {
    int value = 0;
    for (int i = 0; i < r.count && i < CMCTL_REPLY_LINES; i++) {
        const char* line = r.lines[i];
        const char* colon = std::strchr(line, ':');
        if (!std::strstr(line, "Active") || !colon) continue;
        long v = std::strtol(colon + 1, nullptr, 10);
        value = v > 0 && v < 1000 ? static_cast<int>(v) : 0;
    }
    return value;
}

int cmctl_parse_connect_state(const cmctl_reply& r) {
    if (r.count < 1) return 0;
    const char* l = r.lines[0];
    if (std::strstr(l, "Not connected") || std::strstr(l, "Disconnected")) return 0;
    if (std::strstr(l, "Already connected") || std::strstr(l, "Connected")) return 1;
    return 0;
}

static void put_server(const std::string& e, char* first, char* second, bool& have_first) {
    if (e.size() >= 64) return;  // no name server is that long
    if (!have_first) {
        common::copy_cut(first, 64, e);
        have_first = true;
    } else {
        common::copy_cut(second, 64, e);
    }
}

void cmctl_parse_service_ipconfig(const cmctl_reply& r, cmctl_ipconfig* out) {
    std::memset(out, 0, sizeof *out);
    int n = r.count < CMCTL_REPLY_LINES ? r.count : CMCTL_REPLY_LINES;
    int i = 0;
    while (i < n && !std::strstr(r.lines[i], "IPv4 = [")) i++;
    if (i == n) return;
    auto address = [](const char* line) -> std::string {
        const char* a = std::strstr(line, ", Address=");
        if (!a) return {};
        std::string s = line_text(a + 10);
        size_t comma = s.find(',');
        return comma == std::string::npos ? s : s.substr(0, comma);
    };
    if (std::strstr(r.lines[i], ", Address=")) {
        std::string a = address(r.lines[i]);
        // a longer text is no IPv4 address; a cut one would be a wrong one
        if (!a.empty() && a.size() <= 15) {
            common::copy_cut(out->ipv4, sizeof out->ipv4, a);
            out->has_ipv4 = 1;
        }
    }
    // without an IPv6 line the name servers are searched from the IPv4 line on
    int j = i;
    while (j < n && !std::strstr(r.lines[j], "IPv6 = [")) j++;
    if (j < n) i = j;
    if (j < n && std::strstr(r.lines[i], ", Address=")) {
        std::string a = address(r.lines[i]);
        if (a.size() >= 3 && a.size() <= 39) {
            common::copy_cut(out->ipv6, sizeof out->ipv6, a);
            out->has_ipv6 = 1;
        }
    }
    bool have4 = false, have6 = false;
    for (; i < n; i++) {
        const char* m = std::strstr(r.lines[i], "Nameservers = [");
        if (!m) continue;
        std::string list = line_text(m);
        list = list.size() > 16 ? list.substr(16) : std::string();
        size_t b = list.find_first_not_of(' ');
        list = b == std::string::npos ? std::string() : list.substr(b);
        size_t close = list.find(']');
        if (close != std::string::npos) list = list.substr(0, close);
        if (list.find_first_of(".:") == std::string::npos) continue;
        size_t p = 0;
        for (int k = 0; k < 4 && p <= list.size(); k++) {
            size_t sep = list.find(", ", p);
            std::string e = list.substr(p, sep == std::string::npos ? std::string::npos : sep - p);
            size_t blank = e.find(' ');
            if (blank != std::string::npos) e = e.substr(0, blank);
            if (e.find('.') != std::string::npos)
                put_server(e, out->ipv4_dns1, out->ipv4_dns2, have4);
            else if (e.find(':') != std::string::npos)
                put_server(e, out->ipv6_dns1, out->ipv6_dns2, have6);
            if (sep == std::string::npos) break;
            p = sep + 2;
        }
    }
}

int cmctl_parse_cgreg_stat(const std::string& reply) {
    ModemReply rsp;
    int stat = 0;
    if (!rsp.parse(reply) || !zor_cgreg_stat_read(rsp.record(), &stat)) stat = 0;
    return stat;
}

int cmctl_parse_pdp_context(const std::string& cgdcont, const std::string* cgauth, int cid,
                            cmctl_pdp_info* info) {
    std::memset(info, 0, sizeof *info);
    // The line whose cid field is cid: the modem may list contexts with gaps,
    // and the line at position cid would then be another context's.
    std::vector<CgdcontLine> lines;
    {
        ModemReply list;
        if (list.parse(cgdcont)) lines = zor_cgdcont_lines(list.record());
    }
    const CgdcontLine* l = nullptr;
    for (const CgdcontLine& c : lines)
        if (c.field_count >= 2 && c.cid == cid && !l) l = &c;
    if (!l) return -1;
    std::string type = l->type;
    for (auto& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    info->cid = static_cast<uint8_t>(cid);
    info->pdp_type = type == "IPV4V6" ? CMCTL_PDP_IPV4V6
                     : type == "IPV6" ? CMCTL_PDP_IPV6
                                      : CMCTL_PDP_IP;
    if (l->field_count > 2) {
        if (l->apn.size() >= sizeof info->apn) return -1;  // no APN is that long
        common::copy_cut(info->apn, sizeof info->apn, l->apn);
    }
    if (!cgauth) return 0;
    // +CGAUTH? lines: "<cid>" alone, or user name, password, cid, authentication type;
    // read as the +CGAUTH row reads them.
    ModemReply rsp;
    if (rsp.parse(*cgauth)) {
        for (int i = 0;; ++i) {
            ATRspLine* line = rsp.line(i);
            if (!line) break;
            if (line->code != ZOR_AT_LINE_INFO || std::strcmp(line->name, "+CGAUTH") != 0) continue;
            int cid_field = line->field_count > 1 ? 2 : 0;
            const char* cf = rsp.field(i, cid_field);
            long c = 0;
            if (!cf || !common::decimal_in(common::unquote(cf), 0, 999999999, c) || c != cid)
                continue;
            if (line->field_count > 1) {
                std::string user = common::unquote(rsp.field(i, 0));
                std::string pass = common::unquote(rsp.field(i, 1));
                if (!user.empty() && !pass.empty() && user.size() < sizeof info->username &&
                    pass.size() < sizeof info->password) {
                    common::copy_cut(info->username, sizeof info->username, user);
                    common::copy_cut(info->password, sizeof info->password, pass);
                }
                long auth = 0;
                const char* af = rsp.field(i, 3);
                if (af && common::decimal_in(common::unquote(af), 0, 3, auth))
                    info->auth_type = static_cast<int32_t>(auth);
            }
            break;
        }
    }
    return 0;
}

bool cmctl_format_active_cid(const cmctl_pdp_info& info, std::string& out) {
    int cred = info.username[0] && info.password[0] ? 1 : 0;
    char buf[256];
    int n = std::snprintf(buf, sizeof buf, "%d,%d,%d,%d,%s,end", info.cid, info.pdp_type,
                          info.auth_type, cred, info.apn);
    if (n < 0 || n > 90) return false;
    out = buf;
    return true;
}

// --- operations ---

int cmctl_find_service(const char* pattern, char out[CMCTL_SERVICE_SIZE]) {
    cmctl_reply r;
    if (run_connmanctl({"services"}, &r) != 0) return -1;
    return cmctl_parse_find_service(r, pattern, out);
}

int cmctl_find_context_service(int cid, char out[CMCTL_SERVICE_SIZE]) {
    cmctl_reply r;
    if (run_connmanctl({"services"}, &r) != 0) return -1;
    return cmctl_parse_find_context_service(r, cid, out);
}

int cmctl_get_service_state(const char* service) {
    if (!cmctl_valid_service_id(service)) {
        LOG_E("[cmctl_get_service_state] bad service id");
        return CMCTL_STATE_NONE;
    }
    cmctl_reply r;
    if (run_connmanctl({"services", service}, &r) != 0) return CMCTL_STATE_NONE;
    return cmctl_parse_service_state(r);
}

int cmctl_get_context_state(int cid) {
    char service[CMCTL_SERVICE_SIZE];
    if (cmctl_find_context_service(cid, service) != 0) return CMCTL_STATE_NONE;
    return cmctl_get_service_state(service);
}

int cmctl_context_active() {
    cmctl_reply r;
    if (run_connmanctl({"context_state"}, &r) != 0) return 0;
    return cmctl_parse_context_active(r);
}

int cmctl_service_connect(const char* service, int connect) {
    if (!cmctl_valid_service_id(service)) {
        LOG_E("[cmctl_service_connect] bad service id, not run");
        return -1;
    }
    cmctl_reply r;
    if (run_connmanctl({connect ? "connect" : "disconnect", service}, &r) != 0) return -1;
    int state = cmctl_parse_connect_state(r);
    LOG_D("[cmctl_service_connect] %s %s: state %d", connect ? "connect" : "disconnect", service,
          state);
    return state == (connect ? 1 : 0) ? 0 : -1;
}

int cmctl_set_online(int on) {
    if (!on) property_set("connman.cellular.autoconnect", "0");
    cmctl_reply r;
    run_connmanctl({"setonline", on ? "1" : "0"}, &r);
    return 0;
}

int cmctl_enable_cellular(int on) {
    cmctl_reply r;
    run_connmanctl({on ? "enable" : "disable", "cellular"}, &r);
    return 0;
}

int cmctl_enable_gadget(int on) {
    cmctl_reply r;
    run_connmanctl({on ? "enable" : "disable", "gadget"}, &r);
    return 0;
}

int cmctl_tether_gadget(int on) {
    cmctl_reply r;
    run_connmanctl({"tether", "gadget", on ? "on" : "off"}, &r);
    return 0;
}

int cmctl_set_dnsproxy(int on) {
    cmctl_reply r;
    if (run_connmanctl({"setdnsproxy", on ? "on" : "off"}, &r) != 0) return -1;
    return r.count > 0 ? 0 : -1;
}

int cmctl_get_service_ipconfig(const char* service, cmctl_ipconfig* out) {
    std::memset(out, 0, sizeof *out);
    if (!cmctl_valid_service_id(service)) return -1;
    cmctl_reply r;
    if (run_connmanctl({"services", service}, &r) != 0) return -1;
    cmctl_parse_service_ipconfig(r, out);
    return 0;
}

int cmctl_publish_pdp_info(const cmctl_pdp_info& info) {
    std::string text;
    if (!cmctl_format_active_cid(info, text)) {
        LOG_E("[cmctl_publish_pdp_info] context %d does not fit in 90 characters, not published",
              info.cid);
        return -1;
    }
    // connman's plug-in activates what the properties hold: a write the store
    // refused (a full store) would connect another context than this one, so
    // a refused write leaves all three as they were
    const char* const keys[3] = {"connman.cellular.active_cid", "connman.cellular.username",
                                 "connman.cellular.password"};
    const char* const values[3] = {text.c_str(), info.username, info.password};
    const int count = info.username[0] && info.password[0] ? 3 : 1;
    char before[3][PROP_VALUE_MAX];
    for (int i = 0; i < count; ++i) property_get(keys[i], before[i], "");
    for (int i = 0; i < count; ++i) {
        // the credentials are read by connman's plug-in; never logged
        if (property_set(keys[i], values[i]) == 0) continue;
        LOG_E("[cmctl_publish_pdp_info] context %d not published: the store refused it", info.cid);
        for (int j = 0; j < i; ++j)
            if (property_set(keys[j], before[j]) != 0)
                LOG_E("[cmctl_publish_pdp_info] %s not put back", keys[j]);
        std::memset(before, 0, sizeof before);  // they held a password
        return -1;
    }
    std::memset(before, 0, sizeof before);
    LOG_D("[cmctl_publish_pdp_info] cid %d type %d auth %d published", info.cid, info.pdp_type,
          info.auth_type);
    return 0;
}

namespace {
std::atomic<int (*)(const char*)> g_running_probe{nullptr};
}  // namespace

void netif_set_running_probe(int (*probe)(const char* name)) {
    g_running_probe = probe;
}

int netif_is_running(const char* name) {
    if (!name || std::strlen(name) >= IFNAMSIZ) return 0;
    if (auto probe = g_running_probe.load()) return probe(name);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, name, std::min(std::strlen(name), sizeof ifr.ifr_name - 1));
    int running = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_RUNNING) ? 1 : 0;
    close(fd);
    return running;
}

int seth_active_cid() {
    for (int i = 0; i <= 5; i++) {
        std::string name = "seth_lte" + std::to_string(i);
        if (netif_is_running(name.c_str())) return i + 1;
    }
    return 0;
}

int zor_mpdn_enabled() {
    return zor_at_property_int("persist.zormpdn.used", "0");
}

int publicip_is_active() {
    char v[PROP_VALUE_MAX];
    property_get("net.zorpublicip.cur_active", v, "0");
    return v[0] == '1' ? 1 : 0;
}

int publicip_get_realip(char out[16]) {
    char v[PROP_VALUE_MAX];
    property_get("net.zorpublic.realip", v, "0");
    size_t n = std::strlen(v);
    if (v[0] == '0' || n < 7 || n > 16) return 0;
    // a pass-through address goes into replies and routes: it must be one
    // (a 16-character text is no IPv4 address, and cut to 15 it would be a wrong one)
    struct in_addr a;
    if (inet_pton(AF_INET, v, &a) != 1) return 0;
    common::copy_cut(out, 16, v);
    return 1;
}

CmctlClock& cmctl_clock() {
    return *g_clock;
}

void cmctl_set_clock(CmctlClock* clock) {
    g_clock = clock ? clock : &g_real_clock;
}

bool cmctl_wait_registered(const std::function<int()>& stat) {
    for (int i = 0; i < 15; i++) {
        int s = stat();
        if (s == 1 || s == 5) return true;
        cmctl_clock().sleep_ms(200);
    }
    return false;
}

bool cmctl_dnsproxy_retry(int on) {
    int tries = on ? 30 : 50;
    for (int i = 0; i < tries; i++) {
        if (cmctl_set_dnsproxy(on) == 0) return true;
        if (i < tries - 1) cmctl_clock().sleep_ms(200);
    }
    return false;
}
