// The 27.007 fronts whose only local work is a test reply, a guard or a
// preparatory command before the line goes on to the modem (+CPOL, +CEMODE,
// +CESQ, +CGDATA, +CPLS, +CGATT), the operator-name list (+COPN through
// AT+COPNEX and its URCs), and the radio-on retry of the scan preparation.
#include "zor_cell_cmds.h"

#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "common/log.h"
#include "reply_format.h"
#include "zor_nwmode_cmds.h"

int zor_at_exec_cpol(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST || ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    if (ctx->argc > 2) {
        int format = 0;
        bool numeric = zor_at_str_to_int_bounded(ctx->argv[1], &format) == 1;
        int oper_len = static_cast<int>(std::strlen(ctx->argv[2]));
        if (numeric && format == 2 && oper_len > 7) {
            LOG_E("[zor_at_exec_cpol] para3_len =%d", oper_len);
            return ZOR_AT_ERROR;
        }
        if (numeric && zor_at_send_cp_printf(ctx, "AT+CPOL=,%d,,\r\n", format) != ZOR_AT_OK)
            LOG_E("[zor_at_exec_cpol] AT+CPOL=,%d,, failed", format);
    }
    return ZOR_AT_NOT_HANDLED;
}
ZOR_AT_FIXED_ROW("+CPOL", zor_at_exec_cpol);

int zor_at_exec_cemode(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(ctx, "(0-3)");
}
ZOR_AT_FIXED_ROW("+CEMODE", zor_at_exec_cemode);

int zor_at_exec_cesq(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(
        ctx, "(0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)");
}
ZOR_AT_FIXED_ROW("+CESQ", zor_at_exec_cesq);

int zor_at_exec_cpls(ATCmdContext* ctx) {
    return zor_at_test_reply_or_forward(ctx, "(0-2)");
}
ZOR_AT_FIXED_ROW("+CPLS", zor_at_exec_cpls);

int zor_at_exec_cgdata(ATCmdContext* ctx) {
    return ctx->mode == ZOR_AT_MODE_READ ? ZOR_AT_ERROR : ZOR_AT_NOT_HANDLED;
}
ZOR_AT_FIXED_ROW("+CGDATA", zor_at_exec_cgdata);

int zor_at_exec_cgatt(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_TEST) return ZOR_AT_NOT_HANDLED;
    return zor_at_forward_and_reformat(ctx, ":", nullptr);
}
ZOR_AT_FIXED_ROW("+CGATT", zor_at_exec_cgatt);

int zor_at_exec_copn(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_NOT_HANDLED;
    LOG_D("zor_at_exec_copn,GAT_ARGNUM = %d", ctx->argc);
    if (ctx->argc > 0) return ZOR_AT_NOT_HANDLED;
    // the names come as +COPN URCs, written straight to the port
    return zor_at_send_cp(ctx, "AT+COPNEX\r\n", nullptr, 0) == ZOR_AT_OK ? ZOR_AT_OK : ZOR_AT_ERROR;
}
ZOR_AT_FIXED_ROW("+COPN", zor_at_exec_copn);

int zor_at_urc_copn(const char* line, ATUrcParams* params, int port) {
    if (!line || !params || params->argc == 0) return 0;
    // framed as the modem sent it, each name a line of its own
    std::string text = std::string("\r\n") + line;
    zor_at_port_write(port, text.c_str(), static_cast<int>(text.size()));
    LOG_D("zor_at_urc_copn,urc=%s", line);
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+COPN", zor_at_urc_copn);

int zor_at_send_at_tries(const char* cmd, int tries) {
    for (int attempt = 0; attempt < tries; attempt++) {
        if (attempt > 0) zor_nwmode_sleep_ms(1000);
        if (zor_at_send_at(0, cmd, nullptr) == ZOR_AT_OK) return 1;
    }
    return 0;
}

int zor_sfun_process() {
    if (zor_at_send_at_tries("AT+SFUN=2\r\n", 3)) return 1;
    LOG_E("[zor_sfun_process] AT+SFUN=2 ERROR!");
    return 0;
}
