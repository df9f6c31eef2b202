// A private system bus in a device root: dbus-daemon listening on
// <root>/var/run/dbus/system_bus_socket with our policy (net.cmdhub and
// net.connman may be owned), never the build host's bus. Stopped with the
// object.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
        std::filesystem::create_directories(root + "/var/run/dbus");
        std::filesystem::create_directories(root + "/etc/dbus-1");
        const std::string conf = root + "/etc/dbus-1/system-local.conf";
        std::ofstream(conf)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path="
            << socket(root)
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow user=\"*\"/><allow own=\"net.cmdhub\"/><allow own=\"net.connman\"/>"
               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
               "</policy></busconfig>\n";
        std::filesystem::remove(socket(root));
        pid_ = fork();
        if (pid_ == 0) {
            const std::string arg = "--config-file=" + conf;
            execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", arg.c_str(),
                  static_cast<char*>(nullptr));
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
