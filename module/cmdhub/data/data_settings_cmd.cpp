// The data connection settings: +KZAUTOCONNECT, +KZIPPASS, +KZMPDN,
// +KZMAPVLAN, +KZMTU, +KZDHCPCFG with its DHCPLT row, +KZRNDISERR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "at_api.h"
#include "common/log.h"
#include "common/runner.h"
#include "connman_ctl.h"
#include "data_settings.h"
#include "kzrndis.h"
#include "property.h"
#include "vlan_pdn.h"

namespace {

void run_tool(const std::vector<std::string>& argv) {
    data_run_tool(argv, "data settings");
}
void sync_storage() {
    run_tool({"sync"});
}

}  // namespace

int zor_at_exec_kzautoconnect(ATCmdContext* ctx) {
    return zor_at_switch_property(ctx, "persist.zor_cmctl.autoconnect", sync_storage);
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZAUTOCONNECT", zor_at_exec_kzautoconnect);

int zor_at_exec_kzippass(ATCmdContext* ctx) {
    return zor_at_switch_property(ctx, "persist.zorpublicip.used", sync_storage);
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZIPPASS", zor_at_exec_kzippass);

int zor_at_exec_kzmpdn(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST || ctx->mode == ZOR_AT_MODE_READ)
        return zor_at_switch_property(ctx, "persist.zormpdn.used", nullptr);
    if (kzrndis_link_state == 1) return ZOR_AT_ERROR;  // the connman connection is up
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
    // a mode the next start would not have is no success: nothing changes
    if (v == 1) {
        if (property_set("persist.zormpdn.used", "1") != 0) return ZOR_AT_ERROR;
        run_tool({"sync"});
        return cmctl_dnsproxy_retry(0) ? ZOR_AT_OK : ZOR_AT_ERROR;
    }
    if (vlan_pdn_any_active()) return ZOR_AT_ERROR;
    if (property_set("persist.zormpdn.used", "0") != 0) return ZOR_AT_ERROR;
    run_tool({"killall", "dnsmasq"});
    run_tool({"sync"});
    if (!cmctl_dnsproxy_retry(1)) return ZOR_AT_ERROR;
    cmctl_enable_gadget(1);
    cmctl_tether_gadget(1);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMPDN", zor_at_exec_kzmpdn);

int zor_at_exec_kzmapvlan(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST)
        return zor_at_test_reply(
            ctx, ("(1-" + std::to_string(VLAN_PDN_SLOTS) + "),(0-4094)\r\n").c_str());
    if (ctx->mode == ZOR_AT_MODE_READ) {
        for (int s = 0; s < VLAN_PDN_SLOTS; s++) {
            vlan_pdn_record r;
            if (vlan_pdn_get(s, &r) && r.in_use)
                zor_at_printf(ctx, "%s: %d,%u\r\n", ctx->name, r.cid, r.vlan_id);
        }
        return ZOR_AT_OK;
    }
    int cid = 0;
    unsigned vlan = 0;
    if (!kzmapvlan_parse(ctx->argc, ctx->argv, &cid, &vlan)) return ZOR_AT_ERROR;
    return vlan_pdn_map(cid, vlan) ? ZOR_AT_OK : ZOR_AT_ERROR;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMAPVLAN", zor_at_exec_kzmapvlan);

int zor_at_exec_mtu(ATCmdContext* ctx) {
    if (!zor_build_is_bravel() || ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST)
        return ZOR_AT_OK;
    if (ctx->argc != 1) return ZOR_AT_ERROR;
    int cid = std::atoi(ctx->argv[0]);
    if (cid < 1 || cid > 6) return ZOR_AT_ERROR;
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "AT+CGCONTRDP=%d", cid);
    std::vector<char> reply(4096, '\0');
    int mtu = zor_at_send_cp(ctx, cmd, reply.data(), static_cast<int>(reply.size())) == ZOR_AT_OK
                  ? kzmtu_from_cgcontrdp(reply.data())
                  : 0;
    zor_at_printf(ctx, "%s: %d\r\n", ctx->name, mtu);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMTU", zor_at_exec_mtu);

int zor_at_exec_kzdhcpcfg(ATCmdContext* ctx) {
    // the listing framed once as a whole, a member framed on each of its prints
    static const ZorAtFamily kDhcpcfg{ZOR_AT_DHCPCFG, kzdhcpcfg_sub_name, false, false};
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->argc == 0) return zor_at_family_list(ctx, kDhcpcfg);
    return zor_at_family_member(ctx, kDhcpcfg);
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZDHCPCFG", zor_at_exec_kzdhcpcfg);

int zor_at_exec_dhcplt(ATCmdContext* ctx) {
    if (!zor_build_is_bravel() || ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_ERROR;
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "+KZDHCPCFG: \"%s\", %s", ctx->name,
                      zor_at_property_text("persist.zordhcplt.used", "0").c_str());
        return ZOR_AT_OK;
    }
    int secs = 0;
    if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 60, 86400, &secs)) return ZOR_AT_ERROR;
    return property_set("persist.zordhcplt.used", std::to_string(secs).c_str()) == 0 ? ZOR_AT_OK
                                                                                     : ZOR_AT_ERROR;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_DHCPCFG, "DHCPLT", zor_at_exec_dhcplt);

int zor_at_exec_kzrndiserr(ATCmdContext* ctx) {
    if (!zor_build_is_bravel()) return ZOR_AT_OK;
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_ERROR;
    zor_at_printf(ctx, "%s: %s", ctx->name, kzrndiserr_read().c_str());
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZRNDISERR", zor_at_exec_kzrndiserr);
