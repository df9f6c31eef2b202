// Calls through rild-host against the modem simulator: dial, the call-state
// reports, current calls, hang-up with the mute step, an incoming call, the
// emergency forms and the follow-ups that run on the host's event thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_stubs/stubs.h"
#include "rild_host_fixture.h"

namespace {

class CallSystem : public rtest::RildHostModemsim {
protected:
    // Dialled calls stay alerting until the test answers them.
    StateList initial_state() override { return {{"call.connect_ms", "-1"}}; }
};

TEST_F(CallSystem, DialListHangUpAnswer) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(kr_stubs::install(rig->root(), {"alsa_amixer"}));

    EXPECT_EQ(client->request("REQR 10 s:+4912345 i:0"), "COMPLETE 1 10 0 0 -");
    EXPECT_TRUE(wait_pool_command("ATD+4912345;"));
    // Dialling, then alerting: a report for each ^DSCI.
    EXPECT_EQ(client->wait_line("UNSOL 1001"), "UNSOL 1001 0 -");
    EXPECT_EQ(client->wait_line("UNSOL 1001"), "UNSOL 1001 0 -");
    EXPECT_EQ(client->request("REQ 9"),
              "COMPLETE 2 9 0 " + std::to_string(sizeof(void*)) +
                  " calls:{1,0,0,0,\"\",0,3,0,2,145,\"+4912345\",0,0,0,0}");
    ASSERT_TRUE(rig->control().command("call answer 1").ok);
    EXPECT_EQ(client->wait_line("UNSOL 1001"), "UNSOL 1001 0 -");

    EXPECT_EQ(client->request("REQI 12 1"), "COMPLETE 3 12 0 0 -");
    EXPECT_TRUE(wait_pool_command("AT+CHLD=71"));
    EXPECT_EQ(kr_stubs::read_argv_log(rig->root()),
              std::vector<std::string>{"alsa_amixer cset -c phone name=Speaker Playback Switch 0"});
    EXPECT_EQ(client->wait_line("UNSOL 1001"), "UNSOL 1001 0 -");
    EXPECT_EQ(client->request("REQ 9"), "COMPLETE 4 9 0 0 -");
    // the modem's ^CEND of the release carries its cause
    EXPECT_EQ(client->request("REQ 18"),
              "COMPLETE 5 18 0 " + std::to_string(2 * sizeof(void*)) + " cause:16,\"16\"");

    ASSERT_TRUE(rig->control().command("call incoming +4977").ok);
    EXPECT_EQ(client->wait_line("UNSOL 1001"), "UNSOL 1001 0 -");
    EXPECT_EQ(client->request("REQ 40"), "COMPLETE 6 40 0 0 -");
    EXPECT_TRUE(wait_pool_command("ATA"));
    EXPECT_EQ(client->request("REQ 9"), "COMPLETE 7 9 0 " + std::to_string(sizeof(void*)) +
                                            " calls:{1,1,0,0,\"\",0,0,0,2,145,\"+4977\",0,0,0,0}");

    // A number that would chain a command is refused unsent.
    ASSERT_TRUE(rig->control().clear_transcript());
    EXPECT_EQ(client->request("REQR 10 s:12;+CFUN=0 i:0"), "COMPLETE 8 10 2 0 -");
    EXPECT_FALSE(wait_pool_command("ATD*", 300));
}

TEST_F(CallSystem, EmergencyDialsAndFollowUps) {
    ASSERT_TRUE(state_is("4"));
    EXPECT_EQ(client->request("REQR 10 s:112 i:0"), "COMPLETE 1 10 0 0 -");
    EXPECT_TRUE(wait_pool_command("ATD112@,#;"));

    // The network's list: 120 is of category 4; a call to it that fails with
    // cause 380 is dialled again in the emergency form, on the event thread.
    EXPECT_EQ(client->request("REQT 4028 460,120@4"), "COMPLETE 2 4028 0 0 -");
    ASSERT_TRUE(rig->control().clear_transcript());
    ASSERT_TRUE(rig->control().inject("lte0", "^DSCI: 2,0,6,0,0,\"120\",129,0,380"));
    EXPECT_EQ(client->wait_line("UNSOL 5008"), "UNSOL 5008 10 str:\"001,120@4\"");
    EXPECT_TRUE(wait_pool_command("ATD120@4,#;"));
    std::vector<std::string> seen;  // the signal thread's queries aside
    for (const auto& l : rig->control().transcript())
        if (l.channel != "lte0" && (l.text.rfind("AT+CEN", 0) == 0 || l.text.rfind("ATD", 0) == 0))
            seen.push_back(l.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"AT+CEN?", "ATD120@4,#;"}));

    // Cause 381: a normal redial.
    ASSERT_TRUE(rig->control().inject("lte0", "^DSCI: 3,0,6,0,0,\"+4912345\",145,0,381"));
    EXPECT_TRUE(wait_pool_command("ATD+4912345;"));

    // +CEN1: the thread reads the network's list.
    ASSERT_TRUE(rig->control().set_state("cen.mcc", "460"));
    ASSERT_TRUE(rig->control().set_state("cen.numbers", "4,120;1,999"));
    ASSERT_TRUE(rig->control().inject("lte0", "+CEN1: 1,460"));
    EXPECT_EQ(client->wait_line("UNSOL 5008"), "UNSOL 5008 16 str:\"460,120@4,999@1\"");

    // A +CEN2 line without a number ends the query without a report.
    ASSERT_TRUE(rig->control().add_rule("AT+CEN?", {"+CEN1: 1,460", "+CEN2: 4", "OK"}) >= 0);
    ASSERT_TRUE(rig->control().clear_transcript());
    ASSERT_TRUE(rig->control().inject("lte0", "+CEN1: 1,460"));
    EXPECT_TRUE(wait_pool_command("AT+CEN?"));
    EXPECT_EQ(client->wait_line("UNSOL 5008", 500), "");

    ASSERT_TRUE(rig->control().command("call hangup").ok);

    // A video call that goes active and loses its video bearer goes back to voice.
    ASSERT_TRUE(rig->control().set_state("call.type", "1"));
    ASSERT_TRUE(rig->control().set_state("call.alert_ms", "-1"));
    EXPECT_EQ(client->request("REQR 10 s:+4930 i:0"), "COMPLETE 3 10 0 0 -");
    ASSERT_TRUE(rig->control().command("call answer").ok);
    ASSERT_TRUE(rig->control().inject("lte0", "+SPIMSPDPINFO: 5,0,2"));
    EXPECT_TRUE(wait_pool_command("AT+CCMMD=?,1,\"m=audio\""));
}

}  // namespace
