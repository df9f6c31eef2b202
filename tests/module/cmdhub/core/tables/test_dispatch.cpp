// The dispatcher: command lines through the tables, result codes, stop rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "at_api.h"
#include "at_dispatch.h"
#include "at_parser.h"
#include "at_port.h"
#include "at_urc.h"
#include "cmdbase/at_request.h"
#include "port_rig.h"

namespace {

std::atomic<int> g_count{0};

int cmd_count(ATCmdContext*) {
    ++g_count;
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZCOUNT", cmd_count);

// +TZRES=<code>[,<text>]: prints "+TZRES: <text>" when given, returns the code.
int cmd_res(ATCmdContext* ctx) {
    ++g_count;
    if (ctx->argc > 1) zor_at_print(ctx, (std::string("+TZRES: ") + ctx->argv[1]).c_str(), -1);
    return ctx->argc > 0 ? atoi(ctx->argv[0]) : 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZRES", cmd_res);

int data_input(int, const char*, int) {
    return 1;
}
int cmd_data(ATCmdContext*) {
    zor_at_datamode_enter(0, data_input, nullptr, 0);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZDATA", cmd_data);

struct Outcome {
    int handled;
    std::string text;
    int code;
};

Outcome dispatch(const std::string& line) {
    ATRequest req(line);
    ATResponse rsp;
    rsp.SetResultType(-1);
    int h = zor_at_cmd_dispatch(&req, &rsp);
    return {h, rsp.GetReponse(), rsp.GetResultType()};
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        zor_at_port_reset_for_test();
        zor_at_set_host_line(true);
        zor_at_port_record().input_seen = 1;
        g_count = 0;
    }
    void TearDown() override {
        zor_at_port_reset_for_test();
        zor_at_set_host_line(false);
    }
};

TEST_F(Dispatch, ResultCodesAsTheHostGetsThem) {
    struct Case {
        const char* line;
        int handled;
        const char* text;
        int code;
    } cases[] = {
        {"AT+TZRES=0\r\n", 1, "\r\nOK\r\n", 0},
        {"AT+TZRES=1\r\n", 1, "\r\nERROR\r\n", 1},
        {"AT+TZRES=3\r\n", 1, "\r\nBUSY\r\n", 3},
        {"AT+TZRES=7\r\n", 1, "\r\n+CMS ERROR: 0\r\n", 7},
        {"AT+TZRES=8\r\n", 1, "\r\n+CME ERROR: 0\r\n", 8},
        {"AT+TZRES=11\r\n", 1, "\r\n> ", 11},
        // Not handled here: the line goes on, framed for the host.
        {"AT+TZRES=31\r\n", 0, "\r\n", -1},
        // Complete: no final line, the code is left alone.
        {"AT+TZRES=32,X\r\n", 1, "\r\n+TZRES: X\r\n", -1},
        {"AT+TZRES=0,X\r\n", 1, "\r\n+TZRES: X\r\n\r\nOK\r\n", 0},
    };
    for (const auto& c : cases) {
        Outcome o = dispatch(c.line);
        EXPECT_EQ(o.handled, c.handled) << c.line;
        EXPECT_EQ(o.text, c.text) << c.line;
        EXPECT_EQ(o.code, c.code) << c.line;
    }
}

TEST_F(Dispatch, WithoutHostInputTheReplyHasTheModemForm) {
    zor_at_port_record().input_seen = 0;
    Outcome o = dispatch("AT+TZRES=0\r\n");
    EXPECT_EQ(o.text, "OK\r\n");
    o = dispatch("AT+TZRES=0,X\r\n");
    EXPECT_EQ(o.text, "+TZRES: X\r\n\r\nOK\r\n");
    o = dispatch("AT+CSQ\r\n");
    EXPECT_EQ(o.handled, 0);
    EXPECT_EQ(o.text, "");
}

// A line of several commands is checked whole before any runs; what no
// table knows goes to the modem in its place; the first failure ends it.
TEST_F(Dispatch, SeveralCommandsAndTheStopRules) {
    kr_test::PortRig rig;
    kr_test::PortRig::Setup setup;
    setup.host_line = true;
    rig.bind(setup);
    zor_at_port_record().input_seen = 1;
    rig.reply("AT+CSQ", "+CSQ: 20,99\r\nOK\r\n");
    rig.reply("AT+KRBAD", "+CME ERROR: 4\r\n");
    std::string twelve = "AT+TZCOUNT";
    for (int i = 2; i <= 12; ++i) twelve += ";+TZCOUNT";
    struct Case {
        std::string line;
        int handled;
        int ran;
        const char* text;
        std::vector<std::string> sent;
    } cases[] = {
        {"AT+TZCOUNT;+TZCOUNT\r\n", 1, 2, "\r\nOK\r\n", {}},
        // A command no table knows reaches the modem in its place.
        {"AT+TZCOUNT;+CSQ;+TZCOUNT\r\n", 1, 2, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", {"AT+CSQ\r"}},
        {"AT+CSQ;+TZCOUNT\r\n", 1, 1, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", {"AT+CSQ\r"}},
        // Its failure ends the line; what ran before it stays.
        {"AT+TZCOUNT;+KRBAD;+TZCOUNT\r\n", 1, 1, "\r\n+CME ERROR: 4\r\n", {"AT+KRBAD\r"}},
        // No command of the tables: the whole line goes on.
        {"AT+CSQ;+KRBAD\r\n", 0, 0, "\r\n", {}},
        // ERROR ends the line, and so does any other failing result.
        {"AT+TZRES=1;+TZCOUNT\r\n", 1, 1, "\r\nERROR\r\n", {}},
        {"AT+TZRES=8;+TZCOUNT\r\n", 1, 1, "\r\n+CME ERROR: 0\r\n", {}},
        // A parameter a row cannot read, a text that is no command, more than
        // eleven commands: nothing runs.
        {"AT+TZCOUNT;+TZRES=?=;+TZCOUNT\r\n", 1, 0, "\r\nERROR\r\n", {}},
        {"AT+TZCOUNT;(x\r\n", 1, 0, "\r\nERROR\r\n", {}},
        {twelve + "\r\n", 1, 0, "\r\nERROR\r\n", {}},
        {twelve.substr(0, twelve.size() - 9) + "\r\n", 1, 11, "\r\nOK\r\n", {}},
        // 31 in a line of several: that command goes to the modem in its place.
        {"AT+TZRES=0,A;+TZRES=31\r\n", 1, 2, "\r\n+TZRES: A\r\n\r\nOK\r\n", {"AT+TZRES=31\r"}},
        // Alone, the whole line goes on behind what it printed.
        {"AT+TZRES=31\r\n", 0, 1, "\r\n", {}},
        // Basic commands by prefix, extended ones exactly.
        {"ATE1\r\n", 1, 0, "\r\nOK\r\n", {}},
        {"AT+TZCOUNTX\r\n", 0, 0, "\r\n", {}},
        // The line is cut at the CR or LF that follows the "A".
        {"\nAT+TZCOUNT\r", 1, 1, "\r\nOK\r\n", {}},
        {"AT\r\n", 0, 0, "\r\n", {}},
    };
    for (const auto& c : cases) {
        g_count = 0;
        rig.take_sent();
        Outcome o = dispatch(c.line);
        EXPECT_EQ(o.handled, c.handled) << c.line;
        EXPECT_EQ(g_count, c.ran) << c.line;
        EXPECT_EQ(o.text, c.text) << c.line;
        EXPECT_EQ(rig.take_sent(), c.sent) << c.line;
    }
    rig.unbind();
}

// V.250's cut of a command line: basic commands written together, S
// registers, the dial string, extended commands up to their ";".
TEST(LineSplit, BasicAndExtendedCommands) {
    const struct {
        const char* line;
        int whole;
        std::vector<std::string> cmds;
    } cases[] = {
        {"ATQ0 V1 E1 S0=0 &C1 &D2 +FCLASS=0",
         1,
         {"Q0", "V1", "E1", "S0=0", "&C1", "&D2", "+FCLASS=0"}},
        {"ATE0&D0", 1, {"E0", "&D0"}},
        {"ATE1;+CGMI;S7=30", 1, {"E1", "+CGMI", "S7=30"}},
        {"atx?e1+cmgs=\"a;b\";&v", 1, {"x?", "e1", "+cmgs=\"a;b\"", "&v"}},
        {"ATE0D*99#;\r", 1, {"E0", "D*99#;"}},
        {"AT", 1, {}},
        {"ATE0 S7", 0, {"E0"}},
        {"ATE0(", 0, {"E0"}},
        {"AT+CMGS=\"x", 0, {}},
        {"hello", 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<ATLineCommand> got;
        EXPECT_EQ(zor_at_line_split(c.line, &got), c.whole) << c.line;
        std::vector<std::string> texts;
        for (const auto& g : got) texts.push_back(g.text);
        EXPECT_EQ(texts, c.cmds) << c.line;
    }
}

TEST_F(Dispatch, DataModeGetsNoFinalResult) {
    Outcome o = dispatch("AT+TZDATA\r\n");
    EXPECT_EQ(o.handled, 1);
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(zor_at_datamode_active(0), 1);
}

TEST_F(Dispatch, SmsEntryHoldsOnlyHostLines) {
    zor_at_port_record().sms_entry = 1;
    Outcome o = dispatch("AT+TZCOUNT\r\n");
    EXPECT_EQ(o.handled, 0);  // the host's SMS text goes to the modem
    EXPECT_EQ(g_count, 0);
    // A socket or handler thread's line is its own command.
    zor_at_set_host_line(false);
    o = dispatch("AT+TZCOUNT\r\n");
    EXPECT_EQ(o.handled, 1);
    EXPECT_EQ(g_count, 1);
}

TEST_F(Dispatch, OtherThreadsDoNotChangeTheHostPortModes) {
    zor_at_set_host_line(false);
    EXPECT_EQ(zor_at_cmee_set(0, 2), 0);
    EXPECT_EQ(zor_at_cmee_current(), 0);
    Outcome o = dispatch("AT+TZDATA\r\n");
    EXPECT_EQ(zor_at_datamode_active(0), 0);
    EXPECT_EQ(o.text, "\r\nOK\r\n");
    zor_at_set_host_line(true);
    EXPECT_EQ(zor_at_cmee_set(0, 2), 1);
    EXPECT_EQ(zor_at_cmee_current(), 2);
    EXPECT_EQ(zor_at_cmee_set(1, 1), 0);
}

TEST_F(Dispatch, ZoratlistListsEveryCommandRow) {
    Outcome o = dispatch("AT+ZORATLIST\r\n");
    EXPECT_EQ(o.handled, 1);
    // Fixed table first, then the section table; every mode lists.
    size_t fixed = o.text.find("+CURCMODE\r\n");
    size_t section = o.text.find("+ZORATLIST\r\n");
    EXPECT_EQ(o.text.compare(0, 2, "\r\n"), 0);
    EXPECT_NE(fixed, std::string::npos);
    EXPECT_NE(section, std::string::npos);
    EXPECT_GT(section, fixed);
    EXPECT_NE(o.text.find("\r\nE\r\n"), std::string::npos);
    EXPECT_NE(o.text.find("+TZCOUNT\r\n"), std::string::npos);
    EXPECT_EQ(o.text.find("RING"), std::string::npos);
    EXPECT_EQ(o.text.substr(o.text.size() - 8), "\r\n\r\nOK\r\n");
    EXPECT_EQ(dispatch("AT+ZORATLIST=?\r\n").text, o.text);
}

TEST_F(Dispatch, AteAndCurcmode) {
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {"ATE?\r\n", "\r\n001\r\n\r\nOK\r\n"},
        {"ATE2\r\n", "\r\nERROR\r\n"},
        {"ATE?\r\n", "\r\n001\r\n\r\nOK\r\n"},
        {"ATE0\r\n", "\r\nOK\r\n"},
        {"ATE?\r\n", "\r\n000\r\n\r\nOK\r\n"},
        {"ATE\r\n", "\r\nOK\r\n"},
        {"ATE1\r\n", "\r\nOK\r\n"},
        {"ATE?\r\n", "\r\n001\r\n\r\nOK\r\n"},
        {"AT+CURCMODE=?\r\n", "\r\n+CURCMODE: (0-1),<URC>\r\n\r\nOK\r\n"},
        {"AT+CURCMODE?\r\n", "\r\nOK\r\n"},
        {"AT+CURCMODE=2,\"+CSQ\"\r\n", "\r\nERROR\r\n"},
        {"AT+CURCMODE=1\r\n", "\r\nERROR\r\n"},
        {"AT+CURCMODE=1,\"+CSQX\"\r\n", "\r\nERROR\r\n"},
        {"AT+CURCMODE=1,\"+CSQ\"\r\n", "\r\nOK\r\n"},
    };
    zor_at_echo_set(0, 1);
    for (const auto& c : cases) EXPECT_EQ(dispatch(c.line).text, c.text) << c.line;
    EXPECT_EQ(zor_at_urc_is_report("+CSQ: 20,99\r\n"), 0);
    EXPECT_EQ(zor_at_urc_is_report("+CESQ: 1\r\n"), 1);
}

}  // namespace
