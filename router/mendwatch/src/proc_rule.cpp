#include "proc_rule.h"

#include <cstring>

namespace mendwatch {

namespace {
constexpr proc_rule kRules[kProcRuleCount] = {
    {"klogd", 0, "/etc/init.d/boot start"},
    {"ubusd", 1, "reboot"},
    {"netifd", 0, "/etc/init.d/network start"},
    {"miniupnpd", 0, "/etc/init.d/miniupnpd start"},
    {"vaultd", 0, "/etc/init.d/vault start"},
    {"energyd", 0, "/etc/init.d/energyd start"},
    {"wipeguard", 0, "/etc/init.d/wipeguard start"},
    {"vitalsd", 0, "/etc/init.d/vitals start"},
    {"cronlet", 0, "/etc/init.d/cronlet start"},
    {"flowtally", 0, "rm /var/run/flowtally.pid;/etc/init.d/flowtally start"},
    {"ntpd", 0, "/etc/init.d/sysntpd start"},
    {"sky-agent", 0, "/etc/init.d/sky_agent start"},
    {"sky-tunnel", 0, "/etc/init.d/sky_tunnel start"},
    {"chatrelay", 0, "/etc/init.d/chatrelay start"},
    {"openvpn", 0, "/etc/init.d/openvpn start"},
    {"mirrord", 0, "/etc/init.d/mirrord start"},
    {"dropbear", 0, "/etc/init.d/dropbear restart"},
    {"remoteCtl", 0, "/etc/init.d/remoteCtl restart"},
    {"uhttpd", 0, "/etc/init.d/uhttpd restart"},
    {"dnsmasq", 0, "/etc/init.d/dnsmasq restart"},
    {"hostbook", 0, "/etc/init.d/hostbook restart"},
    {"sky-beacon", 0, "/etc/init.d/sky_beacon restart"},
    {"portlamp", 0, "/etc/init.d/portlamp restart"},
    {"lampd", 0, "/etc/init.d/lampd restart"},
};
}  // namespace

const proc_rule* proc_rule_table() {
    return kRules;
}

const proc_rule* proc_rule_find(const char* name) {
    if (!name) return nullptr;
    for (const auto& r : kRules)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

}  // namespace mendwatch
