#include "vlan_lan.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "at_api.h"
#include "at_rsp.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/text.h"
#include "connman_ctl.h"
#include "ipv6_forms.h"
#include "kzrndis.h"
#include "modem_reads.h"
#include "modem_reply.h"
#include "pdp_readback.h"
#include "property.h"

namespace {

using Argv = std::vector<std::string>;

void run(const Argv& argv) {
    data_run_tool(argv, "vlan");
}

template <size_t N>
void set_field(char (&field)[N], const std::string& value) {
    std::snprintf(field, N, "%s", value.c_str());
}

std::string num(int v) {
    return std::to_string(v);
}

// "10<n>" and "100<n>": the policy tables of context n, as the device names them.
std::string table_out(int n) {
    return "10" + num(n);
}
std::string table_in(int n) {
    return "100" + num(n);
}

bool write_file(const std::string& device, const std::string& text, mode_t mode) {
    const std::string path = device_path(device);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        LOG_E("[vlan] cannot write %s: %s", device.c_str(), std::strerror(errno));
        return false;
    }
    ::fchmod(fd, mode);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// echo "1" > a /proc/sys file.
void write_sys(const std::string& device, const char* value) {
    std::ofstream out(device_path(device));
    if (out) out << value << "\n";
    if (!out) LOG_W("[vlan] cannot write %s", device.c_str());
}

int count_of(const std::string& s, char c) {
    int n = 0;
    for (char x : s) n += x == c;
    return n;
}

bool get(int slot, vlan_pdn_record* r) {
    return vlan_pdn_get(slot, r);
}

}  // namespace

bool vlan_ifname_valid(const char* name) {
    size_t n = name ? std::strlen(name) : 0;
    if (n == 0 || n > 15) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool vlan_ipv4_valid(const char* text) {
    in_addr a;
    return text && std::strlen(text) <= 15 && inet_pton(AF_INET, text, &a) == 1;
}

bool vlan_ipv6_valid(const char* text) {
    in6_addr a;
    return text && std::strlen(text) <= 45 && inet_pton(AF_INET6, text, &a) == 1;
}

std::string default_dns_ipv4() {
    char v[PROP_VALUE_MAX];
    property_get("persist.zormpdn.default_dns_ipv4", v, "8.8.8.8");
    return vlan_ipv4_valid(v) ? v : "8.8.8.8";
}

std::string default_dns_ipv6() {
    char v[PROP_VALUE_MAX];
    property_get("persist.zormpdn.default_dns_ipv6", v, "2001:4860:4860::8888");
    return vlan_ipv6_valid(v) ? v : "2001:4860:4860::8888";
}

bool vlan_pass_through() {
    return zor_at_property_int("persist.zorpublicip.used", "0") != 0;
}

// --- parsers ---

bool vlan_kzdns_parse(const char* text, vlan_pdn_record* rec) {
    rec->ipv4_dns1[0] = rec->ipv4_dns2[0] = rec->ipv6_dns1[0] = rec->ipv6_dns2[0] = '\0';
    const std::string t = text ? text : "";
    // A dual pair in either item adds a comma: 2, 3 or 4 of them.
    const int commas = count_of(t, ',');
    if (commas < 2 || commas > 4 || count_of(t, '"') != 4) return false;
    size_t q[4], at = 0;
    for (auto& p : q) {
        p = t.find('"', at);
        at = p + 1;
    }
    const std::string items[2] = {t.substr(q[0] + 1, q[1] - q[0] - 1),
                                  t.substr(q[2] + 1, q[3] - q[2] - 1)};
    auto store = [&](const std::string& part) {
        if (count_of(part, '.') == 3 && vlan_ipv4_valid(part.c_str())) {
            if (!rec->ipv4_dns1[0])
                set_field(rec->ipv4_dns1, part);
            else
                set_field(rec->ipv4_dns2, part);
            return true;
        }
        if (count_of(part, ':') == 7 && vlan_ipv6_valid(part.c_str())) {
            if (!rec->ipv6_dns1[0])
                set_field(rec->ipv6_dns1, part);
            else
                set_field(rec->ipv6_dns2, part);
            return true;
        }
        return false;
    };
    for (const auto& item : items) {
        size_t comma = item.find(',');
        std::string first = item.substr(0, comma);
        if (first.empty() || !store(first)) continue;
        if (comma != std::string::npos) store(item.substr(comma + 1));
    }
    return true;
}

bool vlan_if_inet6_find(const std::string& text, const char* ifname, std::string* address) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        char hex[33] = {0}, name[64] = {0};
        unsigned plen = 0;
        if (std::sscanf(line.c_str(), "%32s %*x %x %*x %*x %63s", hex, &plen, name) != 3) continue;
        if (std::strcmp(name, ifname) != 0 || std::strlen(hex) != 32) continue;
        bool all_hex = true;
        for (char c : std::string(hex))
            all_hex = all_hex && std::isxdigit(static_cast<unsigned char>(c));
        if (!all_hex) continue;
        std::string full;
        for (int g = 0; g < 8; ++g) {
            if (g) full += ':';
            full.append(hex + g * 4, 4);
        }
        if (full.compare(0, 5, "fe80:") == 0 || full.compare(0, 5, "FE80:") == 0) continue;
        *address = full;
        return true;
    }
    return false;
}

