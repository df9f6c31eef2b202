// The misc family and the data events through rild-host against the modem
// simulator: raw AT with its lines, the SMS list as raw lines, a context the
// network drops, and the cause of a call the far end ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kr_stubs/stubs.h"
#include "rild_host_fixture.h"

namespace {

bool matches(const std::string& pattern, const std::string& text) {
    return modemsim::wildcard_match(pattern, text);
}

const std::string kPtr = std::to_string(sizeof(char*));

class MiscSystem : public rtest::RildHostModemsim {
protected:
    // Dialled calls stay alerting until the far end acts.
    StateList initial_state() override { return {{"call.connect_ms", "-1"}}; }

    // Raw lines go out as unsolicited 5021 from now on.
    void hub_on() {
        client->send("HUB 1");
        ASSERT_EQ(client->wait_line("HUB "), "HUB 1");
    }
    // The next unsolicited response that matches the pattern; those before it go.
    // The time only bounds a hang: what is looked for is sure to come.
    std::string next_unsol(const std::string& pattern, int ms = 60000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return "";
            std::string l = client->wait_line("UNSOL ", static_cast<int>(left));
            if (l.empty() || matches(pattern, l)) return l;
        }
    }
};

TEST_F(MiscSystem, RawAtAnswersTheLinesAndTheSmsListFollows) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_GE(rig->control().add_rule("AT+CGMR", {"KR-01", "Build 7", "OK"}), 0);
    std::string version = client->request("REQS 60 AT+CGMR");
    EXPECT_TRUE(
        matches("COMPLETE * 60 0 " + kPtr + " strs:\"KR-01\\r\\nBuild 7\\r\\nOK\\r\\n\"", version))
        << version;

    ASSERT_TRUE(rig->control().command("sms deliver +4912345 Hello").ok);
    std::string list = client->request("REQS 60 AT+CMGL=4");
    EXPECT_TRUE(matches("COMPLETE * 60 0 " + kPtr + " strs:\"\"", list)) << list;
    std::string first = client->wait_line("UNSOL 5021");
    EXPECT_TRUE(matches("UNSOL 5021 * str:\"+CMGL: 1,*\"", first)) << first;
    EXPECT_TRUE(matches("UNSOL 5021 * str:\"07*\"", client->wait_line("UNSOL 5021")));
    // the reading mode keeps the blank line before the final one as a line
    std::string last;
    for (int i = 0; i < 3 && last != "UNSOL 5021 3 str:\"OK\""; ++i)
        last = client->wait_line("UNSOL 5021");
    EXPECT_EQ(last, "UNSOL 5021 3 str:\"OK\"");
}

// One command a request: the rest of a text with a line end inside would wait
// in the modem's line buffer and be glued to the channel's next command, and a
// text with no command in it (line ends, white space, a stray Ctrl-Z or Esc) no
// modem answers.
TEST_F(MiscSystem, RawAtWithALineEndInsideOrNoCommandIsRefusedUnsent) {
    ASSERT_TRUE(state_is("4"));
    rig->control().clear_transcript();
    for (const char* text : {"AT\\rAT+CSQ", "AT+CGSN\\nAT", "AT+CSQ\\r\\nATI", "\\r", "\\x1a",
                             "\\x1b\\r\\n", "\\s", "\\t", "\\s\\t\\s\\r\\n"}) {
        std::string r = client->request(std::string("REQS 60 ") + text);
        EXPECT_TRUE(matches("COMPLETE * 60 2 * strs:\"ERROR\\r\\n\"", r)) << text << ": " << r;
    }
    // a line end at the very end is the command's own
    std::string r = client->request("REQS 60 AT+CSQ\\r");
    EXPECT_TRUE(matches("COMPLETE * 60 0 * strs:\"+CSQ: *\\r\\nOK\\r\\n\"", r)) << r;
    r = client->request("REQ 38");
    EXPECT_TRUE(matches("COMPLETE * 38 0 *", r)) << r;
    for (const char* ch : {"lte1", "lte2", "lte3"})
        for (const auto& l : commands(ch)) {
            EXPECT_NE(l, "AT") << ch;
            EXPECT_EQ(l.find("AT+CSQAT"), std::string::npos) << ch << ": " << l;
            EXPECT_EQ(l.find("AT+CGSNAT"), std::string::npos) << ch << ": " << l;
        }
}

