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

// One tick of the hub's RING cycle: the timers' test clock 5 s on, the tick's
// look at the modem's calls, then AT+FT behind it; the host's output.
std::string ring_tick(HubRun& hub) {
    hub.modem().clear();
    std::string out = hub.command("AT+TZCLOCK=5");
    if (!hub.modem().wait_command("AT+CLCC")) return "<no tick>";
    return out + hub.command("AT+FT");
}

const char kTickOk[] = "\r\nOK\r\n";
const char kFt[] = "\r\n+FT EXEC Command\r\n\r\nOK\r\n";
const char kRing[] = "\r\nRING\r\n";

// A voice call rings as a video call does, every few seconds until it is
// answered or ended: the hub adds a RING of its own only where the modem does
// not repeat RING (or, after +CRC=1, +CRING) itself, and ATS0=n answers at the
// n-th ring, whoever sent it.
TEST_F(CallSystem, VoiceAndVideoCallsRingUntilAnsweredByAts0) {
    const struct {
        const char* type;
        bool modem_repeats;
        const char* crc;
    } cases[] = {
        {"0", false, "0"}, {"0", true, "0"}, {"1", false, "0"}, {"1", true, "0"}, {"0", true, "1"},
    };
    ASSERT_EQ(hub_.command("ATS0=3"), "\r\nOK\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + (c.modem_repeats ? ", modem repeats" : "") +
                     ", +CRC=" + c.crc);
        const std::string modem_ring = *c.crc == '1' ? "+CRING: VOICE" : "RING";
        const std::string modem_ring_out = "\r\n" + modem_ring + "\r\n";
        ASSERT_TRUE(ctl_.set_state("call.type", c.type));
        ASSERT_EQ(hub_.command(std::string("AT+CRC=") + c.crc), "\r\nOK\r\n");
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_NE(hub_.read_until(modem_ring_out), "");
        if (c.modem_repeats) {
            hub_.modem().inject(modem_ring);
            ASSERT_NE(hub_.read_until(modem_ring_out), "");
            EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kFt);  // none of the hub's
            hub_.modem().inject(modem_ring);
            // A URC that reaches the port while the session still ends AT+FT
            // (its reply out, the holding back of URCs not yet over) is held
            // back, and a held URC follows without its leading CR LF.
            std::string answered = hub_.read_until(kTickOk);
            if (answered.rfind("\r\n", 0) != 0) answered = "\r\n" + answered;
            EXPECT_EQ(answered, modem_ring_out + kTickOk);
        } else {
            EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kRing + kFt);
            EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
            EXPECT_EQ(hub_.read_until(kTickOk), std::string(kRing) + kTickOk);
        }
        EXPECT_TRUE(hub_.modem().wait_command("ATA"));
        auto calls = ctl_.command("call list");
        ASSERT_EQ(calls.lines.size(), 1u);
        EXPECT_EQ(calls.lines[0], "1 1 0 5551234");  // active
        // the answer's OK is the only one: the call's active ^DSCI adds none
        EXPECT_EQ(hub_.command("AT+FT"), kFt);
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
    }
}

TEST_F(CallSystem, VoiceAndVideoCallsRingUntilTheyEnd) {
    for (const char* type : {"0", "1"}) {
        SCOPED_TRACE(std::string("type ") + type);
        ASSERT_TRUE(ctl_.set_state("call.type", type));
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_NE(hub_.read_until(kRing), "");
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kRing + kFt) << tick;
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
        EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kFt);  // and the cycle ends
        hub_.modem().clear();
        EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
        EXPECT_EQ(hub_.command("AT+FT"), kFt);
        EXPECT_TRUE(hub_.modem().commands().empty());
    }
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
    EXPECT_NE(hub_.read_until("NO CARRIER\r\n"), "") << hub_.transcript();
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
