// A short-lived device root for the watchdog's system tests: stub programs that
// record their arguments, fake kernel files, and the watchdog itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/runner.h"
#include "wait_until.h"

class SimRoot {
public:
    SimRoot();
    ~SimRoot();
    SimRoot(const SimRoot&) = delete;
    SimRoot& operator=(const SimRoot&) = delete;

    const std::string& path() const { return root_; }
    // Writes a file under the root in one step (readers never see half of it).
    void write(const std::string& rel, const std::string& text);
    std::string read(const std::string& rel) const;
    void remove(const std::string& rel);
    // A stub program that appends "<its path under the root> <args>" to
    // var/stub.log, prints etc/stub/<name>.out when that exists, then runs `extra`.
    void stub(const std::string& rel, const std::string& extra = "");
    // Lines of var/stub.log.
    std::vector<std::string> stub_calls() const;
    // Lists a pid as a process of the simulated router.
    void allow_pid(pid_t pid);
    // Fake /proc/<pid>/stat and comm.
    void fake_proc(pid_t pid, const std::string& name, unsigned long ticks,
                   unsigned long rss_pages);
    // The router's interfaces in the root's sysfs.
    void add_interfaces(const std::vector<std::string>& names);

    // Starts the watchdog with a test time base ("key=value,...").
    void start_watchdog(const std::string& timing);
    void stop_watchdog();
    pid_t watchdog_pid() const { return watchdog_.pid(); }

private:
    std::string root_;
    common::BackgroundProcess watchdog_;
};

using kr_test::wait_until;

bool contains(const std::string& text, const std::string& what);
