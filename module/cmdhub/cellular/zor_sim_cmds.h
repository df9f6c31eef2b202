// SIM commands (+KZUSIM, +MSTART, +TPIN, +CIMI, +CPINR, +KZSIMATT), the SIM
// indication URC +ECIND, the check for another card and the SIM detector.
#pragma once

#include <atomic>

#include "at_cmd_table.h"
#include "idle_arg.h"

// 0 no SIM or removed, 1 present (indication 100), 2 ready, 3 inserted.
extern std::atomic<unsigned char> zor_sim_state;

int zor_at_urc_ecind(const char* line, ATUrcParams* params, int port);
// Deferred call: compares the card's ICCID with the one seen last.
void zor_at_idle_ChecksimChanged_proc(ZorIdleArg arg, int port);

// The SIM detector thread: while AT+CPIN? answers +CME ERROR it retries the
// SIM with AT+SFUN=2 every persist.zor.atc.simperiod seconds, at most
// persist.zor.atc.simattcount times (0: no limit). One runs at a time: a
// start replaces the running one. 0, or -1 when no thread could start.
int zor_simcfg_detect_start();
// For tests: the length of the detector's second in milliseconds.
void zor_simcfg_detect_set_second_ms(int ms);