// A raw text outside a message text is a command line only from its AT prefix
// (either case), after the blanks a modem skips: a modem leaves anything else
// unanswered, so it is refused at once and unsent, never waiting out a time-out
// that counts toward a blocked modem (more of them here than it takes). The
// command goes from its prefix.
TEST_F(MiscSystem, RawTextWithoutTheAtPrefixIsRefusedAtOnce) {
    ASSERT_TRUE(state_is("4"));
    rig->control().clear_transcript();
    for (const char* text : {"\\xa0", "hello", "+CSQ", "A", "TA", "A/", "\\sA/", "\\s\\tTA",
                             "\\xa0AT+CSQ", "\\rAT+CSQ", "\\x1aAT+CSQ", "\\s\\xa0AT+CSQ"}) {
        std::string r = client->request(std::string("REQS 60 ") + text);
        EXPECT_TRUE(matches("COMPLETE * 60 2 * strs:\"ERROR\\r\\n\"", r)) << text << ": " << r;
    }
    for (const char* text : {"at+csq", "aT+CSQ", "\\sAT+CSQ", "\\tat+csq", "\\s\\t\\sAT+CSQ\\r"}) {
        std::string r = client->request(std::string("REQS 60 ") + text);
        EXPECT_TRUE(matches("COMPLETE * 60 0 * strs:\"+CSQ: *\\r\\nOK\\r\\n\"", r))
            << text << ": " << r;
    }
    for (const char* ch : {"lte1", "lte2", "lte3"})
        for (const auto& l : commands(ch)) EXPECT_TRUE(matches("AT*", l)) << ch << ": " << l;
    for (const auto& l : commands("modemd")) EXPECT_EQ(l.find("Blocked"), std::string::npos) << l;
}

// The message text ends at Ctrl-Z or Esc: what follows would be a command line of
// its own, and its prompt or reply would be taken for those of the next requests.
TEST_F(MiscSystem, MessageTextThatGoesOnAfterItsEndIsRefusedUnsent) {
    ASSERT_TRUE(state_is("4"));
    std::string r = client->request("REQS 60 AT+CMGS=20");
    ASSERT_TRUE(matches("COMPLETE * 60 0 * strs:\"> *", r)) << r;
    r = client->request("REQS 60 00\\x1aAT+CMGS=20");
    EXPECT_TRUE(matches("COMPLETE * 60 2 * strs:\"ERROR\\r\\n\"", r)) << r;
    // the text entry is still open: Esc ends it, and the channel takes commands again
    r = client->request("REQS 60 \\x1b");
    EXPECT_TRUE(matches("COMPLETE * 60 *", r)) << r;
    r = client->request("REQS 60 AT+CSQ");
    EXPECT_TRUE(matches("COMPLETE * 60 0 * strs:\"+CSQ: *\\r\\nOK\\r\\n\"", r)) << r;
}

// A reply ends at its first final result: what the modem sends after it, even in
// the same write, is its next line (a URC reaches its family and the hub's 5021),
// never part of the answer.
TEST_F(MiscSystem, ReplyEndsAtItsFirstFinalResult) {
    ASSERT_TRUE(state_is("4"));
    hub_on();
    struct Case {
        const char* command;
        std::vector<std::string> reply;
        const char* request;
        const char* completion;
        std::vector<std::string> then;  // what follows, in order
    };
    const Case cases[] = {
        {"AT+CGMI",
         {"OK", "+CMTI: \"SM\",5"},
         "REQS 60 AT+CGMI",
         "COMPLETE * 60 0 * strs:\"OK\\r\\n\"",
         {"UNSOL 5021 * str:\"+CMTI: \\\"SM\\\",5\"", "UNSOL 1005 * ints:5"}},
        {"AT+CGMM",
         {"OK", "junk", "ERROR"},
         "REQS 60 AT+CGMM",
         "COMPLETE * 60 0 * strs:\"OK\\r\\n\"",
         {"UNSOL 5021 * str:\"junk\"", "UNSOL 5021 * str:\"ERROR\""}},
        // only OK where the value was due: no value
        {"AT+CMUT?",
         {"OK", "+CMUT: 1"},
         "REQ 54",
         "COMPLETE * 54 2 *",
         {"UNSOL 5021 * str:\"+CMUT: 1\""}},
    };
    for (const Case& c : cases) {
        int rule = rig->control().add_rule(c.command, c.reply);
        ASSERT_GE(rule, 0);
        std::string r = client->request(c.request);
        EXPECT_TRUE(matches(c.completion, r)) << c.command << ": " << r;
        for (const std::string& e : c.then)
            EXPECT_FALSE(next_unsol(e).empty()) << c.command << ": " << e;
        rig->control().remove_rule(rule);
    }
}

