// LTE and 2.4 GHz Wi-Fi coexistence and its "mc.coex" object.
//
// Every cycle (5 s) while the module is registered, the LTE bands and EARFCNs in
// use give the 2.4 GHz channels to avoid (the skip list, item 136); when the
// access point's channel (or its 40 MHz pair) is on it, the Wi-Fi driver gets a
// block list (item 151, or on a router that is not the hybrid-mesh FAP the file
// /tmp/channel_block_list_2_4G for the FAP) and the FAP reloads its wireless
// configuration to choose another channel.
#pragma once

struct ubus_context;
struct ubus_object;

// 3 at start; information lines above 5, errors above 2.
extern int g_mc_coex_log_level;
// The cycle, 5000 ms (a build host may shorten it: MC_COEX_PERIOD_MS).
extern int g_mc_coex_period_ms;
extern struct ubus_object mc_coex_obj;

// Reads the coexistence table, adds "mc.coex" and arms the 5 s cycle: 1;
// 0 when the object cannot be added (no cycle then).
int coex_init(struct ubus_context* ubus);
// Stops the cycle and removes "mc.coex".
void coex_deinit(struct ubus_context* ubus);

// One cycle.
void coex_loop_handle();
// The decision of a registered cycle.
void check_lte_coex();
// Forgets the cached channel list and the last registration (tests).
void coex_state_clear();
