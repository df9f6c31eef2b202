// The AT channel layer and the modem-state watcher against a scripted modem on
// pseudo-terminals and a fake modem-control daemon. The library keeps process-wide
// state (one reader, one watcher), so the cases run in order on one fixture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/modem_state.h"
#include "scaled_timeouts.h"
#include "time_scale.h"

using rtest::eventually;

namespace {

struct Unsol {
    int channel;
    std::string line;
    bool has_pdu;
    std::string pdu;
};

std::mutex g_unsol_mutex;
std::vector<Unsol> g_unsol;
std::atomic<int> g_reader_send_result{1};
std::atomic<int> g_closed_count{0};
std::atomic<bool> g_reopen_in_handler{false};

std::unique_ptr<rtest::TempRoot> g_root;
std::unique_ptr<rtest::FakeModem> g_modem;
std::unique_ptr<rtest::FakeModemd> g_modemd;
std::unique_ptr<rtest::ScaledTimeouts> g_timeouts;
size_t g_first_alive_at = 0;  // the log's length when the first alive report went out

const char kLog[] = "/var/log/test_ril_atchannel.log";

size_t log_length() {
    return g_root->read_file(kLog).size();
}

// How often `text` is in the log after its first `from` bytes.
int log_count(const std::string& text, size_t from) {
    std::string log = g_root->read_file(kLog);
    int n = 0;
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// A message to the watcher that it only logs: once it is in the log, every
// message sent before it has been dealt with.
void watcher_marker(const std::string& name) {
    const std::string text = "test marker " + name;
    ASSERT_TRUE(g_modemd->send(text));
    ASSERT_TRUE(eventually([&] { return log_count(text, 0) > 0; }));
}

// The commands a channel got, a command written again while its reply was
// awaited counted once: the handshake writes its command again after a second
// without an answer, which a loaded machine may take.
std::vector<std::string> commands_once(int channel) {
    std::vector<std::string> out;
    for (const auto& c : g_modem->transcript())
        if (c.channel == channel && (out.empty() || out.back() != c.text)) out.push_back(c.text);
    return out;
}

// The handshake's commands for `attempts` attempts that got through.
std::vector<std::string> handshakes(int attempts) {
    std::vector<std::string> out;
    for (int i = 0; i < attempts; ++i) {
        out.push_back("AT");
        out.push_back("AT+CMUX=0");
    }
    return out;
}

void on_unsolicited(int channel, const char* line, const char* pdu) {
    if (std::strcmp(line, "+TESTSEND") == 0)
        g_reader_send_result = at_send_command(s_ATChannels[1], "AT+TEST", nullptr);
    std::lock_guard<std::mutex> lk(g_unsol_mutex);
    g_unsol.push_back({channel, line, pdu != nullptr, pdu ? pdu : ""});
}

bool saw_unsol(const std::string& line, Unsol* out = nullptr) {
    std::lock_guard<std::mutex> lk(g_unsol_mutex);
    for (const auto& u : g_unsol)
        if (u.line == line) {
            if (out) *out = u;
            return true;
        }
    return false;
}

int unsol_count(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_unsol_mutex);
    int n = 0;
    for (const auto& u : g_unsol) n += u.line == line;
    return n;
}

void open_channels() {
    init_channels(0);
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
        int fd = open(g_modem->slave_path(i).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::string name = "Channel" + std::to_string(i);
        ASSERT_NE(at_open(fd, i, name.c_str(), on_unsolicited), nullptr);
    }
    ASSERT_EQ(start_reader(0), 0);
}

// Opens the channels after a handshake. A handshake command the modem answered
// later than a second was written again and answered twice: the answer left
// over must not reach the first command on channel 1. A command written after
// the handshake's own, answered with a line of its own, is answered after
// every earlier one; once the reader has passed its line they are gone.
void open_channels_after_handshake() {
    static int syncs = 0;
    const std::string line = "+TESTSYNC: " + std::to_string(++syncs);
    g_modem->set_reply("AT+TESTSYNC", "\r\n" + line + "\r\n", 1);
    int fd = open(g_modem->slave_path(1).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "AT+TESTSYNC\r", 12), 12);
    close(fd);
    ASSERT_NO_FATAL_FAILURE(open_channels());
    ASSERT_TRUE(eventually([&] { return saw_unsol(line); }));
}

