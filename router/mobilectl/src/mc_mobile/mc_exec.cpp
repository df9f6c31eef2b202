#include "mc_mobile/mc_exec.h"

#include <cstdarg>
#include <cstdio>

#include "common/runner.h"
#include "mc_mobile/mc_log.h"

namespace {

int result_of(const common::RunResult& r) {
    return r.ok() ? 0 : -1;
}

common::RunOptions quiet_options() {
    common::RunOptions o;
    o.quiet = true;
    return o;
}

}  // namespace

int system_exec_cmd(const char* cmd) {
    if (!cmd) return -1;
    return result_of(common::run_shell(cmd, quiet_options()));
}

int system_exec_fmt(const char* fmt, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    // A cut line would run some other command than the one asked for.
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) {
        MC_CONSOLE("command line too long, not run\n");
        return -1;
    }
    return system_exec_cmd(line);
}

int system_call(const char* cmd) {
    return system_exec_cmd(cmd);
}

int system_exec_args(const std::vector<std::string>& argv) {
    if (argv.empty()) return -1;
    return result_of(common::run_program(argv, quiet_options()));
}

int system_exec_output(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    if (argv.empty()) return -1;
    common::RunOptions o;
    o.capture = true;
    common::RunResult r = common::run_program(argv, o);
    output = r.output;
    return result_of(r);
}
