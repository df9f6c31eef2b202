// SMS and USSD through rild-host against the modem simulator: a send through
// the prompt, a delivered message, broadcast ranges read back, call forwarding,
// and a USSD request answered later by the network.
#include <gtest/gtest.h>

#include <string>

#include "rild_host_fixture.h"

namespace {

class SmsSsSystem : public rtest::RildHostModemsim {};

TEST_F(SmsSsSystem, SendAndReceive) {
    ASSERT_TRUE(state_is("4"));
    // The default service centre: "00" goes in front of the TPDU.
    EXPECT_EQ(client->request("REQS 25 \\0 0100088121436587000002E834"),
              "COMPLETE 1 25 0 " + std::to_string(sizeof(void*) == 8 ? 24 : 12) + " sms:1,null,0");
    EXPECT_TRUE(wait_pool_command("AT+CMGS=13"));
    EXPECT_TRUE(wait_pool_command("000100088121436587000002E834\\x1a"));

    // A message passed on with +CMT arrives with its PDU.
    ASSERT_TRUE(rig->control().set_state("cnmi.mt", "2"));
    ASSERT_TRUE(rig->control().command("sms deliver +4930123 hello").ok);
    std::string unsol = client->wait_line("UNSOL 1003");
    ASSERT_FALSE(unsol.empty());
    EXPECT_NE(unsol.find(" str:\"07"), std::string::npos) << unsol;
    EXPECT_NE(unsol.find("E8329BFD06"), std::string::npos) << "the text \"hello\": " << unsol;

    // As a modem sends them: +CMT and +CBM with their PDU lines, a full store.
    ASSERT_TRUE(rig->control().inject("lte0", "+CMT: ,13\n0791947106004034040C9194"));
    EXPECT_EQ(client->wait_line("UNSOL 1003"), "UNSOL 1003 25 str:\"0791947106004034040C9194\"");
    ASSERT_TRUE(rig->control().inject("lte0", "+CBM: 4\n00110022"));
    EXPECT_EQ(client->wait_line("UNSOL 1021"), "UNSOL 1021 4 hex:00110022");
    ASSERT_TRUE(rig->control().inject("lte0", "^SMOF: 2"));
    EXPECT_EQ(client->wait_line("UNSOL 1016"), "UNSOL 1016 0 -");

    // Stored on the SIM instead: +CMTI gives the index.
    ASSERT_TRUE(rig->control().set_state("cnmi.mt", "1"));
    ASSERT_TRUE(rig->control().command("sms deliver +4930123 again").ok);
    EXPECT_EQ(client->wait_line("UNSOL 1005"), "UNSOL 1005 4 ints:1");

    EXPECT_EQ(client->request("REQT 101 +4915200000"), "COMPLETE 2 101 0 0 -");
    EXPECT_EQ(client->request("REQ 100"), "COMPLETE 3 100 0 12 str:\"+4915200000\"");
    EXPECT_EQ(client->request("REQ 4020"),
              "COMPLETE 4 4020 0 " + std::to_string(2 * sizeof(char*)) + " strs:\"1\",\"20\"");
}

TEST_F(SmsSsSystem, EveryPoolChannelSpeaksHex) {
    // The service centre set on one channel reads back on any other.
    ASSERT_TRUE(state_is("4"));
    for (const char* ch : {"lte1", "lte2", "lte3"})
        EXPECT_EQ(rig->control().state(std::string(ch) + ".cscs"), "HEX") << ch;
}

TEST_F(SmsSsSystem, BroadcastAndForwarding) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(rig->control().add_rule("AT+CSCB?", {"+CSCB:0,\"50-60,4370\",\"0-255,1\"", "OK"}) >=
                0);
    EXPECT_EQ(client->request("REQ 89"), "COMPLETE 1 89 0 " + std::to_string(2 * sizeof(void*)) +
                                             " cb:{50,60,0,255,1},{4370,4370,1,1,1}");

    EXPECT_EQ(client->request("REQR 34 i:3 i:0 i:1 i:145 s:+491234 i:0"), "COMPLETE 2 34 0 0 -");
    EXPECT_TRUE(wait_pool_command("AT+CCFCU=0,3,2,145,\"+491234\",1,\"\""));
    EXPECT_EQ(client->request("REQR 33 i:2 i:0 i:0 i:0 s:\\0 i:0"),
              "COMPLETE 3 33 0 " + std::to_string(sizeof(void*)) + " cf:{1,0,1,145,\"+491234\",0}");
    EXPECT_EQ(client->request("REQR 2010 i:2 i:0 i:2 i:0 s:\\0 i:0 s:\\0 i:0"),
              "COMPLETE 4 2010 0 " + std::to_string(sizeof(void*)) +
                  " cfu:{1,0,2,145,\"+491234\",1,null,0}");

    ASSERT_TRUE(rig->control().inject("lte0", "+CSSU: 2"));
    EXPECT_EQ(client->wait_line("UNSOL 1011"),
              "UNSOL 1011 " + std::to_string(sizeof(void*) == 8 ? 24 : 20) + " ssn:1,2,0,0,null");
}

TEST_F(SmsSsSystem, UssdAnsweredByTheNetwork) {
    ASSERT_TRUE(state_is("4"));
    EXPECT_EQ(client->request("REQT 29 *100#"), "COMPLETE 1 29 0 0 -");
    EXPECT_TRUE(wait_pool_command("AT+CUSD=1,\"2A31303023\",15"));
    EXPECT_EQ(client->wait_line("UNSOL 1006"), "UNSOL 1006 " + std::to_string(3 * sizeof(char*)) +
                                                   " strs:\"0\",\"Balance: 10.00 EUR\",\"15\"");

    // In UCS-2.
    ASSERT_TRUE(rig->control().set_state("ussd.dcs", "72"));
    ASSERT_TRUE(rig->control().set_state("ussd.reply", "Guthaben: 5.00 {EUR}"));
    EXPECT_EQ(client->request("REQT 29 *100#"), "COMPLETE 2 29 0 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1006"), "UNSOL 1006 " + std::to_string(3 * sizeof(char*)) +
                                                   " strs:\"0\",\"Guthaben: 5.00 {EUR}\",\"72\"");
    // A code the network does not know: its error answer, "operation not supported".
    EXPECT_EQ(client->request("REQT 29 *101#"), "COMPLETE 3 29 0 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1006"),
              "UNSOL 1006 " + std::to_string(sizeof(char*)) + " strs:\"4\"");
    EXPECT_EQ(client->request("REQ 30"), "COMPLETE 4 30 0 0 -");
}

// A network text beyond the basic plane comes in UCS-2 as surrogate pairs: each
// pair is one character of four UTF-8 bytes, a surrogate without its partner
// U+FFFD, so the host gets valid UTF-8.
TEST_F(SmsSsSystem, UssdInUcs2BeyondTheBasicPlane) {
    ASSERT_TRUE(state_is("4"));
    // "Hi " U+1F600, a high surrogate before "A", a low one at the end
    ASSERT_GE(rig->control().add_rule("AT+CUSD=1,*",
                                      {"OK", "+CUSD: 0,\"004800690020D83DDE00D8000041DC00\",72"}),
              0);
    EXPECT_EQ(client->request("REQT 29 *100#"), "COMPLETE 1 29 0 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1006"),
              "UNSOL 1006 " + std::to_string(3 * sizeof(char*)) +
                  " strs:\"0\",\"Hi \\xF0\\x9F\\x98\\x80\\xEF\\xBF\\xBDA\\xEF\\xBF\\xBD\","
                  "\"72\"");
}

}  // namespace
