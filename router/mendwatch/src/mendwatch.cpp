#include "mendwatch.h"

#include <sys/resource.h>
#include <unistd.h>

#include "commands.h"
#include "common/log.h"
#include "console.h"
#include "monitors.h"
#include "timebase.h"
#include "watch.h"

namespace mendwatch {

void monitors_register_all() {
    crash_monitor_register();
    res_monitor_register();
    net_monitor_register();
}

int mendwatch_main() {
    common::log_init("mendwatch");
    // The starter (a test, on a build host) owns the processes we may signal.
    set_signal_starter(getppid());
    monitors_register_all();
    watch_init();
    // Keep working while some process loops.
    setpriority(PRIO_PROCESS, 0, -20);
    sleep_ms(timing().startup_ms);
    if (!start_monitor_threads(monitor_table())) return 0;
    for (;;) {
        sleep_ms(timing().pass_ms);
        event_queues_pass(monitor_table());
        console_switch_check();
    }
}

}  // namespace mendwatch
