// The daemon itself in a device root, with ubusd and the mobile service stand-in
// (its port to the module absent): reload through the ubus command, names that no
// handler serves, and the ordered shutdown on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "common/runner.h"
#include "libcellsvc/mobile_client.h"
#include "router_run.h"

namespace {

using kr_test::wait_until;

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class McSystem : public ::testing::Test {
protected:
    void TearDown() override {
        if (second_.pid() > 0) second_.terminate(2000);
    }

    std::string read(const std::string& rel) const { return router_.read(rel); }
    std::string log() const { return router_.log(); }
    void start_broker_and_service() { ASSERT_TRUE(router_.start_services()) << router_.error(); }
    void start_daemon() { ASSERT_TRUE(router_.start_daemon()) << router_.error(); }
    common::RunResult ubus(const std::vector<std::string>& args) { return router_.ubus(args); }

    kr_test::RouterRun router_;
    common::BackgroundProcess second_;
    common::BackgroundProcess& daemon_ = router_.daemon();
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

    // Names nobody serves get no reply and a clean status; so does "rt_param" while
    // there is no data connection to tell of.
    r = ubus({"call", "mobileControl", "get", "{\"get_type\":\"rt_param\"}"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "");
    r = ubus({"call", "mobileControl", "get", "{\"get_type\":\"no_such_value\"}"});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "");
    r = ubus({"call", "mobileControl", "reload", "{\"config\":\"wireless\"}"});
    EXPECT_TRUE(r.ok());
    r = ubus({"call", "mobileControl", "set", "{}"});
    EXPECT_TRUE(r.ok());
    ASSERT_TRUE(wait_until([&] { return contains(log(), "get set_type from json failed"); }));
    l = log();
    EXPECT_TRUE(contains(l, "mobile control do not care about get no_such_value.")) << l;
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
