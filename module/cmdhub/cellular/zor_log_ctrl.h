// The three logs the hub switches together: the system log daemons (through
// /etc/init.d/syslog), the log collector kzlogd and the modem's own log with
// the kernel's system-dump switches; the mode lives in persist.log.output.
#pragma once

#include <atomic>

#include "at_cmd_table.h"

// The mode last applied (0 off, 1 to file, 2 to the console); AT+KZLOGEN?.
extern std::atomic<int> zor_log_output_mode;

// 1 when a process of that name runs (the names are the hub's own).
int zor_process_is_exist(const char* name);
// Sends the modem's log switch-on (1) or switch-off (0) list; 1 when every
// command was accepted. The kernel dump switch follows in any case.
int zor_at_enable_CP_log(int on);
// Start-up hook of phase "0": applies persist.log.output. 1.
int zor_log_output_init(int port);

int zor_at_exec_kzlogen(ATCmdContext* ctx);
