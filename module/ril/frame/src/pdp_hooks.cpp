// The frame's link to the PS records of the data-call tables.
#include "kestrel/ril_pdp.h"
#include "ril_internal.h"

extern "C" {
int s_psOpened[1] = {0};
}

namespace kestrel {
// The radio is going off: no context of the modem stays active.
void reset_pdp_states_idle() {
    for (auto& rec : pdp_info) rec.state = PDP_STATE_IDLE;
}
}  // namespace kestrel