std::string vlan_link_local_of(const char* ipv6) {
    uint8_t bytes[16];
    char full[IPV6_TEXT_SIZE];
    if (!ipv6 || !ipv6_text_parse(ipv6, bytes) ||
        !ipv6_bytes_format(bytes, IPV6_FORM_COLON_FULL, full, sizeof full) ||
        std::strlen(full) != IPV6_FULL_TEXT_LEN)
        return "";
    return std::string("FE80::") + (full + 20);
}

// --- files ---

bool vlan_resolv_conf_text(const vlan_pdn_record& r, const std::string& def4,
                           const std::string& def6, std::string* out) {
    auto pick = [](const char* a, const char* b, const std::string& def,
                   bool (*valid)(const char*)) {
        if (valid(a)) return std::string(a);
        if (valid(b)) return std::string(b);
        return def;
    };
    const std::string v4 =
        "nameserver " + pick(r.ipv4_dns1, r.ipv4_dns2, def4, vlan_ipv4_valid) + "\n";
    const std::string v6 =
        "nameserver " + pick(r.ipv6_dns1, r.ipv6_dns2, def6, vlan_ipv6_valid) + "\n";
    if (std::strcmp(r.pdp_type, "IP") == 0)
        *out = v4;
    else if (std::strcmp(r.pdp_type, "IPV6") == 0)
        *out = v6;
    else if (std::strcmp(r.pdp_type, "IPV4V6") == 0)
        *out = v4 + v6;
    else
        return false;
    return true;
}

namespace {

// The pass-through bridge address of a context with this public address: the
// next address in its /16 (the /16's first host for its last host). false for
// a text that is no address.
bool pass_through_bridge_of(const char* public_address, std::string* out) {
    in_addr a;
    if (inet_pton(AF_INET, public_address, &a) != 1) return false;
    const uint32_t host = ntohl(a.s_addr);
    const uint32_t net = host & 0xffff0000u;
    const uint32_t last_host = net | 0xfffeu;
    const uint32_t cand = host == last_host ? net + 1 : host + 1;
    in_addr c;
    c.s_addr = htonl(cand);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &c, text, sizeof text);
    *out = text;
    return true;
}

// True when an in-use record holds the address, as its own or as its bridge's;
// the bridge of slot `moving` does not count (it is about to be given up).
bool address_held(const std::string& text, int moving = -1) {
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record o;
        if (!get(s, &o) || !o.in_use) continue;
        if (text == o.ipv4_address || (s != moving && text == o.bridge_address)) return true;
    }
    return false;
}

}  // namespace

