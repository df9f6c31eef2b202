// The network mode, cell information and cell scan commands at the host port
// of a running hub (its waits on the fast test clock), against the simulated
// modem and telephony daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "modemsim/control.h"
#include "property.h"
#include "wait_until.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

HubOptions fast_clock() {
    HubOptions o;
    o.binary = CMDHUB_TESTCLOCK_BINARY;
    return o;
}

class NwmodeSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        hub_.command("ATE0");
    }
    std::string prop(const char* key) {
        setenv("DEVICE_ROOT", hub_.root().c_str(), 1);
        char out[PROPERTY_VALUE_MAX] = "";
        property_get(key, out, "(unset)");
        unsetenv("DEVICE_ROOT");
        return out;
    }
    // What the hub sent, without the mode load's band queries.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (auto& c : hub_.modem().commands())
            if (c.rfind("AT+SPFDDBAND=0", 0) != 0 && c != "AT+SPLBAND=0") out.push_back(c);
        hub_.modem().clear();
        return out;
    }
    HubRun hub_{fast_clock()};
};

TEST_F(NwmodeSystem, BandsOfOneRatDropTheOtherAndARepeatLeavesTheStack) {
    hub_.command("AT+KZACT?");  // the identity is read once, before
    hub_.modem().clear();
    std::string reply = hub_.command("AT+KZACT=4,,,101,103");
    EXPECT_EQ(reply.rfind("\r\nOK\r\n", 0), 0u) << reply;
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CFUN?", "AT+SFUN=5", "AT+SPLBAND=1,0,0,0,5,0",
                                                "AT+SFUN=4", "AT+KZRATPRIO=3,2"}));
    EXPECT_EQ(prop("persist.zor.network.pref"), "12");
    EXPECT_EQ(prop("persist.zor.network.act"), "8");
    EXPECT_EQ(prop("persist.zor.network.12act"), "8,4");
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "11");
    EXPECT_EQ(hub_.command("AT+KZACT?"), "\r\n+KZACT: 4,3,,101,103\r\n\r\nOK\r\n");
    hub_.modem().clear();
    reply = hub_.command("AT+KZACT=4,,,101,103");
    EXPECT_EQ(reply.rfind("\r\nOK\r\n", 0), 0u) << reply;
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+KZRATPRIO=3,2"}));
    EXPECT_EQ(hub_.command("AT+KZRAT=?"), "\r\n+KZRAT: (2-4,10),(2,3),(2,3)\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+KZRAT?"), "\r\n+KZRAT: 4,3\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+KZROAMCFG=2"), "\r\nERROR\r\n");
}

// The radio settings come back with a mode other than the stored one, and
// the hub sets the stored one again; a host's change made while the hub still
// reads the mode is the one that holds, not the mode read before it.
TEST_F(NwmodeSystem, AHostChangeDuringTheReapplyOfTheStoredModeHolds) {
    modemsim::Control& ctl = hub_.rig().control();
    ASSERT_EQ(hub_.command("AT+KZACT?").rfind("\r\n+KZACT: ", 0), 0u);
    ASSERT_TRUE(ctl.set_state("ofono.mode", "GSM only"));
    ASSERT_TRUE(ctl.command("ofono complete get_mode delay=1000 times=1").ok);
    // the hub has seen the radio settings go before they come back
    ASSERT_TRUE(ctl.clear_transcript());
    ASSERT_TRUE(ctl.command("ofono iface /kestrel_0 down 19").ok);
    ASSERT_TRUE(
        ctl.wait_for_line("ofono", "ofono_has_interface /kestrel_0 19", kr_test::kEventWaitMs));
    ASSERT_TRUE(ctl.clear_transcript());
    ASSERT_TRUE(ctl.command("ofono iface /kestrel_0 up 19").ok);
    // the reapply has read the stored mode and waits for the modem's
    ASSERT_TRUE(ctl.wait_for_line("ofono", "ofono_network_get_mode *", kr_test::kEventWaitMs));
    std::string reply = hub_.command("AT+KZACT=4,,,101,103");
    EXPECT_EQ(reply.rfind("\r\nOK\r\n", 0), 0u) << reply;
    // both have set the mode: the reapply's first, the host's last
    std::vector<std::string> sets;
    EXPECT_TRUE(kr_test::wait_until([&] {
        sets.clear();
        for (const auto& t : ctl.transcript("ofono"))
            if (t.text.rfind("ofono_network_set_mode", 0) == 0) sets.push_back(t.text);
        return sets.size() >= 2;
    }));
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1], "ofono_network_set_mode /kestrel_0 11");
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "11");
    EXPECT_EQ(hub_.command("AT+KZACT?"), "\r\n+KZACT: 4,3,,101,103\r\n\r\nOK\r\n");
}

