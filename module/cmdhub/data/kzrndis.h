// State of the host's connman data connection (+KZRNDIS), shared with the data
// settings, the connman watcher and the traffic counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

// 1 while a connman-mode dial or hang-up of +KZRNDIS runs; read by the
// connman watcher (D-Bus thread) to stay silent meanwhile.
extern int32_t kzrndis_busy;
// Guards kzrndis_busy only; a leaf lock.
extern std::mutex kzrndis_busy_mutex;
void kzrndis_set_busy(int busy);
int kzrndis_get_busy();

// 0 never started, 1 connected, 2 disconnected. Written by the session
// thread only; atomic since other threads read it.
extern std::atomic<int> kzrndis_link_state;
extern std::atomic<time_t> kzrndis_start_time;
extern std::atomic<time_t> kzrndis_stop_time;
// Seconds of the current or last connman connection, 0 before any.
long get_kzrndis_connect_duration();

// The BRAVEL build's APN mapping: a dial of another cid whose APN is that of
// the target context is carried by the target.
extern std::atomic<int> apn_map_requested_cid;  // 0: no mapping in force
extern const int apn_map_target_cid;            // 1

// --- argument and file helpers of +KZRNDIS and the data settings ---
struct kzrndis_args {
    int op = 0;
    int cid = 0;
    int dhcp = 1;
};
// The set form's arguments: 2 in connman mode, 2 or 3 in VLAN mode (dhcp 0 or
// 1, default 1); op 0 or 1, cid 1..6; numbers are their leading decimal digits.
bool kzrndis_parse_args(int argc, const char* const* argv, bool vlan_mode, kzrndis_args* out);
// /var/run/kzrndiserr, written natively as `echo <code> >` would: code and
// newline, the file replaced whole (a stop never leaves it cut).
bool kzrndiserr_write(const char* code);
// +KZRNDISERR's value: up to 10 bytes of the file, last one dropped; "0" when
// the file is missing or empty.
std::string kzrndiserr_read();
// The APN of the BRAVEL mapping: cut before ".MNC", else before ".mnc".
std::string apn_map_base(const std::string& apn);

// Runs a device tool quietly with separate arguments (30 s at most); a failure is
// logged under `who` and otherwise ignored, as the shell lines of old were.
void data_run_tool(const std::vector<std::string>& argv, const char* who);