bool zor_set_br_addr_when_ippass_isset(int slot) {
    vlan_pdn_record self;
    if (!get(slot, &self)) return false;
    std::string text;
    if (!pass_through_bridge_of(self.ipv4_address, &text)) return true;
    if (address_held(text)) {
        // Taking another address would hide the clash; the set-up fails instead.
        LOG_E("[zor_set_br_addr_when_ippass_isset] ip conflict,we must repeat it");
        return false;
    }
    const std::string own = self.ipv4_address;
    vlan_pdn_update(slot, [&](vlan_pdn_record& r) {
        set_field(r.bridge_address, text);
        set_field(r.dhcp_start, own);
        set_field(r.dhcp_end, own);
    });
    return true;
}

std::string vlan_dnsmasq_conf_text(bool pass_through) {
    std::string text;
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (!get(s, &r) || !r.in_use || !r.ipv4_up) continue;
        if (pass_through && r.dhcp_server != 1) continue;
        if (!vlan_ifname_valid(r.bridge_name) || !vlan_ipv4_valid(r.dhcp_start) ||
            !vlan_ipv4_valid(r.dhcp_end))
            continue;
        text += std::string("interface=") + r.bridge_name + "\n";
        // The bridge address sits in the public address's /16: the mask says so,
        // else a host at x.y.z.254 takes the /24's broadcast address for its gateway.
        if (pass_through)
            text += std::string("dhcp-range=") + r.dhcp_start + "," + r.dhcp_end + ",255.255.0.0," +
                    num(10) + "h\n";
        else
            text += std::string("dhcp-range=") + r.dhcp_start + "," + r.dhcp_end + "," + num(10) +
                    "h\n";
    }
    return text;
}

std::string vlan_radvd_block(const vlan_pdn_record& r, int n) {
    const std::string p = r.ipv6_prefix;
    return "interface br" + num(n) +
           "\n{\n    AdvSendAdvert on;\n    AdvManagedFlag off;\n    AdvOtherConfigFlag on;\n"
           "    prefix " +
           p +
           "::/64\n    {\n        AdvOnLink on;\n        AdvAutonomous on;\n"
           "        AdvRouterAddr off;\n    };\n};\n";
}

std::string vlan_dhcp6s_conf_text(const vlan_pdn_record& r, int n) {
    const std::string p = r.ipv6_prefix;
    std::string text;
    if (vlan_ipv6_valid(r.ipv6_dns1))
        text += std::string("option domain-name-servers ") + r.ipv6_dns1 + ";\n";
    else if (vlan_ipv6_valid(r.ipv6_dns2))
        text += std::string("option domain-name-servers ") + r.ipv6_dns2 + ";\n";
    text += "host kame {\n    duid 00:01:00:01:aa:c" + num(n) + ";\n    prefix " + p +
            "::/64 infinity;\n};\n";
    text += "interface br" + num(n) + " {\n    address-pool poolbr" + num(n) + " 3600;\n};\n";
    text += "pool poolbr" + num(n) + " {\n    range " + p + "::1000 to " + p + "::2000;\n};\n";
    return text;
}

// --- operations ---

void zor_vlan_writednsmasq() {
    run({"killall", "-9", "dnsmasq"});
    if (!vlan_pdn_any_active()) return;
    const std::string conf = "/var/run/dnsmasq.conf";
    if (!write_file(conf, vlan_dnsmasq_conf_text(vlan_pass_through()), 0644)) return;
    run({"dnsmasq", "--no-resolv", "--no-poll", "--conf-file=" + device_path(conf)});
}

