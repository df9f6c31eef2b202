// Small packet-data commands the hub answers itself or checks before the
// modem: +CGPIAF, +CGEQOS and +CGDSCONT.
#include <cstdio>
#include <string>

#include "at_api.h"
#include "cgcontrdp_cids.h"
#include "cgdcont.h"
#include "common/log.h"
#include "ipv6_forms.h"
#include "reply_format.h"

int zor_match_cgpiaf_ipv6(ATCmdContext* ctx) {
    LOG_D("[zor_match_cgpiaf_ipv6] at_cmd->args_found %d", ctx->argc);
    return cgpiaf_settings_take(ctx->argc, ctx->argv);
}

int zor_at_exec_cgpiaf(ATCmdContext* ctx) {
    char text[64];
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            cgpiaf_test_text(ctx->name, text, sizeof text);
            zor_at_print(ctx, text, -1);
            return ZOR_AT_OK;
        case ZOR_AT_MODE_READ:
            cgpiaf_read_text(ctx->name, text, sizeof text);
            zor_at_print(ctx, text, -1);
            return ZOR_AT_OK;
        default:
            return zor_match_cgpiaf_ipv6(ctx) ? ZOR_AT_OK : ZOR_AT_ERROR;
    }
}
ZOR_AT_FIXED_ROW("+CGPIAF", zor_at_exec_cgpiaf);

int zor_at_exec_cgeqos(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(
                ctx, "(1-11),(0,1-4,5-9,128-254),(0-65535),(0-65535),(0-65535),(0-65535)\r\n");
        case ZOR_AT_MODE_SET:
            return cgeqos_params_valid(ctx->argc, ctx->argv) ? ZOR_AT_NOT_HANDLED : ZOR_AT_ERROR;
        default:
            return ZOR_AT_NOT_HANDLED;
    }
}
ZOR_AT_FIXED_ROW("+CGEQOS", zor_at_exec_cgeqos);

int zor_at_exec_cgdscont(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) {
        int count = 0;
        char cids[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT];
        std::string text = std::string(ctx->name) + ": (1-11),(";
        if (zor_at_cgcontrdp_cid_list(&count, cids) == 0)
            for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string(cids[i]);
        text += "),(0-3),(0-4),(0,1)\r\n";
        zor_at_print(ctx, text.c_str(), -1);
        return ZOR_AT_OK;
    }
    if (ctx->mode == ZOR_AT_MODE_READ) return zor_at_forward_and_reformat(ctx, ":", nullptr);
    return ZOR_AT_NOT_HANDLED;
}
ZOR_AT_FIXED_ROW("+CGDSCONT", zor_at_exec_cgdscont);
