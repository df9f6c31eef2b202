// The 4G/5G connection LED: every period the WAN state is worked out and the
// router's "leds" service told when it changed.
#pragma once

struct ubus_context;
struct _NET_MODE_CTX;

// The context, or null when it cannot be allocated.
_NET_MODE_CTX* net_mode_alloc();
// -1 when either argument is missing; otherwise arms the LED timer: 0.
int net_mode_start(_NET_MODE_CTX* ctx, struct ubus_context* ubus);
// Stops the timer and frees the context; nothing without one.
void net_mode_free(_NET_MODE_CTX* ctx);