void on_reader_closed(int sim) {
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) at_close(s_ATChannels[i]);
    stop_reader(sim);
    // A quick reopen, before the stopping reader has cleaned up after itself.
    if (g_reopen_in_handler) open_channels();
    ++g_closed_count;
}

// The threads of this process.
int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    return -1;
}

std::vector<std::string> lines(const AtResponseRecord* r) {
    std::vector<std::string> out;
    for (auto* p = r ? r->p_intermediates : nullptr; p; p = p->p_next) out.push_back(p->line);
    return out;
}

// Shrinks one row of the timeout table for the length of a test.
class TimeoutRow {
public:
    TimeoutRow(const char* prefix, int seconds) {
        for (auto& row : s_ATTimeoutTable)
            if (std::strcmp(row.prefix, prefix) == 0) row_ = &row;
        saved_ = row_->timeoutSec;
        row_->timeoutSec = seconds;
    }
    ~TimeoutRow() { row_->timeoutSec = saved_; }

private:
    ATTimeoutRow* row_ = nullptr;
    int saved_ = 0;
};

class RilChannel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_root = std::make_unique<rtest::TempRoot>();
        setenv("DEVICE_ROOT", g_root->path().c_str(), 1);
        g_timeouts = std::make_unique<rtest::ScaledTimeouts>();
        g_modem = std::make_unique<rtest::FakeModem>(g_root->path());
        g_modemd = std::make_unique<rtest::FakeModemd>(g_root->path());
        at_set_on_reader_closed(on_reader_closed);
        pthread_t tid;
        ASSERT_EQ(pthread_create(&tid, nullptr, detectModemState, nullptr), 0);
        pthread_detach(tid);
        ASSERT_TRUE(g_modemd->wait_client());
        g_first_alive_at = log_length();
        ASSERT_TRUE(g_modemd->send("Modem Alive"));
        ASSERT_TRUE(
            eventually([] { return __atomic_load_n(&s_modemState, __ATOMIC_SEQ_CST) == 0; }));
        open_channels_after_handshake();
    }
    // The watcher and reader live on with the process; only the peers go.
    static void TearDownTestSuite() {}
};

TEST_F(RilChannel, AliveReportRunsTenHandshakesOnChannelOne) {
    EXPECT_EQ(log_count("open stty dev: /dev/stty_lte1", g_first_alive_at), 10);
    EXPECT_EQ(log_count("Failed to handshake with modem", g_first_alive_at), 0);
    std::vector<std::string> expected = handshakes(10);
    expected.push_back("AT+TESTSYNC");  // written after them on purpose
    EXPECT_EQ(commands_once(1), expected);
    EXPECT_TRUE(commands_once(0).empty());
    EXPECT_EQ(g_root->read_file("/run/rgbled/led3"), "3\n");
    g_modem->clear_transcript();
}

