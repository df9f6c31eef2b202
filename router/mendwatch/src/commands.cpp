#include "commands.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/device_path.h"
#include "common/log.h"
#include "procfs.h"
#include "timebase.h"

namespace mendwatch {

namespace {

constexpr size_t kLineChunk = 255;
std::atomic<pid_t> g_starter{0};

std::vector<std::string> split_on(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

bool listed_in_sim_pids(long long pid) {
    std::ifstream in(device_path("/run/mendwatch/sim_pids"));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> w = split_words(line);
        if (w.empty()) continue;
        bool digits = !w[0].empty() && w[0].size() < 11;
        for (char c : w[0]) digits = digits && std::isdigit(static_cast<unsigned char>(c));
        if (digits && std::stoll(w[0]) == pid) return true;
    }
    return false;
}

// Asks the real kernel (not the device root's /proc) for a pid's parent.
pid_t real_parent(pid_t pid) {
    std::optional<std::string> text = read_file("/proc/" + std::to_string(pid) + "/stat", 1023);
    if (!text) return -1;
    proc_stat_fields f;
    if (parse_proc_stat(*text, f) != StatParse::Filled) return -1;
    return f.ppid;
}

bool real_descendant_of(pid_t pid, pid_t ancestor) {
    if (ancestor <= 1 || pid == ancestor) return false;
    pid_t p = pid;
    for (int depth = 0; depth < 64 && p > 1; ++depth) {
        p = real_parent(p);
        if (p == ancestor) return true;
    }
    return false;
}

// Every outside command runs under the time-out: a child that hangs is killed
// (its whole process group) and logged, and the watchdog goes on.
common::RunResult run_bounded(const std::vector<std::string>& argv, common::RunOptions opts) {
    opts.timeout_ms = timing().command_timeout_ms;
    common::RunResult r = common::run_program(argv, opts);
    if (r.status == common::RunStatus::TimedOut) {
        std::string line;
        for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
        LOG_W("[mendwatch]:%s: no end after %d ms, killed", line.c_str(), opts.timeout_ms);
    }
    return r;
}

}  // namespace

std::vector<std::string> command_lines(const std::vector<std::string>& argv, bool* started) {
    common::RunOptions opts;
    opts.capture = true;
    common::RunResult r = run_bounded(argv, opts);
    bool ran = r.status == common::RunStatus::Exited || r.status == common::RunStatus::Signaled;
    if (started) *started = ran;
    std::vector<std::string> lines;
    if (!ran) return lines;
    size_t i = 0;
    const std::string& out = r.output;
    while (i < out.size()) {
        size_t nl = out.find('\n', i);
        size_t end = nl == std::string::npos ? out.size() : nl + 1;
        size_t len = std::min(end - i, kLineChunk);
        lines.push_back(out.substr(i, len));
        i += len;
    }
    return lines;
}

int command_status(const std::vector<std::string>& argv) {
    common::RunOptions opts;
    opts.quiet = true;
    common::RunResult r = run_bounded(argv, opts);
    return r.status == common::RunStatus::Exited ? r.exit_code : -1;
}

bool run_restart_command(const char* line) {
    if (!line || std::strlen(line) > kMaxRestartCommand) return false;
    bool ok = true;
    for (const std::string& step : split_on(line, ';')) {
        std::vector<std::string> argv = split_words(step, 255);
        if (argv.empty()) continue;
        if (argv[0] == "rm") {
            // A file removal is done directly, under the device root.
            for (size_t i = 1; i < argv.size(); ++i)
                if (unlink(device_path(argv[i]).c_str()) != 0 && errno != ENOENT) ok = false;
            continue;
        }
        common::RunResult r = run_bounded(argv, {});
        if (!r.ok()) {
            LOG_W("[mendwatch]:%s: %s (%d)", step.c_str(), common::run_status_name(r.status),
                  r.exit_code);
            ok = false;
        }
    }
    return ok;
}

namespace {

struct Repairs {
    std::mutex mutex;  // guards next; taken alone, never with the queue mutex held
    // The services whose repair runs, each with the one asked for meanwhile (none:
    // nothing more to run).
    std::map<std::string, std::optional<std::function<void()>>> next;
};

Repairs& repairs() {
    static Repairs r;
    return r;
}

void repair_loop(const std::string& service, std::function<void()> work) {
    Repairs& r = repairs();
    for (;;) {
        work();
        std::lock_guard<std::mutex> lk(r.mutex);
        auto it = r.next.find(service);
        if (!it->second) {
            r.next.erase(it);
            return;
        }
        work = std::move(*it->second);
        it->second.reset();
    }
}

}  // namespace

void repair_in_background(const std::string& service, std::function<void()> work) {
    Repairs& r = repairs();
    {
        std::lock_guard<std::mutex> lk(r.mutex);
        auto it = r.next.find(service);
        if (it != r.next.end()) {
            it->second = std::move(work);
            return;
        }
        r.next[service];
    }
    try {
        std::thread(repair_loop, service, work).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the repair runs here, as it always may.
        LOG_W("[mendwatch]:%s: no thread for the repair, run in line", service.c_str());
        repair_loop(service, std::move(work));
    }
}

void restart_in_background(const char* service, const char* line, int pause_ms) {
    if (!service || !line) return;
    std::string command = line;
    repair_in_background(service, [command, pause_ms] {
        if (pause_ms > 0) sleep_ms(pause_ms);
        run_restart_command(command.c_str());
    });
}

void set_signal_starter(pid_t pid) {
    g_starter = pid;
}

bool pid_may_be_signalled(long long pid) {
    if (pid <= 1 || pid > 0x7fffffffLL) return false;
    if (!common::on_build_host()) return true;
    if (!listed_in_sim_pids(pid)) return false;
    return real_descendant_of(static_cast<pid_t>(pid), g_starter);
}

bool kill_process(long long pid) {
    if (!pid_may_be_signalled(pid)) {
        LOG_W("[mendwatch]:refusing to signal pid %lld: not a process of this router", pid);
        return false;
    }
    return run_bounded({"kill", "-9", std::to_string(pid)}, {}).ok();
}

}  // namespace mendwatch
