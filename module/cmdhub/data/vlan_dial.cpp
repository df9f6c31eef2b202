#include "vlan_dial.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "at_api.h"
#include "at_port.h"
#include "at_rsp.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/text.h"
#include "connman_ctl.h"
#include "data_events.h"
#include "libat_transport.h"
#include "modem_reads.h"
#include "modem_reply.h"
#include "pdp_readback.h"
#include "vlan_lan.h"
#include "vlan_pdn.h"

namespace {

// Serialises the VLAN dials and hang-ups, whoever runs them (the host, a
// socket client, the re-dial and tear-down tasks), from the test of the
// record to the end of the LAN side's work: the second is answered from the
// state the first left. Taken after the data events' task lock, before any
// vlan_pdn_mutex use.
std::mutex vlan_data_mutex;

// The context's turn; logged when another dial or hang-up has it. The one
// who has it may wait for a socket client's text entry, which only the
// socket's thread ends: that thread never waits for the turn while such an
// entry is open (the turn is then refused: not owned), and the hub's own
// tasks let such an entry end before they take it, so that the socket's
// clients are served meanwhile.
std::unique_lock<std::mutex> context_turn(const char* who, int cid) {
    const int me = libat_client();
    if (me == LIBAT_CLIENT_HUB && libat_entry_owner() > LIBAT_CLIENT_HOST) {
        LOG_I("[%s] cid %d waits for the text entry of a socket client", who, cid);
        libat_socket_entry_wait(3 * kLibatEntrySilenceMs);
    }
    std::unique_lock<std::mutex> lock(vlan_data_mutex, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    if (me > LIBAT_CLIENT_HOST && libat_entry_owner() > LIBAT_CLIENT_HOST) {
        LOG_W("[%s] cid %d: a dial or hang-up is under way, a text entry is open: refused", who,
              cid);
        return lock;
    }
    LOG_I("[%s] cid %d waits for the dial or hang-up under way", who, cid);
    lock.lock();
    return lock;
}

constexpr int kResultConnect = 5;

template <size_t N>
void set_field(char (&field)[N], const std::string& value) {
    std::snprintf(field, N, "%s", value.c_str());
}

// connmand holds usb0 in connman mode: stopped as `kill -9 $(pidof
// /usr/sbin/connmand)` would, but only a process running that very program.
void stop_connmand() {
    const std::string want = device_realpath("/usr/sbin/connmand");
    const std::string proc = device_path("/proc");
    DIR* d = ::opendir(proc.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (!e->d_name[0] || *end || pid <= 1 || pid == ::getpid()) continue;
        char exe[PATH_MAX];
        ssize_t n = ::readlink((proc + "/" + e->d_name + "/exe").c_str(), exe, sizeof exe - 1);
        if (n <= 0) continue;
        exe[n] = '\0';
        if (!want.empty() && want == exe) {
            LOG_I("[zor_at_set_vlan_up_rndis] stopping connmand (%ld)", pid);
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::closedir(d);
}

int send(const std::string& cmd) {
    return zor_at_send_cp_on_port(0, (cmd + "\r\n").c_str(), nullptr);
}

}  // namespace

int zor_up_vlan_interface(int cid) {
    ModemReply rsp;
    if (rsp.send("AT+CGDCONT?\r\n") != ZOR_AT_OK) return 0;
    const std::vector<CgdcontLine> lines = zor_cgdcont_lines(rsp.record());
    for (const CgdcontLine& l : lines)
        if (l.field_count < 8) return 0;
    const CgdcontLine* line = zor_cgdcont_find(lines, cid);
    if (!line) return 0;
    char v4[PDP_IPV4_TEXT_SIZE] = {0}, v6[PDP_IPV6_TEXT_SIZE] = {0};
    const std::string c = std::to_string(cid);
    zor_at_get_pdp_addr(c.c_str(), v4, v6);
    const int slot = vlan_pdn_find(cid);
    if (slot < 0) return 0;
    const std::string type = line->type;
    vlan_pdn_update(slot, [&](vlan_pdn_record& w) {
        set_field(w.pdp_type, type);
        set_field(w.wan_name, "seth_lte" + std::to_string(cid - 1));
    });
    auto link_local = [&] {
        const std::string ll = vlan_link_local_of(v6);
        vlan_pdn_update(slot, [&](vlan_pdn_record& w) { set_field(w.ipv6_link_local, ll); });
    };
    auto set_v4 = [&] {
        vlan_pdn_update(slot, [&](vlan_pdn_record& w) { set_field(w.ipv4_address, v4); });
    };
    if (type == "IPV6") {
        link_local();
        zor_vlan_bridge_set(1, slot);
        zor_at_vlan_ipv4_dns_deal(cid, slot);
        if (zor_at_vlan_ipv6_deal(cid) != 1) return 0;
    } else if (type == "IP") {
        set_v4();
        if (std::strlen(v4) < 8 || zor_at_vlan_deal_ipv4(cid) != 1) return 0;
    } else if (type == "IPV4V6") {
        set_v4();
        if (std::strlen(v4) < 8) {
            zor_vlan_bridge_set(1, slot);
            zor_at_vlan_ipv4_dns_deal(cid, slot);
        } else if (zor_at_vlan_deal_ipv4(cid) != 1) {
            return 0;
        }
        link_local();
        if (zor_at_vlan_ipv6_deal(cid) != 1) return 0;
    }
    vlan_pdn_update(slot, [](vlan_pdn_record& w) { w.restart = 0; });
    return 1;
}

namespace {

// Brings a context's LAN side down as the hang-up does, the modem's side
// already deactivated: IPv6 rules and servers, bridge and IPv4 side, and the
// record's addresses.
void lan_side_down(int cid, int slot, const vlan_pdn_record& r) {
    const std::string t = r.pdp_type;
    // The redirect to this context's name server would outlive it and win over
    // the next dial's.
    if (r.ipv4_up) vlan_dns_redirect(false, r);
    if (t == "IPV6" || t == "IPV4V6") {
        zor_vlan_ipv6_rules(0, cid - 1, slot);
        vlan_pdn_update(slot, [](vlan_pdn_record& w) {
            w.ipv6_address[0] = w.ipv6_link_local[0] = w.ipv6_prefix[0] = w.pdp_type[0] = '\0';
            w.ipv6_dns1[0] = w.ipv6_dns2[0] = '\0';
            w.ipv6_up = 0;
        });
        zor_at_vlan_radvd_config();
        zor_at_vlan_dhcp6s_config();
    }
    if (t == "IPV6")
        zor_vlan_bridge_set(0, slot);
    else
        zor_vlan_ipv4_down(slot);
    vlan_pdn_update(slot, [](vlan_pdn_record& w) {
        w.ipv4_up = 0;
        w.ipv6_up = 0;
        w.pdp_type[0] = '\0';
        w.ipv4_address[0] = w.ipv4_dns1[0] = w.ipv4_dns2[0] = '\0';
        w.dhcp_server = 1;
    });
}

bool deactivate(int cid) {
    for (int i = 0; i < 10; ++i)
        if (send("AT+CGACT=0," + std::to_string(cid)) == ZOR_AT_OK) return true;
    return false;
}

// A dial that failed once the modem had activated its context: the context
// is deactivated and whatever its set-up built comes down, so that the ERROR
// leaves no context up. IPv6 forwarding, which the dial turned off, is as
// before it while other contexts stay up.
void undo_dial(int cid, int slot, char forwarding_before) {
    LOG_E("[zor_at_set_vlan_up_rndis] cid %d not set up: hung up again", cid);
    if (!deactivate(cid)) LOG_E("[zor_at_set_vlan_up_rndis] cid %d not deactivated", cid);
    vlan_pdn_record r;
    vlan_pdn_get(slot, &r);
    if (r.ipv4_up || r.ipv6_up || r.bridge_name[0]) {
        lan_side_down(cid, slot, r);
    } else {
        // nothing was built: the other contexts' servers are left alone
        vlan_pdn_update(slot, [](vlan_pdn_record& w) {
            w.pdp_type[0] = '\0';
            w.ipv4_address[0] = w.ipv4_dns1[0] = w.ipv4_dns2[0] = '\0';
            w.ipv6_dns1[0] = w.ipv6_dns2[0] = '\0';
            w.ipv6_link_local[0] = '\0';
            w.dhcp_server = 1;
        });
    }
    if (vlan_pdn_any_active())
        zor_at_update_ipv6_forward(forwarding_before == '1' ? 1 : 0);
    else
        zor_at_update_ipv6_forward(0);
}

// Under the context's turn: the hang-up of an up context. 0 success, 1
// failure (the context stays as it is).
int down_locked(int cid, int slot) {
    vlan_pdn_record r;
    vlan_pdn_get(slot, &r);
    if (r.vlan_id == 0) {
        LOG_E("[zor_set_vlan_down_with_cid] vlan status err ! ");
        return 1;
    }
    // A context whose modem interface went (^CEND, lost registration) still
    // has its LAN side up: that comes down all the same.
    if (!r.ipv4_up && !r.ipv6_up) return 1;
    const std::string wan = "seth_lte" + std::to_string(cid - 1);
    const bool running = netif_is_running(wan.c_str()) != 0;
    if (!deactivate(cid) && running) return 1;
    lan_side_down(cid, slot, r);
    if (!vlan_pdn_any_active()) zor_at_update_ipv6_forward(0);
    return 0;
}

// The dial's watch on its context, stopped on every way out.
struct WatchedDial {
    int slot;
    int seen = 0;
    explicit WatchedDial(int s) : slot(s) { vlan_dial_watch_begin(slot); }
    ~WatchedDial() { vlan_dial_watch_take(slot, true); }
};

// Under the context's turn. *report: the context ended under pass-through
// while it came up, and the host is to be told so once the turn is given up.
int dial_locked(int cid, int slot, int dhcp_server, bool* report) {
    vlan_pdn_record r;
    vlan_pdn_get(slot, &r);
    // usb0.0 is no VLAN, and the hang-up could never take it down again.
    if (r.vlan_id == 0) {
        LOG_E("[zor_at_set_vlan_up_rndis] vlan status err ! ");
        return 1;
    }
    if (!vlan_pdn_any_active()) stop_connmand();
    if (r.ipv4_up || r.ipv6_up) {
        LOG_I("[zor_at_set_vlan_up_rndis] cid %d is up already", cid);
        return 1;
    }
    if (dhcp_server >= 0)
        vlan_pdn_update(slot, [&](vlan_pdn_record& w) { w.dhcp_server = dhcp_server; });
    const char forwarding = zor_at_ipv6_forward_state();
    zor_at_off_ipv6_forwarding(cid);
    if (cid == 1) send("AT+CGACT=0,1");
    WatchedDial watch(slot);
    const int rc = send("AT+CGDATA=\"M-ETHER\"," + std::to_string(cid));
    if (rc != ZOR_AT_OK && rc != kResultConnect) {
        // a refused dial leaves the record as it found it
        vlan_pdn_update(slot, [&](vlan_pdn_record& w) { w.dhcp_server = r.dhcp_server; });
        return 1;
    }
    // A ^CEND before the answer is no end of what it activated (for cid 1 its
    // own deactivation just before); a loss is.
    watch.seen = vlan_dial_watch_take(slot, false) & VLAN_DIAL_LOST;
    if (zor_up_vlan_interface(cid) != 1) {
        undo_dial(cid, slot, forwarding);
        return 1;
    }
    watch.seen |= vlan_dial_watch_take(slot, true);
    if (watch.seen & (VLAN_DIAL_LOST | VLAN_DIAL_ENDED)) {
        // torn down and marked before any later task looks at it: the
        // next return of registration dials it again
        LOG_I("[zor_at_set_vlan_up_rndis] cid %d: %s while it came up, taken down", cid,
              watch.seen & VLAN_DIAL_LOST ? "registration lost" : "ended");
        if (down_locked(cid, slot) != 0)
            LOG_E("[zor_at_set_vlan_up_rndis] cid %d not taken down", cid);
        vlan_pdn_update(slot, [](vlan_pdn_record& w) { w.restart = 1; });
        return 1;
    }
    *report = (watch.seen & VLAN_DIAL_REPORT) != 0;
    return 0;
}

}  // namespace

int zor_at_set_vlan_up_rndis(int cid, int dhcp_server) {
    const int slot = vlan_pdn_find(cid);
    if (slot < 0) return 1;
    bool report = false;
    int rc;
    {
        const std::unique_lock<std::mutex> turn = context_turn("zor_at_set_vlan_up_rndis", cid);
        if (!turn.owns_lock()) return 1;
        rc = dial_locked(cid, slot, dhcp_server, &report);
    }
    vlan_pdn_record r;
    if (report && vlan_pdn_get(slot, &r) && (r.ipv4_up || r.ipv6_up)) {
        // as the ^CEND row tells the host of an up context, buffered behind a
        // command under way
        char line[32];
        std::snprintf(line, sizeof line, "\r\n+KZRNDIS: 0,%d\r\n", cid);
        zor_at_urc_output(0, line, -1);
    }
    return rc;
}

int zor_set_vlan_down_with_cid(int cid) {
    const int slot = vlan_pdn_find(cid);
    if (slot < 0) return 1;
    const std::unique_lock<std::mutex> turn = context_turn("zor_set_vlan_down_with_cid", cid);
    if (!turn.owns_lock()) return 1;
    return down_locked(cid, slot);
}

int zor_vlan_kzrndis_list(ATCmdContext* ctx) {
    const char* z4 = PDP_IPV4_ZERO;
    const char* z6 = PDP_IPV6_ZERO;
    auto or_zero = [](const char* v, const char* zero) { return v[0] ? v : zero; };
    for (int s = 0; s < VLAN_PDN_SLOTS; ++s) {
        vlan_pdn_record r;
        if (!vlan_pdn_get(s, &r) || !r.in_use) continue;
        const char* a4 = r.ipv4_up ? or_zero(r.ipv4_address, z4) : z4;
        const char* d41 = r.ipv4_up ? or_zero(r.ipv4_dns1, z4) : z4;
        const char* d42 = r.ipv4_up ? or_zero(r.ipv4_dns2, z4) : z4;
        const char* a6 = r.ipv6_up ? or_zero(r.ipv6_address, z6) : z6;
        const char* d61 = r.ipv6_up ? or_zero(r.ipv6_dns1, z6) : z6;
        const char* d62 = r.ipv6_up ? or_zero(r.ipv6_dns2, z6) : z6;
        if (!r.ipv4_up && !r.ipv6_up) {
            zor_at_printf(ctx, "\r\n%s: %d,%d,\"\",\"\",\"\",1", ctx->name, 0, r.cid);
        } else if (std::strcmp(r.pdp_type, "IP") == 0 || (std::strcmp(r.pdp_type, "IPV6") == 0 &&
                                                          r.ipv4_up && std::strcmp(a6, z6) == 0)) {
            zor_at_printf(ctx, "\r\n%s: %d,%d,\"%s\",\"%s\",\"%s\",%d", ctx->name, 1, r.cid, a4,
                          d41, d42, r.dhcp_server);
        } else if (std::strcmp(r.pdp_type, "IPV6") == 0) {
            zor_at_printf(ctx, "\r\n%s: %d,%d,\"%s\",\"%s\",\"%s\",%d", ctx->name, 1, r.cid, a6,
                          d61, d62, r.dhcp_server);
        } else {
            zor_at_printf(ctx, "\r\n%s: %d,%d,\"%s,%s\",\"%s,%s\",\"%s,%s\",%d", ctx->name, 1,
                          r.cid, a4, a6, d41, d61, d42, d62, r.dhcp_server);
        }
    }
    return 0;
}
