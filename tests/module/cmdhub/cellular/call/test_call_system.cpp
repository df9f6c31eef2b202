// Voice calls through the host port of a running hub, against the modem
// simulator's call model.
#include <gtest/gtest.h>

#include <string>

#include "hub_fixture.h"
#include "modemsim/control.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

HubOptions options() {
    HubOptions o;
    o.binary = CMDHUB_CALLROWS_BINARY;
    // a video call (^DSCI <type> 1); the far end answers without ringing long; the
    // modem rings once, and a test that wants it to repeat RING injects them
    o.sim_state = {{"call.type", "1"}, {"call.connect_ms", "200"}, {"call.ring_ms", "0"}};
    return o;
}

class CallSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+TZCLOCK"), "\r\nOK\r\n");
        hub_.modem().clear();
    }
    HubRun hub_{options()};
    modemsim::Control ctl_{hub_.root()};
};

TEST_F(CallSystem, Ats0AnswersAnIncomingCallAfterTwoRings) {
    ASSERT_EQ(hub_.command("ATS0=2"), "\r\nOK\r\n");
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    EXPECT_NE(hub_.read_until("\r\nRING\r\n"), "");
    // the second RING and the answer's OK may come in the same read as the
    // command's own OK
    std::string out = hub_.command("AT+TZCLOCK=5");
    if (out == "\r\nOK\r\n") out += hub_.read_until("\r\nOK\r\n");
    EXPECT_EQ(out, "\r\nOK\r\n\r\nRING\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command("ATA"));
    auto calls = ctl_.command("call list");
    ASSERT_EQ(calls.lines.size(), 1u);
    EXPECT_EQ(calls.lines[0], "1 1 0 5551234");  // active
}

TEST_F(CallSystem, DialledCallConnectsWithConnectAfterMdc1) {
    ASSERT_EQ(hub_.command("AT+MDC=1"), "\r\nOK\r\n");
    ASSERT_EQ(hub_.command("ATD123;"), "\r\nOK\r\n");
    EXPECT_NE(hub_.read_until("\r\nCONNECT\r\n"), "");
}

TEST_F(CallSystem, ChldEightReleasesEveryCallAsTheModemsSix) {
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    EXPECT_NE(hub_.read_until("\r\nRING\r\n"), "");
    // the release's ^DSCI (armed by +CHLD=8) may come ahead of the modem's OK:
    // its NO CARRIER then follows the reply
    EXPECT_EQ(hub_.command("AT+CHLD=8").rfind("\r\nOK\r\n", 0), 0u);
    EXPECT_TRUE(hub_.modem().wait_command("AT+CHLD=6"));
    hub_.read_until("NO CARRIER\r\n", 1000);
    EXPECT_NE(hub_.transcript().find("\r\nOK\r\nNO CARRIER\r\n"), std::string::npos);
    EXPECT_TRUE(ctl_.command("call list").lines.empty());
}

// The vendor URCs and +SPERROR (outside its build) never reach the host.
TEST_F(CallSystem, VendorUrcsAreSwallowedAndNoAnswerPassed) {
    for (const char* u : {"+SPCDIP: 1", "+SCSFB: 1", "^CONN: 1,0", "+SPNEEDCSFB: 1",
                          "+SPERROR: 3,27,\"262\",\"01\"", "NO ANSWER"})
        hub_.modem().inject(u);
    EXPECT_EQ(hub_.read_until("NO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
}

}  // namespace
