// Host bytes that must never change which commands the modem runs: NUL bytes,
// bare LFs, endless lines and lines of several commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "hub_fixture.h"

using kr_test::HubRun;

namespace {

class HostInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        hub_.modem().on("AT+CGEQREQ=1,2", {"OK"});
        hub_.modem().on("AT+CGEQMIN?", {"+CGEQMIN:1,2,0,0", "OK"});
        hub_.modem().on("AT+CGDSCONT?", {"+CGDSCONT:2,1,0,0", "OK"});
        hub_.modem().on("AT+CGEQREQ=9", {"+CME ERROR: 50"});
    }
    HubRun hub_;
};

TEST_F(HostInput, LineBytesNeverJoinOrSplitCommands) {
    const struct {
        std::vector<std::string> writes;  // each with its reply awaited
        std::vector<std::string> modem;   // what the modem received
        std::string host;                 // the host's bytes for the last write
    } cases[] = {
        // A NUL is dropped; the line keeps its end and the next one its own.
        {{std::string("AT\0+CIND?\r\n", 11), "AT+GCAP\r\n"},
         {"AT+CIND?", "AT+GCAP"},
         "\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n"},
        {{std::string("AT+G\0CAP\r\n", 10)}, {"AT+GCAP"}, "\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n"},
        // A bare LF ends a line as a bare CR does ...
        {{"AT+GCAP\n"}, {"AT+GCAP"}, "\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n"},
        // ... and a line end inside a modem line keeps it from the modem.
        {{"AT+CIMI\nAT+CFUN=0\r\n"}, {}, "\r\nERROR\r\n"},
        {{"AT+CIMI\rAT+CFUN=0\r\n"}, {}, "\r\nERROR\r\n"},
        // A value that is not UTF-8 could never be stored: refused before it is sent.
        {{"AT+CGDCONT=3,\"IP\",\"ap\xff\"\r\n"}, {}, "\r\nERROR\r\n"},
        {{"AT+MGAUTH=3,1,\"b\xc3\",\"pw\"\r\n"}, {}, "\r\nERROR\r\n"},
        // ... also behind another command: the line is checked whole, nothing runs
        {{"AT+FT;+CGDCONT=3,\"IP\",\"ap\xff\"\r\n"}, {}, "\r\nERROR\r\n"},
        // A quote left open is a syntax error: no text takes the rest of the line.
        {{"AT+CGDCONT=7,\"IP\",\"unterminated;+CFUN=0\r\n"}, {}, "\r\nERROR\r\n"},
        {{"AT+FOO=\"a;+CFUN=0\r\n"}, {}, "\r\nERROR\r\n"},
    };
    for (const auto& c : cases) {
        hub_.modem().clear();
        std::string got;
        for (const auto& w : c.writes) {
            hub_.send(w);
            got = hub_.read_reply();
        }
        EXPECT_EQ(got, c.host) << c.writes[0];
        EXPECT_EQ(hub_.modem().commands(), c.modem) << c.writes[0];
    }
    EXPECT_EQ(hub_.command("AT+CFUN?"), "\r\n+CFUN: 1,0\r\n\r\nOK\r\n");
}

