#include "sim_root.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/log.h"

namespace fs = std::filesystem;

SimRoot::SimRoot() {
    char tmpl[] = "/tmp/kr-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    for (const char* d : {"bin", "sbin", "usr/bin", "usr/sbin", "etc/init.d", "etc/stub", "proc",
                          "tmp", "var/log", "var/run", "run/mendwatch", "dev", "sys/class/net"})
        fs::create_directories(root_ + "/" + d);
    setenv("DEVICE_ROOT", root_.c_str(), 1);
}

SimRoot::~SimRoot() {
    stop_watchdog();
    unsetenv("DEVICE_ROOT");
    unsetenv("MENDWATCH_TEST_TIMING");
    std::error_code ec;
    common::log_flush();  // lines still queued go to this root before it goes
    fs::remove_all(root_, ec);
}

void SimRoot::write(const std::string& rel, const std::string& text) {
    std::string full = root_ + "/" + rel;
    fs::create_directories(fs::path(full).parent_path());
    std::string tmp = full + ".tmp";
    {
        std::ofstream out(tmp);
        out << text;
    }
    fs::rename(tmp, full);
}

std::string SimRoot::read(const std::string& rel) const {
    std::ifstream in(root_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void SimRoot::remove(const std::string& rel) {
    std::error_code ec;
    fs::remove(root_ + "/" + rel, ec);
}

void SimRoot::stub(const std::string& rel, const std::string& extra) {
    std::string name = fs::path(rel).filename();
    // Shell builtins only: the stub runs with the root's PATH.
    std::string script =
        "#!/bin/sh\n"
        "echo \"/" +
        rel + " $*\" >> '" + root_ +
        "/var/stub.log'\n"
        "out='" +
        root_ + "/etc/stub/" + name +
        ".out'\n"
        "if [ -f \"$out\" ]; then while IFS= read -r l; do echo \"$l\"; done < \"$out\"; fi\n" +
        extra + "\n";
    write(rel, script);
    chmod((root_ + "/" + rel).c_str(), 0755);
}

std::vector<std::string> SimRoot::stub_calls() const {
    std::vector<std::string> lines;
    std::stringstream ss(read("var/stub.log"));
    std::string l;
    while (std::getline(ss, l)) lines.push_back(l);
    return lines;
}

void SimRoot::allow_pid(pid_t pid) {
    std::ofstream(root_ + "/run/mendwatch/sim_pids", std::ios::app) << pid << "\n";
}

void SimRoot::fake_proc(pid_t pid, const std::string& name, unsigned long ticks,
                        unsigned long rss_pages) {
    std::string dir = "proc/" + std::to_string(pid);
    std::ostringstream st;
    st << pid << " (" << name << ") R 1 " << pid << " " << pid << " 0 -1 4194560 0 0 0 0 " << ticks
       << " 0 0 0 20 0 1 0 100 1000000 " << rss_pages << " 0 0 0 0 0\n";
    write(dir + "/stat", st.str());
    write(dir + "/comm", name + "\n");
}

void SimRoot::add_interfaces(const std::vector<std::string>& names) {
    int index = 1;
    for (const auto& n : names)
        write("sys/class/net/" + n + "/ifindex", std::to_string(index++) + "\n");
}

void SimRoot::start_watchdog(const std::string& timing) {
    std::string link = root_ + "/usr/sbin/mendwatch";
    fs::remove(link);
    fs::create_symlink(MENDWATCH_TESTCLOCK_BIN, link);
    setenv("MENDWATCH_TEST_TIMING", timing.c_str(), 1);
    if (!watchdog_.start({"mendwatch"}, true)) throw std::runtime_error("cannot start mendwatch");
}

void SimRoot::stop_watchdog() {
    if (watchdog_.pid() > 0) watchdog_.terminate(1000);
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}
