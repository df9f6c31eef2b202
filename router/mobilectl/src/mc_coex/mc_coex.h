// LTE and 2.4 GHz Wi-Fi coexistence and its "mc.coex" object.
#pragma once

struct ubus_context;

// Reads the coexistence table, adds "mc.coex" and arms the 5 s cycle: 1;
// 0 when the object cannot be added (no cycle then).
int coex_init(struct ubus_context* ubus);
// Stops the cycle and removes "mc.coex".
void coex_deinit(struct ubus_context* ubus);
