// The SIM family's card access and locks through rild-host against the modem
// simulator: what the radio daemon sends, as it sends it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "rild_host_fixture.h"

namespace {

using rtest::RildHostModemsim;

// The library's log once it holds the text (it is written behind the request's back).
std::string log_with(modemsim::TestRig& rig, const std::string& text) {
    std::string log;
    EXPECT_TRUE(rtest::eventually([&] {
        std::ifstream in(rig.path("/var/log/rild-host.log"));
        std::stringstream ss;
        ss << in.rdbuf();
        log = ss.str();
        return log.find(text) != std::string::npos;
    })) << text;
    return log;
}

const std::string kIoLength = std::to_string(2 * sizeof(int) + sizeof(char*));

TEST_F(RildHostModemsim, UsimFileAccessAndFacilityLocks) {
    ASSERT_TRUE(state_is("4"));
    // The card status reads the card type: a USIM's answers are converted.
    std::string card = client->request("REQ 1");
    EXPECT_NE(card.find(" card:1,"), std::string::npos) << card;
    EXPECT_EQ(client->request("REQR 28 i:192 i:28486 s:3F007FFF i:0 i:0 i:15 s:\\0 s:\\0 s:\\e"),
              "COMPLETE 2 28 0 " + kIoLength + " io:144,0,\"000000110000040000000000000000\"");
    EXPECT_EQ(client->request("REQR 28 i:176 i:28486 s:3F007FFF i:0 i:0 i:17 s:\\0 s:\\0 s:\\e"),
              "COMPLETE 3 28 0 " + kIoLength + " io:144,0,\"004B65737472656CFFFFFFFFFFFFFFFFFF\"");
    EXPECT_EQ(client->request("REQS 42 SC \\e 0 \\e"), "COMPLETE 4 42 0 8 ints:1,0");

    // Fixed dialling on: answered once the modem's +CLCK: FD,1 has come.
    EXPECT_EQ(client->request("REQS 43 FD 1 5678 \\e \\e"), "COMPLETE 5 43 0 4 ints:1");
    EXPECT_EQ(rig->control().state("sim.fd_enabled"), "1");
    EXPECT_EQ(client->request("REQS 42 FD \\e 0 \\e"), "COMPLETE 6 42 0 8 ints:1,0");

    std::string log = log_with(*rig, "AT> AT+CLCK=<hidden>");
    EXPECT_EQ(log.find("5678"), std::string::npos) << "PIN2 is never logged";
}

TEST_F(RildHostModemsim, ToolkitCommandBeforeTheServiceAndTheHiddenResponse) {
    ASSERT_TRUE(state_is("4"));
    // DISPLAY TEXT "Hi!": for the daemon, once its toolkit service runs.
    const std::string display = "D00F8103012180820281028D0404486921";
    ASSERT_TRUE(rig->control().inject("lte0", "+SPUSATPROCMDIND: \"" + display + "\""));
    EXPECT_EQ(client->wait_line("UNSOL 1013", 500), "") << "held back";
    EXPECT_EQ(client->request("REQ 103"), "COMPLETE 1 103 0 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1013"),
              "UNSOL 1013 " + std::to_string(display.size()) + " str:\"" + display + "\"");
    EXPECT_EQ(client->request("REQ 103"), "COMPLETE 2 103 0 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1013", 500), "") << "once";

    // The user's answer to it reaches the modem, and the log keeps it to itself.
    const std::string tr = "810301218082028281830100";
    EXPECT_EQ(client->request("REQT 70 " + tr), "COMPLETE 3 70 0 0 -");
    EXPECT_TRUE(wait_pool_command("AT+SPUSATTERMINAL=\"" + tr + "\""));
    std::string log = log_with(*rig, "AT> AT+SPUSATTERMINAL=");
    EXPECT_EQ(log.find("AT+SPUSATTERMINAL=\"" + tr), std::string::npos);
}

TEST_F(RildHostModemsim, OpenChannelWithAlphaAsksTheUserFirst) {
    ASSERT_TRUE(state_is("4"));
    std::string reg = client->request("REQ 21");
    ASSERT_NE(reg.find(" 21 0 "), std::string::npos) << reg;
    const std::string open =
        "D0168103014001820281828504"
        "4F70656E"
        "350103"
        "39020578";
    ASSERT_TRUE(rig->control().inject("lte0", "+SPUSATPROCMDIND: \"" + open + "\""));
    const std::string display =
        "D010810301218182028102"
        "8D05044F70656E";
    EXPECT_EQ(client->wait_line("UNSOL 1013"),
              "UNSOL 1013 " + std::to_string(display.size()) + " str:\"" + display + "\"");
    EXPECT_EQ(client->request("REQT 70 810301218182028281830110"), "COMPLETE 2 70 0 0 -");
    EXPECT_TRUE(
        wait_pool_command("AT+SPUSATTERMINAL=\"810301400182028281830122350103"
                          "39020578\""));
}

}  // namespace
