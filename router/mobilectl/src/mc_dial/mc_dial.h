// Dial supervision and the "mc.dial" object; its context also carries the WAN
// backup timers.
#pragma once

struct ubus_context;
struct _DIAL_CTX;

// The context with its defaults, or null when it cannot be allocated.
_DIAL_CTX* dial_alloc();
// Adds "mc.dial" and starts what the access mode and backup settings call for;
// -1 when either argument is missing or the object cannot be added.
int dial_start(_DIAL_CTX* ctx, struct ubus_context* ubus);
// Restores the hybrid-mesh state, stops the dial timer, removes "mc.dial" when it
// was added, frees the context.
void dial_free(_DIAL_CTX* ctx);
