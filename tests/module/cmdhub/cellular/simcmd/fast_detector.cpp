// Linked into cmdhub_simcmd beside the hub's own main(): the SIM detector's
// second is 10 ms, so that its waits take no real time in tests.
#include "zor_sim_cmds.h"

namespace {

struct Install {
    Install() { zor_simcfg_detect_set_second_ms(10); }
} g_install;

}  // namespace

// The host's CMEE mode for the +CIMI error path: set on the host line (and
// passed on to the modem), read back from the port record. The hub's own
// +CMEE row, when linked, is found first in the fixed table.
#include "at_api.h"
#include "at_port.h"

namespace {

int test_cmee(ATCmdContext* ctx) {
    int mode = 0;
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "+CMEE: %d", zor_at_cmee_get(0));
        return ZOR_AT_OK;
    }
    if (ctx->mode == ZOR_AT_MODE_SET && zor_at_arg_int(ctx, 0, 0, 2, &mode))
        zor_at_cmee_set(0, mode);
    return ZOR_AT_NOT_HANDLED;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CMEE", test_cmee);

}  // namespace
