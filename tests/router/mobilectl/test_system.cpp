// The daemon itself in a device root, with ubusd and the mobile service stand-in
// (its port to the module absent): reload through the ubus command, the methods
// that have no handler yet, and the ordered shutdown on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/runner.h"
#include "libcellsvc/mobile_client.h"
#include "common/log.h"

namespace fs = std::filesystem;

namespace {

bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class McSystem : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* d :
             {"usr/bin", "usr/sbin", "var/run", "var/log", "dev", "etc/cellsvc/state"})
            fs::create_directories(root_ + "/" + d);
        fs::create_symlink(UBUS_BIN, root_ + "/usr/bin/ubus");
        fs::create_symlink(UBUSD_BIN, root_ + "/usr/sbin/ubusd");
        fs::create_symlink(CELLSVCD_BIN, root_ + "/usr/sbin/cellsvcd");
        fs::create_symlink(MOBILECTL_BIN, root_ + "/usr/sbin/mobilectl");
        std::ofstream(root_ + "/dev/console").flush();
        std::ofstream(root_ + "/etc/cellsvc/state/cfg") << "item.6=0\nitem.7=0\nitem.8=3\n";
        setenv("DEVICE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        for (auto* p : {&daemon_, &second_, &service_, &broker_})
            if (p->pid() > 0) p->terminate(2000);
        unsetenv("DEVICE_ROOT");
        std::error_code ec;
        common::log_flush();  // lines still queued go to this root before it goes
        fs::remove_all(root_, ec);
    }

    std::string read(const std::string& rel) const {
        std::ifstream in(root_ + "/" + rel);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string log() const { return read("var/log/mobilectl.log"); }

    void start_broker_and_service() {
        ASSERT_TRUE(broker_.start({"ubusd"}, true));
        ASSERT_TRUE(wait_until([&] { return fs::exists(root_ + "/var/run/ubus.sock"); }));
        // The module's port is missing: the service answers, the module never does.
        ASSERT_TRUE(service_.start({"cellsvcd", "--port", "/dev/ttyNONE"}, true));
        ASSERT_TRUE(wait_until([&] { return fs::exists(root_ + "/var/run/cellsvc.sock"); }));
    }
    void start_daemon() {
        ASSERT_TRUE(daemon_.start({"mobilectl"}, true));
        ASSERT_TRUE(wait_until([&] { return contains(log(), "mobilectl: serving"); })) << log();
    }
    common::RunResult ubus(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"ubus"};
        argv.insert(argv.end(), args.begin(), args.end());
        common::RunOptions o;
        o.capture = true;
        o.merge_stderr = true;
        o.timeout_ms = 20000;
        return common::run_program(argv, o);
    }

    std::string root_;
    common::BackgroundProcess broker_, service_, daemon_, second_;
};

TEST_F(McSystem, ReloadThroughUbusAndOrderedShutdown) {
    start_broker_and_service();
    start_daemon();

    auto list = ubus({"list", "-v", "mobileControl"});
    ASSERT_TRUE(list.ok()) << list.output;
    for (const char* m : {"\"reload\"", "\"get\"", "\"set\"", "\"log\""})
        EXPECT_TRUE(contains(list.output, m)) << list.output;

    // The data switch is turned on in the service's store; a reload applies it. With
    // no module behind the service the switch cannot be made and the daemon says so.
    CCfgHelper cfg;
    cfg.AddItem(6, "1");
    ASSERT_EQ(cfg.SetConfig(), 0);
    auto r = ubus({"call", "mobileControl", "reload", "{\"config\":\"mobile_config\"}"});
    EXPECT_TRUE(r.ok()) << r.output;
    EXPECT_EQ(r.output, "");
    ASSERT_TRUE(wait_until([&] { return contains(log(), "mobile_control_reload done"); }));
    std::string l = log();
    EXPECT_TRUE(contains(l, "set data_switch:1 failed")) << l;
    EXPECT_TRUE(contains(l, "hanele config mobile_config change done.")) << l;
    EXPECT_TRUE(contains(read("dev/console"), "set data_switch:1 failed\33[0m\r\n"));

    // Names nobody serves (yet) get no reply and a clean status.
    r = ubus({"call", "mobileControl", "get", "{\"get_type\":\"rt_param\"}"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "");
    r = ubus({"call", "mobileControl", "reload", "{\"config\":\"wireless\"}"});
    EXPECT_TRUE(r.ok());
    r = ubus({"call", "mobileControl", "set", "{}"});
    EXPECT_TRUE(r.ok());
    ASSERT_TRUE(wait_until([&] { return contains(log(), "get set_type from json failed"); }));
    l = log();
    EXPECT_TRUE(contains(l, "mobile control do not care about get rt_param.")) << l;
    EXPECT_TRUE(contains(l, "mobile control do not care about wireless.")) << l;

    // Console off and on again, so that the last line of the shutdown is written.
    EXPECT_TRUE(ubus({"call", "mobileControl", "log"}).ok());
    EXPECT_TRUE(ubus({"call", "mobileControl", "log"}).ok());
    EXPECT_TRUE(contains(read("dev/console"), "mobile_control mc_printf_on: 0->1"));

    ASSERT_EQ(kill(daemon_.pid(), SIGTERM), 0);
    auto end = daemon_.wait(10000);
    ASSERT_EQ(end.status, common::RunStatus::Exited);
    EXPECT_EQ(end.exit_code, 0);
    l = log();
    const char* order[] = {"shutdown: LED context freed",    "shutdown: dial context freed",
                           "shutdown: poll timer cancelled", "shutdown: mobileControl removed",
                           "shutdown: coexistence stopped",  "shutdown: ubus connection freed",
                           "===== uloop_done === over"};
    size_t at = 0;
    for (const char* step : order) {
        size_t pos = l.find(step, at);
        ASSERT_NE(pos, std::string::npos) << step << "\n" << l;
        at = pos;
    }
    auto gone = ubus({"list", "mobileControl"});
    EXPECT_FALSE(gone.ok()) << gone.output;
}

TEST_F(McSystem, SecondDaemonCannotAddTheObjectAndShutsDown) {
    start_broker_and_service();
    start_daemon();
    ASSERT_TRUE(second_.start({"mobilectl"}, true));
    auto end = second_.wait(20000);
    ASSERT_EQ(end.status, common::RunStatus::Exited);
    EXPECT_EQ(end.exit_code, 0);
    std::string l = log();
    EXPECT_TRUE(contains(l, "Failed to add object: ")) << l;
    EXPECT_TRUE(contains(l, "===== uloop_done === over")) << l;
    // The first one still serves.
    EXPECT_TRUE(ubus({"call", "mobileControl", "get", "{\"get_type\":\"x\"}"}).ok());
}

TEST_F(McSystem, NoBrokerEndsAtOnceWithStatus0) {
    ASSERT_TRUE(daemon_.start({"mobilectl"}, true));
    auto end = daemon_.wait(20000);
    ASSERT_EQ(end.status, common::RunStatus::Exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_TRUE(contains(log(), "Failed to connect to ubus"));
    EXPECT_FALSE(contains(log(), "uloop_done"));
}

}  // namespace
