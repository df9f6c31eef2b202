// Voice calls through the host port of a running hub, against the modem
// simulator's call model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "modemsim/control.h"
#include "wait_until.h"

using kr_test::HubOptions;
using kr_test::HubRun;
using kr_test::is_urc_output;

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
    // A voice call the host dialled, connected, and a second one waiting.
    void active_and_waiting() {
        ASSERT_TRUE(ctl_.set_state("call.type", "0"));
        ASSERT_EQ(hub_.command("ATD123;"), "\r\nOK\r\n");
        ASSERT_NE(hub_.read_until("\r\nOK\r\n"), "");  // connected
        ASSERT_EQ(hub_.command("AT+CCWA=1"), "\r\nOK\r\n");
        ASSERT_TRUE(ctl_.command("call incoming 5559999").ok);
        ASSERT_NE(hub_.read_until("+CCWA: \"5559999\",129,1\r\n"), "");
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
// answered or ended: one RING per ring period, the modem's or the hub's, in
// the host's form (+CRING after +CRC=1), and ATS0=n answers at the n-th.
TEST_F(CallSystem, VoiceAndVideoCallsRingUntilAnsweredByAts0) {
    const struct {
        const char* type;
        const char* crc;
    } cases[] = {{"0", "0"}, {"1", "0"}, {"0", "1"}};
    ASSERT_EQ(hub_.command("ATS0=3"), "\r\nOK\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + ", +CRC=" + c.crc);
        const std::string modem_ring = *c.crc == '1' ? "+CRING: VOICE" : "RING";
        const std::string modem_ring_out = "\r\n" + modem_ring + "\r\n";
        ASSERT_TRUE(ctl_.set_state("call.type", c.type));
        ASSERT_EQ(hub_.command(std::string("AT+CRC=") + c.crc), "\r\nOK\r\n");
        const size_t mark = hub_.transcript().size();
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_NE(hub_.read_until(modem_ring_out), "");
        // the modem rings again in the same period: neither passed nor counted
        hub_.modem().inject(modem_ring);
        ASSERT_NE(hub_.command("AT+CRC?").find("OK"), std::string::npos);
        EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), modem_ring + "\r\n"), 1u);
        // the hub's own rings in the host's form too
        EXPECT_EQ(ring_tick(hub_), kTickOk + modem_ring_out + kFt);
        EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
        EXPECT_EQ(hub_.read_until(kTickOk), modem_ring_out + kTickOk);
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

// The hub's ring period is 5 s on its test clock, moved on a second at a time;
// the modem rings every 3, 5 or 7 s (its later RINGs sent at their seconds,
// one that falls on a tick together with it) or once. Whatever the modem's
// period, the host gets one RING per ring period, and ATS0=3 answers at the
// third, 10 s on, never earlier.
TEST_F(CallSystem, OneRingPerRingPeriodWhateverTheModemsPeriod) {
    auto sent = [this](const char* cmd) {
        auto all = hub_.modem().commands();
        return std::count(all.begin(), all.end(), cmd);
    };
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    ASSERT_EQ(hub_.command("ATS0=3"), "\r\nOK\r\n");
    for (int period : {3, 5, 7, 0}) {
        SCOPED_TRACE(period ? "the modem rings every " + std::to_string(period) + " s"
                            : "the modem rings once");
        const size_t mark = hub_.transcript().size();
        hub_.modem().clear();
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_NE(hub_.read_until(kRing), "");
        hub_.modem().clear();
        for (int t = 1; t <= 10; ++t) {
            SCOPED_TRACE("second " + std::to_string(t));
            if (period && t % period == 0) hub_.modem().inject("RING");
            ASSERT_NE(hub_.command("AT+TZCLOCK=1").find("OK"), std::string::npos);
            if (t % 5 == 0) {  // the tick has begun: it asks the modem
                ASSERT_TRUE(kr_test::wait_until([&] { return sent("AT+CLCC") >= t / 5; }));
            }
            if (t == 10) {
                // the third RING and the answer's OK, from the tick or behind
                // the modem's RING
                ASSERT_TRUE(kr_test::wait_until([&] { return sent("ATA") == 1; }));
                ASSERT_NE(hub_.read_until("\r\nOK\r\n"), "");
            }
            // a modem command behind the modem's RING: the hub has dealt with
            // it once the reply is back; AT+FT behind the tick
            ASSERT_NE(hub_.command("AT+CRC?").find("OK"), std::string::npos);
            ASSERT_EQ(hub_.command("AT+FT"), kFt);
            const std::string out = hub_.transcript().substr(mark);
            EXPECT_EQ(kr_test::occurrences(out, "RING\r\n"), static_cast<size_t>(1 + t / 5)) << out;
            EXPECT_EQ(sent("ATA"), t < 10 ? 0 : 1) << out;
        }
        auto calls = ctl_.command("call list");
        ASSERT_EQ(calls.lines.size(), 1u);
        EXPECT_EQ(calls.lines[0], "1 1 0 5551234");  // active
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
    }
}

