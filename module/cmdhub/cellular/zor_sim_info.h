// SIM identity, the clock with the zone the modem does not keep, the
// time-zone report switches, signal quality, SIM access with its file path,
// the emergency numbers and a few settings the hub keeps (fixed-table rows).
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "at_cmd_table.h"
#include "zor_clock_text.h"

// The emergency numbers +KZECC keeps for dialling; not saved.
constexpr int ZOR_ECC_SLOTS = 5;
constexpr int ZOR_ECC_SLOT_SIZE = 16;
constexpr int ZOR_ECC_NUMBER_MAX = 13;
struct ZorEmergencyNumbers {
    std::mutex mutex;  // guards slots; host and socket lines both reach them (a leaf lock)
    char slots[ZOR_ECC_SLOTS][ZOR_ECC_SLOT_SIZE];
};
extern ZorEmergencyNumbers emergency_numbers;
// Slot k (1 to 5) copied out; false for an empty or unknown slot.
bool zor_emergency_number_get(int slot, char* out, size_t size);

// +CTZU and +CTZR; the time-zone URC reads them on the modem library's thread.
extern std::atomic<int> ctzu_mode;
extern std::atomic<int> ctzr_mode;

// common.ini group and key of the zone the clock was last given.
constexpr const char* ZOR_TZ_GROUP = "MISC";
constexpr const char* ZOR_TZ_KEY = "time_zone";

// At most 28 bytes of /dev/ubi0_miscdata (the factory serial number) into a
// zeroed buffer; the bytes read, or -1 when the device cannot be read.
int zor_read_miscdata(char* buf, size_t size);

// The +CSQ <rssi> (0 to 31) for an LTE cell from the +CESQ indices rsrp and
// rsrq and the bandwidth in resource blocks.
int calculate_lte_rssi(int rsrp, int rsrq, int bandwidth);

// The file path +CRSM adds when the modem answers status 0,0: by the file id
// of a five-parameter command and the SIM type (1 USIM, 0 SIM); null for none.
const char* zor_crsm_path_for(int argc, char* const* argv, int sim_type);

int zor_at_exec_csq(ATCmdContext* ctx);
int zor_crsm(ATCmdContext* ctx);
