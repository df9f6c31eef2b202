// WAN backup and the LED of the real daemon on a router ("router" role, Ethernet
// WAN) joined straight to the simulated modem, with the router's own ubus
// services as a double and its scripts as recording stubs: the Ethernet WAN goes
// offline, the daemon switches to the mobile link, and back when the WAN returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "backup_journal.h"
#include "common/runner.h"
#include "kr_stubs/stubs.h"
#include "modemsim/testrig.h"
#include "router_run.h"
#include "router_world.h"

namespace fs = std::filesystem;

namespace {

using kr_test::has_run;
using kr_test::wait_until;
using kr_test::write_file;
using Lines = std::vector<std::string>;

using kr_test::kToEthernet;
// The switch with its fast path on and the QoS restart.
const Lines kToMobile = [] {
    Lines l = kr_test::kToMobile;
    l.insert(l.end(), kr_test::kFastOn.begin(), kr_test::kFastOn.end());
    return l;
}();
const char kLed4g[] =
    "ubus call leds conn {\"state\":\"4g\",\"delay_on\":false,\"delay_off\":false}";
const char kLed5g[] =
    "ubus call leds conn {\"state\":\"5g\",\"delay_on\":false,\"delay_off\":false}";

class McBackupSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.ok()) << module_.error();
        ASSERT_TRUE(kr_test::module_data_up(module_));
        router_ = std::make_unique<kr_test::RouterRun>();
        root_ = router_->root();
        ASSERT_TRUE(router_->join_module(module_.hub_path()));
        ASSERT_TRUE(kr_stubs::install(root_, {"mobile_connect", "mobile_disconnect", "mobile_up",
                                              "mobile_not_work", "ifconfig", "ip"}));
        for (const char* s : {"usr/sbin/routekit", "etc/init.d/shortcut-fe", "etc/init.d/qos"})
            ASSERT_TRUE(kr_stubs::install_stub(root_, s));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/sbin/mobile_backup", {"false", 0, ""}));
        kr_test::write_uci(root_, "etc/config/sysmode", "sysmode", "sysmode", "mode", "router");
        kr_test::write_uci(root_, "etc/config/accessmode", "accessmode", "accessmode", "mode",
                           "wired");
        kr_test::write_uci(root_, "etc/config/network", "interface", "wan", "wan_type", "dhcp");
        kr_test::write_uci(root_, "etc/config/mobile_status", "status", "net_status", "net_type",
                           "9");
        kr_test::write_uci(root_, "etc/profile.d/mobile", "interface", "interface", "name",
                           "wwan0");
        kr_test::mobile_profile(root_);
        write_file(root_ + "/tmp/backup_switch", "on\n");
        write_file(root_ + "/tmp/is_online", "1\n");
        write_file(root_ + "/tmp/access_mode", "wired\n");
        write_file(root_ + "/tmp/ewan_connected", "0\n");
        for (const char* f :
             {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/wwan0/accept_ra",
              "/proc/sys/net/ipv6/conf/wwan0/slaac_addr", "/proc/fc/ctrl/is_lteMode"})
            write_file(root_ + f, "x");
        write_file(root_ + "/proc/net/route", kRouteHeader);

        ASSERT_TRUE(router_->start_services()) << router_->error();
        fs::create_symlink(ROUTERSVC_BIN, root_ + "/usr/sbin/routersvc");
        ASSERT_TRUE(services_.start({"routersvc", "leds:conn", "statlink:backup,switch_reset",
                                     "network.interface.internet:status"},
                                    true));
        ASSERT_TRUE(wait_until([&] { return router_->ubus({"list", "leds"}).ok(); }));
        ASSERT_TRUE(router_->start_daemon()) << router_->error();
    }
    void TearDown() override {
        if (services_.pid() > 0) services_.terminate(2000);
        router_.reset();
    }

    // The calls in order; "check_v6plus" runs in the background after the return
    // to Ethernet, so its line may land anywhere among the later ones: left out.
    Lines journal() {
        Lines j = kr_stubs::read_argv_log(root_);
        j.erase(std::remove(j.begin(), j.end(), "mobile_backup check_v6plus"), j.end());
        return j;
    }
    bool journal_has(const Lines& block) {
        return wait_until([&] { return has_run(journal(), block); });
    }
    std::string state() { return router_->read("tmp/backup_state"); }

    static constexpr const char* kRouteHeader =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

    modemsim::TestRig module_{modemsim::TestRig::Mode::Program};
    std::unique_ptr<kr_test::RouterRun> router_;
    std::string root_;
    common::BackgroundProcess services_;
};

