#include "at_dispatch.h"

#include "at_port.h"
#include "cmdbase/at_request.h"

// Until the line parser is in, no line is the hub's own: every line goes to
// the modem (framed for the host) and URCs pass the rows untouched.
int zor_at_cmd_dispatch(CmdHub* hub, ATRequest*, ATResponse* rsp) {
    (void)hub;
    if (zor_at_port_input_seen(0)) rsp->AppendResponse("\r\n");
    return 0;
}
int zor_at_urc_rows_offer(const char*, int) { return 0; }
int zor_at_send_cp_on_port(int, const char*, ATRspRecord*) { return 1; }
int zor_at_send_at(int, const char*, ATRspRecord*) { return 1; }
void zor_at_urc_hook_arm_timer(int) {}
void zor_at_urc_hook_cancel_timer() {}
