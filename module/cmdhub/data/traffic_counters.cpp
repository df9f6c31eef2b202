#include "traffic_counters.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/device_path.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "kzrndis.h"
#include "property.h"

const char* const adapter_name_filter[5] = {"tether", "sit0", "dummy0", "lo", "usb0"};

bool adapter_name_filtered(const char* name) {
    for (const char* f : adapter_name_filter)
        if (std::strcmp(name, f) == 0) return true;
    return false;
}

namespace {

// One interface line: "<name>: <16 counters>" (the kernel may join the colon to
// the first counter). false for anything else.
bool parse_line(const std::string& line, zor_netdev_counters* out) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    size_t b = name.find_first_not_of(' ');
    if (b == std::string::npos) return false;
    name = name.substr(b);
    if (name.empty() || name.size() >= sizeof out->name) return false;
    for (unsigned char c : name)
        if (c <= ' ' || c == 0x7f) return false;  // no interface name holds these
    std::istringstream in(line.substr(colon + 1));
    uint64_t v[16];
    for (auto& x : v) {
        std::string tok;
        if (!(in >> tok) || tok.find_first_not_of("0123456789") != std::string::npos ||
            tok.size() > 20)
            return false;
        errno = 0;
        x = std::strtoull(tok.c_str(), nullptr, 10);
        if (errno == ERANGE) return false;
    }
    std::snprintf(out->name, sizeof out->name, "%s", name.c_str());
    out->rx_bytes = v[0];
    out->tx_bytes = v[8];
    return true;
}

// Calls fn with every interface line after the two header lines, until fn
// answers false.
void for_each_interface(const std::string& text,
                        const std::function<bool(const zor_netdev_counters&)>& fn) {
    std::istringstream in(text);
    std::string line;
    for (int header = 0; std::getline(in, line);) {
        if (header < 2) {
            ++header;
            continue;
        }
        zor_netdev_counters c;
        if (parse_line(line, &c) && !fn(c)) return;
    }
}

bool read_file(std::string* text) {
    std::ifstream f(device_path("/proc/net/dev"));
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    *text = s.str();
    return true;
}

}  // namespace

int zor_netdev_counters_parse(const std::string& text, zor_netdev_counters* table, int max) {
    int n = 0;
    for_each_interface(text, [&](const zor_netdev_counters& c) {
        if (n >= max) return false;
        table[n++] = c;
        return true;
    });
    return n;
}

int zor_netdev_counters_read(zor_netdev_counters table[ZOR_NETDEV_MAX]) {
    std::string text;
    if (!read_file(&text)) {
        std::perror("fopen /proc/net/dev");
        return -1;
    }
    return zor_netdev_counters_parse(text, table, ZOR_NETDEV_MAX);
}

int GetNetRate(const char* name, uint64_t* rx, uint64_t* tx) {
    std::string text;
    if (!read_file(&text)) {
        LOG_E("/proc/net/dev not exists!\n");
        return -1;
    }
    int found = 0;
    for_each_interface(text, [&](const zor_netdev_counters& c) {
        if (std::strcmp(c.name, name) == 0) {
            *rx = c.rx_bytes;
            *tx = c.tx_bytes;
            ++found;
        }
        return true;
    });
    return found;
}

std::string kzflow_read_text(const char* name) {
    zor_netdev_counters table[ZOR_NETDEV_MAX];
    int n = zor_netdev_counters_read(table);
    uint64_t rx = 0, tx = 0;
    for (int i = 0; i < n; ++i)
        if (!adapter_name_filtered(table[i].name)) {
            rx += table[i].rx_bytes;
            tx += table[i].tx_bytes;
        }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s: %" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%u\r\n", name, rx, tx,
                  rx + tx, static_cast<unsigned>(get_kzrndis_connect_duration()));
    return buf;
}

uint64_t kzstatis_rate(uint64_t first, uint64_t second, double seconds) {
    if (seconds <= 0) return 0;
    double rate = (static_cast<double>(second) - static_cast<double>(first)) / seconds;
    return rate < 0.5 ? 0 : static_cast<uint64_t>(rate);
}

std::string kzstatis_read_text(const char* name) {
    char buf[160];
    if (seth_active_cid() == 0) {
        std::snprintf(buf, sizeof buf, "%s: 0,0,0,0\r\n", name);
        return buf;
    }
    char v[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", v, "1");
    char ifname[32];
    std::snprintf(ifname, sizeof ifname, "seth_lte%d", std::atoi(v) - 1);
    uint64_t rx1 = 0, tx1 = 0, rx2 = 0, tx2 = 0;
    int64_t t1 = cmctl_clock().now_us();
    GetNetRate(ifname, &rx1, &tx1);
    cmctl_clock().sleep_ms(1000);
    int64_t t2 = cmctl_clock().now_us();
    GetNetRate(ifname, &rx2, &tx2);
    double seconds = static_cast<double>(t2 - t1) / 1e6;
    std::snprintf(buf, sizeof buf, "%s: %" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 "\r\n", name,
                  kzstatis_rate(rx1, rx2, seconds), kzstatis_rate(tx1, tx2, seconds), rx2, tx2);
    return buf;
}
