// The network mode commands: +KZRAT (mode and RAT priority, through
// oFono's network mode), +KZACT (mode, priority and bands, around a restart
// of the protocol stack) and +KZROAMCFG (data roaming), and the steps they
// share with the start-up sequence.
#pragma once

#include <atomic>

#include "zor_rat_model.h"

struct ATCmdContext;

// Set by zor_at_nwmode_apply when oFono's mode needed no change, cleared
// when it set one.
extern std::atomic<int> zor_nwmode_unchanged;

// Applies a complete setting to the modem: radio off, oFono mode, WCDMA and
// LTE bands, 3 s after a mode change, radio on again unless it was off. 1 on
// success, 0 when the oFono mode change failed.
int zor_at_mode_pref_set(const zor_mode_info* info);
// The oFono network mode of info's act; 1 done (or already so), 0 failed.
int zor_at_nwmode_apply(const zor_mode_info* info);
// 1 when AT+CFUN? reports 0.
int zor_radio_is_off();
// Sends the priorities (act bits) as "AT+KZRATPRIO=<bit>,<bit>"; 1 on OK.
int zor_at_act_pref_set(int priority1, int priority2);
// The start-up push of the stored priorities (8,4 when unset).
int zor_at_rat_priority_init();

int zor_at_exec_kzrat(ATCmdContext* ctx);
int zor_at_exec_kzact(ATCmdContext* ctx);
int zor_at_exec_kzroamcfg(ATCmdContext* ctx);

// Every wait of these commands goes through here; tests put a faster one
// in (null puts the real sleep back).
void zor_nwmode_sleep_ms(unsigned ms);
void zor_nwmode_set_sleep(void (*sleep_ms)(unsigned ms));