TEST_F(McBackupSystem, SwitchesToMobileAndBack) {
    // At start backup is switched off first (a router returns to Ethernet), then on.
    ASSERT_TRUE(journal_has(kToEthernet)) << router_->log();
    ASSERT_TRUE(wait_until([&] { return state() == "1\n"; })) << router_->log();
    // Shorter intervals: switched off and on again, the timer takes them.
    for (const char* args : {"{\"backup_interval\":200,\"rebackup_interval\":0}",
                             "{\"backup\":false}", "{\"backup\":true}"})
        ASSERT_TRUE(router_->ubus({"call", "mc.dial", "set", args}).ok());
    ASSERT_TRUE(wait_until([&] { return state() == "1\n"; }));
    // Ethernet: "4g" once.
    EXPECT_TRUE(wait_until([&] { return has_run(journal(), {kLed4g}); }));

    // The WAN goes offline: after the re-backup interval, the switch to mobile.
    kr_stubs::clear_argv_log(root_);
    write_file(root_ + "/proc/net/route",
               std::string(kRouteHeader) +
                   "wwan0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    write_file(root_ + "/tmp/is_online", "0\n");
    ASSERT_TRUE(journal_has(kToMobile)) << router_->log();
    EXPECT_TRUE(wait_until([&] { return state() == "2\n"; }));
    EXPECT_EQ(router_->read("proc/fc/ctrl/is_lteMode"), "1");
    EXPECT_EQ(router_->read("tmp/ewan_connected"), "0\n");
    // The LED follows the mobile link's 5G type.
    EXPECT_TRUE(wait_until([&] { return has_run(journal(), {kLed5g}); }));
    // With its default route the mobile link stays: the WAN is watched for its return.
    EXPECT_TRUE(journal_has({"mobile_backup ewan_is_reconnected"}));
    EXPECT_EQ(state(), "2\n");

    // The WAN is back.
    kr_stubs::clear_argv_log(root_);
    write_file(root_ + "/tmp/is_online", "1\n");
    write_file(root_ + "/tmp/ewan_connected", "1\n");
    ASSERT_TRUE(journal_has(kToEthernet)) << router_->log();
    EXPECT_TRUE(journal_has(kr_test::kFastOff));
    EXPECT_TRUE(wait_until([&] { return state() == "1\n"; }));
    EXPECT_TRUE(wait_until([&] { return router_->read("proc/fc/ctrl/is_lteMode") == "0"; }));
    EXPECT_TRUE(wait_until([&] { return has_run(journal(), {kLed4g}); }));
}

TEST_F(McBackupSystem, TunnelWanOfflineWhenItsInterfaceIsDisconnected) {
    kr_test::write_uci(root_, "etc/config/network", "interface", "wan", "wan_type", "l2tp");
    write_file(root_ + "/var/lib/routersvc/network.interface.internet.status",
               "{\"state\":\"disconnected\"}");
    for (const char* args : {"{\"backup_interval\":200,\"rebackup_interval\":0}",
                             "{\"backup\":false}", "{\"backup\":true}"})
        ASSERT_TRUE(router_->ubus({"call", "mc.dial", "set", args}).ok());
    write_file(root_ + "/proc/net/route",
               std::string(kRouteHeader) +
                   "wwan0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    // /tmp/is_online says online; the tunnel's interface does not.
    ASSERT_TRUE(journal_has({"ubus call network.interface.internet status"}));
    ASSERT_TRUE(journal_has(kToMobile)) << router_->log();
    EXPECT_TRUE(wait_until([&] { return state() == "2\n"; }));
}

}  // namespace
