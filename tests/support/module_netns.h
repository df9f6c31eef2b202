// Three network namespaces made by a test: "module" (with its own mount and
// PID namespaces, /proc, and tmpfs over /run, /var/lib/misc and
// /var/lib/dhcpv6, so that what runs in it sees and signals only its own
// processes and its pid, lease and DUID files stay inside), "host" and
// "internet". In "module" the names "host" and "internet" are known to ip
// (`ip link ... netns host`). Needs root; ok() is false otherwise.
//
//   ModuleNetns ns;
//   if (!ns.ok()) GTEST_SKIP() << ns.error();
//   ns.run(ModuleNetns::kModule, {"ip", "link", "add", "name", "usb0", "type", "veth", ...});
//
// The holders are killed when the object goes; the module's PID namespace
// takes every process still in it along.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class ModuleNetns {
public:
    enum Which { kModule = 0, kHost = 1, kInternet = 2 };

    ModuleNetns() {
        if (geteuid() != 0) {
            error_ = "needs root";
            return;
        }
        holder_[kHost] = spawn({"unshare", "--net", "sleep", "100000"});
        holder_[kInternet] = spawn({"unshare", "--net", "sleep", "100000"});
        if (!wait_comm(holder_[kHost], "sleep") || !wait_comm(holder_[kInternet], "sleep")) {
            error_ = "cannot make the host and internet namespaces";
            return;
        }
        const std::string h = std::to_string(holder_[kHost]);
        const std::string i = std::to_string(holder_[kInternet]);
        // Named netns files first, while /proc is still the host's; then the
        // namespace's own /proc.
        const std::string script =
            "set -e; mount -t tmpfs tmpfs /run; mkdir -p /run/netns;"
            " touch /run/netns/host /run/netns/internet;"
            " mount --bind /proc/" +
            h +
            "/ns/net /run/netns/host;"
            " mount --bind /proc/" +
            i +
            "/ns/net /run/netns/internet;"
            " for d in /var/lib/misc /var/lib/dhcpv6; do [ -d $d ] && mount -t tmpfs tmpfs $d; "
            "done;"
            " mount -t proc proc /proc; ip link set lo up; exec sleep 100000";
        unshare_pid_ = spawn({"unshare", "--net", "--mount", "--pid", "--fork", "--propagation",
                              "private", "sh", "-c", script});
        holder_[kModule] = child_of(unshare_pid_);
        if (holder_[kModule] <= 0 || !wait_comm(holder_[kModule], "sleep")) {
            error_ = "cannot make the module namespaces";
            return;
        }
        run(kHost, {"ip", "link", "set", "lo", "up"});
        run(kInternet, {"ip", "link", "set", "lo", "up"});
        ok_ = true;
    }
    ~ModuleNetns() {
        for (pid_t p : {holder_[kModule], unshare_pid_, holder_[kHost], holder_[kInternet]})
            if (p > 0) kill(p, SIGKILL);
        for (pid_t p : {unshare_pid_, holder_[kHost], holder_[kInternet]})
            if (p > 0) waitpid(p, nullptr, 0);
    }
    ModuleNetns(const ModuleNetns&) = delete;
    ModuleNetns& operator=(const ModuleNetns&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // The holder's pid as this process sees it (for nsenter -t).
    pid_t pid(Which w) const { return holder_[w]; }

    // nsenter's arguments into a namespace ("module": network, mount and PID).
    std::vector<std::string> enter(Which w) const {
        std::vector<std::string> a = {"nsenter", "-t", std::to_string(holder_[w]), "-n"};
        if (w == kModule) {
            a.push_back("-m");
            a.push_back("-p");
        }
        a.push_back("--");
        return a;
    }
    // Runs argv in a namespace to its end: exit status, -1 otherwise; output
    // when asked for.
    int run(Which w, const std::vector<std::string>& argv, std::string* output = nullptr) const {
        std::vector<std::string> all = enter(w);
        all.insert(all.end(), argv.begin(), argv.end());
        int out[2];
        if (pipe(out) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            if (!output) dup2(out[1], STDERR_FILENO);
            close(out[0]);
            close(out[1]);
            exec(all);
        }
        close(out[1]);
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
        close(out[0]);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        if (output) *output = text;
        return WEXITSTATUS(status);
    }
    // Output of argv in a namespace ("" when it fails).
    std::string output(Which w, const std::vector<std::string>& argv) const {
        std::string text;
        return run(w, argv, &text) == 0 ? text : "";
    }
    // Starts argv in a namespace in the background; its pid.
    pid_t start(Which w, const std::vector<std::string>& argv) const {
        std::vector<std::string> all = enter(w);
        all.insert(all.end(), argv.begin(), argv.end());
        return spawn(all);
    }

private:
    [[noreturn]] static void exec(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    static pid_t spawn(const std::vector<std::string>& argv) {
        pid_t pid = fork();
        if (pid == 0) exec(argv);
        return pid;
    }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool wait_comm(pid_t pid, const std::string& comm) {
        for (int i = 0; i < 500 && pid > 0; ++i) {
            if (read_text("/proc/" + std::to_string(pid) + "/comm") == comm + "\n") return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static pid_t child_of(pid_t parent) {
        const std::string path =
            "/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children";
        for (int i = 0; i < 500 && parent > 0; ++i) {
            std::istringstream in(read_text(path));
            pid_t child = 0;
            if (in >> child && child > 0) return child;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    bool ok_ = false;
    std::string error_;
    pid_t holder_[3] = {-1, -1, -1};
    pid_t unshare_pid_ = -1;
};