int zor_set_br_vlan_interface(int slot) {
    vlan_pdn_record r;
    if (!get(slot, &r)) return 0;
    const bool pt = vlan_pass_through();
    const int n = r.cid - 1;
    if (!pt) {
        vlan_pdn_update(slot, [&](vlan_pdn_record& w) {
            set_field(w.bridge_address, "192.168." + num(w.cid) + ".1");
            set_field(w.dhcp_start, "192.168." + num(w.cid) + ".20");
            set_field(w.dhcp_end, "192.168." + num(w.cid) + ".40");
        });
    } else if (!zor_set_br_addr_when_ippass_isset(slot)) {
        return 0;
    }
    vlan_pdn_update(slot, [&](vlan_pdn_record& w) {
        set_field(w.bridge_name, "br" + num(n));
        set_field(w.vlan_name, "usb0." + num(static_cast<int>(w.vlan_id)));
    });
    get(slot, &r);
    if (!vlan_ifname_valid(r.bridge_name) || !vlan_ifname_valid(r.vlan_name) ||
        !vlan_ifname_valid(r.wan_name)) {
        LOG_E("[zor_set_br_vlan_interface] bad interface name for cid %d", r.cid);
        return 0;
    }
    const std::string br = r.bridge_name, vl = r.vlan_name, wan = r.wan_name;
    run({"ifconfig", "usb0", "10.1.1.1", "up"});
    run({"vconfig", "add", "usb0", num(static_cast<int>(r.vlan_id))});
    run({"ifconfig", vl, "up"});
    run({"brctl", "addbr", br});
    run({"ip", "addr", "flush", "dev", br});
    run({"brctl", "addif", br, vl});
    vlan_pdn_update(slot, [](vlan_pdn_record& w) { w.ipv4_up = 1; });
    if (!pt || r.dhcp_server == 1) {
        if (vlan_ipv4_valid(r.bridge_address)) run({"ifconfig", br, r.bridge_address, "up"});
        run({"killall", "dnsmasq"});
        zor_vlan_writednsmasq();
    } else {
        run({"ifconfig", br, "up"});
    }
    const bool addr_ok = vlan_ipv4_valid(r.ipv4_address);
    if (pt && addr_ok) {
        run({"ip", "addr", "delete", r.ipv4_address, "dev", wan});
        run({"ip", "route", "flush", "cache"});
    }
    run({"ip", "rule", "add", "dev", br, "table", table_out(n)});
    run({"ip", "route", "add", "default", "dev", wan, "table", table_out(n)});
    run({"ip", "rule", "add", "dev", wan, "table", table_in(n)});
    run({"ip", "route", "add", "default", "dev", br, "table", table_in(n)});
    write_sys("/proc/sys/net/ipv4/ip_forward", "1");
    if (pt) {
        write_sys("/proc/sys/net/ipv4/conf/br" + num(n) + "/proxy_arp", "1");
        if (addr_ok) {
            run({"route", "add", r.ipv4_address, "dev", br});
            run({"iptables", "-t", "nat", "-A", "POSTROUTING", "-o", wan, "-j", "SNAT",
                 "--to-source", r.ipv4_address});
        }
    } else {
        run({"iptables", "-t", "nat", "-A", "POSTROUTING", "-o", wan, "-j", "MASQUERADE"});
    }
    return 1;
}

void zor_vlan_ipv4_down(int slot) {
    vlan_pdn_record r;
    if (!get(slot, &r)) return;
    const bool pt = vlan_pass_through();
    const int n = r.cid - 1;
    if (vlan_ifname_valid(r.bridge_name) && vlan_ifname_valid(r.vlan_name)) {
        run({"brctl", "delif", r.bridge_name, r.vlan_name});
        run({"ifconfig", r.bridge_name, "down"});
        run({"brctl", "delbr", r.bridge_name});
        run({"vconfig", "rem", r.vlan_name});
    }
    const std::string wan = "seth_lte" + num(n);
    if (pt) {
        run({"ip", "rule", "del", "table", table_out(n)});
        run({"ip", "route", "del", "default", "table", table_out(n)});
        run({"ip", "rule", "del", "table", table_in(n)});
        run({"ip", "route", "del", "default", "table", table_in(n)});
        if (vlan_ipv4_valid(r.ipv4_address))
            run({"iptables", "-t", "nat", "-D", "POSTROUTING", "-o", wan, "-j", "SNAT",
                 "--to-source", r.ipv4_address});
    } else {
        run({"ip", "rule", "del", "table", table_out(n)});
        run({"ip", "rule", "del", "table", table_in(n)});
        run({"ip", "route", "del", "default", "table", table_out(n)});
        run({"ip", "route", "del", "default", "table", table_in(n)});
        run({"iptables", "-t", "nat", "-D", "POSTROUTING", "-o", wan, "-j", "MASQUERADE"});
    }
    vlan_pdn_update(slot, [](vlan_pdn_record& w) {
        w.ipv4_up = 0;
        w.bridge_name[0] = w.vlan_name[0] = w.bridge_address[0] = '\0';
        w.dhcp_start[0] = w.dhcp_end[0] = '\0';
    });
    if (!(pt && r.dhcp_server == 0)) {
        run({"killall", "dnsmasq"});
        zor_vlan_writednsmasq();
    }
}

