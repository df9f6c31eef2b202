#include <cstring>
#include <set>
#include <string>

#include "commands.h"
#include "common/device_path.h"
#include "console.h"
#include "eventrec.h"
#include "monitors.h"
#include "proc_rule.h"

namespace mendwatch {

void crash_monitor_register() {
    monitor_table()[kCrashMonitor] = {
        kCrashMonitor, 3, nullptr, crash_monitor_tick, crash_monitor_handle, kMonitorRegistered};
}

// A crash is posted once while the kernel lists it (once per appearance), and
// posted again on later scans only while the queue could not take it. Used by
// the crash monitor's thread only.
std::set<std::string>& crash_posted() {
    static std::set<std::string> posted;
    return posted;
}

void signalinfo_scan() {
    std::set<std::string>& posted = crash_posted();
    std::optional<std::string> text = read_file(device_path("/proc/signalinfo"));
    if (!text) {
        posted.clear();
        return;
    }
    std::set<std::string> listed;
    for (const auto& [name, sig] : parse_signalinfo(*text)) {
        watch_print("process %s meet crush signal = %d \n", name.c_str(), sig);
        const proc_rule* rule = proc_rule_find(name.c_str());
        if (!rule) continue;
        listed.insert(name);
        if (posted.count(name)) continue;
        watch_event ev = make_event(kCrashMonitor, 0, rule->crash_queue);
        event_set_name(ev, name.c_str());
        if (event_enqueue(&ev)) posted.insert(name);
    }
    // A name no longer listed may crash again: its next appearance is posted.
    for (auto it = posted.begin(); it != posted.end();)
        it = listed.count(*it) ? std::next(it) : posted.erase(it);
}

void crash_monitor_tick(int bits) {
    if (bits & kTickSecond) signalinfo_scan();
}

int crash_monitor_handle(watch_event* ev) {
    if (ev->kind != 0) return 0;
    char name[kEventNameLen + 1] = {};
    std::memcpy(name, ev->name, kEventNameLen);
    const proc_rule* rule = proc_rule_find(name);
    if (!rule) return 0;
    // The process has already died: no kill, just the restart.
    _log(300, 1, 1, "crash restart", EVENTREC_STR, rule->name, EVENTREC_END);
    restart_in_background(rule->name, rule->restart, 0);
    return 0;
}

}  // namespace mendwatch
