// The data family's watch on the radio's commands: the PS records follow
// AT+CFUN=0, AT+SFUN=5 and AT+SFUN=4 as they go out.
#include "data_internal.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_pdp.h"

extern "C" {
// Per-SIM: set before AT+SFUN=4 goes out.
int s_psOpened[1] = {0};
}

namespace kestrel {
// Before the radio goes off the PS records must not claim active contexts.
void on_radio_command(const char* command) {
    if (is_command(command, "AT+CFUN=0") || is_command(command, "AT+SFUN=5"))
        for (auto& rec : pdp_info) rec.state = PDP_STATE_IDLE;
    if (is_command(command, "AT+SFUN=4")) s_psOpened[0] = 1;
}
}  // namespace kestrel
