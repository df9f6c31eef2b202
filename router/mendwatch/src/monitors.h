// The three monitors and their slots in the monitor table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "procfs.h"
#include "watch.h"

namespace mendwatch {

enum MonitorId : uint8_t { kCrashMonitor = 0, kResMonitor = 1, kNetMonitor = 2 };

// Each fills its slot of monitor_table().
void crash_monitor_register();
void res_monitor_register();
void net_monitor_register();
void monitors_register_all();

// Crash monitor.
void crash_monitor_tick(int bits);
int crash_monitor_handle(watch_event* ev);
void signalinfo_scan();

// Resource monitor.
enum ResKind : uint8_t { kResMemLeak = 0, kResDeadLoop = 1 };

struct proc_sample {
    uint32_t pid;
    char name[kProcNameLen];
    uint32_t prev_ticks;
    uint32_t cur_ticks;
    uint32_t rss_kib;  // after the first minute: the smallest seen since the rebuild
};

struct cpu_top_row {
    uint32_t pid;
    char name[kProcNameLen];
    int share;  // percent
    int count;  // consecutive minutes at 21 % or more
};

constexpr int kTopRows = 5;
constexpr int kMemSamples = 15;
constexpr int kDeadLoopMinutes = 30;  // reported above this
constexpr int kBusyShare = 21;
constexpr long kLeakSlope = 200;  // KiB a day

struct mem_top_row {
    uint32_t pid;
    char name[kProcNameLen];
    int samples[kMemSamples];  // KiB, oldest first
    int count;
};

struct ResMonitorState {
    long mem_total = 0;
    uint32_t cpu_total = 0;
    uint32_t prev_cpu_total = 0;
    std::vector<proc_sample> procs;
    cpu_top_row cpu[kTopRows] = {};
    mem_top_row mem[kTopRows] = {};
};

ResMonitorState& res_state();

// Reads /proc/<pid>/stat into a sample; false when the file cannot be read.
bool proc_stat_read(uint32_t pid, proc_sample& s);
std::optional<uint32_t> cpu_total_read();
void proc_list_rebuild(ResMonitorState& st);

void res_monitor_init(int);
void res_monitor_tick(int bits);
int res_monitor_handle(watch_event* ev);
void res_minute_step(ResMonitorState& st);
void res_hour_step(ResMonitorState& st);
void res_day_step(ResMonitorState& st);

// Share of the last minute; 0 when the CPU total did not advance.
int cpu_share(uint32_t proc_delta, uint32_t total_delta);
// Builds the next CPU table from the (sorted) process list and the old table.
void cpu_table_update(ResMonitorState& st);
void mem_table_update(ResMonitorState& st);
// Least-squares slope of 15 daily samples, truncated toward zero.
long mem_slope(const int samples[kMemSamples]);
// The daily report lines, each without the "[mendwatch]:" prefix.
std::vector<std::string> daily_report_lines(const ResMonitorState& st);

// Network monitor.
enum NetKind : uint8_t { kNetInterfaces = 0, kNetConnectivity = 1 };
enum NetAction : uint8_t { kNetActionWanCheck = 0, kNetActionLinkglow = 1 };

struct NetMonitorState {
    bool interfaces_reported = false;
    int nameserver_misses = 0;
    bool nameserver_reported = true;
    bool status_reported = true;
};

NetMonitorState& net_state();

constexpr int kNameserverMissLimit = 15;

void net_monitor_init(int);
void net_monitor_tick(int bits);
int net_monitor_handle(watch_event* ev);
bool netif_check(NetMonitorState& st);
bool reachcheck_online();
bool dns_check(NetMonitorState& st);
bool statlink_check(NetMonitorState& st);
void handle_dial_error();

}  // namespace mendwatch
