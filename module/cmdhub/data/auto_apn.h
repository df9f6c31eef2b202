// The stored contexts replayed to the modem at start-up, the automatic APN
// selection after the network refused the APN (+SPERROR cause 27), and
// +KZAPNSWITCH.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ATCmdContext;

// The PLMN of the refusal, made on the heap by the +SPERROR row.
struct ZorAutoApnPlmn {
    char mcc[8];  // NUL-terminated
    char mnc[8];
};
static_assert(sizeof(ZorAutoApnPlmn) == 16, "the PLMN record is 16 bytes");

// One built-in APN setting of the operator the table serves.
struct auto_apn_entry {
    const char* mcc;
    const char* mnc;
    int32_t auth_type;  // TS 27.007: 0 none, 1 PAP, 2 CHAP
    const char* username;
    const char* password;
    const char* pdp_type;
    const char* apn;
};
constexpr int AUTO_APN_ROWS = 3;
extern const auto_apn_entry auto_apn_table[AUTO_APN_ROWS];
// The row to try next; 0 at every start, used on the session thread only.
extern uint8_t auto_apn_row;

// The network refused the APN for this PLMN (+SPERROR): the procedure below
// queued with a record of it (texts cut to 7 characters).
void zor_auto_apn_refused(const char* mcc, const char* mnc);
// A deferred call (zor_at_idle_proc_add): arg is a ZorAutoApnPlmn*, owned and
// freed here; 0 is logged and ignored.
void zor_at_auto_apn_proc(intptr_t arg, int port);

// Tests: sees the MCC and MNC of every record the procedure gets (null: none).
void zor_at_auto_apn_set_observer(void (*observer)(const char* mcc, const char* mnc));

// Start-up: AT+KZMTUEN=1 in the BRAVEL build, the stored cids 1..10, then the
// registration state.
void gprs_init(int port);
// Replays one stored cid as AT+CGDCONT and AT+CGPCO on the port.
void gprs_cmd_para_init(int cid, int port);
// The replayed AT+CGDCONT line of a stored group (values as stored, null for
// a missing key); false when it would not fit in size - 1 characters.
bool gprs_cgdcont_replay_line(int cid, const char* const values[9], char* out, size_t size);

int zor_at_exec_kzapnswitch(ATCmdContext* ctx);