TEST_F(RilChannel, SendVariantsCollectTheirLines) {
    g_modem->set_reply("AT+CSQ", "\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
    g_modem->set_reply(
        "AT+CGDCONT?",
        "\r\n+CGDCONT: 1,\"IP\",\"a\"\r\n+CGDCONT: 2,\"IP\",\"b\"\r\nplain\r\nOK\r\n");
    g_modem->set_reply("AT+CGSN", "\r\n867000000000001\r\n\r\nOK\r\n");
    g_modem->set_reply("AT+CPIN?", "\r\n+CME ERROR: 10\r\n");
    AtChannelRecord* ch = s_ATChannels[1];
    AtResponseRecord* r = nullptr;

    ASSERT_EQ(at_send_command_singleline(ch, "AT+CSQ", "+CSQ:", &r), 0);
    EXPECT_EQ(r->success, 1);
    EXPECT_EQ(lines(r), std::vector<std::string>{"+CSQ: 15,99"});
    at_response_free(r);

    ASSERT_EQ(at_send_command_multiline(ch, "AT+CGDCONT?", "+CGDCONT:", &r), 0);
    EXPECT_EQ(lines(r), (std::vector<std::string>{"+CGDCONT: 1,\"IP\",\"a\"",
                                                  "+CGDCONT: 2,\"IP\",\"b\"", "plain"}));
    at_response_free(r);

    ASSERT_EQ(at_send_command_numeric(ch, "AT+CGSN", &r), 0);
    EXPECT_EQ(lines(r), std::vector<std::string>{"867000000000001"});
    at_response_free(r);

    ASSERT_EQ(at_send_command(ch, "AT+CMEE=1", &r), 0);
    EXPECT_EQ(r->success, 1);
    EXPECT_STREQ(r->finalResponse, "OK");
    EXPECT_TRUE(lines(r).empty());
    at_response_free(r);

    ASSERT_EQ(at_send_command(ch, "AT+CPIN?", &r), 0) << "an error line still completes";
    EXPECT_EQ(r->success, 0);
    EXPECT_EQ(at_get_cme_error(r), 10);
    at_response_free(r);

    r = reinterpret_cast<AtResponseRecord*>(0x1);
    EXPECT_EQ(at_send_command_singleline(ch, "AT+CIMI", "+CIMI:", &r), AT_ERROR_INVALID_RESPONSE)
        << "only OK where a line was expected";
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(at_send_command_numeric(ch, "AT+CGMR", nullptr), AT_ERROR_INVALID_RESPONSE);
}

// The families' owner of a reply: each send form, what it reads, and that a
// record goes exactly once (the sanitizer build counts leaks and double frees).
TEST_F(RilChannel, OwningReplyReadsEachSendForm) {
    using kestrel::AtReply;
    using kestrel::QueryLine;
    g_modem->set_reply("AT+CSQ", "\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
    g_modem->set_reply("AT+CGDCONT?", "\r\n+CGDCONT: 1\r\n+CGDCONT: 2\r\nplain\r\nOK\r\n");
    g_modem->set_reply("AT+CGSN", "\r\n867000000000001\r\n\r\nOK\r\n");
    g_modem->set_reply("AT+CPIN?", "\r\n+CME ERROR: 10\r\n");
    g_modem->set_reply("AT+CMGS=2", "\r\n> ");
    g_modem->set_reply("0011\x1a", "\r\n+CMGS: 12\r\n\r\nOK\r\n");

    AtReply r;
    EXPECT_FALSE(r.answered()) << "nothing sent yet";
    ASSERT_EQ(r.send_singleline(1, "AT+CSQ", "+CSQ:"), 0);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.cme(), -1);
    EXPECT_STREQ(r.final_line(), "OK");
    QueryLine q;
    int v[2] = {0, 0};
    ASSERT_TRUE(r.first_line(q));
    EXPECT_TRUE(kestrel::next_ints(&q.cur, v, 2));
    EXPECT_EQ(v[0], 15);
    EXPECT_EQ(v[1], 99);

    // Each send replaces the record held.
    ASSERT_EQ(r.send_multiline(1, "AT+CGDCONT?", "+CGDCONT:"), 0);
    std::vector<std::string> got;
    for (char* line : r.lines()) got.push_back(line);
    EXPECT_EQ(got, (std::vector<std::string>{"+CGDCONT: 1", "+CGDCONT: 2", "plain"}));
    EXPECT_EQ(r.lines().size(), 3u);
    EXPECT_EQ(r.lines().rest().size(), 2u);
    EXPECT_STREQ(r.first_line(), "+CGDCONT: 1");

    ASSERT_EQ(r.send_numeric(1, "AT+CGSN"), 0);
    EXPECT_STREQ(r.first_line(), "867000000000001");
    EXPECT_FALSE(r.first_line(q)) << "a line without a colon";

    ASSERT_EQ(r.send_sms(3, "AT+CMGS=2", "0011", "+CMGS:"), 0);
    EXPECT_STREQ(r.first_line(), "+CMGS: 12");

    ASSERT_EQ(r.send(1, "AT+CPIN?"), 0) << "a refusal is an answer";
    EXPECT_TRUE(r.answered());
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.cme(), 10);
    EXPECT_STREQ(r.final_line(), "+CME ERROR: 10");
    EXPECT_EQ(r.first_line(), nullptr);
    QueryLine refused;
    EXPECT_FALSE(r.first_line(refused));
    EXPECT_EQ(refused.cme, 10);

    EXPECT_EQ(r.send_singleline(1, "AT+CIMI", "+CIMI:"), AT_ERROR_INVALID_RESPONSE);
    EXPECT_FALSE(r.answered());
    EXPECT_EQ(r.record(), nullptr);
    EXPECT_EQ(r.cme(), -1);
    EXPECT_EQ(r.final_line(), nullptr);
    EXPECT_TRUE(r.lines().empty());

    EXPECT_TRUE(kestrel::send_ok(1, "AT+CGSN"));
    EXPECT_FALSE(kestrel::send_ok(1, "AT+CPIN?"));
    QueryLine cpin;
    EXPECT_FALSE(kestrel::query_line(1, "AT+CPIN?", "+CPIN:", cpin));
    EXPECT_EQ(cpin.cme, 10);
}

