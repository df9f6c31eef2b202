// Voice calls: the call table, the call URC rows (^DSCI, RING, +CLIP, +CCWA,
// NO CARRIER and the rest), the hub's own RING cycle with the automatic answer
// of ATS0, and the call record of the PELLOKAR build. The call control
// commands (+CHLD, +CLCC, +CALLINFO ...) arm the hooks declared here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "voice_call.h"

struct ZorCallInfo {
    int32_t call_id;         // 1 to 7; anything else is a free row
    int32_t call_direction;  // 1: a call from the network
    int32_t call_status;     // +CLCC status 0 to 5, 6 released
    int32_t call_type;       // ^DSCI field 3
    int32_t call_mpty;       // ^DSCI field 4, 0 or 1
};
constexpr int ZOR_CALL_ROWS = 7;

void call_info_update(const ZorCallInfo& info);
int call_info_any_active();
int call_info_all_released();
void show_call_info();
// Row i (0 to 6) as it is now, for tests and the audio rows.
ZorCallInfo call_info_row(int i);

// Hooks shared by the URC rows (modem callback thread), the RING cycle
// (session thread) and +CHLD (the dispatching thread).
extern std::atomic<int> chld_nocarrier_pending;  // next released ^DSCI prints NO CARRIER
extern std::atomic<int> inner_Ring_Flag;         // RING repeats without asking the modem
extern std::atomic<int> Clcc_idx;                // the call inner_Ring_Flag rings for
// The incoming or waiting call that the host's +CHLD=1 or +CHLD=2 accepts:
// it connects with that command's OK, and no unsolicited one (0: none).
extern std::atomic<int> chld_accept_id;

// The host's AT+CLIP=<n> or AT+CRC=<n> (clip false), sent to the modem here
// so that its answer is seen: once the modem has taken a report off, the
// hub's own rings of a call ringing now leave it out too (no +CLIP behind
// them, or RING for +CRING). ZOR_AT_NOT_HANDLED for any other setting, which
// goes to the modem as it is.
struct ATCmdContext;
int zor_call_report_setting(ATCmdContext* ctx, bool clip);

// The host's voice dial goes to the modem (true), or the modem refused it
// (false): the next call the modem dials is the host's, whose ATD has had its
// final result, so that its connect brings no second one.
void zor_call_host_dial(bool sent);

// Arms the RING cycle: one tick 5 s from now, replacing a tick still pending,
// so that an incoming call has one chain however often it is armed.
void zor_at_ring_timer_start();
// One tick of the RING cycle, run on the session thread.
void ring_idle_proc(intptr_t arg, int port);
void zor_at_idle_callbreak_proc(intptr_t arg, int port);

constexpr const char* ZOR_CALL_RECDB_PATH = "/home/root/call_recdb";
constexpr const char* ZOR_CALL_RECDB_GROUP = "CallRecord";
constexpr int ZOR_CALL_RECDB_MAX = 100;
// Appends one record to the call record ring (device path ZOR_CALL_RECDB_PATH).
void call_rec_save_db(const char* text);
// The records as +CALLINFO lists them, "<i>,<record>" each; false when the
// file has no record group (or cannot be opened).
bool call_rec_list(std::string* out);

// Back to the start values, the record file closed (tests).
void zor_call_reset_for_test();
