// Coexistence is not built yet: no object, no cycle.
#include "mc_coex/mc_coex.h"

int coex_init(struct ubus_context* ubus) {
    (void)ubus;
    return 0;
}

void coex_deinit(struct ubus_context* ubus) {
    (void)ubus;
}
