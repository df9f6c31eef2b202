// The daemon's log channels.
//
// mc_log: the dial, backup and mesh lines, to standard output, filtered by the
// threshold that "mc.dial" sets. mc_console_printf: the console lines, written
// straight to /dev/console (a device path) while mc_printf_on is set. With a device
// root set (build host) both also go to <root>/var/log/mobilectl.log through the
// common log, so tests can read them. PINs, PUKs and passwords are never passed in.
#pragma once

#include <cstdint>

// Console switch; the "log" method of "mobileControl" toggles it.
extern int mc_printf_on;
// Threshold of the syslog channel (ulog) that the coexistence code uses.
extern int g_mc_log_level;
// Threshold of mc_log; "mc.dial" sets it.
extern int g_mc_dial_log_level;

// Levels of mc_log.
#define MC_LOG_ERR 3
#define MC_LOG_NOTICE 5
#define MC_LOG_INFO 6
#define MC_LOG_DEBUG 7

void mc_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void mc_console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A console line with the calling function's name and source line in front.
#define MC_CONSOLE(fmt, ...) \
    mc_console_printf("\33[1m[ %s ] %03d: " fmt "\33[0m", __func__, __LINE__, ##__VA_ARGS__)

// Whole seconds of the monotonic clock, 0 when it cannot be read.
uint32_t mc_uptime_seconds();
// Tests give the clock a source of their own; null goes back to CLOCK_MONOTONIC.
void mc_set_uptime_source(uint32_t (*source)());
