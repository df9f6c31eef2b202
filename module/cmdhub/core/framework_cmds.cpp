// Commands that exercise the framework from the host: +FT (parser view),
// +SENDCP (raw modem pass-through), +KZDATA (data-mode input), +IDTEST
// (deferred calls).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "common/log.h"
#include "common/text.h"
#include "reply_format.h"

namespace {

// Bytes still expected by +KZDATA, shared by every use of the command.
std::atomic<int> g_kzdata_left{0};

}  // namespace

int zor_at_exec_ft(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) {
        zor_at_printf(ctx, "%s TEST Command\r\n", ctx->name);
    } else if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "%s QUERY Command\r\n", ctx->name);
    } else {
        zor_at_printf(ctx, "%s EXEC Command\r\n", ctx->name);
        for (int i = 0; i < ctx->argc; ++i)
            zor_at_printf(ctx, "ARG<%d>:<%s>\r\n", i, ctx->argv[i] ? ctx->argv[i] : "");
    }
    return ZOR_AT_OK;
}

int zor_at_exec_sendcp(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) {
        zor_at_print(ctx, "TEST Command\r\n", -1);
        return ZOR_AT_ERROR;
    }
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_print(ctx, "QUERY Command\r\n", -1);
        return ZOR_AT_ERROR;
    }
    if (ctx->argc < 1 || !ctx->argv[0]) return ZOR_AT_ERROR;
    std::string arg = common::strip_quotes(ctx->argv[0]);
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "at%s\r\n", arg.c_str());
    LOG_D("Send CMD %s to CP", cmd);
    char reply[1024];
    zor_at_send_cp_fit(ctx, cmd, reply, sizeof reply);
    zor_at_print(ctx, reply, -1);
    return ZOR_AT_COMPLETE;
}

int zor_at_kzdata_input(int port, const char* data, int len) {
    int left = g_kzdata_left.load();
    LOG_D("left data %d recv %d", left, len);
    if (left > 0 && len > 0) {
        int m = len < left ? len : left;
        g_kzdata_left = left - m;
        bool saw_ff = false;
        std::string pending;
        char hex[3];
        for (int i = 0; i < m; ++i) {
            unsigned char b = static_cast<unsigned char>(data[i]);
            if (b == 0xFF) saw_ff = true;
            std::snprintf(hex, sizeof hex, "%02x", b);
            pending += hex;
            if (pending.size() > 99) {
                zor_at_port_write(port, pending.data(), static_cast<int>(pending.size()));
                pending.clear();
            }
        }
        if (!pending.empty())
            zor_at_port_write(port, pending.data(), static_cast<int>(pending.size()));
        if (g_kzdata_left > 0 && !saw_ff) return 1;
    }
    zor_at_port_write(port, "\r\nOK\r\n", 6);
    return 0;
}

int zor_at_exec_kzdata(ATCmdContext* ctx) {
    if (ctx->argc < 1 || !ctx->argv[0]) return ZOR_AT_ERROR;
    // Data mode is the host port's: off the host line there is no prompt to give.
    if (!zor_at_on_host_line()) return ZOR_AT_ERROR;
    int n = g_kzdata_left;
    if (zor_at_str_to_int(ctx->argv[0], &n, 10)) g_kzdata_left = n;
    LOG_D("will recv data %d: %s: %d", g_kzdata_left.load(), __func__, __LINE__);
    if (!zor_at_datamode_enter(0, zor_at_kzdata_input, nullptr, 0)) return ZOR_AT_ERROR;
    zor_at_print(ctx, ">", -1);
    return ZOR_AT_OK;
}

void zor_at_idle_idtest_proc(intptr_t arg, int port) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "+IDTEST: %d,%d\r\n", static_cast<int>(arg), port);
    zor_at_port_write(port, buf, n);
    if (arg & 0xFF) zor_at_idle_proc_add(zor_at_idle_idtest_proc, (arg & 0xFF) << 8);
}

int zor_at_exec_idtest(ATCmdContext* ctx) {
    int n = 1;
    if (ctx->argc >= 1 && ctx->argv[0] && !zor_at_str_to_int(ctx->argv[0], &n, 10)) n = 1;
    // A refused registration means the table is full: the rest would be refused too.
    for (int i = 0; i < n; ++i)
        if (!zor_at_idle_proc_add(zor_at_idle_idtest_proc, i)) break;
    return ZOR_AT_OK;
}

ZOR_AT_FIXED_ROW("+FT", zor_at_exec_ft);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+SENDCP", zor_at_exec_sendcp);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZDATA", zor_at_exec_kzdata);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+IDTEST", zor_at_exec_idtest);
