#include <net/if.h>

#include <cstring>

#include "commands.h"
#include "common/device_path.h"
#include "console.h"
#include "eventrec.h"
#include "monitors.h"
#include "timebase.h"

namespace mendwatch {

namespace {

const char* const kInterfaces[] = {"br-lan", "eth0", "eth1", "eth2", "eth3", "eth4", "lo"};
constexpr int kInterfaceTries = 3;

bool contains(const std::string& s, const char* what) {
    return s.find(what) != std::string::npos;
}

// On a build host the router's interfaces are files of the device root's sysfs,
// never the build host's own.
bool interface_has_index(const char* name) {
    if (common::on_build_host()) {
        std::optional<std::string> idx =
            read_file(device_path(std::string("/sys/class/net/") + name + "/ifindex"), 64);
        std::optional<long> v = idx ? leading_number(first_word(*idx)) : std::nullopt;
        return v && *v > 0;
    }
    return if_nametoindex(name) != 0;
}

void post_net_event(uint8_t kind, uint8_t action) {
    watch_event ev = make_event(kNetMonitor, kind, kQueueNow);
    ev.name[0] = static_cast<char>(action);
    event_enqueue(&ev);
}

void reload_network() {
    _log(300, 3, 1, "reload config", EVENTREC_END);
    command_status({"ubus", "call", "network", "reload"});
}

}  // namespace

void net_monitor_register() {
    monitor_table()[kNetMonitor] = {
        kNetMonitor, 3, net_monitor_init, net_monitor_tick, net_monitor_handle, kMonitorRegistered};
}

NetMonitorState& net_state() {
    static NetMonitorState st;
    return st;
}

void net_monitor_init(int) {}

bool netif_check(NetMonitorState& st) {
    bool all_present = true;
    for (const char* name : kInterfaces) {
        bool found = false;
        for (int i = 0; i < kInterfaceTries && !found; ++i) {
            found = interface_has_index(name);
            if (!found) sleep_ms(timing().netif_retry_ms);
        }
        if (!found) {
            all_present = false;
            break;
        }
    }
    if (!all_present) {
        if (!st.interfaces_reported) {
            st.interfaces_reported = true;
            post_net_event(kNetInterfaces, 0);
        }
        return false;
    }
    st.interfaces_reported = false;
    return true;
}

bool reachcheck_online() {
    int rc = command_status({"reachcheck"});
    if (rc == 0) return true;
    if (rc == 1) return false;
    return command_status({"reachcheck"}) == 0;
}

bool dns_check(NetMonitorState& st) {
    if (reachcheck_online()) return true;
    std::optional<std::string> text = read_file(device_path("/etc/resolv.conf"));
    if (!text) return false;
    if (contains(*text, "nameserver")) {
        st.nameserver_misses = 0;
        st.nameserver_reported = false;
        return true;
    }
    if (++st.nameserver_misses < kNameserverMissLimit) return false;
    if (!st.nameserver_reported) {
        post_net_event(kNetConnectivity, kNetActionWanCheck);
        st.nameserver_reported = true;
    }
    st.nameserver_misses = 0;
    return false;
}

bool statlink_check(NetMonitorState& st) {
    if (reachcheck_online()) return true;
    for (const std::string& line : command_lines({"ubus", "call", "statlink", "get"})) {
        if (contains(line, "status")) {
            st.status_reported = false;
            return true;
        }
    }
    if (!st.status_reported) {
        post_net_event(kNetConnectivity, kNetActionLinkglow);
        st.status_reported = true;
    }
    return false;
}

void net_monitor_tick(int bits) {
    if (!(bits & kTickSecond)) return;
    NetMonitorState& st = net_state();
    if (!netif_check(st)) return;
    for (const std::string& line : command_lines({"status", "wan_status"}))
        if (contains(line, "unconnected")) return;  // a WAN that is not connected is not repaired
    if (!dns_check(st)) return;
    statlink_check(st);
}

void handle_dial_error() {
    bool not_to_connect = false;
    for (const char* iface : {"network.interface.wan", "network.interface.wanv6"}) {
        for (const std::string& line : command_lines({"ubus", "call", iface, "status"})) {
            if (contains(line, "connectable") && contains(line, "false")) {
                not_to_connect = true;
                break;
            }
        }
    }
    if (not_to_connect) return;
    watch_print("handle_dial_error:reload config\n");
    reload_network();
}

// The network's repairs, and linkglow's restart, each on its own thread: one that
// hangs delays no service's restart. The pause after each lets the network settle
// before its next repair.
int net_monitor_handle(watch_event* ev) {
    const uint8_t action = static_cast<uint8_t>(ev->name[0]);
    if (ev->kind == kNetInterfaces) {
        repair_in_background("network", [] {
            reload_network();
            sleep_ms(timing().net_event_pause_ms);
        });
    } else if (ev->kind == kNetConnectivity && action == kNetActionWanCheck) {
        repair_in_background("network", [] {
            handle_dial_error();
            sleep_ms(timing().net_event_pause_ms);
        });
    } else if (ev->kind == kNetConnectivity && action == kNetActionLinkglow) {
        repair_in_background("linkglow", [] {
            _log(300, 3, 1, "restart linkglow", EVENTREC_END);
            command_status({"/etc/init.d/zzzzzzalinkglow", "restart"});
            sleep_ms(timing().net_event_pause_ms);
        });
    }
    return 0;
}

}  // namespace mendwatch
