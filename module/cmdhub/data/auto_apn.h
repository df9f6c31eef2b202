// Automatic APN selection after the network refused the APN (+SPERROR cause
// 27). Only its entry is here so far: the procedure takes the PLMN record and
// frees it; the selection itself comes with the APN table.
#pragma once

#include <cstdint>

// The PLMN of the refusal, made on the heap by the +SPERROR row.
struct ZorAutoApnPlmn {
    char mcc[8];  // NUL-terminated
    char mnc[8];
};
static_assert(sizeof(ZorAutoApnPlmn) == 16, "the PLMN record is 16 bytes");

// A deferred call (zor_at_idle_proc_add): arg is a ZorAutoApnPlmn*, owned and
// freed here; 0 is logged and ignored.
void zor_at_auto_apn_proc(intptr_t arg, int port);

// Tests: sees the MCC and MNC of every record the procedure gets (null: none).
void zor_at_auto_apn_set_observer(void (*observer)(const char* mcc, const char* mnc));
