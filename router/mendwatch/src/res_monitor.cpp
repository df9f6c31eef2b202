#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "commands.h"
#include "common/device_path.h"
#include "common/log.h"
#include "console.h"
#include "eventrec.h"
#include "monitors.h"
#include "proc_rule.h"
#include "timebase.h"

namespace mendwatch {

void res_monitor_register() {
    monitor_table()[kResMonitor] = {kResMonitor,        14,
                                    res_monitor_init,   res_monitor_tick,
                                    res_monitor_handle, kMonitorRegistered};
}

ResMonitorState& res_state() {
    static ResMonitorState st;
    return st;
}

bool proc_stat_read(uint32_t pid, proc_sample& s) {
    std::optional<std::string> text =
        read_file(device_path("/proc/" + std::to_string(pid) + "/stat"), 1023);
    if (!text) return false;
    proc_stat_fields f;
    StatParse r = parse_proc_stat(*text, f);
    if (r == StatParse::NoName) return true;  // nothing to fill, yet read
    if (r == StatParse::Malformed) return false;
    s.pid = pid;
    std::memcpy(s.name, f.name, sizeof s.name);
    s.cur_ticks = f.cpu_ticks;
    s.rss_kib = f.rss_pages * 4u;
    return true;
}

std::optional<uint32_t> cpu_total_read() {
    std::optional<std::string> text = read_file(device_path("/proc/stat"), 4096);
    if (!text) return std::nullopt;
    return parse_cpu_total(*text);
}

namespace {

// A /proc entry that names a process: digits only, nonzero, and a valid pid.
bool pid_entry(const char* name, uint32_t& pid) {
    if (!*name) return false;
    unsigned long long v = 0;
    for (const char* p = name; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 0x7fffffffULL) return false;
    }
    if (v == 0) return false;
    pid = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

void proc_list_rebuild(ResMonitorState& st) {
    st.procs.clear();
    DIR* d = opendir(device_path("/proc").c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        uint32_t pid;
        if (!pid_entry(e->d_name, pid)) continue;
        proc_sample s;
        std::memset(&s, 0, sizeof s);
        proc_stat_read(pid, s);
        st.procs.push_back(s);
    }
    closedir(d);
}

void res_monitor_init(int) {
    ResMonitorState& st = res_state();
    std::optional<std::string> mi = read_file(device_path("/proc/meminfo"));
    st.mem_total = mi ? parse_meminfo_total(*mi) : 0;
    st.cpu_total = cpu_total_read().value_or(0);
    st.prev_cpu_total = st.cpu_total;
    proc_list_rebuild(st);
    std::memset(st.cpu, 0, sizeof st.cpu);
    std::memset(st.mem, 0, sizeof st.mem);
}

int cpu_share(uint32_t proc_delta, uint32_t total_delta) {
    if (total_delta == 0) return 0;
    return static_cast<int>(static_cast<uint64_t>(proc_delta) * 100u / total_delta);
}

void cpu_table_update(ResMonitorState& st) {
    cpu_top_row next[kTopRows] = {};
    uint32_t total_delta = st.cpu_total - st.prev_cpu_total;
    size_t n = std::min<size_t>(kTopRows, st.procs.size());
    for (size_t i = 0; i < n; ++i) {
        const proc_sample& s = st.procs[i];
        cpu_top_row& row = next[i];
        row.pid = s.pid;
        std::memcpy(row.name, s.name, sizeof row.name);
        row.share = cpu_share(s.cur_ticks - s.prev_ticks, total_delta);
        for (const auto& old : st.cpu) {
            if (old.pid == s.pid && std::strncmp(old.name, s.name, kProcNameLen) == 0) {
                row.count = old.count;
                break;
            }
        }
        row.count = row.share < kBusyShare ? 0 : row.count + 1;
    }
    std::memcpy(st.cpu, next, sizeof st.cpu);
}

void res_minute_step(ResMonitorState& st) {
    std::optional<uint32_t> total = cpu_total_read();
    if (!total) return;                  // no /proc/stat: nothing this minute
    if (*total == st.cpu_total) return;  // no CPU time passed: nothing to measure
    st.prev_cpu_total = st.cpu_total;
    st.cpu_total = *total;
    for (proc_sample& s : st.procs) {
        proc_sample fresh;
        std::memset(&fresh, 0, sizeof fresh);
        if (!proc_stat_read(s.pid, fresh)) continue;
        s.prev_ticks = s.cur_ticks;
        if (std::strncmp(fresh.name, s.name, kProcNameLen) == 0) {
            s.cur_ticks = fresh.cur_ticks;
            s.rss_kib = std::min(s.rss_kib, fresh.rss_kib);
        }
    }
    std::stable_sort(st.procs.begin(), st.procs.end(),
                     [](const proc_sample& a, const proc_sample& b) {
                         return a.cur_ticks - a.prev_ticks > b.cur_ticks - b.prev_ticks;
                     });
    cpu_table_update(st);
}

void res_hour_step(ResMonitorState& st) {
    for (const auto& row : st.cpu) {
        if (row.count <= kDeadLoopMinutes) continue;
        watch_event ev = make_event(kResMonitor, kResDeadLoop, kQueueQuietHour);
        ev.pid = static_cast<int32_t>(row.pid);
        std::memcpy(ev.name, row.name, kProcNameLen);
        ev.name[kEventNameLen - 1] = '\0';
        event_enqueue(&ev);
        watch_print("%s maybe deadloop \n", ev.name);
    }
}

void mem_table_update(ResMonitorState& st) {
    mem_top_row next[kTopRows] = {};
    size_t n = std::min<size_t>(kTopRows, st.procs.size());
    for (size_t i = 0; i < n; ++i) {
        const proc_sample& s = st.procs[i];
        mem_top_row& row = next[i];
        row.pid = s.pid;
        std::memcpy(row.name, s.name, sizeof row.name);
        int rss = static_cast<int>(std::min<uint32_t>(s.rss_kib, 0x7fffffff));
        const mem_top_row* old = nullptr;
        for (const auto& o : st.mem)
            if (o.count > 0 && o.pid == s.pid && std::strncmp(o.name, s.name, kProcNameLen) == 0)
                old = &o;
        if (!old) {
            row.samples[0] = rss;
            row.count = 1;
        } else if (old->count < kMemSamples) {
            std::memcpy(row.samples, old->samples, sizeof row.samples);
            row.samples[old->count] = rss;
            row.count = old->count + 1;
        } else {
            std::memcpy(row.samples, old->samples + 1, sizeof(int) * (kMemSamples - 1));
            row.samples[kMemSamples - 1] = rss;
            row.count = kMemSamples;
        }
    }
    std::memcpy(st.mem, next, sizeof st.mem);
}

long mem_slope(const int samples[kMemSamples]) {
    int64_t sx = 0, sy = 0, sxy = 0, sxx = 0;
    for (int i = 0; i < kMemSamples; ++i) {
        int64_t x = i + 1, y = samples[i];
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
    }
    int64_t den = kMemSamples * sxx - sx * sx;  // 4200
    return static_cast<long>((kMemSamples * sxy - sx * sy) / den);
}

std::vector<std::string> daily_report_lines(const ResMonitorState& st) {
    std::vector<std::string> lines;
    const std::string stars(113, '*');
    char buf[512];
    lines.push_back(stars + "\n");
    for (int i = 0; i < kTopRows; ++i) {
        const mem_top_row& r = st.mem[i];
        const int* s = r.samples;
        snprintf(buf, sizeof buf,
                 "[%d] %16s day=%2lu %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d %5d\n",
                 i + 1, r.name, static_cast<unsigned long>(r.count), s[0], s[1], s[2], s[3], s[4],
                 s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14]);
        lines.push_back(buf);
    }
    lines.push_back(stars + "\n");
    lines.push_back("num     process-name   time  cpu-usage \n");
    for (int i = 0; i < kTopRows; ++i) {
        const cpu_top_row& r = st.cpu[i];
        snprintf(buf, sizeof buf, "[%d] %16s time=%2lu %2d%%\n", i + 1, r.name,
                 static_cast<unsigned long>(r.count), r.share);
        lines.push_back(buf);
    }
    return lines;
}

void res_day_step(ResMonitorState& st) {
    std::stable_sort(
        st.procs.begin(), st.procs.end(),
        [](const proc_sample& a, const proc_sample& b) { return a.rss_kib > b.rss_kib; });
    mem_table_update(st);
    for (const auto& row : st.mem) {
        if (row.count != kMemSamples) continue;
        if (mem_slope(row.samples) > kLeakSlope &&
            row.samples[kMemSamples - 1] > st.mem_total / 4) {
            watch_event ev = make_event(kResMonitor, kResMemLeak, kQueueQuietHour);
            ev.pid = static_cast<int32_t>(row.pid);
            std::memcpy(ev.name, row.name, kProcNameLen);
            ev.name[kEventNameLen - 1] = '\0';
            event_enqueue(&ev);
            watch_print("%s maybe leak mem \n", ev.name);
        }
    }
    for (const std::string& line : daily_report_lines(st)) watch_print("%s", line.c_str());
    proc_list_rebuild(st);
}

void res_monitor_tick(int bits) {
    ResMonitorState& st = res_state();
    if (bits & kTickMinute) res_minute_step(st);
    if (bits & kTickHour) res_hour_step(st);
    if (bits & kTickDay) res_day_step(st);
}

namespace {

// The pid still carries the name it was reported under.
bool comm_matches(int32_t pid, const char* name) {
    std::optional<std::string> comm =
        read_file(device_path("/proc/" + std::to_string(pid) + "/comm"), 255);
    return comm && first_word(*comm) == name;
}

bool memory_short() {
    std::optional<std::string> text = read_file(device_path("/proc/zoneinfo"), 1 << 20);
    if (!text) return false;
    std::optional<zone_pages> z = parse_zoneinfo(*text);
    return z && z->free < (z->min + z->low) / 2;
}

void kill_and_restart(const watch_event& ev, const char* event_text) {
    char name[kEventNameLen + 1] = {};
    std::memcpy(name, ev.name, kEventNameLen);
    const proc_rule* rule = proc_rule_find(name);
    if (!rule) return;
    if (!comm_matches(ev.pid, name)) return;  // gone, or the pid now belongs to another
    if (!pid_may_be_signalled(ev.pid)) {
        LOG_W("[mendwatch]:%s: pid %d is not a process of this router, left alone", name,
              static_cast<int>(ev.pid));
        return;
    }
    _log(300, 2, 1, event_text, EVENTREC_STR, rule->name, EVENTREC_END);
    kill_process(ev.pid);
    restart_in_background(rule->name, rule->restart, timing().restart_pause_ms);
}

}  // namespace

int res_monitor_handle(watch_event* ev) {
    if (ev->kind == kResDeadLoop) {
        kill_and_restart(*ev, "dead_loop restart");
    } else if (ev->kind == kResMemLeak) {
        if (memory_short()) kill_and_restart(*ev, "mem leak restart");
    }
    return 0;
}

}  // namespace mendwatch
