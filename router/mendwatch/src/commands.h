// How the watchdog runs outside commands and signals processes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "common/runner.h"

namespace mendwatch {

// Output lines of a command, cut into pieces of at most 255 characters as a
// line reader with a 256-byte buffer would see them. `started` tells whether the
// command ran at all.
std::vector<std::string> command_lines(const std::vector<std::string>& argv,
                                       bool* started = nullptr);

// Exit status of a command; -1 when it did not run or did not exit normally.
int command_status(const std::vector<std::string>& argv);

constexpr size_t kMaxRestartCommand = 63;

// Runs a restart command of the process table: steps separated by ";", words by
// spaces. "rm FILE" is done here; every other step is run as a program (an
// absolute program path lies under the device root on a build host). A command
// longer than 63 characters is not run. Returns false when a step failed.
bool run_restart_command(const char* line);

// Runs a repair of one service (a restart, the network's reload) on a thread of
// its own: one that hangs until the command time-out holds up only its own
// service, never another's or the event queues. A repair of a service asked for
// while its last one still runs follows that one, once (the last one asked).
void repair_in_background(const std::string& service, std::function<void()> work);
// The restart command (run_restart_command) of a service, after pause_ms, so.
void restart_in_background(const char* service, const char* line, int pause_ms);

// Sends SIGKILL through the system's kill command, once the pid passed the
// signal guard. Returns false when refused or when kill failed.
bool kill_process(long long pid);

// The signal guard. Never pid 0, 1 or negative (those would reach process groups
// or init). On a build host (device root set) a pid may only be signalled when it
// is listed in <root>/run/mendwatch/sim_pids (one pid a line) and is, on the real
// system, a descendant of the process that started the watchdog.
bool pid_may_be_signalled(long long pid);

// The starter whose descendants may be signalled on a build host (the watchdog's
// parent at start-up, unless a test names another).
void set_signal_starter(pid_t pid);

}  // namespace mendwatch
