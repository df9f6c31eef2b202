// +KZRNDIS: the host's data connection over usb0 through connman (connman
// mode), or the checks of the VLAN multi-PDN mode before its own dial.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "at_api.h"
#include "common/log.h"
#include "common/runner.h"
#include "connman_ctl.h"
#include "kzrndis.h"
#include "property.h"
#include "vlan_dial.h"
#include "vlan_pdn.h"

namespace {

// The connman connection's turn: one dial or hang-up of +KZRNDIS at a time,
// whichever client sends it. A dial that finds it taken answers ERROR; a
// hang-up waits for it and acts on what the dial left.
std::mutex g_connman_turn;

const char* const kZero4 = "0.0.0.0";
const char* const kZero6 = "0000:0000:0000:0000:0000:0000:0000:0000";

void run_tool(const std::vector<std::string>& argv) {
    data_run_tool(argv, "zor_at_exec_kzrndis");
}

bool connman_up() {
    int s = cmctl_get_context_state(1);
    return s == CMCTL_STATE_READY || s == CMCTL_STATE_ONLINE;
}

int kzrndis_read(ATCmdContext* ctx) {
    if (zor_mpdn_enabled()) return zor_vlan_kzrndis_list(ctx) == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
    char buf[256];
    bool up = false;
    cmctl_ipconfig ip;
    std::memset(&ip, 0, sizeof ip);
    int cid = 1;
    if (connman_up()) {
        char v[PROP_VALUE_MAX];
        property_get("connman.cellular.active_cid", v, "1");
        cid = std::atoi(v);
        char service[CMCTL_SERVICE_SIZE];
        up = cmctl_find_service("cellular", service) == 0 &&
             cmctl_get_service_ipconfig(service, &ip) == 0;
    }
    if (!up) {
        std::snprintf(buf, sizeof buf, "%s: %d", ctx->name, 0);
        zor_at_print(ctx, buf, -1);
        return ZOR_AT_OK;
    }
    cmctl_pdp_info info;
    int type = cmctl_read_pdp_context(cid, &info, 0) == 0 ? info.pdp_type : CMCTL_PDP_IPV4V6;
    std::string v4 = ip.has_ipv4 ? ip.ipv4 : kZero4, v6 = ip.has_ipv6 ? ip.ipv6 : kZero6;
    std::string d41 = ip.ipv4_dns1[0] ? ip.ipv4_dns1 : kZero4,
                d42 = ip.ipv4_dns2[0] ? ip.ipv4_dns2 : kZero4;
    std::string d61 = ip.ipv6_dns1[0] ? ip.ipv6_dns1 : kZero6,
                d62 = ip.ipv6_dns2[0] ? ip.ipv6_dns2 : kZero6;
    char real[16];
    if (publicip_is_active() && publicip_get_realip(real)) v4 = real;
    if (zor_build_is_bravel() && apn_map_requested_cid > 1) cid = apn_map_requested_cid;
    if (type == CMCTL_PDP_IPV4V6) {
        std::snprintf(buf, sizeof buf, "%s: %d,%d,\"%s,%s\",\"%s,%s\",\"%s,%s\"", ctx->name, 1, cid,
                      v4.c_str(), v6.c_str(), d41.c_str(), d61.c_str(), d42.c_str(), d62.c_str());
    } else if (type == CMCTL_PDP_IPV6 && !(ip.has_ipv4 && v6 == kZero6)) {
        std::snprintf(buf, sizeof buf, "%s: %d,%d,\"%s\",\"%s\",\"%s\"", ctx->name, 1, cid,
                      v6.c_str(), d61.c_str(), d62.c_str());
    } else {
        std::snprintf(buf, sizeof buf, "%s: %d,%d,\"%s\",\"%s\",\"%s\"", ctx->name, 1, cid,
                      v4.c_str(), d41.c_str(), d42.c_str());
    }
    zor_at_print(ctx, buf, -1);
    return ZOR_AT_OK;
}

bool seth_running(int cid) {
    char name[32];
    std::snprintf(name, sizeof name, "seth_lte%d", cid - 1);
    return netif_is_running(name) != 0;
}

// The BRAVEL mapping: a context with the target's APN is dialled as the target.
// Returns false when the dial must fail.
bool bravel_map(int& cid, cmctl_pdp_info& info) {
    if (info.apn[0]) {
        char cmd[32];
        std::snprintf(cmd, sizeof cmd, "AT+CGCONTRDP=%d", apn_map_target_cid);
        std::string reply;
        if (zor_at_send_cp_text(cmd, &reply) != 0) return true;
        size_t p = reply.find("+CGCONTRDP:");
        if (p == std::string::npos) return true;
        std::string line = reply.substr(p, reply.find('\r', p) - p);
        // the third field, quotes cut
        size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        if (c2 == std::string::npos) return true;
        size_t c3 = line.find(',', c2 + 1);
        std::string apn =
            line.substr(c2 + 1, c3 == std::string::npos ? std::string::npos : c3 - c2 - 1);
        if (apn.size() >= 2 && apn.front() == '"' && apn.back() == '"')
            apn = apn.substr(1, apn.size() - 2);
        apn = apn_map_base(apn);
        if (apn.empty() || apn != info.apn) return true;
        apn_map_requested_cid = cid;
        cid = apn_map_target_cid;
        if (cmctl_read_pdp_context(cid, &info, 1) != 0) {
            apn_map_requested_cid = 0;
            return false;
        }
        return true;
    }
    cmctl_pdp_info target;
    if (cmctl_read_pdp_context(apn_map_target_cid, &target, 1) != 0) return false;
    if (!target.apn[0]) {
        apn_map_requested_cid = cid;
        cid = apn_map_target_cid;
        info = target;
    }
    return true;
}

int kzrndis_dial(const kzrndis_args& a, bool vlan, int pass_through) {
    int cid = a.cid;
    if (vlan) {
        if (seth_running(cid)) return ZOR_AT_ERROR;
    } else if (connman_up()) {
        kzrndiserr_write("1");
        return ZOR_AT_ERROR;
    }
    if (!cmctl_wait_registered(cmctl_get_cgreg_stat)) {
        kzrndiserr_write("2");
        return ZOR_AT_ERROR;
    }
    if (vlan) {
        // the third argument goes into the record only with a dial that runs
        if (vlan_pdn_find(cid) < 0) return ZOR_AT_ERROR;
        return zor_at_set_vlan_up_rndis(cid, a.dhcp) == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
    }
    cmctl_pdp_info info;
    if (cmctl_read_pdp_context(cid, &info, 1) != 0) return ZOR_AT_ERROR;
    if (zor_build_is_bravel() && !bravel_map(cid, info)) return ZOR_AT_ERROR;
    kzrndis_set_busy(1);
    if (cmctl_publish_pdp_info(info) != 0) {
        kzrndis_set_busy(0);
        apn_map_requested_cid = 0;
        return ZOR_AT_ERROR;
    }
    cmctl_enable_cellular(1);
    char service[CMCTL_SERVICE_SIZE];
    if (cmctl_find_service("cellular", service) != 0) {
        kzrndis_set_busy(0);
        apn_map_requested_cid = 0;
        kzrndiserr_write("3");
        return ZOR_AT_ERROR;
    }
    if (cmctl_service_connect(service, 1) != 0) {
        kzrndis_set_busy(0);
        apn_map_requested_cid = 0;
        return ZOR_AT_ERROR;
    }
    if (!pass_through) property_set("connman.cellular.autoconnect", "1");
    run_tool({"ifconfig", "usb0", "up"});
    run_tool({"iptables", "-t", "filter", "-F"});
    kzrndis_start_time = cmctl_clock().now();
    kzrndis_link_state = 1;
    kzrndis_set_busy(0);
    return ZOR_AT_OK;
}

int kzrndis_hangup(const kzrndis_args& a, bool vlan, int pass_through) {
    int cid = a.cid;
    if (vlan) {
        // A context whose modem interface went still has its LAN side to take
        // down; the hang-up keeps the flags when it fails.
        if (vlan_pdn_find(cid) < 0) return ZOR_AT_ERROR;
        return zor_set_vlan_down_with_cid(cid) == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
    }
    if (zor_build_is_bravel() && apn_map_requested_cid > 1) {
        if (cid == apn_map_target_cid || cid != apn_map_requested_cid) return ZOR_AT_ERROR;
        apn_map_requested_cid = 0;
        cid = apn_map_target_cid;
    }
    int active = seth_active_cid();
    if (active >= 1 && active != cid) return ZOR_AT_ERROR;
    kzrndis_set_busy(1);
    bool was_auto = zor_at_property_text("connman.cellular.autoconnect", "") == "1";
    if (was_auto) property_set("connman.cellular.autoconnect", "0");
    char service[CMCTL_SERVICE_SIZE];
    if (cmctl_find_service("cellular", service) == 0 && cmctl_service_connect(service, 0) != 0)
        LOG_W("[zor_at_exec_kzrndis] disconnect failed");
    int autoconnect = zor_at_property_int("persist.zor_cmctl.autoconnect", "0");
    if (autoconnect == 0) {
        run_tool({"iptables", "-t", "filter", "-A", "INPUT", "-i", "tether", "-j", "DROP"});
        run_tool({"iptables", "-t", "filter", "-A", "FORWARD", "-i", "tether", "-j", "DROP"});
    }
    for (int i = 0; i < 30 && seth_running(cid); i++) cmctl_clock().sleep_ms(100);
    for (int i = 0; i < 100 && cmctl_context_active() != 0; i++) cmctl_clock().sleep_ms(100);
    run_tool({"ifconfig", "usb0", "down"});
    // Only the end of a connection times it: +KZFLOW keeps the last one's length.
    if (kzrndis_link_state == 1) {
        kzrndis_stop_time = cmctl_clock().now();
        kzrndis_link_state = 2;
    }
    kzrndis_set_busy(0);
    if (!pass_through && autoconnect == 0 && !was_auto) return ZOR_AT_ERROR;
    return ZOR_AT_OK;
}

}  // namespace

