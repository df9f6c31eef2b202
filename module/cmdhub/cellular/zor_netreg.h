// Registration: the hub's own +CREG/+CGREG/+CEREG URC modes and the rows that
// rewrite the modem's registration URCs for them, +COPS with its kept
// operator format, +CGEREP (gating +CGEV), +PSRAT, and the registered flags
// and queries that other handlers and the LED thread read.
#pragma once

#include <atomic>
#include <cstdint>

#include "at_cmd_table.h"

// The CS and EPS registered flags (1 for stat 1 or 5), written by the +CREG
// and +CEREG URCs and at start-up, read by the network-searching LED thread.
struct netreg_registered_flags_t {
    std::atomic<uint8_t> cs{0};
    std::atomic<uint8_t> eps{0};
};
extern netreg_registered_flags_t netreg_registered_flags;

int zor_cs_registered_get();
int zor_eps_registered_get();
// Set the flag from a URC's fields: 1 when field 0 is exactly "1" or "5".
void zor_cs_registered_update(const ATUrcParams* params);
void zor_eps_registered_update(const ATUrcParams* params);
// Primes both flags from the modem (start-up).
void zor_network_status_init();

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
void zor_netreg_reset_for_test();