TEST_F(RilChannel, OwningReplyMovesAndHandsOnItsRecord) {
    using kestrel::AtReply;
    g_modem->set_reply("AT+CSQ", "\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
    AtReply a;
    ASSERT_EQ(a.send_singleline(1, "AT+CSQ", "+CSQ:"), 0);
    AtResponseRecord* held = a.record();
    AtReply b(std::move(a));
    EXPECT_EQ(a.record(), nullptr);
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(b.record(), held);
    EXPECT_TRUE(b.ok());
    ASSERT_EQ(a.send_singleline(1, "AT+CSQ", "+CSQ:"), 0);
    a = std::move(b);  // the record a held goes
    EXPECT_EQ(a.record(), held);
    EXPECT_EQ(b.record(), nullptr);

    // A record made here and handed to a caller's slot leaves the reply; the
    // slot of a function that makes one frees the record held first.
    AtReply made;
    ASSERT_TRUE(made.make());
    reWriteIntermediate(made.record(), "+CSQ:1,2");
    reverseNewIntermediates(made.record());
    AtResponseRecord* out = nullptr;
    made.hand_to(&out);
    EXPECT_EQ(made.record(), nullptr);
    ASSERT_NE(out, nullptr);
    *a.receive() = out;
    EXPECT_TRUE(a.answered());
    EXPECT_STREQ(a.lines().size() == 1 ? *a.lines().begin() : "", "+CSQ:1,2");
    AtReply kept;
    ASSERT_TRUE(kept.make());
    kept.hand_to(nullptr);  // no slot: the reply keeps it and frees it
    EXPECT_NE(kept.record(), nullptr);
}

TEST_F(RilChannel, ReplyEndsAtItsFirstFinalResult) {
    // Both final results in one write: the second is an unsolicited line,
    // whether it comes before the sender has woken or after it has taken the
    // reply, never in place of the first. One command a channel, so that a late
    // line cannot reach another command.
    g_modem->set_reply("AT+CGATT=1", "\r\n+CME ERROR: 30\r\n\r\nOK\r\n");
    g_modem->set_reply("AT+CGATT?", "\r\n+CGATT: 1\r\n\r\nOK\r\n\r\nERROR\r\n");
    AtResponseRecord* r = nullptr;
    ASSERT_EQ(at_send_command(s_ATChannels[1], "AT+CGATT=1", &r), 0);
    EXPECT_EQ(r->success, 0);
    EXPECT_EQ(at_get_cme_error(r), 30);
    at_response_free(r);
    ASSERT_EQ(at_send_command_singleline(s_ATChannels[2], "AT+CGATT?", "+CGATT:", &r), 0);
    EXPECT_EQ(r->success, 1);
    EXPECT_STREQ(r->finalResponse, "OK");
    at_response_free(r);
    // The reader may still hold the trailing result when the sender returns; a
    // line sent after it shows it dealt with, so that a later command on the
    // channel cannot take it for its own.
    for (int channel : {1, 2}) {
        std::string sync = "+TESTSYNC: " + std::to_string(channel);
        g_modem->send(channel, "\r\n" + sync + "\r\n");
        EXPECT_TRUE(eventually([&] { return saw_unsol(sync); })) << sync;
    }
}

TEST_F(RilChannel, CommandGetsOneCarriageReturn) {
    g_modem->clear_transcript();
    AtChannelRecord* ch = s_ATChannels[2];
    ASSERT_EQ(at_send_command(ch, "AT+CMUT=0", nullptr), 0);
    ASSERT_EQ(at_send_command(ch, "AT+CMOD=0\r", nullptr), 0);
    EXPECT_EQ(g_modem->raw(2), "AT+CMUT=0\rAT+CMOD=0\r");
}

TEST_F(RilChannel, UnsolicitedLinesPassWhileACommandWaits) {
    g_modem->set_reply("AT+CESQ", "");  // answered by hand below
    auto pending = std::async(std::launch::async, [] {
        AtResponseRecord* r = nullptr;
        int err = at_send_command_singleline(s_ATChannels[1], "AT+CESQ", "+CESQ:", &r);
        std::vector<std::string> got = lines(r);
        at_response_free(r);
        return std::make_pair(err, got);
    });
    ASSERT_TRUE(g_modem->wait_for("AT+CESQ", 1));
    g_modem->send(1, "\r\n+CREG: 1,\"00C3\",\"0000D3F1\",7\r\n");
    g_modem->send(1, "\r\n+CESQ: 99,99,255,255,20,50\r\n+CESQ: 1,1,1,1,1,1\r\n\r\nOK\r\n");
    auto [err, got] = pending.get();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, std::vector<std::string>{"+CESQ: 99,99,255,255,20,50"});
    EXPECT_TRUE(eventually([] { return saw_unsol("+CREG: 1,\"00C3\",\"0000D3F1\",7"); }));
    EXPECT_TRUE(saw_unsol("+CESQ: 1,1,1,1,1,1")) << "a second single line is unsolicited";
}

