// A private system bus in a device root (sim/connman/private-bus): dbus-daemon
// on <root>/var/run/dbus/system_bus_socket with our policy, never the build
// host's bus. Stopped with the object. Link connman_sim for the script's path.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "common/unique_fd.h"

class PrivateBus {
public:
    static bool available() { return access("/usr/bin/dbus-daemon", X_OK) == 0; }
    static std::string socket(const std::string& root) {
        return root + "/var/run/dbus/system_bus_socket";
    }

    // true once the bus takes connections: dbus-daemon prints its address
    // then (the socket file comes a moment earlier). The daemon ends with
    // the test program (the thread that starts it), so a test that dies
    // leaves no bus behind holding its output open.
    bool start(const std::string& root) {
        stop();
        std::filesystem::remove(socket(root));
        common::PipePair out;
        if (!common::make_pipe(out, O_CLOEXEC)) return false;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            dup2(out.write.get(), STDOUT_FILENO);
            execl(KR_PRIVATE_BUS_SCRIPT, "private-bus", root.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        out.write.reset();
        address_ = std::move(out.read);
        if (pid_ < 0) return false;
        // A bound on a hang only: a loaded machine may take long to start it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            struct pollfd p = {address_.get(), POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[256];
            ssize_t n = read(address_.get(), buf, sizeof buf);
            if (n <= 0) return false;  // the daemon ended
            if (memchr(buf, '\n', static_cast<size_t>(n))) break;
        }
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        address_.reset();
    }
    ~PrivateBus() { stop(); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    common::UniqueFd address_;  // the daemon's standard output, open while it runs
};
