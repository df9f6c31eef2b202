// The VLAN sessions following registration in a real cmdhub: dialled over the
// host port, with recording stubs for the network tools; the simulator's
// +CGREG URCs take them down and bring them back.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connman_sim/connman_sim.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "kzrndis_listing.h"
#include "modem_contexts.h"
#include "modemsim/control.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

class VlanEventsSystem : public ::testing::Test {
protected:
    std::unique_ptr<kr_test::HubRun> hub;
    std::unique_ptr<modemsim::Control> ctl;

    void SetUp() override {
        kr_test::HubOptions o;
        o.binary = CMDHUB_TESTCLOCK_BINARY;
        hub = std::make_unique<kr_test::HubRun>(o);
        ASSERT_TRUE(hub->started()) << hub->log();
        setenv("DEVICE_ROOT", hub->root().c_str(), 1);
        ASSERT_TRUE(connman_sim::install(hub->root()));
        ASSERT_TRUE(
            kr_stubs::install(hub->root(), {"ifconfig", "iptables", "killall", "sync", "vconfig",
                                            "brctl", "ip", "route", "dnsmasq", "radvd", "dhcp6s"}));
        mkdir((hub->root() + "/var/run").c_str(), 0755);
        ctl = std::make_unique<modemsim::Control>(hub->root());
        // The modem reports +CGREG to the hub; the host asked for none, so no
        // URC lands between its replies.
        ASSERT_TRUE(ctl->set_state("cgreg.mode.hub", "1"));
        ASSERT_TRUE(hub->settle());
        // cids 2 and 3: a new context 1 is the initial APN, whose set-up holds
        // the registration URCs back for a while
        for (const char* cmd :
             {"AT+CGDCONT=2,\"IP\",\"internet\"", "AT+CGDCONT=3,\"IP\",\"corp\"", "AT+CGREG=1",
              "AT+KZMPDN=1", "AT+KZMAPVLAN=2,200", "AT+KZMAPVLAN=3,300"})
            ASSERT_EQ(at(cmd), "\r\nOK\r\n") << cmd;
    }
    void TearDown() override { unsetenv("DEVICE_ROOT"); }

    std::string at(const std::string& line, int timeout_ms = 15000) {
        hub->send(line + "\r\n");
        return hub->read_reply(timeout_ms);
    }
    int logged(const std::string& prefix) {
        auto l = kr_stubs::read_argv_log(hub->root());
        return static_cast<int>(std::count_if(
            l.begin(), l.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    bool listing_holds(const std::vector<std::string>& lines) {
        return kr_test::kzrndis_listing_holds([this](const std::string& l) { return at(l); },
                                              lines);
    }
    // Modem commands the hub sent since a point of its log (the log keeps them all).
    int sent_since(size_t from, const std::string& cmd) {
        const std::string l = hub->log(), line = "AT> " + cmd + "\n";
        int n = 0;
        for (size_t p = l.find(line, from); p != std::string::npos; p = l.find(line, p + 1)) ++n;
        return n;
    }
};

TEST_F(VlanEventsSystem, RegistrationLostAndBack) {
    ASSERT_EQ(at("AT+KZRNDIS=1,3"), "\r\nOK\r\n") << hub->log();
    ASSERT_EQ(at("AT+KZRNDIS=1,2"), "\r\nOK\r\n") << hub->log();
    kr_stubs::clear_argv_log(hub->root());

    ASSERT_TRUE(ctl->set_state("reg.ps", "0"));
    EXPECT_TRUE(
        listing_holds({"+KZRNDIS: 0,2,\"\",\"\",\"\",1", "+KZRNDIS: 0,3,\"\",\"\",\"\",1"}));
    EXPECT_EQ(logged("brctl delbr"), 2);

    const size_t mark = hub->log().size();
    ASSERT_TRUE(ctl->set_state("reg.ps", "1"));
    EXPECT_TRUE(listing_holds({"+KZRNDIS: 1,2,\"10.0.0.3\"", "+KZRNDIS: 1,3,\"10.0.0.4\""}));
    EXPECT_EQ(logged("brctl addbr"), 2);
    EXPECT_EQ(sent_since(mark, "AT+CGDATA=\"M-ETHER\",2"), 1);
    EXPECT_EQ(sent_since(mark, "AT+CGDATA=\"M-ETHER\",3"), 1);
}

// Under IP pass-through a context's bridge takes the address after its own,
// so a context whose address is another's bridge cannot come up beside it. In
// either order the second dial is refused whole: its context is hung up again,
// and the first keeps its LAN side and its context.
TEST_F(VlanEventsSystem, ADialThatCannotComeUpBesideAnotherIsRefusedWhole) {
    ASSERT_EQ(at("AT+KZIPPASS=1"), "\r\nOK\r\n");
    struct Case {
        int first, second;
        const char* first_address;
    } cases[] = {{2, 3, "10.0.0.3"}, {3, 2, "10.0.0.4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cid " + std::to_string(c.first) + " first");
        const std::string first = std::to_string(c.first), second = std::to_string(c.second);
        ASSERT_EQ(at("AT+KZRNDIS=1," + first), "\r\nOK\r\n") << hub->log();
        kr_stubs::clear_argv_log(hub->root());
        EXPECT_EQ(at("AT+KZRNDIS=1," + second), "\r\nERROR\r\n");
        // nothing of the first context's LAN side came down
        EXPECT_EQ(logged("ifconfig br" + std::to_string(c.first - 1) + " down"), 0);
        EXPECT_EQ(logged("brctl delbr br" + std::to_string(c.first - 1)), 0);
        EXPECT_TRUE(listing_holds({"+KZRNDIS: 1," + first + ",\"" + c.first_address + "\"",
                                   "+KZRNDIS: 0," + second + ",\"\",\"\",\"\",1"}));
        // in the modem: the first context up, the refused one down again
        auto active = [&](int cid) { return kr_test::modem_context(*ctl, cid).active; };
        EXPECT_TRUE(active(c.first));
        EXPECT_FALSE(active(c.second));
        // (the URC; the listing's lines go on after the cid)
        EXPECT_EQ(hub->transcript().find("+KZRNDIS: 0," + first + "\r\n"), std::string::npos);
        // both can be hung up and dialled as any other
        EXPECT_EQ(at("AT+KZRNDIS=0," + first), "\r\nOK\r\n");
        EXPECT_FALSE(active(c.first));
        EXPECT_TRUE(listing_holds({"+KZRNDIS: 0," + first + ",", "+KZRNDIS: 0," + second + ","}));
    }
    EXPECT_EQ(at("AT+KZRNDIS=1,3"), "\r\nOK\r\n");
}

}  // namespace
