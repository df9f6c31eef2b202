// The one way to start an outside program.
//
// run_program() takes separate arguments and never goes through a shell: use it for
// every command that carries a value from the host, the modem, a peer or a file
// (check the value first). run_shell() passes one line to /bin/sh -c and is only for
// places where running a shell line is itself the job.
//
// With DEVICE_ROOT set, programs are looked up only in the root's bin, sbin,
// usr/bin and usr/sbin, an absolute program path is mapped under the root (a
// relative one is taken from the root), PATH is set to those folders for the
// child and the child runs in the root. Descriptors other than stdin, stdout and
// stderr are not passed on; each program leads its own process group, which a
// time-out or terminate() signals as a whole. The shell is the root's /bin/sh when the
// root has one, else the host's, still with the confined PATH and the root as its
// working directory.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace common {

enum class RunStatus {
    Exited,         // ran and exited; see exit_code
    NotFound,       // no such program (or not in the device root)
    NotExecutable,  // found, but could not be executed
    Signaled,       // killed by a signal; see signal
    TimedOut,       // ran past its time-out and was killed
    StartFailed,    // fork/pipe failed
};

const char* run_status_name(RunStatus s);

struct RunResult {
    RunStatus status = RunStatus::StartFailed;
    int exit_code = -1;  // valid when status == Exited
    int signal = 0;      // valid when status == Signaled
    std::string output;  // stdout (and stderr when merged) when captured
    bool ok() const { return status == RunStatus::Exited && exit_code == 0; }
};

struct RunOptions {
    bool capture = false;         // collect stdout into RunResult::output
    bool merge_stderr = false;    // with capture: stderr too
    bool quiet = false;           // without capture: send stdout/stderr to /dev/null
    int timeout_ms = -1;          // < 0: wait for ever
    std::string input;            // written to the child's stdin (then closed)
    size_t max_output = 1 << 20;  // captured bytes kept at most
};

// Resolve a program name as the runner would; "" when not found.
std::string find_program(const std::string& name);

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& opts = {});
RunResult run_shell(const std::string& line, const RunOptions& opts = {});

struct BackgroundOptions {
    bool quiet = false;  // stdout and stderr to /dev/null (else inherited)
    // The kernel kills the program (SIGKILL) when the starting thread ends, and
    // so whenever the whole process ends, SIGKILL included: for work that must
    // not outlive what started it.
    bool ends_with_thread = false;
};

// A program started in the background. The destructor does not stop it: call
// terminate() or wait() yourself (or release() to keep it running).
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    BackgroundProcess(BackgroundProcess&& o) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&& o) noexcept;
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    ~BackgroundProcess() = default;

    // Starts argv; false with status set when it could not be started.
    bool start(const std::vector<std::string>& argv, const BackgroundOptions& opts);
    // The same with only `quiet` chosen.
    bool start(const std::vector<std::string>& argv, bool quiet = false);
    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to timeout_ms (< 0 for ever) for the program to end.
    RunResult wait(int timeout_ms = -1);
    // SIGTERM, then SIGKILL after grace_ms; returns how it ended.
    RunResult terminate(int grace_ms = 2000);
    pid_t release() {
        pid_t p = pid_;
        pid_ = -1;
        return p;
    }
    RunStatus start_status() const { return start_status_; }

private:
    pid_t pid_ = -1;
    RunStatus start_status_ = RunStatus::Exited;
    bool reaped_ = false;  // running() saw it end; reaped_status_ holds how
    int reaped_status_ = 0;
};

}  // namespace common
