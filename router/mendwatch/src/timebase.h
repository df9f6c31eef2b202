// The watchdog's time base: every pause and tick period in one place.
//
// The program runs with the defaults. Test builds set shorter values (and a clock
// for the local hour) so that a day of ticks passes in seconds.
#pragma once

#include <cstdint>
#include <functional>

namespace mendwatch {

struct Timing {
    int startup_ms = 30000;          // pause before the monitors start
    int cycle_ms = 1000;             // one monitor cycle
    int pass_ms = 5000;              // main loop pause between queue passes
    int restart_pause_ms = 5000;     // between kill and restart
    int net_event_pause_ms = 10000;  // after each network event
    int netif_retry_ms = 2000;       // between interface lookups
    int command_timeout_ms = 60000;  // an outside command that runs longer is killed
    uint32_t minute_cycles = 60;
    uint32_t hour_cycles = 3600;
    uint32_t day_cycles = 86400;
    uint32_t week_cycles = 604800;
    int quiet_hour = 0;               // 1..5 forces the quiet hour; 0 picks one at random
    std::function<int()> local_hour;  // empty: the hour of the local time
};

Timing& timing();

void sleep_ms(int ms);

// Hour (0..23) of the local time, or what the test clock says.
int current_local_hour();

}  // namespace mendwatch
