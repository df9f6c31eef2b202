// The network mode, cell information and cell scan commands at the host port
// of a running hub (its waits on the fast test clock), against the simulated
// modem and telephony daemon.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "property.h"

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
