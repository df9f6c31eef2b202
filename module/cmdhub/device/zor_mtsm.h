// +MTSM, the module's temperature: one reading on request (modes 1, 6, 7) or
// periodic reports to the host (2: every period, 3: only outside low..high)
// from one report thread.
#pragma once

#include <atomic>

#include "at_cmd_table.h"

// The settings of the last valid +MTSM set. The report thread reads them on
// every pass without a lock, so a later set takes effect at its next pass.
struct ZorMtsmSettings {
    std::atomic<int> mode{0};
    std::atomic<int> period{1};  // seconds
    std::atomic<int> low{0};     // degrees Celsius
    std::atomic<int> high{0};
    std::atomic<int> port{0};  // the host port the reports go to
};
extern ZorMtsmSettings mtsm_settings;

constexpr const char* ZOR_THERMAL_ZONE_FMT = "/sys/class/thermal/thermal_zone%d/temp";
constexpr int ZOR_THERMAL_ZONES = 3;
// What a reading gives when no zone could be read (millidegrees).
constexpr int ZOR_MTSM_NO_READING = -50000;

// One zone's reading in millidegrees into *mdeg: 0, or -1 (zone out of
// range, file missing or unreadable).
int mtsm_read_sensor_temperature(int zone, int* mdeg);
// The highest reading of zones 0..2 in whole degrees (truncated toward
// zero); -50 when none could be read.
int mtsm_highest_temperature();

// Stores the values and acts on the mode (see the handler). Values are
// checked by the caller.
int mtsm_apply(ATCmdContext* ctx, int mode, int period, int low, int high);

int at_exec_mtsm_cmd(ATCmdContext* ctx);

// The report thread's body; it ends when the stored mode is no longer 2 or 3
// or a stop is asked for.
void mtsm_report_thread();

// Tests: how long one second of the report period lasts (1000 ms by default),
// the passes the thread has made so far, and whether a thread is running.
void mtsm_set_second_ms(int ms);
unsigned mtsm_report_passes();
bool mtsm_report_running();
// Stops a running report thread and waits for it (also at exit).
void mtsm_report_stop();