TEST_F(NwmodeSystem, ScanResultsComeBeforeTheOk) {
    hub_.modem().clear();
    EXPECT_EQ(hub_.command("AT+SPNCELLSCAN=1"),
              "\r\n+SPNCELLSCAN: 1,2,7,\"00101\",1300,101,-90\r\n"
              "+SPNCELLSCAN: 2,2,7,\"00102\",1850,202,-101\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().commands(),
              (std::vector<std::string>{"AT+CEREG?", "AT+CREG?", "AT+SPNCELLSCAN=1"}));
    EXPECT_EQ(hub_.command("AT+SPNCELLSCAN=3"), "\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("AT+SPNCELLSCAN=0"), "\r\nOK\r\n");
    // a late result outside a scan does not reach the host; a URC that goes
    // on (+CIEV here) shows the road was open
    const size_t mark = hub_.transcript().size();
    hub_.modem().inject("+SPNCELLSCAN: 2,2,7,\"00102\",1850,202,-101");
    hub_.modem().inject("+CIEV: 2,3");
    EXPECT_NE(hub_.read_until("+CIEV: 2,3"), "");
    EXPECT_TRUE(kr_test::is_urc_output(hub_.transcript().substr(mark), "+CIEV: 2,3\r\n"))
        << hub_.transcript().substr(mark);
}

// The build's customer, as the hub reads it at its start.
void set_customer(const std::string& root, const char* customer) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    property_set("ro.zor.customer_type", customer);
    unsetenv("DEVICE_ROOT");
}

// A scan answers OK only when the modem took it. In the BRAVEL build with a
// ready SIM the stack goes off for the all-bands setting and on again before
// the registration wait, so the scan goes out and its results come; where the
// network never takes us the scan is not sent and the host gets ERROR, in
// either build, with the radio on again afterwards.
TEST(ScanSystem, AScanThatNeverRanAnswersNoOk) {
    for (bool bravel : {true, false}) {
        SCOPED_TRACE(bravel ? "BRAVEL" : "other builds");
        HubOptions o = fast_clock();
        if (bravel) o.before_start = [](const std::string& root) { set_customer(root, "BRAVEL"); };
        HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
        modemsim::Control& ctl = hub.rig().control();
        for (bool network : {true, false}) {
            SCOPED_TRACE(network ? "registered" : "never registered");
            ASSERT_TRUE(ctl.set_state("reg.cs", network ? "1" : "2"));
            ASSERT_TRUE(ctl.set_state("reg.eps", network ? "1" : "2"));
            hub.modem().clear();
            EXPECT_EQ(hub.command("AT+SPNCELLSCAN=1"),
                      network ? "\r\n+SPNCELLSCAN: 1,2,7,\"00101\",1300,101,-90\r\n"
                                "+SPNCELLSCAN: 2,2,7,\"00102\",1850,202,-101\r\n\r\nOK\r\n"
                              : "\r\nERROR\r\n");
            const auto cmds = hub.modem().commands();
            const auto scan = std::find(cmds.begin(), cmds.end(), "AT+SPNCELLSCAN=1");
            EXPECT_EQ(scan != cmds.end(), network);
            if (bravel) {
                // the stack off, and on again before the registration checks
                auto off = std::find(cmds.begin(), cmds.end(), "AT+SFUN=3");
                ASSERT_NE(off, cmds.end());
                auto on = std::find(off, cmds.end(), "AT+SFUN=2");
                ASSERT_NE(on, cmds.end());
                EXPECT_NE(std::find(on, cmds.end(), "AT+CEREG?"), cmds.end());
                EXPECT_EQ(std::find(off, on, "AT+CEREG?"), on);
            }
            EXPECT_EQ(ctl.command("state get cfun").value, "1");
        }
    }
}

TEST_F(NwmodeSystem, CellAndCarrierReports) {
    EXPECT_EQ(hub_.command("AT+KZCCINFO?"),
              "\r\nLTE service cell:\r\n"
              "4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-10,3,20\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+KZCAINFO?"),
              "\r\n+KZCAINFO: \r\nPCC:1300,101,3,20,-90,-10,-60,15,1\n"
              "SCC1:3100,202,7,20,-95,-12,-65,10,1,0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+KZCAINFO=?"), "\r\nOK\r\n");
}

}  // namespace
