// The hub's test commands from the host, and the start-up self-test.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hub_fixture.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

class TestCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        hub_.command("ATE0");
    }
    HubRun hub_;
};

TEST_F(TestCommands, Ft) {
    struct Case {
        const char* line;
        const char* want;
    } cases[] = {
        {"AT+FT=?", "+FT TEST Command\r\n"},
        {"AT+FT?", "+FT QUERY Command\r\n"},
        {"AT+FT", "+FT EXEC Command\r\n"},
        {"AT+FT=1,\"a b\"", "+FT EXEC Command\r\nARG<0>:<1>\r\nARG<1>:<\"a b\">\r\n"},
    };
    for (const Case& c : cases) {
        std::string r = hub_.command(c.line);
        EXPECT_NE(r.find(c.want), std::string::npos) << c.line << ": " << r;
        EXPECT_NE(r.find("OK\r\n"), std::string::npos) << c.line;
    }
}

TEST_F(TestCommands, SendCp) {
    std::string r = hub_.command("AT+SENDCP=?");
    EXPECT_NE(r.find("TEST Command"), std::string::npos) << r;
    EXPECT_NE(r.find("ERROR"), std::string::npos) << r;
    EXPECT_NE(hub_.command("AT+SENDCP").find("ERROR"), std::string::npos);
    hub_.modem().on("at+CSQ", {"+CSQ: 11,99", "OK"});
    r = hub_.command("AT+SENDCP=\"+CSQ\"");
    EXPECT_NE(r.find("+CSQ: 11,99"), std::string::npos) << r;
    EXPECT_TRUE(hub_.modem().wait_command("at+CSQ"));
}

TEST_F(TestCommands, KzdataEchoesHexAndEndsOnCountOrFf) {
    hub_.send("AT+KZDATA=4\r\n");
    ASSERT_NE(hub_.read_until(">"), "");
    hub_.send(std::string("\x01\x02\x03\x04", 4));
    std::string r = hub_.read_until("\r\nOK\r\n");
    EXPECT_NE(r.find("01020304\r\nOK\r\n"), std::string::npos) << r;

    hub_.send("AT+KZDATA=4\r\n");
    ASSERT_NE(hub_.read_until(">"), "");
    hub_.send(std::string("\x01\xff", 2));
    r = hub_.read_until("\r\nOK\r\n");
    EXPECT_NE(r.find("01ff\r\nOK\r\n"), std::string::npos) << r;
    // Two bytes still expected: a count that does not parse starts from them.
    hub_.send("AT+KZDATA=x\r\n");
    ASSERT_NE(hub_.read_until(">"), "");
    hub_.send("\x10\x20\x30");
    r = hub_.read_until("\r\nOK\r\n");
    EXPECT_NE(r.find("1020\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_NE(hub_.command("AT+FT").find("EXEC"), std::string::npos);  // back in command mode
}

// The host's framing of a line that is no command and of the +KZDATA prompt,
// byte for byte: one line start before ERROR, and the data's digits right
// behind the ">".
TEST_F(TestCommands, FramingOfANonCommandAndOfTheDataPrompt) {
    for (const char* line : {"hello\r", "\r"}) {
        hub_.send(line);
        EXPECT_EQ(hub_.read_reply(), "\r\nERROR\r\n") << ::testing::PrintToString(line);
    }
    hub_.send("AT+KZDATA=2\r\n");
    ASSERT_EQ(hub_.read_until(">"), "\r\n>");
    hub_.send("\x0a\x0b");
    EXPECT_EQ(hub_.read_until("\r\nOK\r\n"), "0a0b\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+FT"), "\r\n+FT EXEC Command\r\n\r\nOK\r\n");
}

TEST_F(TestCommands, IdtestRunsDeferredCallsAndReregisters) {
    hub_.send("AT+IDTEST=3\r\n");
    std::string r = hub_.read_until("+IDTEST: 512,0");
    EXPECT_NE(r.find("+IDTEST: 0,0"), std::string::npos) << r;
    EXPECT_NE(r.find("+IDTEST: 2,0"), std::string::npos) << r;
    EXPECT_NE(r.find("+IDTEST: 256,0"), std::string::npos) << r;
}

// The table has five slots: a count beyond them registers five and answers
// at once, instead of holding the session for billions of refused tries.
TEST_F(TestCommands, IdtestCountBeyondTheTableAnswersAtOnce) {
    hub_.send("AT+IDTEST=2147483647\r\n");
    std::string r = hub_.read_until("+IDTEST: 4,0");
    EXPECT_NE(r.find("OK\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("+IDTEST: 0,0"), std::string::npos) << r;
    EXPECT_EQ(r.find("+IDTEST: 5,0"), std::string::npos) << r;
    EXPECT_NE(hub_.command("AT+FT").find("EXEC"), std::string::npos);
}

TEST(SelfTest, OneArgumentFeedsTheSessionTwoDoNot) {
    HubOptions one;
    one.args = {"x"};
    one.modem_timeout_ms = 100;  // the simulator answers none of these lines
    one.env = {{"CMDHUB_UNITTEST_ROUNDS", "1"}, {"CMDHUB_UNITTEST_PAUSE_MS", "50"}};
    // the feed may begin before the start-up has sent its last command
    one.keep_startup_commands = true;
    HubRun hub(one);
    ASSERT_TRUE(hub.started()) << hub.log();
    // Both texts reach the session as host input; what it makes of a text
    // with several lines is the session's own cutting.
    EXPECT_TRUE(hub.modem().wait_command("AT+EEEE"))
        << ::testing::PrintToString(hub.modem().commands());
    const std::vector<std::string> sent = hub.modem().commands();
    auto fed = std::find_if(sent.begin(), sent.end(), [](const std::string& line) {
        for (const char* text : {"AT+TAAA", "AT+BBB2", "AT+CCCC3", "AT+DDD4", "AT+EEEE"})
            if (line.rfind(text, 0) == 0) return true;
        return false;
    });
    ASSERT_NE(fed, sent.end());
    EXPECT_EQ(*fed, "AT+TAAA") << ::testing::PrintToString(sent);

    HubOptions two = one;
    two.args = {"x", "y"};
    HubRun other(two);
    ASSERT_TRUE(other.started()) << other.log();
    EXPECT_TRUE(other.wait_log("UnitTest"));
    EXPECT_FALSE(other.wait_log("UnitTest::StartTest", 300));
}

}  // namespace