// The follow-ups of a raw command look at it without its trailing line ends.
TEST_F(MiscSystem, RadioFollowUpsOfRawAtIgnoreTheLineEnd) {
    ASSERT_TRUE(state_is("4"));
    struct Case {
        const char* command;
        const char* state;
    };
    const Case cases[] = {
        {"AT+SFUN=5\\r", "0"},
        {"AT+SFUN=4\\r\\n", "4"},
        {"at+sfun=5\\r\\n", "0"},
        {"AT+SFUN=4\\r", "4"},
    };
    for (const Case& c : cases) {
        std::string r = client->request(std::string("REQS 60 ") + c.command);
        EXPECT_TRUE(matches("COMPLETE * 60 0 * strs:\"OK\\r\\n\"", r)) << c.command << ": " << r;
        EXPECT_TRUE(state_is(c.state)) << c.command;
    }
}

// A line longer than the channel's buffer goes whole, up to its line end, and
// the lines after it pass; a line that fits passes whole.
TEST_F(MiscSystem, OverlongLineIsDroppedUpToItsLineEnd) {
    ASSERT_TRUE(state_is("4"));
    hub_on();
    struct Case {
        size_t length;
        bool passes;
    };
    const Case cases[] = {{4095, true}, {4096, false}, {4111, false}, {10000, false}};
    int n = 0;
    for (const Case& c : cases) {
        std::string line(c.length, 'A');
        std::string marker = "+KRMARK: " + std::to_string(++n);
        ASSERT_TRUE(rig->control().inject("lte0", line + "\n" + marker));
        std::vector<std::string> before;
        for (;;) {
            std::string l = client->wait_line("UNSOL 5021");
            ASSERT_FALSE(l.empty()) << c.length << ": no " << marker;
            if (matches("UNSOL 5021 * str:\"" + marker + "\"", l)) break;
            if (l.find("str:\"A") != std::string::npos) before.push_back(l);
        }
        if (c.passes) {
            ASSERT_EQ(before.size(), 1u) << c.length;
            EXPECT_TRUE(before[0] ==
                        "UNSOL 5021 " + std::to_string(c.length + 1) + " str:\"" + line + "\"")
                << c.length << ": " << before[0].substr(0, 40);
        } else {
            EXPECT_TRUE(before.empty()) << c.length << ": " << before[0].substr(0, 40);
        }
    }
    // in a reply the same: the answer is what is left, in reading mode too
    struct Reply {
        const char* command;
        std::vector<std::string> lines;
        const char* completion;
    };
    const Reply replies[] = {
        {"AT+CGMI", {std::string(4111, 'B'), "OK"}, "COMPLETE * 60 0 * strs:\"OK\\r\\n\""},
        {"AT+CMGR=1",
         {"+CMGR: 0,,20", std::string(5000, 'C'), "OK"},
         "COMPLETE * 60 0 * strs:\"+CMGR: 0,,20\\r\\n\\r\\nOK\\r\\n\""},
    };
    for (const Reply& c : replies) {
        ASSERT_GE(rig->control().add_rule(c.command, c.lines), 0);
        std::string r = client->request(std::string("REQS 60 ") + c.command);
        EXPECT_TRUE(matches(c.completion, r)) << c.command << ": " << r.substr(0, 60);
    }
}

