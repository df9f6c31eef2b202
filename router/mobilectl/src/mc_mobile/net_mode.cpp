// The LED control is not built yet: the context exists so that the main loop runs
// its start and shutdown steps as it will with it, and nothing is driven.
#include "mc_mobile/net_mode.h"

#include <new>

struct _NET_MODE_CTX {
    int period_ms = 5000;
};

_NET_MODE_CTX* net_mode_alloc() {
    return new (std::nothrow) _NET_MODE_CTX();
}

int net_mode_start(_NET_MODE_CTX* ctx, struct ubus_context* ubus) {
    if (!ctx || !ubus) return -1;
    return 0;
}

void net_mode_free(_NET_MODE_CTX* ctx) {
    delete ctx;
}
