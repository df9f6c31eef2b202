// The VLAN rows in-process: a fresh device root with the kernel files, a
// scripted modem on the bound port (port_rig.h) (its +CGDCONT? and +CGCONTRDP answers made
// from the contexts a test defines), recording stubs for every network tool,
// a probe for the modem interfaces and a clock that counts the pauses.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "at_dispatch.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "connman_ctl.h"
#include "device_root_test.h"
#include "kr_stubs/stubs.h"
#include "port_rig.h"
#include "property.h"
#include "vlan_dial.h"
#include "vlan_lan.h"
#include "vlan_pdn.h"

using Lines = std::vector<std::string>;

const Lines kTools = {"ifconfig", "iptables", "killall", "vconfig", "brctl", "ip",
                      "route",    "dnsmasq",  "radvd",   "dhcp6s",  "sync"};

// The worker's one-second pauses, counted and not slept; a test may hold them.
class TestClock : public CmctlClock {
public:
    std::mutex mu;
    std::condition_variable cv;
    int sleeps = 0;
    bool hold = false;
    void sleep_ms(int) override {
        std::unique_lock<std::mutex> lk(mu);
        sleeps++;
        cv.notify_all();
        cv.wait(lk, [this] { return !hold; });
    }
    time_t now() override { return 0; }
};

inline std::mutex g_running_mu;  // guards g_running
inline std::map<std::string, bool> g_running;

inline int probe(const char* name) {
    std::lock_guard<std::mutex> lk(g_running_mu);
    auto it = g_running.find(name);
    return it != g_running.end() && it->second;
}

inline const char* const kV6 = "2001:0db8:0000:0002:0000:0000:0000:0002";
inline const char* const kV6Dotted = "32.1.13.184.0.0.0.2.0.0.0.0.0.0.0.2";

