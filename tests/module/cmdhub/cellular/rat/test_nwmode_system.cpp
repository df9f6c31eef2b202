// The network mode commands at the host port of a running hub (its waits on
// the fast test clock), against the simulated modem and telephony daemon.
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

}  // namespace
