// The hub's own commands, echo, result codes and URC handling as the host
// sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "hub_fixture.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

HubOptions with_test_rows() {
    return kr_test::hub_binary(CMDHUB_TESTROWS_BINARY);
}

class HostPort : public ::testing::Test {
protected:
    explicit HostPort(HubOptions o = with_test_rows()) : hub_(o) {}
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        // Echo on from the start; off for the rest of the test.
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
    HubRun hub_;
};

TEST_F(HostPort, EchoOnAndOff) {
    EXPECT_EQ(hub_.command("ATE?"), "\r\n000\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("ATE2"), "\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("ATE1"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("ATE?"), "ATE?\r\r\n001\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("ATE2"), "ATE2\r\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("AT+CGMI"), "AT+CGMI\r\r\nKestrel\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().commands().size() == 1);  // ATE never reached the modem
}

TEST_F(HostPort, Zoratlist) {
    std::string list = hub_.command("AT+ZORATLIST");
    EXPECT_EQ(list.compare(0, 2, "\r\n"), 0);
    EXPECT_NE(list.find("\r\n+CURCMODE\r\n"), std::string::npos);
    EXPECT_NE(list.find("\r\n+ZORATLIST\r\n"), std::string::npos);
    EXPECT_NE(list.find("\r\nE\r\n"), std::string::npos);
    EXPECT_LT(list.find("+CURCMODE"), list.find("+ZORATLIST"));  // fixed table first
    // Rows of one order key stand as their file has them, in every build type.
    const std::vector<std::string> in_source = {"+TZRES", "+TZSMS", "+TZIDLE", "+TZDATA"};
    std::vector<size_t> at;
    for (const auto& name : in_source) at.push_back(list.find("\r\n" + name + "\r\n"));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << list;
    EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0) << list;
    EXPECT_EQ(list.substr(list.size() - 8), "\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().commands().empty());
}

TEST_F(HostPort, LinesOfSeveralCommands) {
    std::string list = hub_.command("AT+ZORATLIST");
    // Both are the hub's own.
    // Echo was off when the line came, and is on for the next one.
    EXPECT_EQ(hub_.command("ATE1;+ZORATLIST"), list);
    EXPECT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    // A command the hub does not know goes to the modem in its place in the
    // line, whether it comes first or after the hub's own.
    hub_.modem().on("AT+CSQ", {"+CSQ: 20,99", "OK"});
    const std::string body = list.substr(0, list.size() - 6);  // without "\r\nOK\r\n"
    EXPECT_EQ(hub_.command("AT+ZORATLIST;+CSQ"), body + "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CSQ;+ZORATLIST"), "\r\n+CSQ: 20,99\r\n" + list);
    EXPECT_EQ(hub_.modem().commands(), (std::vector<std::string>{"AT+CSQ", "AT+CSQ"}));
    hub_.modem().clear();
    // A line of no command of the hub's goes to the modem whole.
    hub_.modem().on("AT+CSQ;+CREG?", {"OK"});
    EXPECT_EQ(hub_.command("AT+CSQ;+CREG?"), "\r\nOK\r\n");
    ASSERT_EQ(hub_.modem().commands().size(), 1u);
    EXPECT_EQ(hub_.modem().commands()[0], "AT+CSQ;+CREG?");
    // Twelve commands: more than a line may hold, none runs.
    std::string twelve = "AT+TZRES=0,1";
    for (int i = 2; i <= 12; ++i) twelve += ";+TZRES=0," + std::to_string(i);
    EXPECT_EQ(hub_.command(twelve), "\r\nERROR\r\n");
    std::string eleven = "AT+TZRES=0,1";
    for (int i = 2; i <= 11; ++i) eleven += ";+TZRES=0," + std::to_string(i);
    EXPECT_NE(hub_.command(eleven).find("+TZRES: 11\r\n"), std::string::npos);
    // Extended names match exactly: this one goes to the modem.
    hub_.command("AT+ZORATLISTX");
    EXPECT_EQ(hub_.modem().commands().back(), "AT+ZORATLISTX");
}

TEST_F(HostPort, HubCommandAfterASplitLineEnd) {
    hub_.send("AT+CGMI\r");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    hub_.send("\nAT+ZORATLIST\r\n");
    EXPECT_NE(hub_.read_until("+ZORATLIST\r\n"), "");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    EXPECT_EQ(hub_.modem().commands().size(), 1u);
}

TEST_F(HostPort, ResultCodes) {
    struct Case {
        const char* line;
        const char* host;
    } cases[] = {
        {"AT+TZRES=0", "\r\nOK\r\n"},
        {"AT+TZRES=1", "\r\nERROR\r\n"},
        {"AT+TZRES=3", "\r\nBUSY\r\n"},
        // CMEE mode 0: error codes reach the host as ERROR.
        {"AT+TZRES=7", "\r\nERROR\r\n"},
        {"AT+TZRES=8", "\r\nERROR\r\n"},
        {"AT+TZRES=0,X", "\r\n+TZRES: X\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(hub_.command(c.line), c.host) << c.line;

    // 32: the handler's text is the whole reply.
    hub_.send("AT+TZRES=32,DONE\r\n");
    EXPECT_EQ(hub_.read_until("+TZRES: DONE\r\n"), "\r\n+TZRES: DONE\r\n");
    // 31: the line goes to the modem.
    hub_.modem().on("AT+TZRES=31", {"OK"});
    EXPECT_EQ(hub_.command("AT+TZRES=31"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().commands().back(), "AT+TZRES=31");
    // 11: the prompt (the modem's, through the handler) opens SMS text
    // entry; the text goes to the modem.
    hub_.modem().on("*\x1a", {"+CMGS: 7", "OK"});
    EXPECT_EQ(hub_.command("AT+TZSMS"), "\r\n> ");
    hub_.send("0011000B91\x1a");
    EXPECT_EQ(hub_.read_reply(), "\r\n+CMGS: 7\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().commands().back(), "0011000B91\\x1a");
    EXPECT_EQ(hub_.command("AT+TZRES=0"), "\r\nOK\r\n");
}

TEST_F(HostPort, TestFormWithOneField) {
    // "=?" and one parameter is the test form: the field goes to the handler
    EXPECT_EQ(hub_.command("AT+FT=?1"), "\r\n+FT TEST Command\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().commands().empty());
}

TEST_F(HostPort, DeferredCallRunsAfterTheBatch) {
    hub_.send("AT+TZIDLE\r\n");
    // Registered twice with the same argument: one call, after the reply.
    EXPECT_EQ(hub_.read_until("+TZIDLE: ran 1\r\n"), "\r\nOK\r\n\r\n+TZIDLE: ran 1\r\n");
    EXPECT_EQ(hub_.command("AT+TZRES=0"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.transcript().find("ran 1", hub_.transcript().find("ran 1") + 1),
              std::string::npos);
}

TEST_F(HostPort, DataModeTakesTheHostBytes) {
    hub_.send("AT+TZDATA\r\n");
    ASSERT_TRUE(hub_.wait_log("enter datamode"));
    hub_.send("abcd");
    // No final result for the command; the handler sees the bytes.
    EXPECT_EQ(hub_.read_until("+TZDATA: 4\r\n"), "\r\n+TZDATA: 4\r\n");
    hub_.send("+++");
    EXPECT_NE(hub_.read_until("+TZDATA: 3\r\n"), "");
    EXPECT_EQ(hub_.command("AT+TZRES=0"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().commands().empty());
}

TEST_F(HostPort, UrcRowsAndTheReportFilter) {
    // Consumed by its row, filtered by the report table, passed on.
    hub_.modem().inject("+TZURC: 1");
    hub_.modem().inject("+CSQ: 20,99");
    hub_.modem().inject("+CREG: 1");
    std::string creg = hub_.read_until("+CREG: 1\r\n");
    EXPECT_TRUE(kr_test::is_urc_output(creg, "+CREG: 1\r\n")) << creg;
    // Both rows of one name run, in table order.
    hub_.modem().inject("+CBMI: 1,2");
    EXPECT_EQ(hub_.read_until("+CBMI: 1,2\r\n"),
              "\r\n+CBMI: first\r\n\r\n+CBMI: second 2\r\n\r\n+CBMI: 1,2\r\n");
    // +CURCMODE switches +CSQ on.
    EXPECT_EQ(hub_.command("AT+CURCMODE=1,\"+CSQ\""), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CURCMODE=2,\"+CSQ\""), "\r\nERROR\r\n");
    hub_.modem().inject("+CSQ: 21,99");
    // A URC that comes while the command's end still runs is held and follows
    // its reply as held URCs do, behind its blank line.
    std::string csq = hub_.read_until("+CSQ: 21,99\r\n");
    EXPECT_TRUE(kr_test::is_urc_output(csq, "+CSQ: 21,99\r\n")) << csq;
    EXPECT_EQ(hub_.transcript().find("+CSQ: 20,99"), std::string::npos);
    EXPECT_EQ(hub_.transcript().find("+TZURC"), std::string::npos);
}

TEST_F(HostPort, UrcDuringAHubCommandFollowsTheReply) {
    // The modem answers slowly and sends a URC meanwhile; a second URC comes
    // while the hub's own command runs.
    hub_.modem().on("AT+COPS?", {"+COPS: 0", "OK"}, 300);
    hub_.send("AT+COPS?\r\n");
    ASSERT_TRUE(hub_.modem().wait_command("AT+COPS?"));
    hub_.modem().inject("+CREG: 5");
    EXPECT_EQ(hub_.read_until("+CREG: 5\r\n"), "\r\n+COPS: 0\r\n\r\nOK\r\n\r\n+CREG: 5\r\n");
}

// What came before a URC, whichever form the URC has: held back behind a
// reply (read with it or after it) or written at once (first, or behind
// another URC).
TEST_F(HostPort, TheOutputBeforeAUrcInEitherForm) {
    const std::string reply = "\r\n+GCAP: SLOW\r\n\r\nOK\r\n";
    for (bool reply_read_first : {false, true}) {
        SCOPED_TRACE(reply_read_first ? "reply read first" : "read together");
        hub_.modem().clear();
        hub_.modem().control("rule add chan=hub times=1 noreply AT+GCAP");
        hub_.send("AT+GCAP\r\n");
        ASSERT_TRUE(hub_.modem().wait_command("AT+GCAP"));
        hub_.modem().inject("+CIREPH: 1");  // on the channel ahead of the reply: held
        hub_.modem().control("write hub \\r\\n+GCAP: SLOW\\r\\n\\r\\nOK\\r\\n");
        if (reply_read_first) {
            EXPECT_EQ(hub_.read_until("OK\r\n"), reply);
        }
        const std::string held = hub_.read_until("+CIREPH: 1\r\n");
        EXPECT_EQ(held, (reply_read_first ? "" : reply) + "\r\n+CIREPH: 1\r\n");
        EXPECT_EQ(kr_test::before_urc(held, "+CIREPH: 1\r\n"), reply_read_first ? "" : reply);
    }
    hub_.modem().inject("+CIREPH: 2");
    std::string got = hub_.read_until("+CIREPH: 2\r\n");
    EXPECT_EQ(got, "\r\n+CIREPH: 2\r\n");
    EXPECT_EQ(kr_test::before_urc(got, "+CIREPH: 2\r\n"), "");
    hub_.modem().inject("+CMTI: \"SM\",1");
    hub_.modem().inject("+CIREPH: 3");
    got = hub_.read_until("+CIREPH: 3\r\n");
    EXPECT_EQ(kr_test::before_urc(got, "+CIREPH: 3\r\n"), "\r\n+CMTI: \"SM\",1\r\n") << got;
}

TEST_F(HostPort, EchoWaitsOnlyBrieflyForTheReply) {
    // A line's echo may wait a moment to go out with the reply, but not for
    // a slow modem; and while the modem works the read thread has the port
    // again: what the host types meanwhile is echoed at once, and runs after
    // the reply.
    ASSERT_EQ(hub_.command("ATE1"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CGMI"), "AT+CGMI\r\r\nKestrel\r\n\r\nOK\r\n");
    hub_.modem().on("AT+COPS?", {"+COPS: 0", "OK"}, 500);
    hub_.send("AT+COPS?\r\n");
    EXPECT_EQ(hub_.read_until("AT+COPS?\r"), "AT+COPS?\r");
    ASSERT_TRUE(hub_.modem().wait_command("AT+COPS?"));
    hub_.send("AT+CG");
    EXPECT_EQ(hub_.read_until("AT+CG"), "AT+CG");
    EXPECT_EQ(hub_.read_until("OK\r\n"), "\r\n+COPS: 0\r\n\r\nOK\r\n");
    hub_.send("MI\r\n");
    EXPECT_EQ(hub_.read_reply(), "MI\r\r\nKestrel\r\n\r\nOK\r\n");
}

}  // namespace

// A host that floods the port with bare CRs gets every reply, and the log
// stays within its file and the one older file.
TEST_F(HostPort, FloodOfBareCrsLeavesTheLogSmall) {
    hub_.send("\r");
    const std::string one = hub_.read_reply();
    ASSERT_FALSE(one.empty());
    const size_t kCrs = 100000;
    const size_t before = hub_.transcript().size();
    hub_.send(std::string(kCrs, '\r'));
    std::string want;
    for (size_t i = 0; i < kCrs; ++i) want += one;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (hub_.transcript().size() < before + want.size() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string got = hub_.transcript().substr(before);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << got.substr(0, 200);
    common::log_flush();
    for (const char* f : {"/var/log/cmdhub.log", "/var/log/cmdhub.log.0"}) {
        struct stat st;
        ASSERT_EQ(stat((hub_.root() + f).c_str(), &st), 0) << f;
        EXPECT_LE(static_cast<size_t>(st.st_size), common::kLogFileCap) << f;
    }
    EXPECT_EQ(hub_.command("AT+ZORATLIST").compare(0, 2, "\r\n"), 0);  // still serving
}
