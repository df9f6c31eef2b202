#include "router_run.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.h"

namespace fs = std::filesystem;

namespace kr_test {

RouterRun::RouterRun() {
    char tmpl[] = "/tmp/kr-XXXXXX";
    if (!mkdtemp(tmpl)) {
        error_ = "mkdtemp failed";
        return;
    }
    root_ = tmpl;
    for (const char* d : {"usr/bin", "usr/sbin", "var/run", "var/log", "dev", "etc/cellsvc/state"})
        fs::create_directories(root_ + "/" + d);
    fs::create_symlink(ROUTER_UBUS_BIN, root_ + "/usr/bin/ubus");
    fs::create_symlink(ROUTER_UBUSD_BIN, root_ + "/usr/sbin/ubusd");
    fs::create_symlink(ROUTER_CELLSVCD_BIN, root_ + "/usr/sbin/cellsvcd");
    fs::create_symlink(ROUTER_MOBILECTL_BIN, root_ + "/usr/sbin/mobilectl");
    std::ofstream(root_ + "/dev/console").flush();
    std::ofstream(root_ + "/etc/cellsvc/state/cfg") << "item.6=0\nitem.7=0\nitem.8=3\n";
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    // The dial and backup tests run their timers at a few hundred milliseconds.
    setenv("MC_DIAL_FLOOR_MS", "100", 1);
}

RouterRun::~RouterRun() {
    for (auto* p : {&daemon_, &service_, &broker_})
        if (p->pid() > 0) p->terminate(2000);
    unsetenv("DEVICE_ROOT");
    unsetenv("MC_DIAL_FLOOR_MS");
    if (!root_.empty()) {
        std::error_code ec;
        common::log_flush();  // lines still queued go to this root before it goes
        fs::remove_all(root_, ec);
    }
}

bool RouterRun::fail(const std::string& why) {
    error_ = why;
    return false;
}

bool RouterRun::join_module(const std::string& port_path) {
    std::error_code ec;
    fs::create_symlink(port_path, root_ + "/dev/ttyUSB2", ec);
    return !ec || fail("cannot link dev/ttyUSB2: " + ec.message());
}

bool RouterRun::start_services() {
    if (root_.empty()) return fail(error_);
    if (!broker_.start({"ubusd"}, true)) return fail("cannot start ubusd");
    if (!wait_until([&] { return fs::exists(root_ + "/var/run/ubus.sock"); }))
        return fail("ubusd has no socket");
    // Without a joined module the port is missing: the service answers, the module never does.
    std::string port = fs::is_symlink(root_ + "/dev/ttyUSB2") ? "/dev/ttyUSB2" : "/dev/ttyNONE";
    if (!service_.start({"cellsvcd", "--port", port}, true)) return fail("cannot start cellsvcd");
    if (!wait_until([&] { return fs::exists(root_ + "/var/run/cellsvc.sock"); }))
        return fail("cellsvcd has no socket");
    if (port != "/dev/ttyNONE" &&
        !wait_until([&] { return log("cellsvcd").find("/dev/ttyUSB2 open") != std::string::npos; }))
        return fail("cellsvcd did not open its port:\n" + log("cellsvcd"));
    return true;
}

bool RouterRun::start_daemon() {
    if (!daemon_.start({"mobilectl"}, true)) return fail("cannot start mobilectl");
    if (!wait_until([&] { return log().find("mobilectl: serving") != std::string::npos; }))
        return fail("mobilectl does not serve:\n" + log());
    return true;
}

common::RunResult RouterRun::ubus(const std::vector<std::string>& args, int timeout_ms) {
    std::vector<std::string> argv = {"ubus"};
    argv.insert(argv.end(), args.begin(), args.end());
    common::RunOptions o;
    o.capture = true;
    o.merge_stderr = true;
    o.timeout_ms = timeout_ms;
    return common::run_program(argv, o);
}

std::string RouterRun::read(const std::string& rel) const {
    std::ifstream in(root_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace kr_test