int cmctl_get_cgreg_stat() {
    std::string reply;
    zor_at_send_cp_text("AT+CGREG?", &reply);
    return cmctl_parse_cgreg_stat(reply);
}

int cmctl_read_pdp_context(int cid, cmctl_pdp_info* info, int credentials) {
    std::string cgdcont, cgauth;
    if (zor_at_send_cp_text("AT+CGDCONT?", &cgdcont) != 0) return -1;
    if (credentials == 1) {
        zor_at_send_cp_text("AT+CGAUTH?", &cgauth);
        return cmctl_parse_pdp_context(cgdcont, &cgauth, cid, info);
    }
    return cmctl_parse_pdp_context(cgdcont, nullptr, cid, info);
}

int zor_at_exec_kzrndis(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0,1),(1-6),[,(0,1)]");
    if (ctx->mode == ZOR_AT_MODE_READ) return kzrndis_read(ctx);
    bool vlan = zor_mpdn_enabled() != 0;
    kzrndis_args a;
    if (!kzrndis_parse_args(ctx->argc, ctx->argv, vlan, &a)) return ZOR_AT_ERROR;
    std::unique_lock<std::mutex> turn(g_connman_turn, std::defer_lock);
    if (!vlan && a.op == 0) {
        turn.lock();
    } else if (!vlan && !turn.try_lock()) {
        // the result file is the running command's
        LOG_W("[zor_at_exec_kzrndis] a dial or hang-up is under way: cid %d not dialled", a.cid);
        return ZOR_AT_ERROR;
    }
    kzrndiserr_write("0");
    int pass_through = zor_at_property_int("persist.zorpublicip.used", "0");
    return a.op == 1 ? kzrndis_dial(a, vlan, pass_through) : kzrndis_hangup(a, vlan, pass_through);
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZRNDIS", zor_at_exec_kzrndis);
