#include "common/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "common/device_path.h"
#include "common/unique_fd.h"

extern char** environ;

namespace common {
namespace {

const char* const kRootBinDirs[] = {"/bin", "/sbin", "/usr/bin", "/usr/sbin"};

bool is_regular(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string confined_path_var(const std::string& root) {
    std::string v;
    for (const char* d : kRootBinDirs) {
        if (!v.empty()) v += ':';
        v += root + d;
    }
    return v;
}

long long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

RunResult from_wait_status(int st) {
    RunResult r;
    if (WIFEXITED(st)) {
        r.status = RunStatus::Exited;
        r.exit_code = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
        r.status = RunStatus::Signaled;
        r.signal = WTERMSIG(st);
    }
    return r;
}

// The environment for a child: PATH replaced under a device root.
std::vector<std::string> child_env() {
    std::vector<std::string> env;
    std::string root = device_root();
    for (char** e = environ; e && *e; ++e) {
        if (!root.empty() && std::strncmp(*e, "PATH=", 5) == 0) continue;
        env.emplace_back(*e);
    }
    if (!root.empty()) env.push_back("PATH=" + confined_path_var(root));
    return env;
}

struct Spawned {
    pid_t pid = -1;
    RunStatus fail = RunStatus::Exited;  // NotFound/NotExecutable/StartFailed when pid < 0
    UniqueFd out_fd;
    UniqueFd in_fd;
};

// How spawn() connects the child.
struct SpawnOptions {
    bool capture = false;  // stdout (and with merge_stderr stderr) to a pipe: out_fd
    bool merge_stderr = false;
    bool quiet = false;             // without capture: stdout and stderr to /dev/null
    bool want_stdin = false;        // stdin from a pipe: in_fd (else /dev/null)
    bool own_group = true;          // the child leads its own process group
    bool ends_with_thread = false;  // killed when the forking thread ends
};

// Child-side helpers; async-signal-safe.
int above_stdio(int fd) {
    if (fd < 0 || fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return moved >= 0 ? moved : fd;
}

void redirect_to_null(int target, int flags) {
    int fd = open("/dev/null", flags);
    if (fd < 0) return;
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    }
}

// Closes every descriptor from `first` up, except `keep`.
void close_from(int first, int keep) {
    auto close_span = [](unsigned lo, unsigned hi) {
        if (lo > hi) return;
#ifdef SYS_close_range
        // Through syscall(): not every C library has the wrapper (uClibc on the router).
        if (syscall(SYS_close_range, lo, hi, 0) == 0) return;
#endif
        // Kernels (or emulators) without close_range: a bounded loop.
        long max = sysconf(_SC_OPEN_MAX);
        unsigned top = std::min<unsigned>(hi, max > 0 && max < 65536 ? max : 65536);
        for (unsigned fd = lo; fd <= top && fd >= lo; ++fd) close(static_cast<int>(fd));
    };
    if (keep >= first) {
        close_span(first, keep - 1);
        close_span(keep + 1, UINT_MAX);
    } else {
        close_span(first, UINT_MAX);
    }
}

// A write to the child's stdin that must not kill us with SIGPIPE when the child
// has gone: the signal is blocked for this thread and a pending one is taken.
ssize_t write_no_sigpipe(int fd, const char* data, size_t len) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = write(fd, data, len);
    int err = errno;
    if (n < 0 && err == EPIPE && !sigismember(&old, SIGPIPE)) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return n;
}

// fork + execve with an error pipe, so exec failures are told apart from exit codes.
Spawned spawn(const std::string& path, const std::vector<std::string>& argv,
              const SpawnOptions& o) {
    Spawned s;
    if (path.empty()) {
        s.fail = RunStatus::NotFound;
        return s;
    }
    if (access(path.c_str(), X_OK) != 0) {
        s.fail =
            (errno == ENOENT || errno == ENOTDIR) ? RunStatus::NotFound : RunStatus::NotExecutable;
        return s;
    }
    PipePair err, out, in;
    if (!make_pipe(err, O_CLOEXEC) || (o.capture && !make_pipe(out, O_CLOEXEC)) ||
        (o.want_stdin && !make_pipe(in, O_CLOEXEC))) {
        s.fail = RunStatus::StartFailed;
        return s;
    }
    std::vector<std::string> envs = child_env();
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    std::string root = device_root();
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        s.fail = RunStatus::StartFailed;
        return s;
    }
    if (pid == 0) {
        // Child: only async-signal-safe calls from here on (and no destructors:
        // it execs or _exits).
        if (o.own_group) setpgid(0, 0);
        if (o.ends_with_thread) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // the starter was gone before the request took hold
            if (getppid() != parent) _exit(127);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        // A parent with closed stdio may have got pipe ends 0..2; move them out of
        // the way before the dup2 calls below.
        int err_w = above_stdio(err.write.get());
        int out_w = above_stdio(out.write.get());
        int in_r = above_stdio(in.read.get());
        if (o.want_stdin) {
            dup2(in_r, 0);
        } else {
            redirect_to_null(0, O_RDONLY);
        }
        if (o.capture) {
            dup2(out_w, 1);
            if (o.merge_stderr) dup2(out_w, 2);
        } else if (o.quiet) {
            redirect_to_null(1, O_WRONLY);
            redirect_to_null(2, O_WRONLY);
        }
        // Descriptors the parent left without O_CLOEXEC (ports, sockets) must not
        // live on in the program; the error pipe closes itself at exec.
        close_from(3, err_w);
        if (!root.empty() && chdir(root.c_str()) != 0) {
            // keep the current directory
        }
        execve(path.c_str(), cargv.data(), cenv.data());
        int e = errno;
        ssize_t w = write(err_w, &e, sizeof e);
        (void)w;
        _exit(127);
    }
    // Also from this side, so that a kill of the group right after start reaches it.
    if (o.own_group) setpgid(pid, pid);
    err.write.reset();
    out.write.reset();
    in.read.reset();
    int e = 0;
    ssize_t n;
    do {
        n = read(err.read.get(), &e, sizeof e);
    } while (n < 0 && errno == EINTR);
    err.read.reset();
    if (n == static_cast<ssize_t>(sizeof e)) {
        int st;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        s.fail = (e == ENOENT || e == ENOTDIR) ? RunStatus::NotFound : RunStatus::NotExecutable;
        return s;
    }
    s.pid = pid;
    s.out_fd = std::move(out.read);
    s.in_fd = std::move(in.write);
    return s;
}

SpawnOptions spawn_options(const RunOptions& opts) {
    SpawnOptions o;
    o.capture = opts.capture;
    o.merge_stderr = opts.merge_stderr;
    o.quiet = opts.quiet;
    o.want_stdin = !opts.input.empty();
    return o;
}

void kill_child(pid_t pid, int sig) {
    // The child leads its own process group (set before exec), so this reaches
    // what it started too, and nothing else.
    if (pid <= 0) return;
    if (kill(-pid, sig) != 0) kill(pid, sig);
}

// Reads what is left in a pipe without waiting for more.
void drain(int fd, std::string& out, size_t max_output) {
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        size_t room = max_output > out.size() ? max_output - out.size() : 0;
        out.append(buf, std::min<size_t>(room, static_cast<size_t>(n)));
    }
}

