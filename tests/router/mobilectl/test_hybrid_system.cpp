// Hybrid-mesh backup between two real daemons: a main router (FAP) and a
// satellite with a mobile link (TRE), each in a network namespace of the test,
// joined by a veth pair whose ends are both br-lan. Each has its own device root,
// ubusd, mobile service and router-services double; the TRE's service reaches
// the simulated module. The FAP's Ethernet goes offline, both walk to
// aviliable_recover with the app archive handed over, and back when it returns.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kr_stubs/stubs.h"
#include "modemsim/testrig.h"
#include "net_namespace.h"
#include "router_run.h"
#include "router_world.h"

namespace fs = std::filesystem;

namespace {

using kr_test::wait_until;
using kr_test::write_file;
using kr_test::write_uci;

const char kFapMac[] = "02:4b:52:00:00:0a";
const char kTreMac[] = "02:4b:52:00:00:0b";
// Their link-local addresses (EUI-64: the first byte's bit 2 inverted).
const char kFapLinkLocal[] = "fe80::004b:52ff:fe00:000a";
const char kArchive[] = "app data archive of the FAP";

std::string hyphen(std::string mac) {
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}

// One router: its root and services, its daemon in its namespace.
struct Router {
    std::unique_ptr<kr_test::RouterRun> run;
    NetNamespace ns;
    common::BackgroundProcess services;
    pid_t daemon = -1;
    std::string root;

    void use() { setenv("DEVICE_ROOT", root.c_str(), 1); }
    std::string state() { return run->read("tmp/hybrid_backup_state"); }
    std::vector<std::string> journal() { return kr_stubs::read_argv_log(root); }
    bool ran(const std::string& line) {
        auto j = journal();
        return std::find(j.begin(), j.end(), line) != j.end();
    }
    void stop() {
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
            daemon = -1;
        }
        use();
        if (services.pid() > 0) services.terminate(2000);
    }
};

class McHybridSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fap_.ns.ok()) GTEST_SKIP() << fap_.ns.error();
        ASSERT_TRUE(tre_.ns.ok()) << tre_.ns.error();
        ASSERT_TRUE(module_.ok()) << module_.error();
        ASSERT_TRUE(kr_test::module_data_up(module_));

        // The LAN: a veth pair, br-lan on both sides, addresses usable at once.
        ASSERT_EQ(fap_.ns.run({"ip", "link", "add", "br-lan", "type", "veth", "peer", "name",
                               "lanpeer", "netns", std::to_string(tre_.ns.holder())}),
                  0);
        ASSERT_EQ(tre_.ns.run({"ip", "link", "set", "lanpeer", "name", "br-lan"}), 0);
        for (auto* r : {&fap_, &tre_}) {
            const char* mac = r == &fap_ ? kFapMac : kTreMac;
            ASSERT_EQ(r->ns.run({"sysctl", "-qw", "net.ipv6.conf.all.accept_dad=0"}), 0);
            ASSERT_EQ(r->ns.run({"sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"}), 0);
            ASSERT_EQ(r->ns.run({"sysctl", "-qw", "net.ipv6.conf.br-lan.accept_dad=0"}), 0);
            ASSERT_EQ(r->ns.run({"ip", "link", "set", "br-lan", "address", mac}), 0);
            ASSERT_EQ(r->ns.run({"ip", "link", "set", "lo", "up"}), 0);
            ASSERT_EQ(r->ns.run({"ip", "link", "set", "br-lan", "up"}), 0);
        }
        // The daemons bind their link-local addresses: only once they are there.
        for (auto* r : {&fap_, &tre_})
            ASSERT_TRUE(wait_until([&] {
                return r->ns.run({"sh", "-c",
                                  "ip -6 addr show dev br-lan | grep -q 'fe80::.*scope link' && "
                                  "! ip -6 addr show dev br-lan | grep -q tentative"}) == 0;
            }));

        fap_.run = std::make_unique<kr_test::RouterRun>();
        fap_.root = fap_.run->root();
        tre_.run = std::make_unique<kr_test::RouterRun>();
        tre_.root = tre_.run->root();
        ASSERT_TRUE(tre_.run->join_module(module_.hub_path()));
        prepare(fap_, true);
        prepare(tre_, false);
        for (auto* r : {&fap_, &tre_}) {
            r->use();
            ASSERT_TRUE(r->run->start_services()) << r->run->error();
            fs::create_symlink(ROUTERSVC_BIN, r->root + "/usr/sbin/routersvc");
            // Its errors reach the test's output.
            ASSERT_TRUE(r->services.start({"routersvc", "peerbook:get_re_info",
                                           "statlink:backup,switch_reset", "leds:conn"}));
            std::string listed;
            ASSERT_TRUE(wait_until([&] {
                auto l = r->run->ubus({"list", "peerbook"});
                listed = l.output;
                return l.ok();
            })) << "routersvc "
                << (r->services.running() ? "runs" : "ended") << "; ubus list: " << listed;
            r->daemon = r->ns.spawn({r->root + "/usr/sbin/mobilectl"});
            ASSERT_GT(r->daemon, 0);
            ASSERT_TRUE(wait_until([&] {
                return r->run->log().find("mobilectl: serving") != std::string::npos;
            })) << r->run->log();
            // Shorter backup intervals, taken when backup is switched on again.
            for (const char* args :
                 {"{\"backup_interval\":300,\"rebackup_interval\":0,\"loglevel\":7}",
                  "{\"backup\":false}", "{\"backup\":true}"})
                ASSERT_TRUE(r->run->ubus({"call", "mc.dial", "set", args}).ok());
        }
        ASSERT_TRUE(wait_until([&] { return fap_.state() == "hybrid_enable\n"; }))
            << fap_.state() << fap_.run->log();
        ASSERT_TRUE(wait_until([&] { return tre_.state() == "hybrid_enable\n"; }))
            << tre_.state() << tre_.run->log();
        // Each has heard the other's heartbeat: neither takes the peer for gone.
        for (auto* r : {&fap_, &tre_})
            ASSERT_TRUE(wait_until([&] { return fs::exists(r->root + "/tmp/socket6_heartbeat"); }))
                << logs();
    }
    void TearDown() override {
        for (auto* r : {&tre_, &fap_}) r->stop();
        tre_.run.reset();
        fap_.run.reset();
    }

    void prepare(Router& r, bool fap) {
        const std::string& root = r.root;
        ASSERT_TRUE(kr_stubs::install(root, {"route", "ifconfig", "ip", "mobile_connect",
                                             "mobile_disconnect", "mobile_up", "mobile_not_work"}));
        ASSERT_TRUE(kr_stubs::install_stub(root, "usr/sbin/routekit", {"false", 0, ""}));
        for (const char* s : {"etc/init.d/shortcut-fe", "etc/init.d/qos"})
            ASSERT_TRUE(kr_stubs::install_stub(root, s));
        mobile_backup(r, "f");
        // duoctl: the LAN address, and the files its sub-commands make.
        std::string archive = fap ? kArchive : "app data archive of the TRE";
        ASSERT_TRUE(kr_stubs::install_stub(
            root, "usr/sbin/duoctl",
            {"192.168.1.2" + std::string(fap ? "1" : "0"), 0,
             "case \"$1\" in mobile_app_data_pack) printf '%s' '" + archive +
                 "' >tmp/sync.tar;; get_lte_dns|dns_sync) echo 10.0.0.250 >tmp/hybrid_dns;; "
                 "collect_lan_ip) echo 192.168.1.2" +
                 (fap ? "1" : "0") + " >tmp/hybrid_lan_ip;; esac"}));
        write_uci(root, "etc/config/sysmode", "sysmode", "sysmode", "mode",
                  fap ? "router" : "repeater");
        write_uci(root, "etc/config/accessmode", "accessmode", "accessmode", "mode", "wired");
        write_uci(root, "etc/config/network", "interface", "wan", "wan_type", "dhcp");
        write_uci(root, "etc/profile.d/mobile", "interface", "interface", "name", "wwan0");
        write_file(root + "/etc/config/hybrid_mesh_settings",
                   "config hybrid 'info'\n\toption deviceid 'KR0001'\n\toption enable 'true'\n");
        write_file(root + "/etc/config/bind_device_list",
                   fap ? "config device 'KR0001'\n\toption mac '" + hyphen(kTreMac) +
                             "'\n\toption role 'RE'\n"
                       : "config device 'KR0009'\n\toption mac '" + hyphen(kFapMac) +
                             "'\n\toption role 'AP'\n");
        write_file(
            root + "/var/lib/routersvc/peerbook.get_re_info",
            "{\"KR0001\":{\"ip\":\"192.168.1.20\",\"mac\":\"" + std::string(kTreMac) + "\"}}");
        write_file(root + "/proc/hyfi_filter/hybrid_mac", "");
        write_file(root + "/tmp/ewan_connected", "0\n");
        write_file(root + "/tmp/is_online", "1\n");
        if (!fap) {
            write_file(root + "/tmp/fwident-device-id", "KR0001\n");
            kr_test::mobile_profile(root);
        }
    }
    void mobile_backup(Router& r, const char* prints) {
        ASSERT_TRUE(kr_stubs::install_stub(r.root, "usr/sbin/mobile_backup", {prints, 0, ""}));
    }
    bool both_in(const std::string& state, std::chrono::milliseconds timeout) {
        return wait_until([&] { return fap_.state() == state && tre_.state() == state; }, timeout);
    }
    std::string logs() { return "FAP:\n" + fap_.run->log() + "\nTRE:\n" + tre_.run->log(); }

    modemsim::TestRig module_{modemsim::TestRig::Mode::Program};
    Router fap_, tre_;
};

#ifndef MC_HYBRID_SLOW

