// Radio power and the radio capability through rild-host against the modem
// simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rild_host_fixture.h"

namespace {

using rtest::RildHostModemsim;

TEST_F(RildHostModemsim, RadioPowerOffAndOn) {
    ASSERT_TRUE(state_is("4"));
    EXPECT_EQ(client->request("REQI 23 0"), "COMPLETE 1 23 0 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1000"), "UNSOL 1000 0 -");
    ASSERT_TRUE(state_is("0"));
    EXPECT_TRUE(wait_pool_command("AT+SFUN=5"));
    ASSERT_TRUE(rig->control().clear_transcript());

    EXPECT_EQ(client->request("REQI 23 1"), "COMPLETE 2 23 0 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1000"), "UNSOL 1000 0 -");
    std::vector<std::string> seen;
    for (const auto& l : rig->control().transcript())
        if (l.text.rfind("AT+SPTESTMODEM", 0) == 0 || l.text.rfind("AT+CEMODE", 0) == 0 ||
            l.text.rfind("AT+SAUTOATT", 0) == 0 || l.text.rfind("AT+SFUN", 0) == 0)
            seen.push_back(l.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"AT+SPTESTMODEM=6,10", "AT+CEMODE=2", "AT+SAUTOATT=1",
                                              "AT+SFUN=4"}));
    // Then the SIM: the radio comes back to SIM ready.
    EXPECT_TRUE(state_is("4"));

    EXPECT_EQ(client->request("REQ 130"),
              "COMPLETE 3 130 0 84 cap:1,0,0,118286,\"com.sprd.modem_multiMode\",0");
    EXPECT_EQ(client->request("REQ 74"), "COMPLETE 4 74 0 4 ints:9");
}

}  // namespace

namespace {

class LockedSim : public rtest::RildHostModemsim {
protected:
    StateList initial_state() override { return {{"sim.lock", "SIM PIN"}}; }
};

std::string ends_of(const std::string& line, size_t n) {
    return line.size() < n ? line : line.substr(line.size() - n);
}

TEST_F(LockedSim, PinEntryThenTheSimIndicationBringsTheRadioToSimReady) {
    ASSERT_TRUE(state_is("3"));
    const std::string card = " card:1,0,0,-1,-1,1,{2,2,0,0,1,0}";
    EXPECT_EQ(ends_of(client->request("REQ 1"), card.size()), card);
    EXPECT_EQ(client->request("REQS 2 1234 \\0"), "COMPLETE 2 2 0 4 ints:3");
    EXPECT_EQ(rig->control().state("sim.lock"), "READY");
    std::string log;
    // The log is written behind the request's back.
    EXPECT_TRUE(rtest::eventually([&] {
        std::ifstream in(rig->path("/var/log/rild-host.log"));
        std::stringstream ss;
        ss << in.rdbuf();
        log = ss.str();
        return log.find("AT> AT+CPIN=") != std::string::npos;
    })) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    EXPECT_EQ(log.find("1234"), std::string::npos) << "the PIN is never logged";

    ASSERT_TRUE(rig->control().inject("lte0", "+ECIND: 3,2"));
    EXPECT_TRUE(state_is("4"));
}

}  // namespace