// In text mode the modem prompts again after each CR of the message: the answer
// is the modem's to the whole text, at its Ctrl-Z or Esc.
TEST_F(MiscSystem, TextModeMessageWithLineEndsIsAnsweredAtItsEnd) {
    ASSERT_TRUE(state_is("4"));
    for (const char* ch : {"lte1", "lte2", "lte3"}) {
        ASSERT_TRUE(rig->control().set_state(std::string(ch) + ".cmgf", "1"));
        ASSERT_TRUE(rig->control().set_state(std::string(ch) + ".cscs", "IRA"));
    }
    ASSERT_GE(rig->control().add_rule("refused*", {"+CMS ERROR: 305"}), 0);
    const char* const kSent = "COMPLETE * 60 0 * strs:\"+CMGS: *\\r\\nOK\\r\\n\"";
    struct Case {
        const char* text;
        const char* completion;
    };
    const Case cases[] = {
        {"hello\\rworld\\x1a", kSent},
        {"one\\rtwo\\r\\nthree\\x1a", kSent},
        {"refused\\rtext\\x1a", "COMPLETE * 60 2 * strs:\"+CMS ERROR: 305\\r\\n\""},
        {"cancelled\\rtext\\x1b", "COMPLETE * 60 0 * strs:\"OK\\r\\n\""},
    };
    for (const Case& c : cases) {
        std::string r = client->request("REQS 60 AT+CMGS=\"+4912345\"");
        ASSERT_TRUE(matches("COMPLETE * 60 0 * strs:\"> \\r\\n\"", r)) << r;
        r = client->request(std::string("REQS 60 ") + c.text);
        EXPECT_TRUE(matches(c.completion, r)) << c.text << ": " << r;
        // the prompts of the text are no answer to the next command
        r = client->request("REQS 60 AT+CSQ");
        EXPECT_TRUE(matches("COMPLETE * 60 0 * strs:\"+CSQ: *\\r\\nOK\\r\\n\"", r))
            << c.text << ": " << r;
    }
}

// A modem the daemon reset or found asserted comes back out of SMS text entry,
// and so do the new channels: the start-up sequence goes out as commands, the
// radio state returns and request 60 takes a pool channel again.
TEST_F(MiscSystem, TextEntryDoesNotOutliveTheModemsRestart) {
    for (const char* report : {"Modem Assert", "Modem Reset"}) {
        ASSERT_TRUE(state_is("4")) << report;
        std::string r = client->request("REQS 60 AT+CMGS=13");
        ASSERT_TRUE(matches("COMPLETE * 60 0 * strs:\"> \\r\\n\"", r)) << report << ": " << r;
        ASSERT_GE(rig->control().modemd_send(report), 1);
        ASSERT_TRUE(state_is("1")) << report;
        ASSERT_GE(rig->control().modemd_send("Modem Alive"), 1);
        EXPECT_TRUE(state_is("4")) << report;
        r = client->request("REQS 60 AT+CSQ");
        EXPECT_TRUE(matches("COMPLETE * 60 0 * strs:\"+CSQ: *\\r\\nOK\\r\\n\"", r))
            << report << ": " << r;
    }
}

TEST_F(MiscSystem, ContextTheNetworkDropsIsListedAgain) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(matches("COMPLETE * 23 0 *", client->request("REQI 23 1")));
    EXPECT_TRUE(matches("COMPLETE * 111 0 0 -",
                        client->request("REQR 111 s:internet s:IP i:0 s:\\e s:\\e")));
    EXPECT_TRUE(wait_pool_command("AT+SPREATTACH"));
    ASSERT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 21 0 * strs:\"1\",*", client->request("REQ 21")); },
        5000));
    std::string up = client->request("REQS 27 16 0 internet \\e \\e 0 IP");
    ASSERT_TRUE(matches("COMPLETE * 27 0 * calls:{0,-1,1,1,*", up)) << up;

    ASSERT_TRUE(rig->control().command("pdp drop 1").ok);
    EXPECT_EQ(client->wait_line("UNSOL 1002"), "UNSOL 1002 0 -");
    std::string list = client->wait_line("UNSOL 1010");
    EXPECT_TRUE(matches("UNSOL 1010 * calls:{*,1,0,*}", list)) << list;
}

TEST_F(MiscSystem, FarEndHangUpSetsTheLastCallFailCause) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(kr_stubs::install(rig->root(), {"alsa_amixer"}));
    EXPECT_TRUE(matches("COMPLETE * 10 0 0 -", client->request("REQR 10 s:+4912345 i:0")));
    EXPECT_TRUE(wait_pool_command("ATD+4912345;"));
    ASSERT_TRUE(rig->control().command("call hangup 1 17").ok);
    // the ^CEND of the release carries the far end's cause
    EXPECT_TRUE(rtest::eventually(
        [&] { return matches("COMPLETE * 18 0 * cause:17,\"17\"", client->request("REQ 18")); },
        3000));
}

}  // namespace
