// Dial supervision of the real daemon on a router joined straight to the
// simulated modem. mobilectl runs in a network namespace of the test's own, with
// an interface of the name uci gives; ubusd, cellsvcd and the modem stay
// outside (their sockets are files). Needs root: skipped otherwise.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kr_stubs/stubs.h"
#include "libcellsvc/backend.h"
#include "modemsim/testrig.h"
#include "net_namespace.h"
#include "router_run.h"
#include "router_world.h"

namespace fs = std::filesystem;

namespace {

using kr_test::wait_until;

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

using kr_test::write_file;

class McDialSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ns_.ok()) GTEST_SKIP() << ns_.error();
        ASSERT_TRUE(module_.ok()) << module_.error();
        ASSERT_TRUE(kr_test::module_data_up(module_));

        router_ = std::make_unique<kr_test::RouterRun>();
        const std::string& root = router_->root();
        ASSERT_TRUE(router_->join_module(module_.hub_path()));
        ASSERT_TRUE(kr_stubs::install(
            root, {"mobile_connect", "mobile_disconnect", "mobile_up", "mobile_not_work"}));
        ASSERT_TRUE(kr_stubs::install_stub(root, "usr/sbin/routekit", {"false", 0, ""}));
        kr_test::write_uci(root, "etc/config/sysmode", "sysmode", "sysmode", "mode", "router");
        kr_test::write_uci(root, "etc/config/accessmode", "accessmode", "accessmode", "mode",
                           "mobile");
        kr_test::write_uci(root, "etc/profile.d/mobile", "interface", "interface", "name", "wwan0");
        kr_test::mobile_profile(root);

        // One end of a veth pair stands in for the modem's interface: build kernels
        // often lack the dummy driver, veth is nearly always there.
        ASSERT_EQ(ns_.run({"ip", "link", "add", "wwan0", "type", "veth", "peer", "name", "wwan0p"}),
                  0);
        ASSERT_EQ(ns_.run({"ip", "addr", "add", "10.0.0.9/24", "dev", "wwan0"}), 0);
        ASSERT_EQ(ns_.run({"ip", "link", "set", "wwan0", "up"}), 0);

        ASSERT_TRUE(router_->start_services()) << router_->error();
        listener_ = ns_.spawn({root + "/usr/bin/ubus", "listen", "mc.dial.status"},
                              root + "/var/log/listen.out");
        ASSERT_GT(listener_, 0);
        daemon_ = ns_.spawn({root + "/usr/sbin/mobilectl"});
        ASSERT_GT(daemon_, 0);
        ASSERT_TRUE(wait_until([&] { return contains(router_->log(), "mobilectl: serving"); }))
            << router_->log();
    }
    void TearDown() override {
        for (pid_t* p : {&daemon_, &listener_}) {
            if (*p <= 0) continue;
            kill(*p, SIGTERM);
            waitpid(*p, nullptr, 0);
            *p = -1;
        }
        router_.reset();
    }

    std::string ubus_call(const std::string& method, const std::string& args = "{}") {
        auto r = router_->ubus({"call", "mc.dial", method, args});
        EXPECT_TRUE(r.ok()) << method << ": " << r.output;
        return r.output;
    }
    std::vector<std::string> journal() { return kr_stubs::read_argv_log(router_->root()); }
    size_t count(const std::string& line) {
        auto j = journal();
        return static_cast<size_t>(std::count(j.begin(), j.end(), line));
    }

    NetNamespace ns_;
    modemsim::TestRig module_{modemsim::TestRig::Mode::Program};
    std::unique_ptr<kr_test::RouterRun> router_;
    pid_t daemon_ = -1, listener_ = -1;
};

TEST_F(McDialSystem, KeepsTheMobileLinkInLineWithTheModule) {
    // A shorter cycle: the running timer is stopped and armed again with it.
    ubus_call("stop");
    ubus_call("set", "{\"dial_interval\":200}");
    ubus_call("start");
    EXPECT_TRUE(wait_until([&] {
        return contains(router_->read("var/log/listen.out"),
                        "{ \"mc.dial.status\": {\"ready\":true} }");
    })) << router_->read("var/log/listen.out")
        << router_->log();

    // The interface's address differs from the module's: "mobile_up wanb" each cycle.
    ASSERT_TRUE(wait_until([&] { return count("mobile_up wanb") >= 2; })) << router_->log();
    EXPECT_EQ(journal().front(), "mobile_connect");

    ASSERT_EQ(ns_.run({"ip", "addr", "del", "10.0.0.9/24", "dev", "wwan0"}), 0);
    ASSERT_EQ(ns_.run({"ip", "addr", "add", "10.0.0.2/24", "dev", "wwan0"}), 0);
    kr_stubs::clear_argv_log(router_->root());
    ASSERT_TRUE(wait_until([&] { return count("mobile_connect") >= 3; }));
    // A cycle that was under way may still have seen the old address; none after it.
    auto j = journal();
    auto second =
        std::find(std::find(j.begin(), j.end(), "mobile_connect") + 1, j.end(), "mobile_connect");
    EXPECT_EQ(std::find(second, j.end(), "mobile_up wanb"), j.end());

    // IPv6 too: the interface carries the SLAAC address as a global one, so the check
    // passes; once the SLAAC file is gone it fails and IPv6 is brought up again.
    const std::string slaac = router_->root() + "/proc/sys/net/ipv6/conf/wwan0/slaac_addr";
    ASSERT_EQ(ns_.run({"ip", "-6", "addr", "add", "2001:db8:0:1::2/64", "dev", "wwan0", "nodad"}),
              0);
    write_file(slaac, "2001:db8:0:1::2 64\n");
    ASSERT_TRUE(cellsvc::default_backend()->set("prof", {{"1.ip", "2"}}, 5000));
    kr_stubs::clear_argv_log(router_->root());
    ASSERT_TRUE(wait_until([&] { return count("mobile_connect") >= 3; }));
    j = journal();
    second =
        std::find(std::find(j.begin(), j.end(), "mobile_connect") + 1, j.end(), "mobile_connect");
    EXPECT_EQ(std::find(second, j.end(), "mobile_up wanbv6"), j.end());
    fs::remove(slaac);
    EXPECT_TRUE(wait_until([&] { return count("mobile_up wanbv6") >= 1; }));
    EXPECT_EQ(count("mobile_up wanb"), 0u);

    std::string rt = ubus_call("get_rt_param", "{\"ipv4\":true}");
    EXPECT_TRUE(contains(rt, "\"error\": 0")) << rt;
    EXPECT_TRUE(contains(rt, "\"IPADDRV4\": \"10.0.0.2\"")) << rt;

    // "stop" ends the cycle. A cycle runs whole in one turn of the daemon's loop,
    // which also answers the call: with the answer no cycle is under way.
    ubus_call("stop");
    kr_stubs::clear_argv_log(router_->root());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // five intervals
    EXPECT_TRUE(journal().empty());
    std::string dbg = ubus_call("debug");
    EXPECT_TRUE(contains(dbg, "\"enable\": false")) << dbg;
}

}  // namespace
