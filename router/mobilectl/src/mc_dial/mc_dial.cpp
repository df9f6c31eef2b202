// Dial supervision is not built yet: the context exists so that the main loop
// runs its start and shutdown steps as it will with it; nothing is dialled.
#include "mc_dial/mc_dial.h"

#include <new>

struct _DIAL_CTX {
    struct ubus_context* ubus = nullptr;
};

_DIAL_CTX* dial_alloc() {
    return new (std::nothrow) _DIAL_CTX();
}

int dial_start(_DIAL_CTX* ctx, struct ubus_context* ubus) {
    if (!ctx || !ubus) return -1;
    return 0;
}

void dial_free(_DIAL_CTX* ctx) {
    delete ctx;
}
