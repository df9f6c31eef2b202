// Registration: the hub's own +CREG/+CGREG/+CEREG URC modes and the rows that
// rewrite the modem's registration URCs for them, +COPS with its kept
// operator format, +CGEREP (gating +CGEV), +PSRAT, and the registration
// queries of other handlers (the registered flags are shared/netreg_flags.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "at_cmd_table.h"
#include "netreg_flags.h"

// The modem's stat of "AT+CREG?" / "AT+CEREG?"; 1 and *stat set, else 0.
int zor_creg_state_get(int* stat);
int zor_cereg_state_get(int* stat);
// The serving LTE band (1..44) from AT+KZCCINFO?, or -1.
int zor_at_get_curr_band_LTE();
// Idle procedure: a UTRAN registration without LTE switches the data card.
void zor_creg_data_card_check(intptr_t arg, int port);

int zor_at_exec_creg(ATCmdContext* ctx);
int zor_at_exec_cgreg(ATCmdContext* ctx);
int zor_at_exec_cereg(ATCmdContext* ctx);
int zor_at_exec_cops(ATCmdContext* ctx);
int zor_at_exec_cgerep(ATCmdContext* ctx);
int zor_at_exec_psrat(ATCmdContext* ctx);

int zor_at_urc_creg(const char* line, ATUrcParams* params, int port);
int zor_at_urc_cgreg(const char* line, ATUrcParams* params, int port);
int zor_at_urc_cereg(const char* line, ATUrcParams* params, int port);
int zor_at_urc_cgev(const char* line, ATUrcParams* params, int port);
// Puts a blank after every ':' that has none and turns "NW" into "ME", in
// place (size bytes of room); a text of 127 characters or more stays as it is.
void zor_at_urc_cgev_rewrite(char* text, int size);

// Resets the URC modes, the +COPS format and the +CGEREP pair (tests).
// Sets the hub's own channel to the report modes its rows need (the long
// form of +CREG, +CGREG and +CEREG), whatever the host's modes are.
void zor_netreg_channel_modes_init();
// The host's report modes and +CGEREP pair back to their start values (the
// host's own Z or &F).
void zor_netreg_host_modes_reset();
void zor_netreg_reset_for_test();
