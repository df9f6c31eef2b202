// The VLAN multi-PDN mode for real: cmdhub runs in a "module" namespace with
// the real network tools, a host behind usb0 and the internet behind the
// context's interface, which the simulator's hook makes when the context goes
// up. The build host's kernel has no 802.1Q: the vconfig stub makes usb0.<V>
// a veth to "host" in place of the VLAN.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "connman_sim/connman_sim.h"
#include "hub_fixture.h"
#include "module_netns.h"

namespace {

namespace fs = std::filesystem;

// A new file: the root's recording stubs are links into the source tree.
void write_script(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::error_code ec;
    fs::remove(path, ec);
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

// The real tools the LAN side runs, in place of the recording stubs.
const char* const kTools[] = {"ip",    "brctl",   "ifconfig", "iptables", "killall",
                              "route", "dnsmasq", "radvd",    "dhcp6s"};

class VlanNetns : public ::testing::Test {
protected:
    ModuleNetns ns;
    std::unique_ptr<kr_test::HubRun> hub;

    void SetUp() override {
        if (!ns.ok()) GTEST_SKIP() << ns.error();
        for (const char* t : kTools)
            if (!fs::exists(std::string("/usr/sbin/") + t) &&
                !fs::exists(std::string("/usr/bin/") + t))
                GTEST_SKIP() << t << " is not installed (scripts/setup)";
        kr_test::HubOptions o;
        o.binary = "/usr/bin/nsenter";
        o.args = ns.enter(ModuleNetns::kModule);
        o.args.erase(o.args.begin());  // nsenter itself
        o.args.push_back(CMDHUB_TESTCLOCK_BINARY);
        const std::string mod = std::to_string(ns.pid(ModuleNetns::kModule));
        const std::string inet = std::to_string(ns.pid(ModuleNetns::kInternet));
        o.before_start = [mod, inet](const std::string& root) {
            for (const char* t : kTools) {
                const std::string link = root + "/usr/sbin/" + t;
                std::error_code ec;
                fs::remove(link, ec);
                fs::path real = fs::exists(std::string("/usr/sbin/") + t)
                                    ? fs::path("/usr/sbin") / t
                                    : fs::path("/usr/bin") / t;
                fs::create_symlink(real, link);
            }
            write_script(root + "/usr/sbin/vconfig",
                         "#!/bin/sh\n"
                         "echo \"vconfig $*\" >> \"$DEVICE_ROOT/var/log/argv.log\"\n"
                         "case \"$1\" in\n"
                         "add) ip link add name \"$2.$3\" type veth peer name \"h$3\" netns host\n"
                         "     ip -n host link set \"h$3\" up ;;\n"
                         "rem) ip link del \"$2\" ;;\n"
                         "esac\n");
            // Outside the namespaces, run by the simulator.
            write_script(
                root + "/usr/libexec/pdp-hook",
                "#!/bin/sh\n"
                "n=$(($2 - 1)); M=\"nsenter -t " +
                    mod + " -n\"; I=\"nsenter -t " + inet +
                    " -n\"\n"
                    "case \"$1\" in\n"
                    "up) $M ip link add name seth_lte$n type veth peer name inet$n netns " +
                    inet +
                    "\n"
                    "    $M ip link set seth_lte$n up; $I ip link set inet$n up\n"
                    "    if [ \"$3\" != - ]; then $M ip addr add $3/24 dev seth_lte$n;"
                    " $I ip addr add 10.0.0.1/24 dev inet$n; fi\n"
                    // before the modem's answer: the hub's search for the
                    // prefix is over in under a second on its fast clock
                    "    if [ \"$4\" != - ]; then $M ip -6 addr add $4/64 dev"
                    " seth_lte$n nodad; fi ;;\n"
                    "down) $M ip link del seth_lte$n ;;\n"
                    "esac\n");
            fs::create_directories(root + "/proc/sys");
            fs::create_symlink("/proc/net", root + "/proc/net");
            fs::create_symlink("/proc/sys/net", root + "/proc/sys/net");
            setenv("MODEMSIM_PDP_HOOK", (root + "/usr/libexec/pdp-hook").c_str(), 1);
        };
        hub = std::make_unique<kr_test::HubRun>(o);
        ASSERT_TRUE(hub->started()) << hub->log();
        setenv("DEVICE_ROOT", hub->root().c_str(), 1);
        ASSERT_TRUE(connman_sim::install(hub->root()));
        mkdir((hub->root() + "/var/run").c_str(), 0755);
        ASSERT_EQ(ns.run(ModuleNetns::kModule, {"ip", "link", "add", "name", "usb0", "type", "veth",
                                                "peer", "name", "usb0h", "netns", "host"}),
                  0);
        ASSERT_EQ(ns.run(ModuleNetns::kHost, {"ip", "link", "set", "usb0h", "up"}), 0);
    }
    void TearDown() override {
        hub.reset();  // its process stays in the module's PID namespace until ns goes
        unsetenv("MODEMSIM_PDP_HOOK");
        unsetenv("DEVICE_ROOT");
    }

    std::string at(const std::string& line, int timeout_ms = 10000) {
        hub->send(line + "\r\n");
        return hub->read_reply(timeout_ms);
    }
    std::string module(const std::vector<std::string>& argv) {
        return ns.output(ModuleNetns::kModule, argv);
    }
    // Polls a host-side command until its output holds text.
    bool wait_output(ModuleNetns::Which w, const std::vector<std::string>& argv,
                     const std::string& text, int timeout_ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (ns.output(w, argv).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

TEST_F(VlanNetns, HostPortDialServesTheHostAndHangsUpClean) {
    ASSERT_TRUE(hub->settle());
    ASSERT_EQ(at("AT+CGDCONT=2,\"IPV4V6\",\"internet\""), "\r\nOK\r\n");
    ASSERT_EQ(at("AT+KZMPDN=1"), "\r\nOK\r\n");
    ASSERT_EQ(at("AT+KZMAPVLAN=2,200"), "\r\nOK\r\n");
    ASSERT_EQ(at("AT+KZRNDIS=1,2", 30000), "\r\nOK\r\n") << hub->log();

    // DHCP on the far end of usb0.200, with the test's own script
    const std::string lease = hub->root() + "/lease";
    const std::string script = hub->root() + "/udhcpc.script";
    write_script(script,
                 "#!/bin/sh\n"
                 "case \"$1\" in bound|renew)\n"
                 "  ip addr add \"$ip/$mask\" dev \"$interface\"\n"
                 "  [ -n \"$router\" ] && ip route add default via \"$router\"\n"
                 "  echo \"$ip $router\" > " +
                     lease +
                     " ;;\n"
                     "esac\n");
    ASSERT_EQ(ns.run(ModuleNetns::kHost, {"udhcpc", "-i", "h200", "-f", "-q", "-n", "-t", "10",
                                          "-T", "1", "-s", script}),
              0)
        << module({"cat", hub->root() + "/var/run/dnsmasq.conf"});
    std::ifstream in(lease);
    std::string ip, router;
    in >> ip >> router;
    ASSERT_EQ(ip.rfind("192.168.2.", 0), 0u) << ip;
    const int last = std::stoi(ip.substr(10));
    EXPECT_GE(last, 20);
    EXPECT_LE(last, 40);
    EXPECT_EQ(router, "192.168.2.1");

    // the router advertisement brings the context's prefix
    EXPECT_TRUE(wait_output(ModuleNetns::kHost, {"ip", "-6", "addr", "show", "dev", "h200"},
                            "2001:db8:0:2:", 20000))
        << ns.output(ModuleNetns::kHost, {"ip", "-6", "addr"});

    // the host reaches the internet, seen there from the context's address
    pid_t server = ns.start(ModuleNetns::kInternet,
                            {"socat", "TCP-LISTEN:7000,reuseaddr", "SYSTEM:echo $SOCAT_PEERADDR"});
    std::string peer;
    // until the server listens: a loaded machine starts it late
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (peer.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer = ns.output(ModuleNetns::kHost, {"socat", "-T", "3", "-", "TCP:10.0.0.1:7000"});
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(peer, "10.0.0.3\n");

    EXPECT_NE(at("AT+KZRNDIS?")
                  .find("+KZRNDIS: 1,2,\"10.0.0.3,2001:0db8:0000:0002:0000:0000:0000:0002\""),
              std::string::npos);

    ASSERT_EQ(at("AT+KZRNDIS=0,2", 30000), "\r\nOK\r\n") << hub->log();
    EXPECT_NE(ns.run(ModuleNetns::kModule, {"ip", "link", "show", "br1"}), 0);
    EXPECT_EQ(module({"ip", "rule", "show"}).find("lookup 10"), std::string::npos);
    EXPECT_EQ(module({"ip", "-6", "rule", "show"}).find("lookup 10"), std::string::npos);
    const std::string nat = module({"iptables", "-t", "nat", "-S"});
    EXPECT_EQ(nat.find("-A "), std::string::npos) << nat;
    EXPECT_EQ(module({"cat", "/proc/sys/net/ipv6/conf/all/forwarding"}), "0\n");
}

// The IPv6 policy rules of two contexts: each added once, when its own IPv6
// side comes up, so that each hang-up leaves none of its own behind.
TEST_F(VlanNetns, TwoContextsEachKeepOneSetOfIpv6Rules) {
    ASSERT_TRUE(hub->settle());
    for (const char* line :
         {"AT+CGDCONT=2,\"IPV4V6\",\"internet\"", "AT+CGDCONT=3,\"IPV4V6\",\"internet\"",
          "AT+KZMPDN=1", "AT+KZMAPVLAN=2,200", "AT+KZMAPVLAN=3,300"})
        ASSERT_EQ(at(line), "\r\nOK\r\n") << line;
    // rules per table, as `ip -6 rule show` lists them
    auto rules = [&](const std::string& table) {
        const std::string all = module({"ip", "-6", "rule", "show"});
        int n = 0;
        for (size_t p = 0; (p = all.find("lookup " + table + "\n", p)) != std::string::npos; ++p)
            ++n;
        return n;
    };
    ASSERT_EQ(at("AT+KZRNDIS=1,2", 30000), "\r\nOK\r\n") << hub->log();
    EXPECT_EQ(rules("101"), 1);
    EXPECT_EQ(rules("1001"), 1);
    ASSERT_EQ(at("AT+KZRNDIS=1,3", 30000), "\r\nOK\r\n") << hub->log();
    EXPECT_EQ(rules("101"), 1) << module({"ip", "-6", "rule", "show"});
    EXPECT_EQ(rules("1001"), 1);
    EXPECT_EQ(rules("102"), 1);
    EXPECT_EQ(rules("1002"), 1);
    ASSERT_EQ(at("AT+KZRNDIS=0,2", 30000), "\r\nOK\r\n") << hub->log();
    EXPECT_EQ(rules("101"), 0) << module({"ip", "-6", "rule", "show"});
    EXPECT_EQ(rules("1001"), 0);
    EXPECT_EQ(rules("102"), 1);
    ASSERT_EQ(at("AT+KZRNDIS=1,2", 30000), "\r\nOK\r\n") << hub->log();
    EXPECT_EQ(rules("101"), 1);
    EXPECT_EQ(rules("102"), 1) << module({"ip", "-6", "rule", "show"});
    for (const char* cid : {"2", "3"})
        ASSERT_EQ(at(std::string("AT+KZRNDIS=0,") + cid, 30000), "\r\nOK\r\n") << hub->log();
    EXPECT_EQ(module({"ip", "-6", "rule", "show"}).find("lookup 10"), std::string::npos)
        << module({"ip", "-6", "rule", "show"});
}

}  // namespace
