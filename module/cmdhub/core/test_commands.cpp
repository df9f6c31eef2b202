// Commands that exercise the framework from the host: +FT (parser view),
// +SENDCP (raw modem pass-through), +KZDATA (data-mode input), +IDTEST
// (deferred calls).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "at_cmd_table.h"
#include "at_numbers.h"
#include "at_port.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "common/mask.h"

namespace {

enum { kExec = 0, kSet = 1, kRead = 2, kTest = 3 };

void print(ATCmdContext* ctx, const std::string& s) { zor_at_print(ctx, s.c_str(), static_cast<int>(s.size())); }

// Bytes still expected by +KZDATA, shared by every use of the command.
std::atomic<int> g_kzdata_left{0};

}  // namespace

int zor_at_exec_ft(ATCmdContext* ctx) {
    char buf[128];
    if (ctx->mode == kTest) {
        std::snprintf(buf, sizeof buf, "%s TEST Command\r\n", ctx->name);
        print(ctx, buf);
    } else if (ctx->mode == kRead) {
        std::snprintf(buf, sizeof buf, "%s QUERY Command\r\n", ctx->name);
        print(ctx, buf);
    } else {
        std::snprintf(buf, sizeof buf, "%s EXEC Command\r\n", ctx->name);
        print(ctx, buf);
        for (int i = 0; i < ctx->argc; ++i)
            print(ctx, "ARG<" + std::to_string(i) + ">:<" + (ctx->argv[i] ? ctx->argv[i] : "") + ">\r\n");
    }
    return RSP_TYPE_OK;
}

int zor_at_exec_sendcp(ATCmdContext* ctx) {
    if (ctx->mode == kTest) {
        print(ctx, "TEST Command\r\n");
        return RSP_TYPE_ERROR;
    }
    if (ctx->mode == kRead) {
        print(ctx, "QUERY Command\r\n");
        return RSP_TYPE_ERROR;
    }
    if (ctx->argc < 1 || !ctx->argv[0]) return RSP_TYPE_ERROR;
    std::string arg = ctx->argv[0];
    if (!arg.empty() && arg.front() == '"') arg.erase(0, 1);
    if (!arg.empty() && arg.back() == '"') arg.pop_back();
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "at%s\r\n", arg.c_str());
    LOG_D("Send CMD %s to CP", common::mask_secrets(cmd).c_str());
    char reply[1024];
    reply[0] = '\0';
    zor_at_send_cp(ctx, cmd, reply, sizeof reply);
    reply[sizeof reply - 1] = '\0';
    print(ctx, reply);
    return RSP_TYPE_COMPLETE;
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
        if (!pending.empty()) zor_at_port_write(port, pending.data(), static_cast<int>(pending.size()));
        if (g_kzdata_left > 0 && !saw_ff) return 1;
    }
    zor_at_port_write(port, "\r\nOK\r\n", 6);
    return 0;
}

int zor_at_exec_kzdata(ATCmdContext* ctx) {
    if (ctx->argc < 1 || !ctx->argv[0]) return RSP_TYPE_ERROR;
    int n = g_kzdata_left;
    if (zor_at_str_to_int(ctx->argv[0], &n, 10)) g_kzdata_left = n;
    LOG_D("will recv data %d: %s: %d", g_kzdata_left.load(), __func__, __LINE__);
    print(ctx, ">");
    zor_at_datamode_enter(0, zor_at_kzdata_input, nullptr, 0);
    return RSP_TYPE_OK;
}

void zor_at_idle_idtest_proc(int arg, int port) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "+IDTEST: %d,%d\r\n", arg, port);
    zor_at_port_write(port, buf, n);
    if (arg & 0xFF) zor_at_idle_proc_add(zor_at_idle_idtest_proc, (arg & 0xFF) << 8);
}

int zor_at_exec_idtest(ATCmdContext* ctx) {
    int n = 1;
    if (ctx->argc >= 1 && ctx->argv[0] && !zor_at_str_to_int(ctx->argv[0], &n, 10)) n = 1;
    for (int i = 0; i < n; ++i) zor_at_idle_proc_add(zor_at_idle_idtest_proc, i);
    return RSP_TYPE_OK;
}

ZOR_AT_FIXED_ROW("+FT", zor_at_exec_ft);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+SENDCP", zor_at_exec_sendcp);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZDATA", zor_at_exec_kzdata);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+IDTEST", zor_at_exec_idtest);
