// Runners of the router's helper programs, all through common's runner.
//
// system_exec_cmd and system_exec_fmt run a shell line and are only for fixed text
// or text built from values the caller has checked. Anything that carries a value
// from outside the daemon goes through system_exec_args, one argument per value.
// Every child has standard input, output and error on /dev/null; the result is 0
// when it exited with status 0, -1 otherwise (signal, other status, cannot start).
#pragma once

#include <string>
#include <vector>

int system_exec_cmd(const char* cmd);
// Formats the line into 1024 bytes first; a line that does not fit is not run.
int system_exec_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same runner for the coexistence code.
int system_call(const char* cmd);

int system_exec_args(const std::vector<std::string>& argv);
// As system_exec_args, keeping what the program printed on standard output (its
// standard error stays the daemon's).
int system_exec_output(const std::vector<std::string>& argv, std::string& output);
