// WAN backup: a router with an Ethernet WAN falls back to its mobile link while
// the WAN is offline and returns afterwards. The backup timer runs the stand-alone
// procedure (backup_process) while the hybrid mesh is off.
#pragma once

#include <cstdint>

struct _DIAL_CTX;
struct uloop_timeout;

// /tmp/backup_state: 0 off, 1 on with the WAN on Ethernet, 2 on the mobile link.
void dial_set_backup_state(int state);
int dial_get_backup_state();  // 0 when missing, negative or not a number
// /tmp/backup_switch begins with "on".
bool dial_backup_switch_requested();
// The Ethernet WAN is online (/tmp/is_online bit 0; for l2tp and pptp also the
// tunnel's interface state).
bool dial_wan_online();
// The mobile interface uci names has a default route with a gateway (/proc/net/route).
bool dial_mobile_default_route();
// Whether this router can fall back to its mobile link.
bool dial_backup_supported();

void dial_backup_sw_on(_DIAL_CTX* ctx);
void dial_backup_sw_off(_DIAL_CTX* ctx);
// The backup timer at the next loop pass, or one full backup interval from now.
void dial_backup_sw_boost(_DIAL_CTX* ctx);
void dial_backup_sw_delay(_DIAL_CTX* ctx);
// One pass of the stand-alone backup.
void backup_process(_DIAL_CTX* ctx);
void dial_backup_timer_cb(struct uloop_timeout* t);
void dial_backup_heartbeat_cb(struct uloop_timeout* t);
// The time of the last return to Ethernet (tests).
void dial_backup_set_last_return(uint32_t seconds);

// "mobile_backup <sub>" prints "t" first.
bool mobile_backup_prints_true(const char* sub);

// The hybrid mesh (mc_hybrid): enabled in uci, its state, this router's mode.
bool hybrid_mesh_enabled();
int hybrid_state();
int hybrid_mode();
void hybrid_state_set(int state);
// Back to hybrid_enable from a running exchange, each side undoing its part;
// nothing from state 0.
void hybrid_state_reset(_DIAL_CTX* ctx);
