// A shell command run as a test reads it: its standard output, whole, and how
// it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace kr_test {

struct CommandRun {
    std::string out;
    int status = -1;  // the exit status; -1 when it did not exit or did not start
};

inline CommandRun run_command(const std::string& cmd) {
    CommandRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Only what it printed ("" when it could not start).
inline std::string command_output(const std::string& cmd) {
    return run_command(cmd).out;
}

}  // namespace kr_test