RunResult finish(Spawned s, const RunOptions& opts) {
    RunResult r;
    if (s.pid < 0) {
        r.status = s.fail;
        return r;
    }
    long long deadline = opts.timeout_ms >= 0 ? now_ms() + opts.timeout_ms : -1;
    size_t in_off = 0;
    if (s.in_fd.valid()) {
        fcntl(s.in_fd.get(), F_SETFL, O_NONBLOCK);
        if (opts.input.empty()) s.in_fd.reset();
    }
    bool timed_out = false;
    bool exited = false;
    int st = 0;
    while (s.out_fd.valid() || s.in_fd.valid()) {
        struct pollfd p[2];
        int np = 0;
        if (s.out_fd.valid()) p[np++] = {s.out_fd.get(), POLLIN, 0};
        if (s.in_fd.valid()) p[np++] = {s.in_fd.get(), POLLOUT, 0};
        // Short slices: a program may exit while something it started in the
        // background keeps our pipe open; its exit ends the capture.
        int wait_ms = 20;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            if (left <= 0) {
                timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left, wait_ms));
        }
        int rc = poll(p, np, wait_ms);
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; rc > 0 && i < np; ++i) {
            if (p[i].fd == s.out_fd.get() && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[4096];
                ssize_t n = read(s.out_fd.get(), buf, sizeof buf);
                if (n > 0) {
                    size_t room =
                        opts.max_output > r.output.size() ? opts.max_output - r.output.size() : 0;
                    r.output.append(buf, std::min<size_t>(room, static_cast<size_t>(n)));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    s.out_fd.reset();
                }
            } else if (p[i].fd == s.in_fd.get() && (p[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
                ssize_t n = write_no_sigpipe(s.in_fd.get(), opts.input.data() + in_off,
                                             opts.input.size() - in_off);
                if (n > 0) in_off += n;
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || in_off >= opts.input.size())
                    s.in_fd.reset();
            }
        }
        if (waitpid(s.pid, &st, WNOHANG) == s.pid) {
            exited = true;
            if (s.out_fd.valid()) drain(s.out_fd.get(), r.output, opts.max_output);
            break;
        }
    }
    s.out_fd.reset();
    s.in_fd.reset();
    while (!exited && !timed_out) {
        pid_t w = waitpid(s.pid, &st, deadline >= 0 ? WNOHANG : 0);
        if (w == s.pid) {
            exited = true;
            break;
        }
        if (w < 0 && errno != EINTR) {
            r.status = RunStatus::StartFailed;
            return r;
        }
        if (deadline >= 0) {
            if (now_ms() >= deadline) {
                timed_out = true;
                break;
            }
            struct timespec ts = {0, 5 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    if (exited) {
        RunResult done = from_wait_status(st);
        done.output = std::move(r.output);
        return done;
    }
    // Out of time: the whole group, or a hung grandchild (what a script waits
    // on) would stay. A service the command left running in its group goes
    // too; daemons are started detached from their script (procd,
    // start-stop-daemon), in a group of their own.
    kill_child(s.pid, SIGKILL);
    while (waitpid(s.pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = RunStatus::TimedOut;
    return r;
}

}  // namespace

const char* run_status_name(RunStatus s) {
    switch (s) {
        case RunStatus::Exited:
            return "exited";
        case RunStatus::NotFound:
            return "not found";
        case RunStatus::NotExecutable:
            return "not executable";
        case RunStatus::Signaled:
            return "killed by signal";
        case RunStatus::TimedOut:
            return "timed out";
        case RunStatus::StartFailed:
            return "could not start";
    }
    return "?";
}

std::string find_program(const std::string& name) {
    if (name.empty()) return {};
    std::string root = device_root();
    if (name.find('/') != std::string::npos) {
        if (name[0] == '/') {
            std::string p = device_path(name);
            return is_regular(p) ? p : std::string();
        }
        // Relative: from the working directory the child will have.
        std::string base;
        if (!root.empty()) {
            base = root;
        } else {
            char cwd[PATH_MAX];
            if (!getcwd(cwd, sizeof cwd)) return {};
            base = cwd;
        }
        std::string p = base + "/" + name;
        return is_regular(p) ? p : std::string();
    }
    if (!root.empty()) {
        for (const char* d : kRootBinDirs) {
            std::string p = root + d + "/" + name;
            if (is_regular(p)) return p;
        }
        return {};
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string d = dirs.substr(start, end - start);
        if (d.empty()) d = ".";
        std::string p = d + "/" + name;
        if (is_regular(p) && access(p.c_str(), X_OK) == 0) return p;
        start = end + 1;
    }
    return {};
}

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& opts) {
    if (argv.empty() || argv[0].empty()) {
        RunResult r;
        r.status = RunStatus::NotFound;
        return r;
    }
    std::string path = find_program(argv[0]);
    return finish(spawn(path, argv, spawn_options(opts)), opts);
}

RunResult run_shell(const std::string& line, const RunOptions& opts) {
    std::string sh = "/bin/sh";
    if (on_build_host()) {
        std::string in_root = device_path("/bin/sh");
        if (is_regular(in_root)) sh = in_root;
    }
    return finish(spawn(sh, {"sh", "-c", line}, spawn_options(opts)), opts);
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&& o) noexcept
    : pid_(o.pid_),
      start_status_(o.start_status_),
      reaped_(o.reaped_),
      reaped_status_(o.reaped_status_) {
    o.pid_ = -1;
    o.reaped_ = false;
}

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& o) noexcept {
    pid_ = o.pid_;
    start_status_ = o.start_status_;
    reaped_ = o.reaped_;
    reaped_status_ = o.reaped_status_;
    o.pid_ = -1;
    o.reaped_ = false;
    return *this;
}

bool BackgroundProcess::start(const std::vector<std::string>& argv, bool quiet) {
    BackgroundOptions opts;
    opts.quiet = quiet;
    return start(argv, opts);
}

bool BackgroundProcess::start(const std::vector<std::string>& argv, const BackgroundOptions& opts) {
    if (argv.empty()) {
        start_status_ = RunStatus::NotFound;
        return false;
    }
    SpawnOptions o;
    o.quiet = opts.quiet;
    o.ends_with_thread = opts.ends_with_thread;
    Spawned s = spawn(find_program(argv[0]), argv, o);
    if (s.pid < 0) {
        start_status_ = s.fail;
        return false;
    }
    pid_ = s.pid;
    start_status_ = RunStatus::Exited;
    reaped_ = false;
    return true;
}

bool BackgroundProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int st;
    pid_t w = waitpid(pid_, &st, WNOHANG);
    if (w == pid_) {
        // Keep how it ended for wait()/terminate(): the pid is gone now.
        reaped_ = true;
        reaped_status_ = st;
    }
    return w == 0;
}

