// The module's identity and radio capability, read from the modem once
// (IMEI and SVN) and then served from memory, and the identification rows
// (ATI, ATX, +CGMI, +CGMM, +CGMR, +CGSN, +CMEE, +DEV).
#pragma once

#include <atomic>
#include <cstdint>

struct zor_device_info_t {
    unsigned char valid;  // 1 once filled
    char imei[16];
    int32_t svn;
    uint32_t act_mask;  // act bits of the RAT model; always 12
    uint32_t gsm_bands;
    uint32_t wcdma_bands;   // bit n = band n
    uint32_t lte_bands[4];  // bit n (word n / 32) = band n
};

extern zor_device_info_t zor_device_info;

// The record, or null while it cannot be filled (the modem did not answer
// AT+SGMR=0,0,2 or AT+CGSN); a failed fill is tried again on the next call.
// Threads may call it at once: the record is read only once it is whole.
const zor_device_info_t* zor_device_info_get();

// The level ATX last set (4 at start); the session and socket threads both
// dispatch ATX.
extern std::atomic<unsigned char> atx_level;

// The program's build date and time in the compiler's forms ("Jul 10 2024",
// "08:26:51"), as ATI0 reports them. Tests put fixed texts in their place
// (null puts the compiler's back).
const char* zor_build_date();
const char* zor_build_time();
void zor_build_stamp_override(const char* date, const char* time);

// For tests: forget the record, so that the next call fills it again.
void zor_device_info_reset_for_test();

struct ATCmdContext;
// The rows' handlers.
int zor_at_exec_ati(ATCmdContext* ctx);
int zor_at_exec_atx(ATCmdContext* ctx);
int zor_at_exec_cgmi(ATCmdContext* ctx);
int zor_at_exec_cgmm(ATCmdContext* ctx);
int zor_at_exec_cgmr(ATCmdContext* ctx);
int zor_at_exec_cgsn(ATCmdContext* ctx);
int zor_at_exec_cmee(ATCmdContext* ctx);
int zor_at_exec_dev(ATCmdContext* ctx);
