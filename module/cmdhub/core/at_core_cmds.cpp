// The framework's own rows: +ZORATLIST, ATE, +CURCMODE and the deferred-call
// registry's start-up hook.
#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_urc.h"
#include "common/log.h"
#include "common/text.h"

int zor_at_exec_zoratlist(ATCmdContext* ctx) {
    int rows = 0;
    const ATCmdEntry* t = zor_at_fixed_cmd_table(&rows);
    for (int i = 0; i < rows; ++i) zor_at_printf(ctx, "%s\r\n", t[i].name);
    t = zor_at_section_cmd_table(&rows);
    for (int i = 1; i + 1 < rows; ++i)
        if (t[i].type == ZOR_AT_CMD) zor_at_printf(ctx, "%s\r\n", t[i].name);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+ZORATLIST", zor_at_exec_zoratlist);

int zor_at_exec_curcmode(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-1),<URC>");
    if (ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_OK;
    if (ctx->argc != 2) return ZOR_AT_ERROR;
    int value = 0;
    if (!zor_at_str_to_int(ctx->argv[0], &value, 10)) return ZOR_AT_ERROR;
    unsigned char report =
        static_cast<unsigned char>(value);  // the low byte, as the modem's own table
    if (report > 1) return ZOR_AT_ERROR;
    std::string name = common::strip_quotes(ctx->argv[1] ? ctx->argv[1] : "");
    return zor_at_urc_report_set(name.c_str(), report) ? ZOR_AT_OK : ZOR_AT_ERROR;
}
ZOR_AT_FIXED_ROW("+CURCMODE", zor_at_exec_curcmode);

int zor_at_exec_ate(ATCmdContext* ctx) {
    int port = zor_at_port_index();
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "%03d", zor_at_echo_get(port));
        return ZOR_AT_OK;
    }
    int value = 0;
    if (ctx->argc > 0 && !zor_at_str_to_int(ctx->argv[0], &value, 10)) value = 0;
    if (value != 0 && value != 1) return ZOR_AT_ERROR;
    LOG_D("ATE SET PROT%d TO %d", port, value);
    // only the host line has an echo to switch
    return zor_at_echo_set(port, value) ? ZOR_AT_OK : ZOR_AT_ERROR;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "E", zor_at_exec_ate);

namespace {
// Defined here, so that the row's initializer stays constant in every build
// (an outside function's address is not, under the sanitizers).
void zor_at_idle_init_hook(int port) {
    zor_at_idle_init(port);
}
}  // namespace
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK1_IDLE, ZOR_AT_HOOK, "1", zor_at_idle_init_hook);
