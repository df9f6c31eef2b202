// The call URC rows and the RING cycle against the exact host output, on the
// timer's test clock; the call record ring of the PELLOKAR build; +SPERROR.
#include <glib.h>

#include <algorithm>

#include "auto_apn.h"
#include "call_rig.h"
#include "kv_file.h"

namespace {

const char kIncoming[] = "^DSCI: 1,1,4,1,0,5551234,129\r\n";
const char kClccIncoming[] = "+CLCC: 1,1,4,1,0,\"5551234\",129\r\nOK\r\n";
const char kClccActive[] = "+CLCC: 1,1,0,1,0,\"5551234\",129\r\nOK\r\n";

using CallRows = CallRig;

struct Ats0Case {
    const char* ats0;
    const char* at_ring;             // host output once the modem's RING is dealt with
    std::vector<std::string> ticks;  // host output of each 5 s tick
};

TEST_F(CallRows, IncomingCallRingsAndIsAnsweredAfterAts0Rings) {
    const Ats0Case cases[] = {
        {"ATS0=0", "", {"\r\nRING\r\n", "\r\nRING\r\n", "\r\nRING\r\n"}},
        {"ATS0=1", "\r\nOK\r\n", {}},  // the first RING is the one
        {"ATS0=2", "", {"\r\nRING\r\n\r\nOK\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ats0);
        zor_call_reset_for_test();
        reply("AT+CLCC", kClccIncoming);
        EXPECT_EQ(at(c.ats0), "->modem");  // the modem keeps its own S0 as well
        sent();
        EXPECT_EQ(urc(kIncoming), "");
        EXPECT_EQ(urc("RING\r\n"), "\r\nRING\r\n");
        EXPECT_EQ(step(0), c.at_ring);
        for (const auto& tick : c.ticks) EXPECT_EQ(step(5), tick);
        std::vector<std::string> cmds = sent();
        // the call's PM wake lock starts the modem's cell reports
        cmds.erase(std::remove(cmds.begin(), cmds.end(), "AT+CCED=1,8\r\n"), cmds.end());
        EXPECT_EQ(cmds.front(), "AT+CLCC");
        bool answered = std::string(c.ats0) != "ATS0=0";
        EXPECT_EQ(cmds.back() == "ATA", answered);
        // the call is active now (or gone): the chain ends at the next tick
        reply("AT+CLCC", kClccActive);
        EXPECT_EQ(step(5), "");
        EXPECT_EQ(sent(), std::vector<std::string>{"AT+CLCC"});
        EXPECT_EQ(step(5), "");
        EXPECT_TRUE(sent().empty());
    }
}

// The modem's RING and the tick's in one ring period: a RING that comes while
// the tick waits for AT+CLCC is the period's, and the tick adds none; one
// more in the same period is swallowed; the next tick rings again. ATS0=3
// answers at the third RING the host got.
TEST_F(CallRows, ModemRingDuringTheTicksClccIsThePeriodsOnlyRing) {
    bool ring_in_clcc = false;
    port_.unbind();
    kr_test::PortRig::Setup setup;
    setup.router = hub_.get();
    setup.host_line = true;
    setup.answer = [&](const std::string& cmd) -> std::optional<std::string> {
        if (kr_test::bare_command(cmd) != "AT+CLCC") return port_.scripted(cmd).value_or("OK\r\n");
        if (ring_in_clcc) {
            ring_in_clcc = false;
            EXPECT_NE(zor_at_urc_process("RING\r\n"), 0);
        }
        return std::string(kClccIncoming);
    };
    port_.bind(setup);
    EXPECT_EQ(at("ATS0=3"), "->modem");
    EXPECT_EQ(urc(kIncoming), "");
    EXPECT_EQ(urc("RING\r\n"), "\r\nRING\r\n");
    ring_in_clcc = true;
    EXPECT_EQ(step(5), "\r\nRING\r\n");  // the modem's, in the tick's AT+CLCC
    EXPECT_EQ(urc("RING\r\n"), "");      // the period has had its RING
    EXPECT_EQ(step(5), "\r\nRING\r\n\r\nOK\r\n");
    std::vector<std::string> cmds = sent();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ATA"), 1);
    EXPECT_EQ(cmds.back(), "ATA");
}

// The connect report answers the host's own dial: its ATD had its OK, and
// CONNECT comes only if +MDC=1 asked for it. A call another client dialled
// answers no command of the host's.
TEST_F(CallRows, DialledCallConnectReportFollowsMdc) {
    const struct {
        const char* mdc;
        bool host_dials;
        const char* connect;
    } cases[] = {
        {"AT+MDC=0", true, ""},  {"AT+MDC=1", true, "\r\nCONNECT\r\n"},
        {"AT+MDC=2", true, ""},  {"AT+MDC=0", false, ""},
        {"AT+MDC=1", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mdc) + (c.host_dials ? ", the host dials" : ", another client"));
        zor_call_reset_for_test();
        EXPECT_EQ(at(c.mdc), "\r\nOK\r\n");
        if (c.host_dials) {
            EXPECT_EQ(at("ATD123;"), "\r\nOK\r\n");
        }
        EXPECT_EQ(urc("^DSCI: 1,0,2,0,0,123,129\r\n"), "");
        EXPECT_EQ(urc("^DSCI: 1,0,3,0,0,123,129\r\n"), "");
        EXPECT_EQ(urc("^DSCI: 1,0,0,0,0,123,129\r\n"), c.connect);
        EXPECT_EQ(urc("^DSCI: 1,0,6,0,0,123,129\r\n"), "");
    }
    // a call from the network that becomes active without the host's ATA
    EXPECT_EQ(urc("^DSCI: 2,1,0,0,0,555,129\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(urc("^DSCI: 3,1,4,0,0,556,129\r\n"), "");
    sent();
    EXPECT_EQ(at("ATA"), "\r\nOK\r\n");  // the row sends it and sees the modem's answer
    EXPECT_EQ(sent(), std::vector<std::string>{"ATA\r\n"});
    EXPECT_EQ(urc("^DSCI: 3,1,0,0,0,556,129\r\n"), "");
}

// Every form of the host's ATA ties the answer to the ringing call, whose
// active ^DSCI then adds no OK to the answer's own; a form the modem refuses
// leaves none tied, and the call answered elsewhere then has its OK.
TEST_F(CallRows, EveryFormOfAtaTiesTheAnswerToTheRingingCall) {
    const struct {
        const char* line;
        const char* sent;   // what the modem sees
        const char* modem;  // and answers
        const char* host;   // the host's reply
        const char* active;
    } cases[] = {
        {"ATA", "ATA", "OK\r\n", "\r\nOK\r\n", ""},
        {"ATA;", "ATA", "OK\r\n", "\r\nOK\r\n", ""},
        {"ata", "ATa", "OK\r\n", "\r\nOK\r\n", ""},
        {"ATA0", "ATA0", "OK\r\n", "\r\nOK\r\n", ""},
        {"ATA0", "ATA0", "ERROR\r\n", "\r\nERROR\r\n", "\r\nOK\r\n"},
        {"ata", "ATa", "NO CARRIER\r\n", "\r\nNO CARRIER\r\n", "\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " -> " + c.modem);
        zor_call_reset_for_test();
        EXPECT_EQ(urc("^DSCI: 1,1,4,0,0,556,129\r\n"), "");
        sent();
        reply(c.sent, c.modem);
        EXPECT_EQ(at(c.line), c.host);
        EXPECT_EQ(sent(), std::vector<std::string>{std::string(c.sent) + "\r\n"});
        EXPECT_EQ(urc("^DSCI: 1,1,0,0,0,556,129\r\n"), c.active);
        EXPECT_EQ(urc("^DSCI: 1,1,6,0,0,556,129\r\n"), "");
    }
}

// The unsolicited OK (or the connect report) is for a call that has just
// connected without the host's ATA or +CHLD: not for one retrieved from hold
// or joined, nor for the waiting call that the host's +CHLD=2 took up.
TEST_F(CallRows, OnlyANewlyConnectedCallGetsTheUnsolicitedOk) {
    const std::pair<const char*, const char*> lines[] = {
        {"^DSCI: 1,0,2,0,0,123,129\r\n", ""},
        {"^DSCI: 1,0,0,0,0,123,129\r\n", ""},  // dialled by another client, connected
        {"^DSCI: 2,1,5,0,0,555,129\r\n", ""},
        {"^DSCI: 1,0,1,0,0,123,129\r\n", ""},
        {"^DSCI: 2,1,0,0,0,555,129\r\n", "\r\nOK\r\n"},  // taken up elsewhere
        {"^DSCI: 2,1,1,0,0,555,129\r\n", ""},
        {"^DSCI: 1,0,0,0,0,123,129\r\n", ""},  // retrieved from hold
        {"^DSCI: 1,0,0,0,1,123,129\r\n", ""},  // joined
        {"^DSCI: 2,1,0,0,1,555,129\r\n", ""},
    };
    for (const auto& l : lines) EXPECT_EQ(urc(l.first), l.second) << l.first;
    EXPECT_EQ(urc("^DSCI: 3,1,5,0,0,556,129\r\n"), "");
    EXPECT_EQ(at("AT+CHLD=2"), "\r\nOK\r\n");
    EXPECT_EQ(urc("^DSCI: 1,0,1,0,1,123,129\r\n"), "");
    EXPECT_EQ(urc("^DSCI: 3,1,0,0,0,556,129\r\n"), "");  // the host's +CHLD=2 took it
    // refused: nothing was taken up, and a call connecting elsewhere has its OK
    EXPECT_EQ(urc("^DSCI: 4,1,5,0,0,557,129\r\n"), "");
    reply("AT+CHLD=2", "+CME ERROR: 3\r\n");
    EXPECT_EQ(at("AT+CHLD=2"), "\r\nERROR\r\n");
    EXPECT_EQ(urc("^DSCI: 4,1,0,0,0,557,129\r\n"), "\r\nOK\r\n");
}

TEST_F(CallRows, ClccLinesAndRepeatedDsci) {
    ASSERT_EQ(property_set("zor.clcc.state", "1"), 0);
    EXPECT_EQ(urc("^DSCI: 1,0,2,0,0,123,129\r\n"), "\r\n+CLCC: 1,0,2,0,0,\"123\",129\r\n");
    EXPECT_EQ(urc("^DSCI: 1,0,2,0,0,123,129\r\n"), "");  // the same text: no effect at all
    EXPECT_EQ(urc("^DSCI: 1,0,0,0,0,123,129\r\n"), "\r\n+CLCC: 1,0,0,0,0,\"123\",129\r\n");
    // a supplementary-service string: no +CLCC line, and no NO CARRIER after it
    EXPECT_EQ(urc("^DSCI: 2,0,6,0,0,*21#,129,0,16\r\n"), "");
    EXPECT_EQ(urc("NO CARRIER\r\n"), "");
    // fewer than five fields: nothing changes (the last text stays the last)
    EXPECT_EQ(urc("^DSCI: 1,0\r\n"), "");
    EXPECT_EQ(urc("^DSCI: 2,0,6,0,0,*21#,129,0,16\r\n"), "");
    EXPECT_EQ(urc("^DSCI: 1,1,4\r\n"), "");
    EXPECT_EQ(urc("+CLIP: \"5551234\",129\r\n"), "");  // not counted as incoming
}

TEST_F(CallRows, BusyCauseThenNoCarrier) {
    EXPECT_EQ(urc("^DSCI: 1,0,6,0,0,123,129,0,17\r\n"), "");
    EXPECT_EQ(urc("NO CARRIER\r\n"), "\r\nBUSY\r\n");
    EXPECT_EQ(urc("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(urc("^DSCI: 2,0,6,0,0,124,129,0,27\r\n"), "");
    EXPECT_EQ(urc("^DSCI: 2,0,6,0,0,124,129,0,16\r\n"), "");  // another cause clears it
    EXPECT_EQ(urc("NO CARRIER\r\n"), "\r\nNO CARRIER\r\n");
}

// A call's end is a final result: while the host's next line waits on the
// port it is held, and goes out behind that line's final result, in its write.
TEST_F(CallRows, ACallsEndWaitsBehindTheLineTheHostSent) {
    const struct {
        const char* what;
        std::vector<const char*> before;  // host commands (AT...) and URCs, before the line
        const char* end;
        const char* host;
    } cases[] = {
        {"the far end hangs up", {}, "NO CARRIER\r\n", "\r\nNO CARRIER\r\n"},
        {"busy", {"^DSCI: 1,0,6,0,0,123,129,0,17\r\n"}, "NO CARRIER\r\n", "\r\nBUSY\r\n"},
        {"no answer", {}, "NO ANSWER\r\n", "\r\nNO ANSWER\r\n"},
        {"+CHLD=1 releases the held call",
         {"AT+CHLD=1", "^DSCI: 1,1,1,0,0,555,129\r\n"},
         "^DSCI: 1,1,6,0,0,555,129,0,16\r\n",
         "\r\nNO CARRIER\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zor_call_reset_for_test();
        for (const char* step : c.before)
            EXPECT_EQ(std::string(step, 2) == "AT" ? at(step) : urc(step),
                      std::string(step, 2) == "AT" ? "\r\nOK\r\n" : "");
        line_waits_ = true;
        EXPECT_EQ(urc(c.end), "");
        // the session reads the line, runs it and answers it
        line_waits_ = false;
        std::vector<std::string> writes;
        zor_at_urc_buffer_end_with("\r\nOK\r\n",
                                   [&](const std::string& text) { writes.push_back(text); });
        EXPECT_EQ(writes, std::vector<std::string>{std::string("\r\nOK\r\n") + c.host});
        EXPECT_EQ(take(), "");
    }
}

TEST_F(CallRows, ChldArmsNoCarrierAtTheNextRelease) {
    EXPECT_EQ(at("AT+CHLD=1"), "\r\nOK\r\n");
    EXPECT_EQ(urc("^DSCI: 1,1,1,0,0,555,129\r\n"), "");
    EXPECT_EQ(urc("^DSCI: 1,1,6,0,0,555,129,0,16\r\n"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(urc("^DSCI: 2,1,6,0,0,556,129,0,16\r\n"), "");  // once
}

TEST_F(CallRows, OneClipPerIncomingCallAndNoRepeatedCcwa) {
    EXPECT_EQ(urc(kIncoming), "");
    EXPECT_EQ(urc("+CLIP: \"5551234\",129\r\n"), "\r\n+CLIP: \"5551234\",129\r\n");
    EXPECT_EQ(urc("+CLIP: \"5551234\",129\r\n"), "");
    EXPECT_EQ(urc("^DSCI: 2,1,5,0,0,5559999,129\r\n"), "");
    EXPECT_EQ(urc("+CCWA: \"5559999\",129,1\r\n"), "\r\n+CCWA: \"5559999\",129,1\r\n");
    EXPECT_EQ(urc("+CCWA: \"5559999\",129,1\r\n"), "");
    EXPECT_EQ(urc("^DSCI: 2,1,6,0,0,5559999,129,0,16\r\n"), "");  // not waiting: forgotten
    EXPECT_EQ(urc("+CCWA: \"5559999\",129,1\r\n"), "\r\n+CCWA: \"5559999\",129,1\r\n");
    EXPECT_EQ(urc("+CCWA: \"" + std::string(40, '5') + "\",129,1\r\n"), "");  // 50 or more
}

TEST_F(CallRows, SwallowedUrcsAndNoAnswer) {
    for (const char* u :
         {"+SPCDIP: 1\r\n", "+SCSFB: 1\r\n", "^CONN: 1,0\r\n", "+SPNEEDCSFB: 1\r\n"})
        EXPECT_EQ(urc(u), "") << u;
    EXPECT_EQ(urc("NO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
}

TEST_F(CallRows, CallbreakRejectsWithoutRing) {
    ASSERT_EQ(zor_kv_storage_common_set("ZORSETTING", "callbreak", "1"), 1);
    EXPECT_EQ(urc("RING\r\n"), "");
    zor_at_idle_proc_run();
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CHLD=0"});
    EXPECT_EQ(take(), "");
}

// Arming again while a tick is pending replaces it: one RING per 5 s.
TEST_F(CallRows, OneRingChainPerCall) {
    reply("AT+CLCC", kClccIncoming);
    EXPECT_EQ(urc(kIncoming), "");
    EXPECT_EQ(step(2), "");
    // the call's PM wake lock started the modem's cell reports a second in
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CCED=1,8\r\n"});
    EXPECT_EQ(urc("^DSCI: 1,1,4,1,0,5551234,145\r\n"), "");  // the same call again
    EXPECT_EQ(step(3), "");                                  // the first arming is gone
    EXPECT_EQ(step(2), "\r\nRING\r\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CLCC"});
    // +CHLD=7 keeps the incoming call ringing without asking the modem
    EXPECT_EQ(step(2), "");
    EXPECT_EQ(at("AT+CHLD=7"), "\r\nOK\r\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CHLD=8", "AT+CLCC"}));
    EXPECT_EQ(inner_Ring_Flag.load(), 1);
    EXPECT_EQ(Clcc_idx.load(), 1);
    EXPECT_EQ(step(3), "");
    EXPECT_EQ(step(2), "\r\nRING\r\n");
    EXPECT_EQ(step(5), "\r\nRING\r\n");
    EXPECT_TRUE(sent().empty());
    // its release ends the inner ringing
    EXPECT_EQ(urc("^DSCI: 1,1,6,1,0,5551234,129,0,16\r\n"), "");
    EXPECT_EQ(inner_Ring_Flag.load(), 0);
    reply("AT+CLCC", "OK\r\n");
    EXPECT_EQ(step(5), "");
    EXPECT_EQ(step(5), "");
    // the end of the last call also un-mutes the microphone
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CMUT=0", "AT+KZSDMUT=0", "AT+CLCC"}));
}

TEST_F(CallRows, Ats0RefusesBadCountsAndKeepsTheOld) {
    EXPECT_EQ(at("ATS0=1"), "->modem");
    EXPECT_EQ(at("ATS0=256"), "\r\nERROR\r\n");
    EXPECT_EQ(at("ATS0=x"), "\r\nERROR\r\n");
    EXPECT_EQ(at("ATS0?"), "->modem");
    sent();
    reply("AT+CLCC", kClccIncoming);
    urc(kIncoming);
    // still 1: the first RING, the tick's own here, answers
    EXPECT_EQ(step(5), "\r\nRING\r\n\r\nOK\r\n");
}

TEST_F(CallRows, CallTable) {
    EXPECT_EQ(call_info_all_released(), 1);
    EXPECT_EQ(call_info_any_active(), 0);
    call_info_update({2, 1, 4, 0, 0});
    call_info_update({3, 0, 2, 0, 0});
    EXPECT_EQ(call_info_any_active(), 1);
    call_info_update({2, 1, 6, 0, 0});  // same id: same row
    EXPECT_EQ(call_info_row(0).call_status, 6);
    EXPECT_EQ(call_info_all_released(), 0);
    call_info_update({3, 0, 6, 0, 0});
    EXPECT_EQ(call_info_all_released(), 1);
    EXPECT_EQ(call_info_any_active(), 0);
    show_call_info();
    voice_call_active_set(1);
    EXPECT_EQ(voice_call_active_get(), 1);
}

std::string record_key(const std::string& root, const char* key) {
    GKeyFile* kf = g_key_file_new();
    std::string v;
    if (g_key_file_load_from_file(kf, (root + ZOR_CALL_RECDB_PATH).c_str(), G_KEY_FILE_NONE,
                                  nullptr)) {
        gchar* s = g_key_file_get_string(kf, ZOR_CALL_RECDB_GROUP, key, nullptr);
        if (s) v = s;
        g_free(s);
    }
    g_key_file_free(kf);
    return v;
}

TEST_F(CallRows, CallRecordRingOfTheHundredAndFirst) {
    customer("PELLOKAR");
    for (int i = 0; i <= 100; ++i) {
        std::string n = "555" + std::to_string(i);
        urc("^DSCI: 1,1,0,0,0," + n + ",129\r\n");
        urc("^DSCI: 1,1,6,0,0," + n + ",129,0,16\r\n");
    }
    EXPECT_EQ(record_key(root_, "RecNum"), "100");
    EXPECT_EQ(record_key(root_, "NextNum"), "1");
    std::string r1 = record_key(root_, "R1"), r2 = record_key(root_, "R2");
    EXPECT_EQ(r1.rfind("\"1\",\"555100\",\"0\",\"", 0), 0u) << r1;
    EXPECT_EQ(r2.rfind("\"1\",\"5551\",\"0\",\"", 0), 0u) << r2;
    EXPECT_EQ(r1.substr(r1.size() - 3), "\"\r\n");
    EXPECT_EQ(record_key(root_, "R100").rfind("\"1\",\"55599\"", 0), 0u);
    // +CALLINFO lists them in key order
    std::string list = at("AT+CALLINFO?");
    EXPECT_EQ(list.rfind("\r\n1,\"1\",\"555100\",", 0), 0u) << list.substr(0, 80);
    EXPECT_NE(list.find("\r\n100,\"1\",\"55599\","), std::string::npos);
    EXPECT_EQ(list.substr(list.size() - 8), "\r\n\r\nOK\r\n");
}

TEST_F(CallRows, OtherBuildsKeepNoRecord) {
    urc("^DSCI: 1,1,0,0,0,555,129\r\n");
    urc("^DSCI: 1,1,6,0,0,555,129,0,16\r\n");
    EXPECT_FALSE(exists(ZOR_CALL_RECDB_PATH));
    EXPECT_EQ(at("AT+CALLINFO?"), "\r\nOK\r\n");  // no file: nothing before OK
}

TEST_F(CallRows, CallInfoWithAMissingKey) {
    write(ZOR_CALL_RECDB_PATH,
          "[CallRecord]\nRecNum=2\nNextNum=2\nR1=\"0\",\"123\",\"4\",\"2026-01-02 "
          "03:04:05\"\\r\\n\n");
    EXPECT_EQ(at("AT+CALLINFO?"),
              "\r\n1,\"0\",\"123\",\"4\",\"2026-01-02 03:04:05\"\r\n2,\r\n\r\nOK\r\n");
    for (const char* form : {"AT+CALLINFO", "AT+CALLINFO=1", "AT+CALLINFO=?"})
        EXPECT_EQ(at(form), "\r\nERROR\r\n");
}

std::vector<std::string> g_plmns;
void note_plmn(const char* mcc, const char* mnc) {
    g_plmns.push_back(std::string(mcc) + "/" + mnc);
}
void occupy(intptr_t, int) {}

TEST_F(CallRows, SperrorStartsTheAutomaticApnInTheOneBuild) {
    g_plmns.clear();
    zor_at_auto_apn_set_observer(note_plmn);
    const char kRefused[] = "+SPERROR: 3,27,\"262\",\"01\"\r\n";
    EXPECT_EQ(urc(kRefused), "");
    zor_at_idle_proc_run();
    EXPECT_TRUE(g_plmns.empty());  // not this build
    customer("1");
    for (const char* other :
         {"+SPERROR: 3,26,\"262\",\"01\"\r\n", "+SPERROR: 2,27,\"262\",\"01\"\r\n",
          "+SPERROR: 3,27,\"262\"\r\n", "+SPERROR: 3,27,\"262\",\"01\",1\r\n"})
        EXPECT_EQ(urc(other), "") << other;
    EXPECT_EQ(urc(kRefused), "");
    EXPECT_EQ(urc("+SPERROR: 3,27,\"310\",\"2601234567\"\r\n"), "");
    zor_at_idle_proc_run();
    EXPECT_EQ(g_plmns, (std::vector<std::string>{"262/01", "310/2601234"}));
    // no free slot: the block is freed, nothing runs later
    for (int i = 0; i < ZOR_AT_IDLE_SLOTS; ++i) ASSERT_EQ(zor_at_idle_proc_add(occupy, i), 1);
    EXPECT_EQ(urc(kRefused), "");
    zor_at_idle_proc_run();
    zor_at_idle_proc_run();
    EXPECT_EQ(g_plmns.size(), 2u);
    zor_at_auto_apn_set_observer(nullptr);
}

}  // namespace
