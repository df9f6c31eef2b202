// A private system bus in a device root (sim/connman/private-bus): dbus-daemon
// on <root>/var/run/dbus/system_bus_socket with our policy, never the build
// host's bus. Stopped with the object. Link connman_sim for the script's path.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

class PrivateBus {
public:
    static bool available() { return access("/usr/bin/dbus-daemon", X_OK) == 0; }
    static std::string socket(const std::string& root) {
        return root + "/var/run/dbus/system_bus_socket";
    }

    // true once the socket is there.
    bool start(const std::string& root) {
        std::filesystem::remove(socket(root));
        pid_ = fork();
        if (pid_ == 0) {
            execl(KR_PRIVATE_BUS_SCRIPT, "private-bus", root.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            if (std::filesystem::exists(socket(root))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    ~PrivateBus() { stop(); }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};