TEST_F(RilChannel, SmsIndicationsCarryTheirPdu) {
    g_modem->send(0, "\r\n+CMT: ,24\r\n0791947106004034040D91947196466656F800001210\r\n");
    g_modem->send(0, "\r\n+CDS: 6\r\n");
    Unsol u;
    ASSERT_TRUE(eventually([&] { return saw_unsol("+CDS: 6", &u); }));
    EXPECT_FALSE(u.has_pdu);
    ASSERT_TRUE(saw_unsol("+CMT: ,24", &u));
    EXPECT_TRUE(u.has_pdu);
    EXPECT_EQ(u.pdu, "0791947106004034040D91947196466656F800001210");
    EXPECT_EQ(unsol_count("+CMT: ,24"), 1);
}

TEST_F(RilChannel, CmtHeaderWithoutPduDoesNotHoldTheReader) {
    g_modem->send(3, "\r\n+CMT: ,99\r\n");
    // The reader waits a bounded time for the PDU, then serves every channel again.
    AtResponseRecord* r = nullptr;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(at_send_command(s_ATChannels[1], "AT+CMMS=1", &r), 0);
    EXPECT_EQ(r->success, 1);
    at_response_free(r);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kr_test::scaled(std::chrono::seconds(10)));
    // Once the reader has given up on the PDU the channel's lines flow again.
    ASSERT_TRUE(
        eventually([] { return log_count("no PDU after +CMT: ,99, indication dropped", 0) > 0; }));
    EXPECT_FALSE(saw_unsol("+CMT: ,99")) << "a header without PDU is dropped";
    g_modem->send(3, "\r\n+CREG: 2\r\n");
    EXPECT_TRUE(eventually([] { return saw_unsol("+CREG: 2"); }));
}

TEST_F(RilChannel, SmsPduIsWrittenAtThePrompt) {
    const std::string pdu = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
    g_modem->set_reply("AT+CMGS=23", "\r\n> ");
    g_modem->set_reply(pdu + "\x1a", "\r\n+CMGS: 12\r\n\r\nOK\r\n");
    g_modem->clear_transcript();
    AtResponseRecord* r = nullptr;
    ASSERT_EQ(at_send_command_sms(s_ATChannels[3], "AT+CMGS=23", pdu.c_str(), "+CMGS:", &r), 0);
    EXPECT_EQ(r->success, 1);
    EXPECT_EQ(lines(r), std::vector<std::string>{"+CMGS: 12"});
    at_response_free(r);
    EXPECT_EQ(g_modem->raw(3), "AT+CMGS=23\r" + pdu + "\x1a");
    EXPECT_EQ(getSmsEditMode(), 0);
}

