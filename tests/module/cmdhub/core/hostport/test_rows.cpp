// Rows that exist only in the test build of the hub, to show at the host
// port what the framework does with each handler result.
#include <cstdlib>
#include <string>

#include "at_api.h"
#include "at_port.h"

namespace {

// +TZRES=<code>[,<text>]: prints "+TZRES: <text>" when given, returns <code>.
int zor_at_exec_tzres(ATCmdContext* ctx) {
    if (ctx->argc > 1) zor_at_print(ctx, (std::string("+TZRES: ") + ctx->argv[1]).c_str(), -1);
    return ctx->argc > 0 ? atoi(ctx->argv[0]) : 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZRES", zor_at_exec_tzres);

// +TZSMS asks the modem for SMS text entry and passes its prompt on.
int zor_at_exec_tzsms(ATCmdContext* ctx) {
    char out[256];
    return zor_at_send_cp(ctx, "AT+CMGS=12\r", out, sizeof out);
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZSMS", zor_at_exec_tzsms);

void tzidle_proc(intptr_t arg, int port) {
    zor_at_port_write(port, ("\r\n+TZIDLE: ran " + std::to_string(arg) + "\r\n").c_str(), -1);
}
int zor_at_exec_tzidle(ATCmdContext*) {
    zor_at_idle_proc_add(tzidle_proc, 1);
    zor_at_idle_proc_add(tzidle_proc, 1);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZIDLE", zor_at_exec_tzidle);

int tzdata_input(int port, const char* data, int len) {
    std::string chunk(data, static_cast<size_t>(len));
    zor_at_port_write(port, ("\r\n+TZDATA: " + std::to_string(len) + "\r\n").c_str(), -1);
    return chunk.find("+++") == std::string::npos ? 1 : 0;
}
int zor_at_exec_tzdata(ATCmdContext*) {
    zor_at_datamode_enter(zor_at_port_index(), tzdata_input, nullptr, 0);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZDATA", zor_at_exec_tzdata);

// +TZURC is consumed by its row; +CBMI has two rows that both run and
// leave it to the host (a name the modem channel knows as a URC, so that it
// stays one while a command waits).
int zor_at_urc_tzurc_process(const char*, ATUrcParams*, int) {
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+TZURC", zor_at_urc_tzurc_process);
int zor_at_urc_two_rows_first(const char*, ATUrcParams*, int port) {
    zor_at_urc_output(port, "\r\n+CBMI: first\r\n", -1);
    return 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_RING_PM, ZOR_AT_URC, "+CBMI", zor_at_urc_two_rows_first);
int zor_at_urc_two_rows_second(const char*, ATUrcParams* p, int port) {
    zor_at_urc_output(
        port, ("\r\n+CBMI: second " + std::to_string(p ? p->argc : -1) + "\r\n").c_str(), -1);
    return 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_RING_CALL, ZOR_AT_URC, "+CBMI", zor_at_urc_two_rows_second);

}  // namespace