TEST_F(HostInput, EachCommandOfALineRunsOnceWithOneFinalResult) {
    const struct {
        const char* line;
        std::vector<std::string> modem;
        std::string host;
    } cases[] = {
        // forward-and-reformat twice
        {"AT+CGEQREQ=1,2;+CGEQMIN?",
         {"AT+CGEQREQ=1,2", "AT+CGEQMIN?"},
         "\r\n+CGEQMIN: 1,2,0,0\r\n\r\nOK\r\n"},
        // forward-and-reformat, then the hub's own
        {"AT+CGDSCONT?;+FT",
         {"AT+CGDSCONT?"},
         "\r\n+CGDSCONT: 2,1,0,0\r\n\r\n+FT EXEC Command\r\n\r\nOK\r\n"},
        // own, forward-and-reformat, own
        {"AT+FT;+CGEQMIN?;+FT=1",
         {"AT+CGEQMIN?"},
         "\r\n+FT EXEC Command\r\n\r\n+CGEQMIN: 1,2,0,0\r\n\r\n+FT EXEC "
         "Command\r\nARG<0>:<1>\r\n\r\nOK\r\n"},
        // an error of a forwarded command ends the line
        {"AT+CGEQREQ=9;+CGEQMIN?;+FT", {"AT+CGEQREQ=9"}, "\r\nERROR\r\n"},
        // a command the hub does not know reaches the modem in its place
        {"AT+CGEQMIN?;+GCAP",
         {"AT+CGEQMIN?", "AT+GCAP"},
         "\r\n+CGEQMIN: 1,2,0,0\r\n\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        hub_.modem().clear();
        EXPECT_EQ(hub_.command(c.line), c.host) << c.line;
        EXPECT_EQ(hub_.modem().commands(), c.modem) << c.line;
    }
}

TEST_F(HostInput, EndlessLineIsAnsweredErrorInLinearTime) {
    auto start = std::chrono::steady_clock::now();
    const std::string block(64 * 1024, 'A');
    hub_.send("AT+CGDCONT=1,\"IP\",\"");
    for (int i = 0; i < 64; ++i) hub_.send(block);  // 4 MiB without a line end
    EXPECT_EQ(hub_.read_reply(10000), "\r\nERROR\r\n");
    hub_.send("AAAA\r\n");
    EXPECT_EQ(hub_.command("AT+GCAP"), "\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(hub_.modem().commands(), (std::vector<std::string>{"AT+GCAP"}));
}

// A/ is the host's own last line once more, run as that line ran: through
// the hub's rows (with what they send the modem) or to the modem; never the
// last line of the hub's modem channel. It runs at its "/", and a line end
// typed behind it is no line of its own.
TEST_F(HostInput, RepeatRunsTheHostsLastLineAsItRan) {
    const struct {
        const char* line;
        std::vector<std::string> repeat;  // writes; the reply follows the first
    } cases[] = {
        {"AT+CSQ", {"A/"}},          // the hub's own row, which asks the modem twice
        {"AT+GCAP", {"a/\r\n"}},     // the modem's
        {"AT+FT=1", {"A/\r"}},       // the hub's, the modem not asked
        {"AT+CSQ", {"A/", "\r\n"}},  // the line end typed after the repeat ran
        {"AT+GCAP", {"A/", "\r"}},
    };
    for (const auto& c : cases) {
        hub_.modem().clear();
        const std::string first = hub_.command(c.line);
        ASSERT_TRUE(kr_test::ends_in_final(first)) << c.line;
        const std::vector<std::string> sent = hub_.modem().commands();
        hub_.modem().clear();
        hub_.send(c.repeat[0]);
        EXPECT_EQ(hub_.read_reply(), first) << c.line;
        for (size_t i = 1; i < c.repeat.size(); ++i) hub_.send(c.repeat[i]);
        // the next line's reply is the next reply: the line end made none
        EXPECT_EQ(hub_.command("AT+FT"), "\r\n+FT EXEC Command\r\n\r\nOK\r\n") << c.line;
        EXPECT_EQ(hub_.modem().commands(), sent) << c.line;
    }
}

// A terminal user's Backspace (S5, 8) or DEL deletes the byte before it on
// the command line, as the modem behind the hub would; the echo shows what
// was typed, and SMS text keeps the byte.
TEST_F(HostInput, BackspaceAndDelEditTheCommandLine) {
    const std::string gcap = "\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n";
    const struct {
        std::vector<std::string> writes;  // the reply follows the last
        std::vector<std::string> modem;
        std::string host;
    } cases[] = {
        {{"AT+GCAX\bP\r\n"}, {"AT+GCAP"}, gcap},
        {{"AT+GCAX\x7fP\r\n"}, {"AT+GCAP"}, gcap},
        {{"AT+GCAXY\b\x7fP\r\n"}, {"AT+GCAP"}, gcap},
        {{"AT", "+GCAX", "\b", "P", "\r\n"}, {"AT+GCAP"}, gcap},  // key by key
        {{"\bAT\b\b\bAT+GCAP\r\n"}, {"AT+GCAP"}, gcap},           // nothing before it to delete
        {{"AT+FX\bT\r\n"}, {}, "\r\n+FT EXEC Command\r\n\r\nOK\r\n"},  // a row of the hub
        {{"ATE1\r\n", "AT+GCAX\bP\r\n"}, {"AT+GCAP"}, "AT+GCAX\bP\r" + gcap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writes[0]);
        hub_.modem().clear();
        for (size_t i = 0; i + 1 < c.writes.size(); ++i) hub_.send(c.writes[i]);
        if (c.writes.size() > 1 && c.writes[0] == "ATE1\r\n") hub_.read_reply();
        hub_.send(c.writes.back());
        EXPECT_EQ(hub_.read_reply(), c.host);
        EXPECT_EQ(hub_.modem().commands(), c.modem);
    }
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    // SMS text: the bytes go to the modem as typed
    hub_.modem().on("*\x1a", {"+CMGS: 7", "OK"});
    EXPECT_EQ(hub_.command("AT+CMGS=12"), "\r\n> ");
    hub_.modem().clear();
    hub_.send("0011\b22\x1a");
    EXPECT_EQ(hub_.read_reply(), "\r\n+CMGS: 7\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().commands(), (std::vector<std::string>{"0011\\x0822\\x1a"}));
}

// ATZ and AT&F reset the modem's settings; the echo, which the hub keeps
// itself, goes back to on with them (and then follows an E behind the reset
// in the same line, as the modem's own would), and stays as it is when the
// modem refuses the line.
TEST_F(HostInput, ResetBringsTheEchoBack) {
    const struct {
        const char* line;
        bool echo_after;
        const char* modem = nullptr;  // what the modem gets, when not the whole line
    } cases[] = {
        {"ATZ", true},
        {"AT&F", true},
        {"ATZ0", true},
        {"at&f0", true},
        {"AT&F&C1&D2", true},
        // the hub's own E runs in its place, behind the modem's reset
        {"AT&FE0", false, "AT&F"},
        {"AT&FE0V1E1", true, "AT&F"},
        {"ATE0&F", true, "AT&F"},
        {"ATZ5", false},  // the modem has no profile 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        hub_.modem().clear();
        const std::string got = hub_.command(c.line);
        EXPECT_TRUE(kr_test::ends_in_final(got)) << got;
        EXPECT_EQ(got.find(c.line), std::string::npos) << "echo was off";
        // a reset the modem took is followed by every channel setting start-up gives
        std::vector<std::string> sent{c.modem ? c.modem : c.line};
        if (got.find("\r\nOK\r\n") != std::string::npos)
            sent.insert(sent.end(), {"AT+CRC=0", "AT+CLIR=2", "AT+CLIP=0", "AT+CCWA=0", "AT+CMEE=1",
                                     "AT+CSCS=\"IRA\"", "AT+CGEREP=1,0", "AT+CREG=2", "AT+CGREG=2",
                                     "AT+CEREG=2", "AT+CSDH=1"});
        EXPECT_EQ(hub_.modem().commands(), sent);
        EXPECT_EQ(hub_.command("AT+GCAP"), std::string(c.echo_after ? "AT+GCAP\r" : "") +
                                               "\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n");
        hub_.command("ATE0");
    }
}

}  // namespace

namespace {

// module/cmdhub/command_rows.txt is the readers' list of every command row: it
// stays the rows AT+ZORATLIST lists (each table there in source order, which
// the library lists decide, so the two are compared as sorted lists).
TEST_F(HostInput, CommandRowListIsTheHubsTable) {
    std::ifstream in(CMDHUB_COMMAND_ROWS);
    ASSERT_TRUE(in) << CMDHUB_COMMAND_ROWS;
    std::vector<std::string> want, got;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') want.push_back(line);
    std::string list = hub_.command("AT+ZORATLIST");
    ASSERT_EQ(list.substr(list.size() - 8), "\r\n\r\nOK\r\n");
    list.erase(list.size() - 6);
    size_t at = 2;
    for (size_t end; (end = list.find("\r\n", at)) != std::string::npos; at = end + 2)
        got.push_back(list.substr(at, end - at));
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "a row was added or removed: list it in " << CMDHUB_COMMAND_ROWS;
}

}  // namespace