TEST_F(RilChannel, PromptWithoutPduOpensEditModeUntilCtrlZ) {
    g_modem->set_reply("AT+CMGS=19", "\r\n> ");
    g_modem->set_reply("0011000B91\x1a", "\r\n+CMGS: 13\r\n\r\nOK\r\n");
    g_modem->clear_transcript();
    AtChannelRecord* ch = s_ATChannels[2];
    AtResponseRecord* r = nullptr;
    ASSERT_EQ(at_send_command(ch, "AT+CMGS=19", &r), 0);
    EXPECT_EQ(r->success, 1);
    EXPECT_STREQ(r->finalResponse, "> ");
    at_response_free(r);
    EXPECT_EQ(getSmsEditMode(), 1);
    EXPECT_EQ(getSmsEditModeUseChannel(), 2);

    ASSERT_EQ(at_send_command(ch, "0011000B91\x1a", &r), 0);
    EXPECT_STREQ(r->finalResponse, "OK");
    at_response_free(r);
    EXPECT_EQ(g_modem->raw(2), "AT+CMGS=19\r0011000B91\x1a") << "the text gets no line end";
    EXPECT_EQ(getSmsEditMode(), 0);
    EXPECT_EQ(getSmsEditModeUseChannel(), -1);
}

TEST_F(RilChannel, CommandHoldingTheTextsEndLeavesNoEditMode) {
    // the prompt line and the message's end in one command: the modem takes
    // the text at once, the next command is a command again
    g_modem->set_reply("AT+CMGS=19", "\r\n> ");
    g_modem->clear_transcript();
    AtChannelRecord* ch = s_ATChannels[2];
    AtResponseRecord* r = nullptr;
    ASSERT_EQ(at_send_command(ch, "AT+CMGS=19\r0011000B91\x1a", &r), 0);
    EXPECT_STREQ(r->finalResponse, "> ");
    at_response_free(r);
    EXPECT_EQ(getSmsEditMode(), 0);
    EXPECT_EQ(getSmsEditModeUseChannel(), -1);
    // a prompt after the final result is not the command's
    g_modem->set_reply("AT+CMGF=0", "\r\nOK\r\n\r\n> ");
    ASSERT_EQ(at_send_command(ch, "AT+CMGF=0", &r), 0);
    EXPECT_STREQ(r->finalResponse, "OK");
    at_response_free(r);
    EXPECT_EQ(getSmsEditMode(), 0);
}

TEST_F(RilChannel, TimeoutsInARowReportTheModemBlockedOnce) {
    TimeoutRow csq("AT+CSQ", 1);
    g_modem->set_reply("AT+CSQ", "");
    AtChannelRecord* ch = s_ATChannels[3];
    for (int i = 0; i < 3; ++i) EXPECT_EQ(at_send_command(ch, "AT+CSQ", nullptr), AT_ERROR_TIMEOUT);
    EXPECT_EQ(at_send_command(ch, "AT+CMEE=1", nullptr), 0) << "a success restarts the count";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(at_send_command(ch, "AT+CSQ", nullptr), AT_ERROR_TIMEOUT);
    EXPECT_EQ(g_modemd->received(), "") << "five in a row are not yet too many";
    EXPECT_EQ(at_send_command(ch, "AT+CSQ", nullptr), AT_ERROR_TIMEOUT);
    ASSERT_TRUE(eventually([] { return !g_modemd->received().empty(); }));
    EXPECT_EQ(g_modemd->received(), std::string("Modem Blocked\0", 14));
    EXPECT_EQ(s_atTimeoutCount[3], 0);
}

TEST_F(RilChannel, TimeoutOfPlainAtReportsAtOnce) {
    TimeoutRow at("AT", 1);
    g_modem->set_reply("AT", "", 1);
    std::string before = g_modemd->received();
    EXPECT_EQ(at_send_command(s_ATChannels[2], "AT", nullptr), AT_ERROR_TIMEOUT);
    ASSERT_TRUE(eventually([&] { return g_modemd->received().size() == before.size() + 14; }));
}

TEST_F(RilChannel, SecondSenderDoesNotFreeThePendingResponse) {
    g_modem->set_reply("AT+CPAS", "");
    auto first = std::async(std::launch::async, [] {
        AtResponseRecord* r = nullptr;
        int err = at_send_command_singleline(s_ATChannels[3], "AT+CPAS", "+CPAS:", &r);
        std::vector<std::string> got = lines(r);
        at_response_free(r);
        return std::make_pair(err, got);
    });
    ASSERT_TRUE(g_modem->wait_for("AT+CPAS", 3));
    EXPECT_EQ(at_send_command(s_ATChannels[3], "AT+CMEE=1", nullptr), AT_ERROR_COMMAND_PENDING);
    g_modem->send(3, "\r\n+CPAS: 0\r\n\r\nOK\r\n");
    auto [err, got] = first.get();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, std::vector<std::string>{"+CPAS: 0"});
}