void zor_vlan_bridge_set(int on, int slot) {
    vlan_pdn_record r;
    if (!get(slot, &r)) return;
    if (on) {
        vlan_pdn_update(slot, [](vlan_pdn_record& w) {
            set_field(w.vlan_name, "usb0." + num(static_cast<int>(w.vlan_id)));
            set_field(w.bridge_name, "br" + num(w.cid - 1));
        });
        get(slot, &r);
        if (!vlan_ifname_valid(r.vlan_name) || !vlan_ifname_valid(r.bridge_name)) return;
        run({"ifconfig", "usb0", "up"});
        run({"vconfig", "add", "usb0", num(static_cast<int>(r.vlan_id))});
        run({"brctl", "addbr", r.bridge_name});
        run({"ifconfig", r.vlan_name, "up"});
        run({"ifconfig", r.bridge_name, "up"});
        run({"brctl", "addif", r.bridge_name, r.vlan_name});
        return;
    }
    if (vlan_ifname_valid(r.bridge_name) && vlan_ifname_valid(r.vlan_name)) {
        run({"brctl", "delif", r.bridge_name, r.vlan_name});
        run({"ifconfig", r.bridge_name, "down"});
        run({"brctl", "delbr", r.bridge_name});
        run({"vconfig", "rem", r.vlan_name});
    }
    vlan_pdn_update(slot, [](vlan_pdn_record& w) { w.bridge_name[0] = w.vlan_name[0] = '\0'; });
}

int zor_at_vlan_ipv4_dns_deal(int cid, int slot) {
    vlan_pdn_record r;
    if (!get(slot, &r)) return 0;
    char line[256] = {0};
    const std::string c = num(cid);
    if (zor_at_kzdns_for_cid(c.c_str(), line, sizeof line) != 0) line[0] = '\0';
    vlan_pdn_record dns = r;
    const bool parsed = vlan_kzdns_parse(line, &dns);
    vlan_pdn_update(slot, [&](vlan_pdn_record& w) {
        std::memcpy(w.ipv4_dns1, dns.ipv4_dns1, sizeof w.ipv4_dns1);
        std::memcpy(w.ipv4_dns2, dns.ipv4_dns2, sizeof w.ipv4_dns2);
        std::memcpy(w.ipv6_dns1, dns.ipv6_dns1, sizeof w.ipv6_dns1);
        std::memcpy(w.ipv6_dns2, dns.ipv6_dns2, sizeof w.ipv6_dns2);
    });
    if (!parsed) {
        LOG_E("[zor_at_vlan_ipv4_dns_deal] cid %d: unexpected dns text", cid);
        return 0;
    }
    std::string conf;
    if (!vlan_resolv_conf_text(dns, default_dns_ipv4(), default_dns_ipv6(), &conf)) return 0;
    if (!write_file("/etc/resolv.conf", conf, 0644)) return 0;
    const std::string misc = device_path("/var/lib/misc");
    struct stat st;
    if (::stat(misc.c_str(), &st) != 0) {
        std::string parent = device_path("/var/lib");
        ::mkdir(parent.c_str(), 0755);
        if (::mkdir(misc.c_str(), 0700) != 0) return 0;
    }
    return 1;
}

