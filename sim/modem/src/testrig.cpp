#include "modemsim/testrig.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/log.h"
#include "modem_at/modem_channel.h"
#include "modemsim/channels.h"
#include "modemsim/simulator.h"

extern char** environ;

namespace modemsim {
namespace {

constexpr int kReadyTimeoutMs = 5000;
constexpr int kStopGraceMs = 2000;

bool wait_exit(pid_t pid, int timeout_ms, int& status) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
        int st = 0;
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return true;
        }
        if (w < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

const char* TestRig::program_path() {
#ifdef MODEMSIM_PROGRAM_PATH
    return MODEMSIM_PROGRAM_PATH;
#else
    return "modemsim";
#endif
}

TestRig::TestRig(Mode mode, StateList initial_state) : initial_state_(std::move(initial_state)) {
    char tmpl[] = "/tmp/kr-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "mkdtemp failed";
        return;
    }
    root_ = tmpl;
    if (mode == Mode::InProcess) {
        Options opt;
        opt.root = root_;
        opt.state = initial_state_;
        sim_ = std::make_unique<Simulator>(opt);
        if (!sim_->start(&error_)) return;
    } else if (!start_program()) {
        return;
    }
    control_ = std::make_unique<Control>(root_);
    if (!control_->connect()) {
        error_ = "cannot connect to the control socket";
        return;
    }
    ok_ = true;
}

bool TestRig::start_program() {
    // the simulator is a build product, not a device program: it is started
    // straight from the build tree, not through the device root's runner
    std::vector<std::string> args = {program_path(), "--root", root_};
    for (const auto& [k, v] : initial_state_) {
        args.push_back("--state");
        args.push_back(k + "=" + v);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A ready file an earlier program left is not this one's.
    std::string ready = root_ + MODEMSIM_READY_FILE;
    unlink(ready.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        error_ = std::string("cannot start ") + program_path();
        return false;
    }
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    struct stat st {};
    while (stat(ready.c_str(), &st) != 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "modemsim exited before it was ready";
            return false;
        }
        if (std::chrono::steady_clock::now() >= until) {
            error_ = "modemsim did not get ready";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool TestRig::crash() {
    if (pid_ <= 0) return false;
    if (control_) control_->disconnect();
    kill(pid_, SIGKILL);  // only the child this rig started
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return true;
}

bool TestRig::start_again() {
    if (pid_ > 0 || sim_ || !control_) return false;
    ok_ = false;
    if (!start_program()) return false;
    // The same client: whoever holds control() keeps it.
    if (!control_->connect()) {
        error_ = "cannot connect to the control socket";
        return false;
    }
    ok_ = true;
    return true;
}

int TestRig::stop() {
    int status = 0;
    if (control_) control_->disconnect();
    if (sim_) sim_->stop();
    sim_.reset();
    if (pid_ > 0) {
        // only the child this rig started gets a signal
        kill(pid_, SIGTERM);
        if (!wait_exit(pid_, kStopGraceMs, status)) {
            kill(pid_, SIGKILL);
            wait_exit(pid_, kStopGraceMs, status);
            status = -1;
        }
        pid_ = -1;
        // A simulator that was killed (or crashed) could not remove them itself.
        remove_channel_links(root_);
    }
    return status;
}

TestRig::~TestRig() {
    stop();
    if (!root_.empty()) {
        std::error_code ec;
        common::log_flush();  // lines still queued go to this root before it goes
        std::filesystem::remove_all(root_, ec);
    }
}

std::string TestRig::channel_path(int n) const {
    return root_ + MODEMSIM_RIL_CHANNEL_PREFIX + std::to_string(n);
}
std::string TestRig::hub_path() const {
    return root_ + MODEM_AT_CHANNEL;
}
std::string TestRig::modemd_path() const {
    return root_ + MODEMSIM_MODEMD_SOCKET;
}

}  // namespace modemsim