TEST_F(McHybridSystem, HandOverAndBack) {
    // The FAP's Ethernet WAN goes offline: the six steps to aviliable_recover.
    write_file(fap_.root + "/tmp/is_online", "0\n");
    ASSERT_TRUE(both_in("aviliable_recover\n", std::chrono::seconds(40))) << logs();
    EXPECT_TRUE(fap_.ran("mobile_backup ewan_connect"));
    EXPECT_TRUE(fap_.ran("duoctl fap_load_tre_network_config 192.168.1.20"));
    EXPECT_EQ(fap_.run->read("proc/hyfi_filter/hybrid_mac"), kTreMac);
    EXPECT_TRUE(tre_.ran("mobile_backup mobile_enable_connectable"));
    EXPECT_TRUE(tre_.ran("route del default gw 192.168.1.20"));
    EXPECT_TRUE(tre_.ran("duoctl mobile_app_data_unpack sync.tar"));
    // The archive arrived whole, with its marker; the DNS and address files too.
    EXPECT_EQ(tre_.run->read("tmp/sync.tar"), kArchive);
    EXPECT_EQ(tre_.run->read("tmp/sync.tar.complete"), "1");
    EXPECT_EQ(fap_.run->read("tmp/hybrid_lan_ip"), "192.168.1.20\n");
    EXPECT_EQ(fap_.run->read("tmp/hybrid_dns"), "10.0.0.250\n");

    // The TRE's 2.4 GHz block list reaches the FAP, which applies it.
    write_file(tre_.root + "/tmp/channel_block_list_2_4G", "11,12,13\n");
    EXPECT_TRUE(wait_until([&] {
        return fap_.ran("duoctl apply_2_4G_channel_block_list 11,12,13");
    })) << logs();
    EXPECT_EQ(fap_.run->read("tmp/test_channel_block_list"), "11,12,13");
    // The TRE removes its list once sent, which may be after the FAP applied it.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(tre_.root + "/tmp/channel_block_list_2_4G"); }))
        << logs();

    // Ethernet is back: through app_fap_sync to hybrid_enable on both.
    kr_stubs::clear_argv_log(tre_.root);
    mobile_backup(fap_, "t");
    write_file(fap_.root + "/tmp/ewan_connected", "1\n");
    write_file(fap_.root + "/tmp/is_online", "1\n");
    ASSERT_TRUE(wait_until([&] { return tre_.ran("mobile_disconnect"); }, std::chrono::seconds(20)))
        << logs();
    ASSERT_TRUE(both_in("hybrid_enable\n", std::chrono::seconds(20))) << logs();
    EXPECT_TRUE(fap_.ran("mobile_backup ewan_recovered"));
    EXPECT_TRUE(fap_.ran("duoctl mobile_app_service_up"));
    EXPECT_EQ(fap_.run->read("proc/hyfi_filter/hybrid_mac"), "00:00:00:00:00:00");
    EXPECT_EQ(tre_.run->read("proc/hyfi_filter/hybrid_mac"), "00:00:00:00:00:00");
}

TEST_F(McHybridSystem, LineFromAnotherAddressIsRefused) {
    // A second address on the TRE's side of the LAN, not the peer's.
    ASSERT_EQ(tre_.ns.run({"ip", "-6", "addr", "add", "fe80::99/64", "dev", "br-lan", "nodad"}), 0);
    std::string to =
        std::string("TCP6:[") + kFapLinkLocal + "%br-lan]:10010,bind=[fe80::99%br-lan]";
    tre_.ns.run({"sh", "-c",
                 "printf '{\"msg\":\"ewan_offline\"}\\n' | timeout 5 socat -t 1 - '" + to + "'"});
    EXPECT_TRUE(wait_until([&] {
        return fap_.run->log().find("=== fe80::99 is not the peer, refused") != std::string::npos;
    })) << fap_.run->log();
    EXPECT_FALSE(fs::exists(fap_.root + "/tmp/socket6_msg"));
    EXPECT_EQ(fap_.state(), "hybrid_enable\n");
}

#else  // the slow one: the 31 s time-out on a real clock

TEST_F(McHybridSystem, TreKilledMidExchangeLeavesTheFapInHybridEnable) {
    write_file(fap_.root + "/tmp/is_online", "0\n");
    ASSERT_TRUE(
        wait_until([&] { return fap_.state() == "active_re_done\n"; }, std::chrono::seconds(30)))
        << logs();
    kill(tre_.daemon, SIGKILL);
    waitpid(tre_.daemon, nullptr, 0);
    tre_.daemon = -1;
    auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        wait_until([&] { return fap_.state() == "hybrid_enable\n"; }, std::chrono::seconds(50)))
        << fap_.state() << fap_.run->log();
    // Not before the 31 s without a heartbeat (less the last beat's age).
    EXPECT_GE(std::chrono::steady_clock::now() - killed, std::chrono::seconds(29));
    EXPECT_TRUE(fap_.ran("mobile_backup ewan_recovered"));  // back on its own WAN
}

#endif

}  // namespace