void vlan_dns_redirect(bool add, const vlan_pdn_record& r) {
    if (!vlan_ifname_valid(r.bridge_name) || !vlan_ipv4_valid(r.ipv4_dns1)) return;
    for (const char* proto : {"udp", "tcp"})
        run({"iptables", "-t", "nat", add ? "-A" : "-D", "PREROUTING", "-i", r.bridge_name, "-p",
             proto, "--dport", "53", "-j", "DNAT", "--to", r.ipv4_dns1});
}

int zor_at_vlan_deal_ipv4(int cid) {
    const int slot = vlan_pdn_find(cid);
    if (slot < 0) return 0;
    if (!zor_at_vlan_ipv4_dns_deal(cid, slot)) return 0;
    vlan_pdn_record r;
    get(slot, &r);
    if (!vlan_pass_through() || r.dhcp_server == 1) {
        for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
            vlan_pdn_record o;
            if (!get(s, &o) || !o.in_use || !o.ipv4_up) continue;
            if (std::strcmp(o.bridge_address, r.ipv4_address) != 0) continue;
            // A bridge that could not be built again would leave that context
            // up in the modem with no LAN side: this set-up fails instead.
            std::string moved;
            if (vlan_pass_through() && pass_through_bridge_of(o.ipv4_address, &moved) &&
                address_held(moved, s)) {
                LOG_E("[zor_at_vlan_deal_ipv4] cid %d: its address is the bridge of cid %d", cid,
                      o.cid);
                return 0;
            }
            zor_vlan_ipv4_down(s);
            zor_set_br_vlan_interface(s);
            break;
        }
    }
    if (!zor_set_br_vlan_interface(slot)) return 0;
    get(slot, &r);
    vlan_dns_redirect(true, r);
    return 1;
}

int zor_at_getipv6prefix(int cid, int slot) {
    (void)slot;
    std::ifstream in(device_path("/proc/net/if_inet6"));
    if (!in) return 0;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string address;
    if (!vlan_if_inet6_find(ss.str(), ("seth_lte" + num(cid - 1)).c_str(), &address)) return 0;
    vlan_pdn_update(slot, [&](vlan_pdn_record& w) {
        set_field(w.ipv6_prefix, address.substr(0, 19));
        set_field(w.ipv6_address, address);
    });
    return 1;
}

void zor_vlan_ipv6_rules(int add, int n, int slot) {
    vlan_pdn_record r;
    if (!get(slot, &r) || !vlan_ifname_valid(r.wan_name)) return;
    const std::string w = r.wan_name, br = "br" + num(n);
    if (add) {
        if (vlan_pass_through() && r.dhcp_server == 0) {
            run({"ip", "addr", "flush", w});
            run({"ip", "addr", "add", "fe80::" + num(n + 1) + "000/64", "dev", w});
            if (vlan_ifname_valid(r.bridge_name)) run({"ip", "addr", "flush", r.bridge_name});
            if (vlan_ifname_valid(r.bridge_name) && vlan_ipv6_valid(r.ipv6_link_local))
                run({"ifconfig", r.bridge_name, std::string(r.ipv6_link_local) + "/64", "up"});
            run({"ip", "route", "flush", "cache"});
        }
        run({"ip", "-6", "rule", "add", "dev", br, "table", table_out(n)});
        run({"ip", "-6", "rule", "add", "dev", w, "table", table_in(n)});
        run({"ip", "-6", "route", "add", "default", "dev", w, "metric", "1024", "table",
             table_out(n)});
        run({"ip", "-6", "route", "add", "default", "dev", br, "metric", "1024", "table",
             table_in(n)});
        run({"ip", "-6", "route", "add", "default", "dev", w, "metric", "25" + num(n)});
        return;
    }
    run({"ip", "-6", "rule", "del", "dev", br, "table", table_out(n)});
    run({"ip", "-6", "rule", "del", "dev", w, "table", table_in(n)});
    run({"ip", "-6", "route", "del", "default", "dev", w, "table", table_out(n)});
    run({"ip", "-6", "route", "del", "default", "dev", br, "table", table_in(n)});
    run({"ip", "-6", "route", "del", "default", "dev", w, "metric", "25" + num(n)});
}

