// rild-host and libkestrel against the modem simulator: the modem-control daemon's
// reports, the channels, the initialisation sequence and the raw line forwarding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "ril_init_sequence.h"
#include "rild_host_fixture.h"

using rtest::eventually;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::vector<std::string>& kInitSequence = rtest::kRilInitSequence;

using rtest::RildHostModemsim;

TEST_F(RildHostModemsim, AliveModemGetsHandshakeAndInitSequenceAndRadioStateMoves) {
    // The simulator's modemd reports the modem alive as soon as the watcher connects.
    ASSERT_TRUE(rig->control().wait_for_line("lte1", "AT+CTZR=1", 15000));
    std::vector<std::string> lte1 = commands("lte1");
    ASSERT_GE(lte1.size(), 20u + kInitSequence.size());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(lte1[i], i % 2 ? "AT+CMUX=0" : "AT") << i;
    EXPECT_EQ(std::vector<std::string>(lte1.begin() + 20, lte1.begin() + 20 + kInitSequence.size()),
              kInitSequence);
    EXPECT_TRUE(commands("lte0").empty());
    EXPECT_TRUE(state_is("4")) << "on, then the simulator's SIM is ready";
    EXPECT_EQ(client->wait_line("UNSOL 1000"), "UNSOL 1000 0 -");
    EXPECT_EQ(read_file(rig->path("/run/rgbled/led3")), "3\n");
    EXPECT_EQ(client->request("REQ 5000"), "COMPLETE 1 5000 6 0 -");
}

TEST_F(RildHostModemsim, RawLinesForwardedWhileHubConnected) {
    ASSERT_TRUE(state_is("4"));
    client->send("HUB 1");
    EXPECT_EQ(client->wait_line("HUB"), "HUB 1");
    ASSERT_TRUE(rig->control().inject("lte0", "+CREG: 1"));
    EXPECT_EQ(client->wait_line("UNSOL 5021"), "UNSOL 5021 9 str:\"+CREG: 1\"");
    ASSERT_TRUE(rig->control().set_state("cnmi.mt", "2"));
    ASSERT_TRUE(rig->control().set_state("urc.channels", "lte0"));
    ASSERT_TRUE(rig->control().command("sms deliver +4912345 hi").ok);
    std::string header = client->wait_line("UNSOL 5021");
    EXPECT_EQ(header.rfind("UNSOL 5021 ", 0), 0u);
    EXPECT_NE(header.find("str:\"+CMT: "), std::string::npos) << header;
    std::string pdu = client->wait_line("UNSOL 5021");
    EXPECT_NE(pdu.find("str:\""), std::string::npos) << "the PDU follows as its own 5021";
    client->send("HUB 0");
    EXPECT_EQ(client->wait_line("HUB"), "HUB 0");
    ASSERT_TRUE(rig->control().inject("lte0", "+CREG: 5"));
    EXPECT_EQ(client->wait_line("UNSOL 5021", 300), "");
}

TEST_F(RildHostModemsim, AssertClosesTheChannelsAndAliveReopensThem) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(rig->control().clear_transcript());
    ASSERT_GE(rig->control().modemd_send("Modem Assert"), 1);
    EXPECT_TRUE(state_is("1"));
    EXPECT_TRUE(eventually([&] { return read_file(rig->path("/run/rgbled/led3")) == "1\n"; }));
    EXPECT_EQ(client->request("REQ 10"), "COMPLETE 1 10 1 0 -") << "refused while unavailable";

    ASSERT_GE(rig->control().modemd_send("Modem Alive"), 1);
    ASSERT_TRUE(rig->control().wait_for_line("lte1", "AT+CTZR=1", 15000));
    EXPECT_TRUE(state_is("4"));
    EXPECT_EQ(read_file(rig->path("/run/rgbled/led3")), "3\n");
}

}  // namespace
