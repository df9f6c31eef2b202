// Coexistence in the real daemon on a router ("router" role, so the hybrid-mesh
// FAP) joined straight to the simulated modem, registered on band 3, with the
// simulated Wi-Fi driver's access point and the wireless init script as a
// recording stub; "mc.coex" through the ubus command.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/runner.h"
#include "kr_stubs/stubs.h"
#include "modemsim/testrig.h"
#include "router_run.h"
#include "router_world.h"

namespace fs = std::filesystem;

namespace {

using kr_test::wait_until;
using kr_test::write_file;

// Band 3 (F_DL_low 1805, N_Offs-DL 1200): EARFCN 1300 is 1815.0 MHz.
const char kTable[] =
    "# test table\n"
    "3,1805.0,1830.0,0,11;12;13\n"
    "3,1830.1,1880.0,0,1\n"
    "-1,-1,-1,-1,end\n"
    "3|1805|1200|0|0\n"
    "-1|0|0|0|0\n";

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class McCoexSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.ok()) << module_.error();
        // The hub's carrier information: band 3 at EARFCN 1300.
        ASSERT_GT(module_.control().add_rule(
                      "AT+KZCAINFO?", {"+KZCAINFO: ", "PCC:1300,120,3,20,-90,-9,-60,20,1", "OK"}),
                  0);
        router_ = std::make_unique<kr_test::RouterRun>();
        root_ = router_->root();
        ASSERT_TRUE(router_->join_module(module_.hub_path()));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "etc/init.d/wireless"));
        kr_test::write_uci(root_, "etc/config/sysmode", "sysmode", "sysmode", "mode", "router");
        write_file(root_ + "/etc/LteCoex.conf", kTable);
        fs::create_directories(root_ + "/tmp");
        fs::create_symlink(WIFISIM_BIN, root_ + "/usr/sbin/wifisim");
        ASSERT_TRUE(wifisim({"init"}));
        // A cycle every 200 ms instead of 5 s.
        setenv("MC_COEX_PERIOD_MS", "200", 1);
    }
    void TearDown() override {
        router_.reset();
        unsetenv("MC_COEX_PERIOD_MS");
    }

    bool wifisim(std::vector<std::string> args) {
        args.insert(args.begin(), "wifisim");
        return common::run_program(args).ok();
    }
    std::string cfg() { return router_->read("etc/cellsvc/state/cfg"); }
    size_t reloads() {
        auto j = kr_stubs::read_argv_log(root_);
        return static_cast<size_t>(std::count(j.begin(), j.end(), "/etc/init.d/wireless reload"));
    }
    std::string call(const std::string& method, const std::string& json = "") {
        std::vector<std::string> args = {"call", "mc.coex", method};
        if (!json.empty()) args.push_back(json);
        auto r = router_->ubus(args);
        EXPECT_TRUE(r.ok()) << r.output;
        return r.output;
    }
    // Lines of one cycle at information level, counted in the log.
    size_t cycles() {
        std::string log = router_->log();
        size_t n = 0;
        for (size_t p = log.find("band str:"); p != std::string::npos;
             p = log.find("band str:", p + 1))
            ++n;
        return n;
    }

    modemsim::TestRig module_{modemsim::TestRig::Mode::Program};
    std::unique_ptr<kr_test::RouterRun> router_;
    std::string root_;
};

TEST_F(McCoexSystem, AccessPointOnAListedChannelReloadsOnce) {
    ASSERT_TRUE(wifisim({"set", "wlan1", "channel=11"}));
    ASSERT_TRUE(router_->start()) << router_->error();
    ASSERT_TRUE(wait_until([&] {
        return contains(cfg(), "item.136=11;12;13\n") && contains(cfg(), "item.151=11,12,13\n");
    })) << cfg()
        << router_->log();
    ASSERT_TRUE(wait_until([&] { return reloads() == 1; })) << router_->log();
    // The next cycles find the same list: nothing more is reloaded.
    ASSERT_TRUE(wait_until([&] {
        return contains(router_->log(), "current freq-point's skip list is same with USERCONF");
    })) << router_->log();
    EXPECT_EQ(reloads(), 1u);

    // Registration lost: the lists are cleared for the next registration.
    ASSERT_TRUE(module_.control().set_state("reg.eps", "0"));
    ASSERT_TRUE(module_.control().set_state("reg.cs", "0"));
    EXPECT_TRUE(wait_until([&] {
        return contains(cfg(), "item.136=null\n") && contains(cfg(), "item.151=0\n");
    })) << cfg();
    // Registered again: built anew, and the channel reloaded again.
    ASSERT_TRUE(module_.control().set_state("reg.eps", "1"));
    EXPECT_TRUE(wait_until([&] { return reloads() == 2; })) << router_->log();
    EXPECT_TRUE(contains(cfg(), "item.136=11;12;13\n"));
}

TEST_F(McCoexSystem, AccessPointClearOfTheListIsLeftAlone) {
    ASSERT_TRUE(wifisim({"set", "wlan1", "channel=6"}));
    ASSERT_TRUE(router_->start()) << router_->error();
    ASSERT_TRUE(wait_until([&] { return contains(cfg(), "item.136=11;12;13\n"); })) << cfg();
    ASSERT_TRUE(wait_until([&] {
        return contains(router_->log(), "current chan6 ext0 is not in skiplist, no need acs");
    })) << router_->log();
    EXPECT_FALSE(contains(cfg(), "item.151="));
    EXPECT_EQ(reloads(), 0u);
}

TEST_F(McCoexSystem, ObjectMethods) {
    ASSERT_TRUE(router_->start()) << router_->error();
    EXPECT_TRUE(contains(call("get", "{\"log_level\":true}"), "\"log_level\": 3"));
    EXPECT_EQ(call("get"), "{\n}\n");
    std::string set = call("set", "{\"log_level\":6}");
    EXPECT_TRUE(contains(set, "\"log_level\": 6")) << set;
    EXPECT_TRUE(contains(set, "\"result\": \"OK\"")) << set;
    EXPECT_TRUE(contains(call("get", "{\"log_level\":true}"), "\"log_level\": 6"));
    // A value of another type is not the policy's field: nothing changes.
    set = call("set", "{\"log_level\":\"7\"}");
    EXPECT_FALSE(contains(set, "log_level")) << set;
    EXPECT_TRUE(contains(set, "\"result\": \"OK\"")) << set;

    // Information lines of each cycle now show; stop pauses the cycle.
    ASSERT_TRUE(wait_until([&] { return cycles() >= 2; })) << router_->log();
    call("stop");
    call("stop");  // already stopped: nothing
    size_t stopped = cycles();
    // Five periods without a cycle (one logged just before may still come).
    EXPECT_FALSE(wait_until([&] { return cycles() > stopped + 1; }, std::chrono::seconds(1)));
    stopped = cycles();
    call("start");
    call("start");  // already armed: still one cycle a period
    EXPECT_TRUE(wait_until([&] { return cycles() >= stopped + 2; })) << router_->log();
}

}  // namespace