int zor_at_vlan_radvd_config() {
    run({"killall", "radvd"});
    std::string text;
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (get(s, &r) && r.in_use && r.ipv6_up) text += vlan_radvd_block(r, r.cid - 1);
    }
    const std::string conf = "/var/run/radvd.conf";
    if (!write_file(conf, text, 0755)) return 0;
    if (!text.empty()) run({"radvd", "-C", device_path(conf), "-d", "0"});
    return 1;
}

int zor_at_vlan_dhcp6s_config() {
    run({"killall", "dhcp6s"});
    const std::string dir = device_path("/var/run");
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, "dhcp6s.conf", 11) == 0)
                ::unlink((dir + "/" + e->d_name).c_str());
        ::closedir(d);
    }
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (!get(s, &r) || !r.in_use || !r.ipv6_up) continue;
        const int n = r.cid - 1;
        const std::string conf = "/var/run/dhcp6s.conf" + num(n);
        if (!write_file(conf, vlan_dhcp6s_conf_text(r, n), 0755)) return 0;
        run({"dhcp6s", "-c", device_path(conf), "br" + num(n)});
    }
    return 1;
}

void zor_at_update_ipv6_forward(int on) {
    const std::string path = device_path("/proc/sys/net/ipv6/conf/all/forwarding");
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        LOG_W("[zor_at_update_ipv6_forward] cannot open forwarding: %s", std::strerror(errno));
        return;
    }
    char c = 0;
    if (::read(fd, &c, 1) < 0) c = 0;
    const char v = on ? '1' : '0';
    if (::pwrite(fd, &v, 1, 0) != 1) LOG_W("[zor_at_update_ipv6_forward] write failed");
    ::close(fd);
}

char zor_at_ipv6_forward_state() {
    char c = '0';
    std::ifstream in(device_path("/proc/sys/net/ipv6/conf/all/forwarding"));
    if (!(in >> c)) c = '0';
    return c;
}

void zor_at_off_ipv6_forwarding(int cid) {
    ModemReply rsp;
    if (rsp.send("AT+CGDCONT?\r\n") == ZOR_AT_OK) {
        for (const CgdcontLine& line : zor_cgdcont_lines(rsp.record())) {
            if (line.field_count < 2) break;
            if (line.cid != cid) continue;
            if (line.type == "IPV6" || line.type == "IPV4V6") zor_at_update_ipv6_forward(0);
        }
    }
}

namespace {

std::atomic<bool> g_ipv6_worker_running{false};

void Zor_at_pthread_vlan_ipv6_task(int cid) {
    for (int i = 0; i < 15; ++i) {
        const int slot = vlan_pdn_find(cid);
        if (slot < 0) break;
        if (zor_at_getipv6prefix(cid, slot)) {
            vlan_pdn_update(slot, [](vlan_pdn_record& w) { w.ipv6_up = 1; });
            vlan_pdn_record r;
            get(slot, &r);
            if (!vlan_pass_through() || r.dhcp_server == 1) {
                zor_at_vlan_radvd_config();
                zor_at_vlan_dhcp6s_config();
            }
            // this context's rules only: the others' are in place since their
            // own IPv6 side came up, and a hang-up deletes each rule once
            zor_vlan_ipv6_rules(1, cid - 1, slot);
            break;
        }
        cmctl_clock().sleep_ms(1000);
    }
    zor_at_update_ipv6_forward(1);
}

}  // namespace

int zor_at_vlan_ipv6_deal(int cid) {
    bool expected = false;
    if (!g_ipv6_worker_running.compare_exchange_strong(expected, true)) return 1;
    struct Clear {
        ~Clear() { g_ipv6_worker_running = false; }
    } clear;
    try {
        std::thread worker(Zor_at_pthread_vlan_ipv6_task, cid);
        worker.join();
    } catch (const std::system_error&) {
        LOG_E("[zor_at_vlan_ipv6_deal] cend_vlan create pthread fail!");
        return 0;
    }
    return 1;
}
