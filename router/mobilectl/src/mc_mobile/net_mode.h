// The 4G/5G connection LED: every period the WAN state is worked out from the
// access mode, the backup state and the mobile network type, and the router's
// "leds" service told ("conn") when it changed.
#pragma once

#include <libubox/uloop.h>

#include <cstdint>

struct ubus_context;

struct _NET_MODE_CTX {
    int32_t period_ms;  // 5000
    struct uloop_timeout timer;
};

// The context, or null when it cannot be allocated. A new context starts with no
// state sent and the "leds" object not looked up.
_NET_MODE_CTX* net_mode_alloc();
// -1 when either argument is missing; otherwise keeps the connection and arms the
// LED timer (the first evaluation after one period): 0.
int net_mode_start(_NET_MODE_CTX* ctx, struct ubus_context* ubus);
// Stops the timer and frees the context; nothing without one.
void net_mode_free(_NET_MODE_CTX* ctx);
// Tells "leds" the state text ("4g", "5g").
void send2leds(const char* state);
