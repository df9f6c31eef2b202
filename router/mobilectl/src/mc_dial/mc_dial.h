// Dial supervision and the "mc.dial" object; its context also carries the WAN
// backup timers.
#pragma once

#include <cstddef>

struct ubus_context;
struct uloop_timeout;
struct _DIAL_CTX;

// The context with its defaults, or null when it cannot be allocated.
_DIAL_CTX* dial_alloc();
// Adds "mc.dial" and starts what the access mode and backup settings call for;
// -1 when either argument is missing or the object cannot be added.
int dial_start(_DIAL_CTX* ctx, struct ubus_context* ubus);
// Restores the hybrid-mesh state, stops the dial timer, removes "mc.dial" when it
// was added, frees the context. Nothing without one.
void dial_free(_DIAL_CTX* ctx);

// Role of the router (uci sysmode): 0 unknown, 1 other, 2 access point, 3 router.
int dial_role();
// Access mode: 0 unknown, 1 wired, 2 access point, 3 mobile, 4 mobile with 5G.
int dial_access_mode();
// SIM present, data switch on, registered and connected. A change from the last
// evaluation is announced as "mc.dial.status" {"ready": <bool>}.
bool dial_ready(_DIAL_CTX* ctx);
// IP versions of the profile in use: 0, or -1 when it cannot be read or is unknown.
int _get_dial_config(bool* ipv4, bool* ipv6);
// Ready, runtime parameters readable, profile known.
bool dial_backup_ready(_DIAL_CTX* ctx);
// Arms the dial timer with the dial interval (enabled flag 1), or cancels it (0).
void dial_timer_arm(_DIAL_CTX* ctx);
void dial_timer_cancel(_DIAL_CTX* ctx);
// The dial timer's callback: one dial step, then re-armed with the dial interval.
void dial_cb(struct uloop_timeout* t);
// The SIT prefix text of an IPv6 address for a prefix length of 8 to 64 in steps
// of 8 ("2001:0db8:0000:" for /48); false for any other length or address.
bool dial_sit_prefix(const char* addr, int prefix_len, char* out, size_t size);
// The router-solicitation countdown shared by every dial step (tests).
int dial_rs_countdown();
void dial_rs_countdown_reset();
