// The program's start-up and main loop.
#pragma once

namespace mendwatch {

// Runs the watchdog with the current time base; returns only when a monitor
// thread could not be started.
int mendwatch_main();

}  // namespace mendwatch
