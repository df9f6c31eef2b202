#include "boot_env.h"

#include <vector>

#include "common/runner.h"

namespace {

constexpr int kToolTimeoutMs = 5000;

int timeout_of(BootEnvWait wait) {
    return wait == BootEnvWait::kBounded ? kToolTimeoutMs : -1;
}

// Guards every run of the two tools by the hub; recursive, so that a turn
// holds its own reads and writes.
std::recursive_mutex g_env_mu;

bool set_env(std::vector<std::string> argv, BootEnvWait wait) {
    BootEnvTurn turn;
    common::RunOptions opt;
    opt.quiet = true;
    opt.timeout_ms = timeout_of(wait);
    return common::run_program(argv, opt).ok();
}

}  // namespace

BootEnvTurn::BootEnvTurn() : lock_(g_env_mu) {}

bool zor_boot_env_set(const std::string& name, const std::string& value, BootEnvWait wait) {
    return set_env({"fw_setenv", name, value}, wait);
}

bool zor_boot_env_unset(const std::string& name, BootEnvWait wait) {
    return set_env({"fw_setenv", name}, wait);
}

bool zor_boot_env_line(const std::string& name, std::string* line, BootEnvWait wait) {
    BootEnvTurn turn;
    common::RunOptions opt;
    opt.capture = true;
    opt.timeout_ms = timeout_of(wait);
    opt.max_output = 4096;
    common::RunResult r = common::run_program({"fw_printenv", name}, opt);
    if (r.status != common::RunStatus::Exited) return false;
    *line = r.output.substr(0, r.output.find('\n'));
    return true;
}
