// Standard output of the watchdog and its switch between /dev/null and the
// console (the file /tmp/mendwatch turns the console on).
#pragma once

namespace mendwatch {

enum StdioTarget : int { kStdioNull = 0, kStdioConsole = 1 };

// Prints "[mendwatch]:" and the message on the console (or null device), never
// waiting for it. The line also goes to the program log.
void watch_print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Points standard input, output and error (blocking, for the programs started)
// and the prints (non-blocking) at the console or the null device.
void stdio_redirect(int target);
void console_switch_check();
int stdio_target();

}  // namespace mendwatch