TEST_F(RilChannel, ReopeningAChannelKeepsItsWaitingSender) {
    g_modem->clear_transcript();
    g_modem->set_reply("AT+CGATT?", "");
    auto first = std::async(std::launch::async, [] {
        AtResponseRecord* r = nullptr;
        int err = at_send_command_singleline(s_ATChannels[2], "AT+CGATT?", "+CGATT:", &r);
        at_response_free(r);
        return err;
    });
    ASSERT_TRUE(g_modem->wait_for("AT+CGATT?", 2));
    ASSERT_NE(at_open(s_ATChannel[2].fd, 2, "Channel2", on_unsolicited), nullptr);
    g_modem->send(2, "\r\n+CGATT: 1\r\n\r\nOK\r\n");
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(first.get(), 0);
}

TEST_F(RilChannel, ReaderThreadMayNotSend) {
    g_modem->send(0, "\r\n+TESTSEND\r\n");
    ASSERT_TRUE(eventually([] { return saw_unsol("+TESTSEND"); }));
    EXPECT_EQ(g_reader_send_result.load(), AT_ERROR_INVALID_THREAD);
}

TEST_F(RilChannel, ReadingModeKeepsBareLineFeedsInTheText) {
    g_modem->set_reply("AT+CMGR=1",
                       "\r\n+CMGR: \"REC READ\",\"+123\",,\"24/01/01\"\r\nline one\nline two\r\n"
                       "\r\nOK\r\n");
    __atomic_store_n(&read_sms_channelid, 1, __ATOMIC_RELEASE);
    __atomic_store_n(&read_sms_flag, 1, __ATOMIC_RELEASE);
    AtResponseRecord* r = nullptr;
    int err = at_send_command_multiline(s_ATChannels[1], "AT+CMGR=1", "+CMGR:", &r);
    __atomic_store_n(&read_sms_flag, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&read_sms_channelid, -1, __ATOMIC_RELEASE);
    setCmgrBeginFlag = 0;
    ASSERT_EQ(err, 0);
    EXPECT_EQ(lines(r), (std::vector<std::string>{"+CMGR: \"REC READ\",\"+123\",,\"24/01/01\"",
                                                  "line one\nline two", ""}));
    EXPECT_STREQ(r->finalResponse, "OK");
    at_response_free(r);
}

TEST_F(RilChannel, OverlongLineIsDiscardedAndLaterLinesPass) {
    g_modem->send(0, std::string(5000, 'A') + "\r\n\r\n+CREG: 5\r\n");
    EXPECT_TRUE(eventually([] { return saw_unsol("+CREG: 5"); }));
    EXPECT_EQ(unsol_count(std::string(5000, 'A')), 0);
}

TEST_F(RilChannel, TimeoutTable) {
    struct Case {
        const char* command;
        int64_t ms;
    } cases[] = {{"at+cops=?", 210000}, {"AT+CGACT=1,1", 600000}, {"ATD+4930123456;", 40000},
                 {"AT+CLCCS", 15000},   {"AT+COPS=2", 50000},     {"+CSQ", 50000},
                 {"AT+CSQ=?", 5000},    {"AT+CPIN?", 4000},       {"AT+SFUN=4", 180000}};
    g_timeouts.reset();  // the rows as the library has them
    for (const auto& c : cases) EXPECT_EQ(getATTimeoutMesc(c.command), c.ms) << c.command;
    g_timeouts = std::make_unique<rtest::ScaledTimeouts>();
}

TEST_F(RilChannel, SecretsStayOutOfTheTrace) {
    ASSERT_EQ(at_send_command(s_ATChannels[1], "AT+CPIN=\"4321\"", nullptr), 0);
    ASSERT_EQ(at_send_command(s_ATChannels[1], "AT+CLCK=\"SC\",1,\"8765\"", nullptr), 0);
    std::string log = g_root->read_file(kLog);
    EXPECT_NE(log.find("Channel1: AT> AT+CPIN="), std::string::npos);
    EXPECT_EQ(log.find("4321"), std::string::npos);
    EXPECT_EQ(log.find("8765"), std::string::npos);
}

