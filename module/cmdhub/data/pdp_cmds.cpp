// Small packet-data commands the hub answers itself or checks before the
// modem: +CGPIAF and +CGEQOS.
#include <cstdio>

#include "at_cmd_table.h"
#include "cgdcont.h"
#include "common/log.h"
#include "ipv6_forms.h"

int zor_match_cgpiaf_ipv6(ATCmdContext* ctx) {
    LOG_D("[zor_match_cgpiaf_ipv6] at_cmd->args_found %d", ctx->argc);
    return cgpiaf_settings_take(ctx->argc, ctx->argv);
}

int zor_at_exec_cgpiaf(ATCmdContext* ctx) {
    char text[64];
    switch (ctx->mode) {
        case 3:
            cgpiaf_test_text(ctx->name, text, sizeof text);
            zor_at_print(ctx, text, -1);
            return 0;
        case 2:
            cgpiaf_read_text(ctx->name, text, sizeof text);
            zor_at_print(ctx, text, -1);
            return 0;
        default:
            return zor_match_cgpiaf_ipv6(ctx) ? 0 : 1;
    }
}
ZOR_AT_FIXED_ROW("+CGPIAF", zor_at_exec_cgpiaf);

int zor_at_exec_cgeqos(ATCmdContext* ctx) {
    char text[128];
    switch (ctx->mode) {
        case 3:
            std::snprintf(
                text, sizeof text,
                "%s: (1-11),(0,1-4,5-9,128-254),(0-65535),(0-65535),(0-65535),(0-65535)\r\n",
                ctx->name);
            zor_at_print(ctx, text, -1);
            return 0;
        case 1:
            return cgeqos_params_valid(ctx->argc, ctx->argv) ? 31 : 1;
        default:
            return 31;
    }
}
ZOR_AT_FIXED_ROW("+CGEQOS", zor_at_exec_cgeqos);
