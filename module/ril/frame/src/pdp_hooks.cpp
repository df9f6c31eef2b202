// The frame's link to the PS records of the data-call tables. Until those tables
// are built there is no record to reset.
#include "ril_internal.h"

extern "C" {
int s_psOpened[1] = {0};
}

namespace kestrel {
void reset_pdp_states_idle() {}
}  // namespace kestrel