class VlanDial : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        write("/sys/power/wake_lock", "");
        write("/sys/power/wake_unlock", "");
        write("/proc/sys/net/ipv6/conf/all/forwarding", "1\n");
        write("/proc/net/if_inet6", "");
        write("/proc/sys/net/ipv4/ip_forward", "0\n");
        write("/proc/sys/net/ipv4/conf/br1/proxy_arp", "0\n");
        std::filesystem::create_directories(root_ + "/var/run");
        std::filesystem::create_directories(root_ + "/etc");
        ASSERT_TRUE(kr_stubs::install(root_, kTools));
        hub_ = std::make_unique<CmdHub>(CmdHubSetup{});
        kr_test::PortRig::Setup port;
        port.router = hub_.get();
        port.host_line = true;
        port.answer = [this](const std::string& cmd) { return modem(cmd); };
        port_.bind(port);
        vlan_pdn_reset();
        cmctl_set_clock(&clock_);
        netif_set_running_probe(probe);
        {
            std::lock_guard<std::mutex> lk(g_running_mu);
            g_running.clear();
        }
        property_set("persist.zormpdn.used", "1");
        property_set("persist.zorpublicip.used", "0");
        // cid 2 on VLAN 200, IPv4 only, as the simulator gives it
        context(2, "IP", "10.0.0.3", "");
        ASSERT_TRUE(vlan_pdn_map(2, 200));
        kr_stubs::clear_argv_log(root_);
    }
    void TearDown() override {
        netif_set_running_probe(nullptr);
        cmctl_set_clock(nullptr);
        vlan_pdn_reset();
        port_.unbind();
        DeviceRootTest::TearDown();
    }

    void write(const std::string& device, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root_ + device).parent_path());
        std::ofstream(root_ + device, std::ios::binary) << text;
    }
    std::string read(const std::string& device) {
        std::ifstream in(root_ + device, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& device) { return std::filesystem::exists(root_ + device); }

    // A context as the modem lists it: its +CGDCONT? line and its addresses
    // and name servers in +CGCONTRDP.
    void context(int cid, const std::string& type, const std::string& v4, const std::string& v6,
                 const std::string& dns4 = "10.0.0.250", const std::string& dns6 = "") {
        std::lock_guard<std::mutex> lk(mu_);
        const std::string c = std::to_string(cid);
        contexts_[cid] = "+CGDCONT: " + c + ",\"" + type + "\",\"internet\",\"\",0,0,0,0\r\n";
        std::string rdp;
        if (!v4.empty())
            rdp += "+CGCONTRDP: " + c + ",5,\"internet\",\"" + v4 +
                   ".255.255.255.0\",\"10.0.0.1\",\"" + dns4 + "\",\"10.0.0.251\",,,0,0,0,1500\r\n";
        if (!v6.empty())
            rdp += "+CGCONTRDP: " + c + ",5,\"internet\",\"" + v6 +
                   ".255.255.255.255.255.255.255.255.0.0.0.0.0.0.0.0\",\"\",\"" + dns6 +
                   "\",\"\",,,0,0,0,1500\r\n";
        port_.reply("AT+CGCONTRDP=" + c, rdp + "OK\r\n");
    }
    void reply(const std::string& cmd, const std::string& text) { port_.reply(cmd, text); }
    // What the modem received since the last call, without the line ends.
    Lines sent() {
        Lines s = port_.take_sent();
        for (auto& c : s) c = kr_test::bare_command(c);
        return s;
    }
    // The recorded tool calls, the root's own prefix taken out of paths.
    Lines argv() {
        Lines out;
        for (auto l : kr_stubs::read_argv_log(root_)) {
            for (size_t p; (p = l.find(root_)) != std::string::npos;) l.erase(p, root_.size());
            out.push_back(l);
        }
        kr_stubs::clear_argv_log(root_);
        return out;
    }
    void running(const std::string& ifname, bool on) {
        std::lock_guard<std::mutex> lk(g_running_mu);
        g_running[ifname] = on;
    }
    vlan_pdn_record rec(int cid) {
        vlan_pdn_record r;
        std::memset(&r, 0, sizeof r);
        vlan_pdn_get(vlan_pdn_find(cid), &r);
        return r;
    }
    std::string listing() {
        ATRequest req("AT+KZRNDIS?");
        ATResponse rsp;
        EXPECT_TRUE(zor_at_cmd_dispatch(&req, &rsp));
        return "\r\n" + rsp.GetReponse();
    }
    // Up with its modem interface running, as after a real dial.
    int dial(int cid, int dhcp_server = 1) {
        vlan_pdn_update(vlan_pdn_find(cid),
                        [&](vlan_pdn_record& r) { r.dhcp_server = dhcp_server; });
        int rc = zor_at_set_vlan_up_rndis(cid);
        if (rc == 0) running("seth_lte" + std::to_string(cid - 1), true);
        return rc;
    }

    TestClock clock_;
    std::unique_ptr<CmdHub> hub_;

private:
    // The reply the test gave, else the contexts' listing, CONNECT for a
    // dial, OK for the rest; held while the test holds the command.
    std::string modem(const std::string& sent) {
        const std::string cmd = kr_test::bare_command(sent);
        std::string text = "OK\r\n";
        if (auto given = port_.scripted(cmd)) {
            text = *given;
        } else if (cmd == "AT+CGDCONT?") {
            std::lock_guard<std::mutex> lk(mu_);
            text.clear();
            for (const auto& c : contexts_) text += c.second;
            text += "OK\r\n";
        } else if (cmd.rfind("AT+CGDATA=", 0) == 0) {
            text = "CONNECT\r\n";
        }
        std::unique_lock<std::mutex> lk(mu_);
        if (cmd == held_) {
            held_count_++;
            hold_cv_.notify_all();
            hold_cv_.wait(lk, [this, cmd] { return held_ != cmd; });
        }
        return text;
    }

public:
    // The modem's reply to cmd waits until release(); held() counts its arrivals.
    void hold(const std::string& cmd) {
        std::lock_guard<std::mutex> lk(mu_);
        held_ = cmd;
        held_count_ = 0;
    }
    bool wait_held(int n, int timeout_ms = 60000) {
        std::unique_lock<std::mutex> lk(mu_);
        return hold_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                 [this, n] { return held_count_ >= n; });
    }
    int held() {
        std::lock_guard<std::mutex> lk(mu_);
        return held_count_;
    }
    void release() {
        std::lock_guard<std::mutex> lk(mu_);
        held_.clear();
        hold_cv_.notify_all();
    }

private:
    std::condition_variable hold_cv_;
    std::string held_;
    int held_count_ = 0;

    std::mutex mu_;  // guards the contexts and the hold
    std::map<int, std::string> contexts_;
    kr_test::PortRig port_;
};
