// The data connection settings: +KZAUTOCONNECT, +KZIPPASS, +KZMPDN,
// +KZMAPVLAN, +KZMTU, +KZDHCPCFG with its DHCPLT row, +KZRNDISERR.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "at_cmd_table.h"
#include "common/log.h"
#include "common/runner.h"
#include "connman_ctl.h"
#include "data_settings.h"
#include "kzrndis.h"
#include "property.h"
#include "vlan_pdn.h"

namespace {

constexpr int kOk = 0, kError = 1;

bool is_bravel() {
    char v[PROP_VALUE_MAX];
    property_get("ro.zor.customer_type", v, "0");
    return std::strcmp(v, "BRAVEL") == 0;
}

void print(ATCmdContext* ctx, const char* text) {
    zor_at_print(ctx, text, static_cast<int>(std::strlen(text)));
}

void run_tool(const std::vector<std::string>& argv) { data_run_tool(argv, "data settings"); }

// Test "(0,1)", read the property's value, set a strict 0 or 1 then "sync".
int switch_property(ATCmdContext* ctx, const char* key) {
    char buf[128];
    if (ctx->mode == 3) {
        std::snprintf(buf, sizeof buf, "%s: (0,1)", ctx->name);
        print(ctx, buf);
        return kOk;
    }
    if (ctx->mode == 2) {
        char v[PROP_VALUE_MAX];
        property_get(key, v, "0");
        std::snprintf(buf, sizeof buf, "%s: %d", ctx->name, std::atoi(v));
        print(ctx, buf);
        return kOk;
    }
    long v = 0;
    if (ctx->argc != 1 || !data_strict_decimal(ctx->argv[0], 0, 1, &v)) return kError;
    if (property_set(key, v ? "1" : "0") != 0) return kError;
    run_tool({"sync"});
    return kOk;
}

}  // namespace

int zor_at_exec_kzautoconnect(ATCmdContext* ctx) {
    return switch_property(ctx, "persist.zor_cmctl.autoconnect");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZAUTOCONNECT", zor_at_exec_kzautoconnect);

int zor_at_exec_kzippass(ATCmdContext* ctx) {
    return switch_property(ctx, "persist.zorpublicip.used");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZIPPASS", zor_at_exec_kzippass);

int zor_at_exec_kzmpdn(ATCmdContext* ctx) {
    if (ctx->mode == 3 || ctx->mode == 2) return switch_property(ctx, "persist.zormpdn.used");
    if (kzrndis_link_state == 1) return kError;  // the connman connection is up
    long v = 0;
    if (ctx->argc != 1 || !data_strict_decimal(ctx->argv[0], 0, 1, &v)) return kError;
    if (v == 1) {
        property_set("persist.zormpdn.used", "1");
        run_tool({"sync"});
        return cmctl_dnsproxy_retry(0) ? kOk : kError;
    }
    if (vlan_pdn_any_active()) return kError;
    property_set("persist.zormpdn.used", "0");
    run_tool({"killall", "dnsmasq"});
    run_tool({"sync"});
    if (!cmctl_dnsproxy_retry(1)) return kError;
    cmctl_enable_gadget(1);
    cmctl_tether_gadget(1);
    return kOk;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMPDN", zor_at_exec_kzmpdn);

int zor_at_exec_kzmapvlan(ATCmdContext* ctx) {
    char buf[128];
    if (ctx->mode == 3) {
        std::snprintf(buf, sizeof buf, "%s: (1-%d),(0-4094)\r\n", ctx->name, VLAN_PDN_SLOTS);
        print(ctx, buf);
        return kOk;
    }
    if (ctx->mode == 2) {
        for (int s = 0; s < VLAN_PDN_SLOTS; s++) {
            vlan_pdn_record r;
            if (!vlan_pdn_get(s, &r) || !r.in_use) continue;
            std::snprintf(buf, sizeof buf, "%s: %d,%u\r\n", ctx->name, r.cid, r.vlan_id);
            print(ctx, buf);
        }
        return kOk;
    }
    int cid = 0;
    unsigned vlan = 0;
    if (!kzmapvlan_parse(ctx->argc, ctx->argv, &cid, &vlan)) return kError;
    return vlan_pdn_map(cid, vlan) ? kOk : kError;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMAPVLAN", zor_at_exec_kzmapvlan);

int zor_at_exec_mtu(ATCmdContext* ctx) {
    if (!is_bravel() || ctx->mode == 2 || ctx->mode == 3) return kOk;
    if (ctx->argc != 1) return kError;
    int cid = std::atoi(ctx->argv[0]);
    if (cid < 1 || cid > 6) return kError;
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "AT+CGCONTRDP=%d", cid);
    std::vector<char> reply(4096, '\0');
    int mtu = zor_at_send_cp(ctx, cmd, reply.data(), static_cast<int>(reply.size())) == 0
                  ? kzmtu_from_cgcontrdp(reply.data())
                  : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s: %d\r\n", ctx->name, mtu);
    print(ctx, buf);
    return kOk;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZMTU", zor_at_exec_mtu);

int zor_at_exec_kzdhcpcfg(ATCmdContext* ctx) {
    ATCmdIter it;
    if (ctx->mode == 2 || ctx->argc == 0) {
        zor_at_iter_init(&it, ZOR_AT_DHCPCFG);
        while (const ATCmdEntry* row = zor_at_iter_next(&it)) {
            if (!row->handler.command()) continue;
            ATCmdContext sub = *ctx;
            sub.name = row->name;
            sub.mode = 2;
            sub.argc = 0;
            sub.self = ctx->self ? ctx->self : ctx;
            row->handler.command()(&sub);
        }
        return kOk;
    }
    std::string name;
    int sub_mode = 0;
    if (!kzdhcpcfg_sub_name(ctx->argv[0], &name, &sub_mode)) return kError;
    zor_at_iter_init(&it, ZOR_AT_DHCPCFG);
    while (const ATCmdEntry* row = zor_at_iter_next(&it)) {
        if (name != row->name || !row->handler.command()) continue;
        ATCmdContext sub = *ctx;
        sub.name = row->name;
        sub.mode = sub_mode;
        sub.argc = ctx->argc - 1;
        sub.argv = ctx->argv + 1;
        sub.self = ctx->self ? ctx->self : ctx;
        return row->handler.command()(&sub);
    }
    return kError;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZDHCPCFG", zor_at_exec_kzdhcpcfg);

int zor_at_exec_dhcplt(ATCmdContext* ctx) {
    if (!is_bravel() || ctx->mode == 3) return kError;
    if (ctx->mode == 2) {
        char v[PROP_VALUE_MAX], buf[160];
        property_get("persist.zordhcplt.used", v, "0");
        std::snprintf(buf, sizeof buf, "+KZDHCPCFG: \"%s\", %s", ctx->name, v);
        print(ctx, buf);
        return kOk;
    }
    long secs = 0;
    if (ctx->argc != 1 || !data_strict_decimal(ctx->argv[0], 60, 86400, &secs)) return kError;
    return property_set("persist.zordhcplt.used", std::to_string(secs).c_str()) == 0 ? kOk : kError;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_DHCPCFG, "DHCPLT", zor_at_exec_dhcplt);

int zor_at_exec_kzrndiserr(ATCmdContext* ctx) {
    if (!is_bravel()) return kOk;
    if (ctx->mode != 2) return kError;
    std::string v = kzrndiserr_read();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s: %s", ctx->name, v.c_str());
    print(ctx, buf);
    return kOk;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZRNDISERR", zor_at_exec_kzrndiserr);