// A host that dials, takes a waiting call, swaps and joins gets one OK per
// command, so that the next command's reply is its own: a call retrieved
// from hold or joined is no newly connected call, nor one the host's +CHLD
// took up. A call another client answers connects with an unsolicited OK.
TEST_F(CallSystem, ChldGivesOneOkAndACallConnectingElsewhereOneMore) {
    ASSERT_NO_FATAL_FAILURE(active_and_waiting());
    const size_t mark = hub_.transcript().size();
    const struct {
        const char* line;
        const char* clcc;
    } steps[] = {
        {"AT+CHLD=2",
         "\r\n+CLCC: 1,0,1,0,0,\"123\",129\r\n+CLCC: 2,1,0,0,0,\"5559999\",129\r\n\r\nOK\r\n"},
        {"AT+CHLD=2",
         "\r\n+CLCC: 1,0,0,0,0,\"123\",129\r\n+CLCC: 2,1,1,0,0,\"5559999\",129\r\n\r\nOK\r\n"},
        {"AT+CHLD=3",
         "\r\n+CLCC: 1,0,0,0,1,\"123\",129\r\n+CLCC: 2,1,0,0,1,\"5559999\",129\r\n\r\nOK\r\n"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.line);
        EXPECT_EQ(hub_.command(st.line), "\r\nOK\r\n");
        EXPECT_EQ(hub_.command("AT+CLCC"), st.clcc);
    }
    EXPECT_EQ(hub_.command("AT+FT"), kFt);
    EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), "OK\r\n"), 7u);

    ASSERT_EQ(hub_.command("AT+CHUP"), "\r\nOK\r\n");
    EXPECT_TRUE(ctl_.command("call list").lines.empty());
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    ASSERT_NE(hub_.read_until(kRing), "");
    const int lte0 = open(hub_.rig().channel_path(0).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(lte0, 0);
    ASSERT_EQ(write(lte0, "ATA\r", 4), 4);
    EXPECT_TRUE(is_urc_output(hub_.read_until("OK\r\n"), "OK\r\n"));
    close(lte0);
    EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"1 1 0 5551234"});
}

// +CHLD=7 ends the active call and keeps ringing for the waiting one, which
// the network then presents as incoming; once the host answers it, the hub
// rings no more and its RING cycle asks the modem again and ends.
TEST_F(CallSystem, ChldSevenRingsForTheCallLeftUntilItIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(active_and_waiting());
    EXPECT_EQ(hub_.command("AT+CHLD=7").rfind("\r\nOK\r\n", 0), 0u);
    EXPECT_TRUE(hub_.modem().wait_command("AT+CHLD=8"));
    ASSERT_NE(hub_.read_until(kRing), "");  // the modem's, as the call alerts
    EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"2 1 4 5559999"});
    // the hub's own RING while the call stays incoming, without asking the modem
    hub_.modem().clear();
    EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
    EXPECT_NE(hub_.read_until(kRing), "");
    EXPECT_EQ(hub_.command("ATA"), kTickOk);
    EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"2 1 0 5559999"});
    // a modem command behind the call's active ^DSCI: the hub has it
    ASSERT_NE(hub_.command("AT+CRC?").find("OK"), std::string::npos);
    EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kFt);  // asks, and rings no more
    hub_.modem().clear();
    EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
    EXPECT_EQ(hub_.command("AT+FT"), kFt);
    EXPECT_TRUE(hub_.modem().commands().empty());  // the cycle has ended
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