TEST_F(RilChannel, WatcherReconnectsWithoutTouchingTheChannels) {
    int before = g_modemd->connections();
    g_modemd->drop_client();
    ASSERT_TRUE(eventually([&] { return g_modemd->connections() == before + 1; }));
    EXPECT_EQ(at_send_command(s_ATChannels[1], "AT+CMEE=1", nullptr), 0);
    EXPECT_EQ(g_closed_count.load(), 0);
}

TEST_F(RilChannel, ModemResetStopsTheReaderAndAliveAllowsReopen) {
    g_modem->set_reply("AT+CGREG?", "");
    auto waiting = std::async(
        std::launch::async, [] { return at_send_command(s_ATChannels[1], "AT+CGREG?", nullptr); });
    ASSERT_TRUE(g_modem->wait_for("AT+CGREG?", 1));
    ASSERT_TRUE(g_modemd->send("Modem Reset"));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), AT_ERROR_CHANNEL_CLOSED);
    // Senders wake before the reader runs its closed handler.
    EXPECT_TRUE(eventually([] { return g_closed_count.load() == 1; }));
    EXPECT_EQ(at_send_command(s_ATChannels[2], "AT+CMEE=1", nullptr), AT_ERROR_CHANNEL_CLOSED);
    EXPECT_EQ(s_modemState, 1);

    // A reset while the reader is already stopped, with an alive report in the same
    // chunk, is a reset only: no handshake runs.
    g_modem->clear_transcript();
    ASSERT_TRUE(g_modemd->send(std::string("Modem Reset\0Modem Alive", 23)));
    ASSERT_NO_FATAL_FAILURE(watcher_marker("reset only"));
    EXPECT_EQ(g_modem->count("AT", 1), 0);
    EXPECT_EQ(g_closed_count.load(), 1);

    // An ERROR to the first "AT" fails that attempt only; ten attempts run. The
    // ERROR waits on the line before the attempt writes its "AT" (whose own
    // answer is withheld), so that no second is needed for it: an "AT" written
    // again after a second would bring an OK into the same read.
    g_modem->set_reply("AT", "", 1);
    g_modem->send(1, "\r\nERROR\r\n");
    size_t alive_at = log_length();
    ASSERT_TRUE(g_modemd->send("Modem Alive"));
    ASSERT_TRUE(eventually([] { return __atomic_load_n(&s_modemState, __ATOMIC_SEQ_CST) == 0; }));
    EXPECT_EQ(log_count("open stty dev: /dev/stty_lte1", alive_at), 10);
    EXPECT_EQ(log_count("Failed to handshake with modem", alive_at), 1);
    // The failed attempt's "AT" and the next one's are one in a row.
    EXPECT_EQ(commands_once(1), handshakes(9));
    g_modem->clear_transcript();
    ASSERT_TRUE(g_modemd->send("Modem Alive"));
    ASSERT_NO_FATAL_FAILURE(watcher_marker("second alive"));
    EXPECT_EQ(g_modem->count("AT", 1), 0) << "a second alive report is ignored";

    ASSERT_NO_FATAL_FAILURE(open_channels_after_handshake());
    EXPECT_EQ(at_send_command(s_ATChannels[1], "AT+CMEE=1", nullptr), 0);
}

TEST_F(RilChannel, StoppedReaderLeavesItsSuccessorsWakePipe) {
    const int threads_before = thread_count();
    g_reopen_in_handler = true;
    ASSERT_TRUE(g_modemd->send("Modem Blocked"));
    ASSERT_TRUE(eventually([] { return g_closed_count.load() == 2; }));
    EXPECT_TRUE(eventually([] { return g_root->read_file("/run/rgbled/led3") == "1\n"; }));
    // The new reader runs beside the old one until the old has finished its
    // clean-up and ended.
    ASSERT_TRUE(eventually([&] { return thread_count() == threads_before; }));
    EXPECT_EQ(at_send_command(s_ATChannels[1], "AT+CMEE=1", nullptr), 0);
    // The new reader still hears its own wake pipe.
    ASSERT_TRUE(g_modemd->send("Modem Reset"));
    EXPECT_TRUE(eventually([] { return g_closed_count.load() == 3; }));
    g_reopen_in_handler = false;
    EXPECT_EQ(at_send_command(s_ATChannels[1], "AT+CMEE=1", nullptr), 0);
}

}  // namespace
