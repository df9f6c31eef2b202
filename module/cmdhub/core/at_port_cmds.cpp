// The host-port record's commands: ATE and +CURCMODE.
#include <cstdio>
#include <cstring>
#include <string>

#include "at_cmd_table.h"
#include "at_port.h"
#include "common/log.h"

#if __has_include("at_numbers.h")
#include "at_numbers.h"

int zor_at_exec_curcmode(ATCmdContext* ctx) {
    if (ctx->mode == 3) {
        char text[64];
        snprintf(text, sizeof text, "%s: (0-1),<URC>", ctx->name);
        zor_at_print(ctx, text, -1);
        return 0;
    }
    if (ctx->mode == 2) return 0;
    if (ctx->argc != 2) return 1;
    int value = 0;
    if (!zor_at_str_to_int(ctx->argv[0], &value, 10)) return 1;
    unsigned char report = static_cast<unsigned char>(value);
    if (report > 1) return 1;
    std::string name = ctx->argv[1];
    if (!name.empty() && name.front() == '"') name.erase(0, 1);
    if (!name.empty() && name.back() == '"') name.pop_back();
    return zor_at_urc_report_set(name.c_str(), report) ? 0 : 1;
}
ZOR_AT_FIXED_ROW("+CURCMODE", zor_at_exec_curcmode);

int zor_at_exec_ate(ATCmdContext* ctx) {
    int port = zor_at_port_index();
    if (ctx->mode == 2) {
        char text[16];
        snprintf(text, sizeof text, "%03d", zor_at_echo_get(port));
        zor_at_print(ctx, text, -1);
        return 0;
    }
    int value = 0;
    if (ctx->argc > 0 && !zor_at_str_to_int(ctx->argv[0], &value, 10)) value = 0;
    if (value != 0 && value != 1) return 1;
    LOG_D("ATE SET PROT%d TO %d", port, value);
    zor_at_echo_set(port, value);
    return 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "E", zor_at_exec_ate);

#endif
