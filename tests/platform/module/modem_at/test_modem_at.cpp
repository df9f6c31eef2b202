#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_modem.h"
#include "modem_at/cmd_hub.h"

namespace {

std::mutex g_urc_mu;
std::condition_variable g_urc_cv;
std::vector<std::string> g_urcs;

void on_urc(char* text) {
    std::lock_guard<std::mutex> lk(g_urc_mu);
    g_urcs.emplace_back(text);
    g_urc_cv.notify_all();
}

bool wait_urcs(size_t n) {
    std::unique_lock<std::mutex> lk(g_urc_mu);
    return g_urc_cv.wait_for(lk, std::chrono::seconds(60), [&] { return g_urcs.size() >= n; });
}

std::string send(const std::string& cmd) {
    char reply[4096];
    memset(reply, 0, sizeof reply);
    sendAtcmd(cmd.c_str(), reply);
    return reply;
}

class ModemAt : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new kr_test::TempRoot;
        setenv("DEVICE_ROOT", root_->path().c_str(), 1);
        // Long enough for a loaded machine; the silent-modem test shortens it.
        setenv("MODEM_AT_TIMEOUT_MS", "10000", 1);
        modem_ = new kr_test::FakeModem(root_->path());
        Init_CmdHub(on_urc);
    }
    static void TearDownTestSuite() {
        delete modem_;
        delete root_;
        unsetenv("DEVICE_ROOT");
    }
    void SetUp() override {
        std::lock_guard<std::mutex> lk(g_urc_mu);
        g_urcs.clear();
    }
    static kr_test::TempRoot* root_;
    static kr_test::FakeModem* modem_;
};
kr_test::TempRoot* ModemAt::root_;
kr_test::FakeModem* ModemAt::modem_;