RunResult BackgroundProcess::wait(int timeout_ms) {
    RunResult r;
    if (pid_ <= 0) {
        r.status = start_status_;
        return r;
    }
    if (reaped_) {
        reaped_ = false;
        pid_ = -1;
        return from_wait_status(reaped_status_);
    }
    long long deadline = timeout_ms >= 0 ? now_ms() + timeout_ms : -1;
    int st = 0;
    for (;;) {
        pid_t w = waitpid(pid_, &st, deadline >= 0 ? WNOHANG : 0);
        if (w == pid_) {
            pid_ = -1;
            return from_wait_status(st);
        }
        if (w < 0 && errno != EINTR) {
            pid_ = -1;
            r.status = RunStatus::StartFailed;
            return r;
        }
        if (deadline >= 0 && now_ms() >= deadline) {
            r.status = RunStatus::TimedOut;
            return r;
        }
        if (deadline >= 0) {
            struct timespec ts = {0, 5 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
}

RunResult BackgroundProcess::terminate(int grace_ms) {
    if (pid_ <= 0 || reaped_) return wait(0);
    kill_child(pid_, SIGTERM);
    RunResult r = wait(grace_ms);
    if (r.status == RunStatus::TimedOut) {
        kill_child(pid_, SIGKILL);
        r = wait(-1);
    }
    return r;
}

}  // namespace common
