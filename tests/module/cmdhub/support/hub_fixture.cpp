#include "hub_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "net_namespace.h"
#include "root_logs.h"

namespace kr_test {

const char* const kShippedIni =
    "[Settings]\n"
    "Cpchnl1 = /dev/stty_lte1\n"
    "Cpchnl2 = /dev/stty_lte2\n"
    "Uartchnl = /dev/ttyGS2\n"
    "Level = 0\n";

// Where the first final result line of the text ends (past its CR LF), or
// npos; a prompt at the very end counts as one. What follows it (a URC that
// came at once) is left for the next read.
static size_t final_end(const std::string& text) {
    for (size_t start = 0;;) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        for (const char* f : {"OK", "ERROR", "+CME ERROR:", "+CMS ERROR:", "BUSY", "NO CARRIER",
                              "NO ANSWER", "NO DIALTONE", "CONNECT"})
            if (text.compare(start, strlen(f), f) == 0) return end + 2;
        start = end + 2;
    }
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "> ") == 0) return text.size();
    return std::string::npos;
}

bool ends_in_final(const std::string& text) {
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "> ") == 0) return true;
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
    size_t start = text.rfind('\n', text.size() - 3);
    start = start == std::string::npos ? 0 : start + 1;
    return final_end(text.substr(start)) == text.size() - start;
}

void SimModem::on(const std::string& pattern, const std::vector<std::string>& lines, int delay_ms) {
    modemsim::RuleOptions o;
    o.channel = "hub";
    o.delay_ms = delay_ms;
    ctl_.add_rule(pattern, lines, o);
}

void SimModem::silent(const std::string& pattern) {
    modemsim::RuleOptions o;
    o.channel = "hub";
    ctl_.add_silent_rule(pattern, o);
}

void SimModem::inject(const std::string& text) {
    ctl_.inject("hub", text);
}

std::vector<std::string> SimModem::commands() {
    std::vector<std::string> out;
    for (const auto& l : ctl_.transcript("hub"))
        if (l.seq > after_) out.push_back(l.text);
    return out;
}

void SimModem::clear() {
    ctl_.clear_transcript();
    after_ = 0;
}

uint64_t SimModem::last_received() {
    uint64_t last = after_;
    for (const auto& l : ctl_.transcript("hub"))
        if (l.seq > last) last = l.seq;
    return last;
}

void SimModem::skip_received() {
    after_ = last_received();
}

bool SimModem::wait_command(const std::string& pattern, int timeout_ms) {
    return wait_command_after(pattern, after_, timeout_ms);
}

bool SimModem::wait_command_after(const std::string& pattern, uint64_t seq, int timeout_ms) {
    return ctl_.wait_for_line("hub", pattern, timeout_ms, seq);
}