TEST_F(ModemAt, RepliesComeAsLinesEndingInCrLf) {
    modem_->on("AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    modem_->on("AT+CGSN", "\r\n861234567890123\r\n\r\nOK\r\n");
    modem_->on("AT+CPIN?", "\r\n+CME ERROR: 10\r\n");
    EXPECT_EQ(send("AT+CSQ\r\n"), "+CSQ: 20,99\r\nOK\r\n");
    EXPECT_EQ(send("AT+CGSN\r"), "861234567890123\r\nOK\r\n");
    EXPECT_EQ(send("AT+CPIN?"), "+CME ERROR: 10\r\n");  // a CR is added
    auto cmds = modem_->commands();
    ASSERT_GE(cmds.size(), 3u);
    EXPECT_EQ(cmds[cmds.size() - 1], "AT+CPIN?");
}

TEST_F(ModemAt, UrcsAreToldFromReplies) {
    // A +CREG line during AT+CSQ is a URC; +CSQ belongs to the reply.
    modem_->on("AT+CSQ", kr_test::ScriptedReply{"\r\n+CSQ: 21,99\r\n\r\nOK\r\n", 50,
                                                "\r\n+CREG: 1\r\n\r\nRING\r\n"});
    EXPECT_EQ(send("AT+CSQ\r\n"), "+CSQ: 21,99\r\nOK\r\n");
    ASSERT_TRUE(wait_urcs(2));
    EXPECT_EQ(g_urcs[0], "+CREG: 1\r\n");
    EXPECT_EQ(g_urcs[1], "RING\r\n");

    // With nothing waiting every line is a URC; an SMS URC takes its PDU line.
    modem_->send_urc("\r\n+CMT: ,24\r\n0791448720003023\r\n");
    ASSERT_TRUE(wait_urcs(3));
    EXPECT_EQ(g_urcs[2], "+CMT: ,24\r\n0791448720003023\r\n");
}

// While a command waits, its information lines are its reply whatever their
// name; only the URCs the library knows go to the callback, and a known one
// of the command's own name answers it.
TEST_F(ModemAt, InformationLinesOfAnotherNameBelongToTheReply) {
    modem_->on(
        "AT+SPQ4GNCELLEX=4,4",
        "\r\n+SPQ4GNCELL: 1300,101,-9000,-1000,0\r\n\r\n+CIEV: 2,5\r\n"
        "\r\n+COPN: \"00101\",\"Kestrel Net\"\r\n\r\n^DSCI: 1,0,2,0,0,+49,145\r\n\r\nOK\r\n");
    EXPECT_EQ(send("AT+SPQ4GNCELLEX=4,4\r"), "+SPQ4GNCELL: 1300,101,-9000,-1000,0\r\nOK\r\n");
    ASSERT_TRUE(wait_urcs(3));
    {
        std::lock_guard<std::mutex> lk(g_urc_mu);
        EXPECT_EQ(g_urcs, (std::vector<std::string>{"+CIEV: 2,5\r\n",
                                                    "+COPN: \"00101\",\"Kestrel Net\"\r\n",
                                                    "^DSCI: 1,0,2,0,0,+49,145\r\n"}));
        g_urcs.clear();
    }
    const struct {
        const char *cmd, *modem, *reply;
    } replies[] = {
        {"AT+ZZSOCK", "\r\n+ZZ: x\r\n\r\n*ZZ: y\r\n\r\nOK\r\n", "+ZZ: x\r\n*ZZ: y\r\nOK\r\n"},
        {"AT+CREG?", "\r\n+CREG: 2,1\r\n\r\nOK\r\n", "+CREG: 2,1\r\nOK\r\n"},
    };
    for (const auto& r : replies) {
        modem_->on(r.cmd, r.modem);
        EXPECT_EQ(send(std::string(r.cmd) + "\r"), r.reply);
    }
    // with no command waiting the same line is a URC
    modem_->send_urc("\r\n+ZZ: x\r\n");
    ASSERT_TRUE(wait_urcs(1));
    std::lock_guard<std::mutex> lk(g_urc_mu);
    EXPECT_EQ(g_urcs, std::vector<std::string>{"+ZZ: x\r\n"});
}

TEST_F(ModemAt, ConcurrentCallersEachGetTheirOwnReply) {
    modem_->on("AT+CGMI", kr_test::ScriptedReply{"\r\nZOR\r\n\r\nOK\r\n", 30, {}});
    modem_->on("AT+CGMR", kr_test::ScriptedReply{"\r\nV1.0\r\n\r\nOK\r\n", 10, {}});
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                if (i % 2) {
                    if (send("AT+CGMI\r\n") != "ZOR\r\nOK\r\n") ++bad;
                } else if (send("AT+CGMR\r\n") != "V1.0\r\nOK\r\n") {
                    ++bad;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, 0);
}

TEST_F(ModemAt, SilentModemTimesOutAsError) {
    modem_->on("AT+COPS=?", kr_test::ScriptedReply{"", 0, {}});
    char reply[4096] = {};
    setenv("MODEM_AT_TIMEOUT_MS", "400", 1);  // read at every command
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(sendAtcmd("AT+COPS=?\r\n", reply), -1);
    setenv("MODEM_AT_TIMEOUT_MS", "10000", 1);
    EXPECT_STREQ(reply, "ERROR\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // The link still works afterwards.
    EXPECT_EQ(send("AT\r\n"), "OK\r\n");
}

// A reply longer than the caller's buffer is cut there, its final result kept.
TEST_F(ModemAt, LongReplyKeepsItsFinalResult) {
    modem_->on("AT+CIMI", "\r\n" + std::string(60000, 'G') + "\r\n\r\nOK\r\n");
    std::string r = send("AT+CIMI\r\n");
    EXPECT_EQ(r, std::string(4095 - 6, 'G') + "\r\nOK\r\n");
    modem_->on("AT+COPN", "\r\n" + std::string(5000, 'H') + "\r\n\r\n+CME ERROR: 100\r\n");
    r = send("AT+COPN\r\n");
    EXPECT_EQ(r.size(), 4095u);
    EXPECT_EQ(r.substr(r.size() - 19), "\r\n+CME ERROR: 100\r\n");
}

// A reply ends at its first final result: what the modem sends after it with
// the reply, and output without a line end, reach neither the URC road nor
// the next reply.
TEST_F(ModemAt, ReplyEndsAtItsFirstFinalResult) {
    modem_->on("AT+CIMI", "\r\n123\r\n\r\nOK\r\n\r\nOK\r\n\r\n456\r\n\r\nOK\r\n");
    EXPECT_EQ(send("AT+CIMI\r\n"), "123\r\nOK\r\n");
    modem_->send_urc("\r\nOK\r\n\r\n+CME ERROR: 3\r\n\r\n+CREG: 1\r\n");
    ASSERT_TRUE(wait_urcs(1));
    modem_->on("AT+CGMI", "\r\nZOR\r\n\r\nOK\r\n" + std::string(100, 'G'));
    EXPECT_EQ(send("AT+CGMI\r\n"), "ZOR\r\nOK\r\n");
    modem_->on("AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    EXPECT_EQ(send("AT+CSQ\r\n"), "+CSQ: 20,99\r\nOK\r\n");
    modem_->send_urc("\r\nRING\r\n");
    ASSERT_TRUE(wait_urcs(2));
    std::lock_guard<std::mutex> lk(g_urc_mu);
    EXPECT_EQ(g_urcs, (std::vector<std::string>{"+CREG: 1\r\n", "RING\r\n"}));
}

TEST_F(ModemAt, SmsPromptAndText) {
    EXPECT_EQ(send("AT+CMGS=12\r"), "> ");
    // The reply to the text names +CMGS, the command that asked for it.
    EXPECT_EQ(send("0011000B91\x1a"), "+CMGS: 7\r\nOK\r\n");
    EXPECT_EQ(modem_->commands().back(), "0011000B91\x1a");
    // The modem prompts again after a line end of a text: that "> " is a line
    // of the reply, which ends at its final result.
    EXPECT_EQ(send("AT+CMGS=\"+123\"\r"), "> ");
    modem_->on("a\rb\x1a", kr_test::ScriptedReply{"\r\n+CMGS: 8\r\n\r\nOK\r\n", 50, "\r\n> "});
    EXPECT_EQ(send("a\rb\x1a"), "> \r\n+CMGS: 8\r\nOK\r\n");
}

TEST(ModemAtExec, RunsTheShellLine) {
    EXPECT_EQ(exec_cmd("exit %d", 3), 3);
    EXPECT_EQ(ParseATIndIndex("+CREG: 1"), 3);
    EXPECT_EQ(ParseATIndIndex("+CREGX: 1"), -1);
    EXPECT_GT(ParseATIndIndex("+COPN: \"00101\",\"Kestrel Net\""), 19);
    EXPECT_EQ(ParseATIndIndex("+SPQ4GNCELL: 1300"), -1);
}

}  // namespace
