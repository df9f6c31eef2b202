// A network namespace made by a test, for programs that read or change the
// kernel's interfaces: a holder process sits in it until the object goes, and
// programs run in it join it (setns). Needs root; ok() is false otherwise.
// Sockets named by a path stay reachable from inside, so services outside the
// namespace (ubusd, the simulator) serve the programs in it.
//
//   NetNamespace ns;
//   if (!ns.ok()) GTEST_SKIP() << ns.error();
//   ASSERT_EQ(ns.run({"ip", "link", "add", "wwan0", "type", "dummy"}), 0);
//   pid_t pid = ns.spawn({root + "/usr/sbin/mobilectl"});
// A hub of the cmdhub tests runs in one through kr_test::HubOptions::netns.
//
// enter_own_netns() is the in-process form: the calling test program itself
// moves into a namespace of its own (before it starts any thread), for code
// under test that makes real sockets and interface changes in process.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

// Layouts of enter_own_netns.
enum class OwnNetns {
    // lo renamed veth0 and up: veth0 holds 127.0.0.1 and ::1.
    kLoopbackAsVeth0,
    // lo up as it is, and veth0 one end of a veth pair (veth0p the other), both up.
    kVethPairBesideLo,
};

// Runs "ip <args>" to its end (in the caller's namespace); true on exit 0.
inline bool run_ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execvp("ip", argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Moves this process into a network namespace of its own, laid out as asked.
// Call it from the main thread before any other thread exists (the namespace
// is the calling thread's; threads and programs started later inherit it).
// "" on success, else why not (for GTEST_SKIP).
inline std::string enter_own_netns(OwnNetns layout = OwnNetns::kLoopbackAsVeth0) {
    if (geteuid() != 0) return "needs root";
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("cannot make a network namespace: ") + strerror(errno);
    bool ok =
        layout == OwnNetns::kLoopbackAsVeth0
            ? run_ip({"link", "set", "lo", "name", "veth0"}) &&
                  run_ip({"link", "set", "veth0", "up"})
            : run_ip({"link", "set", "lo", "up"}) &&
                  run_ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth0p"}) &&
                  run_ip({"link", "set", "veth0", "up"}) && run_ip({"link", "set", "veth0p", "up"});
    return ok ? "" : "ip could not lay out the namespace";
}

class NetNamespace {
public:
    NetNamespace() {
        if (geteuid() != 0) {
            error_ = "needs root";
            return;
        }
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        holder_ = fork();
        if (holder_ == 0) {
            close(ready[0]);
            char ok = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
            ssize_t w = write(ready[1], &ok, 1);
            (void)w;
            close(ready[1]);
            if (ok)
                for (;;) pause();
            _exit(1);
        }
        close(ready[1]);
        char ok = 0;
        ssize_t r = holder_ > 0 ? read(ready[0], &ok, 1) : -1;
        close(ready[0]);
        if (r != 1 || !ok) {
            error_ = std::string("cannot make a network namespace: ") + strerror(errno);
            stop_holder();
            return;
        }
        ns_fd_ =
            open(("/proc/" + std::to_string(holder_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
        if (ns_fd_ < 0) {
            error_ = "cannot open the namespace";
            stop_holder();
        }
    }
    ~NetNamespace() {
        if (ns_fd_ >= 0) close(ns_fd_);
        stop_holder();
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    bool ok() const { return ns_fd_ >= 0; }
    // Moves the calling thread (a child about to exec) into the namespace.
    bool enter() const { return ok() && setns(ns_fd_, CLONE_NEWNET) == 0; }
    // The process that holds the namespace ("ip link set ... netns <pid>").
    pid_t holder() const { return holder_; }
    const std::string& error() const { return error_; }
    // The namespace, for a thread that joins it itself (setns(fd(), CLONE_NEWNET)).
    int fd() const { return ns_fd_; }

    // Starts argv (a path, or a host tool found on PATH) inside the namespace with
    // this process's environment; its pid, or -1.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& output_file = "") {
        if (!ok() || argv.empty()) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            if (!enter()) _exit(126);
            if (!output_file.empty()) {
                int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
                if (fd < 0) _exit(126);
                dup2(fd, STDOUT_FILENO);
                close(fd);
            }
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid;
    }
    // Runs argv inside the namespace to its end: its exit status, -1 otherwise.
    int run(const std::vector<std::string>& argv) {
        pid_t pid = spawn(argv);
        if (pid < 0) return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }

private:
    void stop_holder() {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        holder_ = -1;
    }

    pid_t holder_ = -1;
    int ns_fd_ = -1;
    std::string error_;
};