bool SimModem::wait_commands(size_t n, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (commands().size() >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void HubRun::write_file(const std::string& rel, const std::string& text) {
    std::system(("mkdir -p \"$(dirname '" + root() + "/" + rel + "')\"").c_str());
    std::ofstream(root() + "/" + rel) << text;
}

std::string HubRun::read_file(const std::string& rel) {
    std::ifstream in(root() + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

HubRun::HubRun(HubOptions opts)
    : opts_(std::move(opts)), rig_(opts_.sim_mode, opts_.sim_state), modem_(rig_.control()) {
    if (!rig_.ok()) {
        start_error_ = "the modem simulator did not start: " + rig_.error();
        return;
    }
    // The simulated module's root as scripts/run makes it.
    int made = std::system(
        (std::string(KR_MODULE_ROOT_SCRIPT) + " " + root() + " " + KR_CONNMANCTL_DOUBLE).c_str());
    if (made != 0) {
        start_error_ = "the module root was not made: status " + std::to_string(made);
        return;
    }
    host_ = std::make_unique<PtyEnd>(root() + "/" + opts_.host_port);
    if (opts_.write_ini)
        write_file("etc/cmdhub/system.ini", opts_.ini.empty() ? kShippedIni : opts_.ini);
    if (opts_.before_start) opts_.before_start(root());
    for (const auto& l : opts_.symlinks) {
        std::system(("mkdir -p \"$(dirname '" + root() + "/" + l.first + "')\"").c_str());
        symlink(l.second.c_str(), (root() + "/" + l.first).c_str());
    }
    reader_ = std::thread([this] { reader(); });
    start_process();
}

void HubRun::start_process() {
    const LogMark from = log_mark();
    const uint64_t sent_before = modem_.last_received();
    std::string timeout = std::to_string(opts_.modem_timeout_ms);
    std::string binary = opts_.binary.empty() ? CMDHUB_BINARY : opts_.binary;
    ready_ = false;
    start_error_.clear();
    const pid_t test = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The hub ends with the test, also when ctest kills a test that ran
        // out of time: an orphaned hub would keep its pseudo-terminals.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test) _exit(125);
        if (opts_.netns && !opts_.netns->enter()) _exit(126);
        setenv("DEVICE_ROOT", root().c_str(), 1);
        setenv("MODEM_AT_TIMEOUT_MS", timeout.c_str(), 1);
        for (const auto& e : opts_.env) setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>("cmdhub")};
        for (auto& a : opts_.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        dprintf(2, "cannot run %s: %s\n", binary.c_str(), strerror(errno));
        _exit(127);
    }
    // Ready once both host-port threads run (the port is open and flushed)
    // and the session has run the start-up hooks.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string l = log_since(from);
        if (l.find("UartReadThreadFunc") != std::string::npos &&
            l.find("UartWriteThreadFunc") != std::string::npos &&
            l.find("sessionthreadfunc") != std::string::npos) {
            ready_ = true;
            break;
        }
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            start_error_ =
                "the hub ended before it was ready: " +
                std::string(WIFEXITED(status) ? "exit " : "signal ") +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
            // the exits of the child before it became the hub
            if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
                start_error_ += " (the test had gone)";
            if (WIFEXITED(status) && WEXITSTATUS(status) == 126)
                start_error_ += " (the network namespace could not be entered)";
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                start_error_ += " (" + binary + " could not be run)";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ready_ && start_error_.empty()) start_error_ = "the hub was not ready in 30 s";
    if (!ready_) return;
    // The start-up's PM wake lock starts the modem's cell reports a moment
    // later (a second on the device, 50 ms in the test builds: see
    // cmdhub_test_start.cpp; a release in between stops them instead): the
    // start-up's last command, which a test would otherwise meet at any
    // moment of its own.
    if (log_since(from).find("zor_pm_wake_lock TRUE") != std::string::npos &&
        !modem_.wait_command_after("AT+CCED=*", sent_before)) {
        ready_ = false;
        start_error_ = "the start-up's cell reports did not start";
    }
    if (!opts_.keep_startup_commands) modem_.skip_received();
}

void HubRun::stop_process() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status;
        for (int i = 0; i < 200; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
}

void HubRun::set_env(const std::string& name, const char* value) {
    auto& env = opts_.env;
    for (auto it = env.begin(); it != env.end();) it = it->first == name ? env.erase(it) : it + 1;
    if (value) env.emplace_back(name, value);
}

bool HubRun::restart() {
    stop_process();
    start_process();
    return started();
}

HubRun::~HubRun() {
    stop_process();
    stop_ = true;
    if (reader_.joinable()) reader_.join();
}

int HubRun::signal_and_wait(int sig, int timeout_ms) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string HubRun::log() {
    // the older file first: the log is capped and rotated under a device root
    // (a start that failed says why first)
    return (start_error_.empty() ? "" : start_error_ + "\n") + read_file("var/log/cmdhub.log.0") +
           read_file("var/log/cmdhub.log");
}

std::string HubRun::all_logs() {
    return kr_test::root_logs(root());
}

bool HubRun::wait_log(const std::string& text, int timeout_ms) {
    return wait_log(text, LogMark{}, timeout_ms);
}

LogMark HubRun::log_mark() {
    struct stat st;
    if (::stat((root() + "/var/log/cmdhub.log").c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, static_cast<size_t>(st.st_size)};
}

std::string HubRun::log_since(const LogMark& mark) {
    if (mark.ino == 0) return log();
    auto same = [&](const char* rel) {
        struct stat st;
        return ::stat((root() + "/" + rel).c_str(), &st) == 0 && st.st_dev == mark.dev &&
               st.st_ino == mark.ino;
    };
    auto tail = [&](const std::string& text) {
        return text.size() > mark.offset ? text.substr(mark.offset) : std::string();
    };
    if (same("var/log/cmdhub.log")) return tail(read_file("var/log/cmdhub.log"));
    // rotated since: the marked file is the older one now
    if (same("var/log/cmdhub.log.0"))
        return tail(read_file("var/log/cmdhub.log.0")) + read_file("var/log/cmdhub.log");
    return log();  // rotated twice: all that is left came later
}

bool HubRun::wait_log(const std::string& text, const LogMark& after, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (log_since(after).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void HubRun::reader() {
    char buf[4096];
    while (!stop_) {
        if (paused_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        struct pollfd p = {host_->fd(), POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(host_->fd(), buf, sizeof buf);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> lk(mu_);
        out_.append(buf, static_cast<size_t>(n));
        read_ends_.push_back(out_.size());
        cv_.notify_all();
    }
}

void HubRun::send(const std::string& bytes) {
    host_->write_bytes(bytes);
}

std::string HubRun::read_until(const std::string& needle, int timeout_ms) {
    std::unique_lock<std::mutex> lk(mu_);
    size_t pos = std::string::npos;
    bool ok = cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        pos = out_.find(needle, mark_);
        return pos != std::string::npos;
    });
    if (!ok) return "";
    std::string got = out_.substr(mark_, pos + needle.size() - mark_);
    mark_ = pos + needle.size();
    return got;
}

std::string HubRun::read_reply(int timeout_ms) {
    return read_final(timeout_ms, false);
}

std::string HubRun::read_answer(int timeout_ms) {
    return read_final(timeout_ms, true);
}

std::string HubRun::read_final(int timeout_ms, bool whole_read) {
    std::unique_lock<std::mutex> lk(mu_);
    size_t end = std::string::npos;
    bool ok = cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        end = final_end(out_.substr(mark_));
        return end != std::string::npos;
    });
    if (!ok) return "";
    size_t to = mark_ + end;
    if (whole_read) {
        // the end of the read that brought the final result's line end
        auto read_end = std::lower_bound(read_ends_.begin(), read_ends_.end(), to);
        if (read_end != read_ends_.end()) to = *read_end;
    }
    std::string got = out_.substr(mark_, to - mark_);
    mark_ = to;
    return got;
}

std::string HubRun::command(const std::string& line) {
    send(line + "\r\n");
    return read_reply();
}

bool HubRun::settle(int tries) {
    command("ATE0");
    for (int quiet = 0; tries-- > 0;) {
        if (command("AT") != "\r\nOK\r\n") {
            quiet = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else if (++quiet == 2) {
            return true;
        }
    }
    return false;
}

std::string HubRun::transcript() {
    std::lock_guard<std::mutex> lk(mu_);
    return out_;
}

size_t HubRun::wait_output(const std::string& needle, size_t from, int timeout_ms) {
    std::unique_lock<std::mutex> lk(mu_);
    size_t pos = std::string::npos;
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        pos = out_.find(needle, std::min(from, out_.size()));
        return pos != std::string::npos;
    });
    return pos == std::string::npos ? pos : pos + needle.size();
}

}  // namespace kr_test
