// A test-only command of the system tests' hub: AT+TZCLOCK puts the timed
// callbacks on the test clock, AT+TZCLOCK=<s>[,<ms>] moves it on, so that the
// RING cycle's 5 s pass without waiting for them.
#include "at_api.h"
#include "at_timer.h"

namespace {
int exec_tzclock(ATCmdContext* ctx) {
    int sec = 0, ms = 0;
    if (ctx->mode == ZOR_AT_MODE_EXEC) {
        zor_timer_use_test_clock(true);
        return ZOR_AT_OK;
    }
    if (!zor_at_arg_int(ctx, 0, 0, 3600, &sec)) return ZOR_AT_ERROR;
    if (ctx->argc > 1 && !zor_at_arg_int(ctx, 1, 0, 999, &ms)) return ZOR_AT_ERROR;
    zor_timer_test_clock_advance(sec, ms * 1000L + 1);
    return ZOR_AT_OK;
}
}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZCLOCK", exec_tzclock);
