// mendwatch with a test time base: MENDWATCH_TEST_TIMING holds "key=value"
// pairs separated by commas (cycle_ms, start_ms, pass_ms, restart_ms, net_pause_ms,
// netif_retry_ms, command_ms, minute, hour, day, week, quiet_hour, clock). `clock` names a file
// whose number is the local hour; without it the real local time counts.
#include <cstdlib>
#include <fstream>
#include <string>

#include "mendwatch.h"
#include "timebase.h"

namespace {

void apply(mendwatch::Timing& t, const std::string& key, const std::string& value) {
    long v = std::strtol(value.c_str(), nullptr, 10);
    if (key == "cycle_ms")
        t.cycle_ms = static_cast<int>(v);
    else if (key == "start_ms")
        t.startup_ms = static_cast<int>(v);
    else if (key == "pass_ms")
        t.pass_ms = static_cast<int>(v);
    else if (key == "restart_ms")
        t.restart_pause_ms = static_cast<int>(v);
    else if (key == "net_pause_ms")
        t.net_event_pause_ms = static_cast<int>(v);
    else if (key == "netif_retry_ms")
        t.netif_retry_ms = static_cast<int>(v);
    else if (key == "command_ms")
        t.command_timeout_ms = static_cast<int>(v);
    else if (key == "minute")
        t.minute_cycles = static_cast<uint32_t>(v);
    else if (key == "hour")
        t.hour_cycles = static_cast<uint32_t>(v);
    else if (key == "day")
        t.day_cycles = static_cast<uint32_t>(v);
    else if (key == "week")
        t.week_cycles = static_cast<uint32_t>(v);
    else if (key == "quiet_hour")
        t.quiet_hour = static_cast<int>(v);
    else if (key == "clock") {
        std::string path = value;
        t.local_hour = [path]() {
            std::ifstream in(path);
            int h;
            if (in >> h) return h;
            time_t now = time(nullptr);
            struct tm tm;
            localtime_r(&now, &tm);
            return tm.tm_hour;
        };
    }
}

}  // namespace

int main() {
    mendwatch::Timing& t = mendwatch::timing();
    if (const char* spec = std::getenv("MENDWATCH_TEST_TIMING")) {
        std::string s(spec);
        size_t start = 0;
        while (start < s.size()) {
            size_t end = s.find(',', start);
            if (end == std::string::npos) end = s.size();
            std::string item = s.substr(start, end - start);
            size_t eq = item.find('=');
            if (eq != std::string::npos) apply(t, item.substr(0, eq), item.substr(eq + 1));
            start = end + 1;
        }
    }
    return mendwatch::mendwatch_main();
}
