// The URC road to the host port under load: URCs leave in the order they
// came, none is lost when the buffer that holds them during a command fills,
// and every URC and every reply reaches the host in one piece.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "hub_fixture.h"

using kr_test::HubRun;

namespace {

// "<name>: <n>," padded with x to `size` bytes (its CR LF not counted).
std::string numbered(const char* name, int n, size_t size) {
    char head[32];
    std::snprintf(head, sizeof head, "%s: %d,", name, n);
    std::string text = head;
    if (text.size() < size) text.append(size - text.size(), 'x');
    return text;
}

// The numbers of the "<name>: <n>," lines in the host's output, in order.
std::vector<int> numbers(const std::string& out, const std::string& name) {
    std::vector<int> got;
    const std::string lines = "\n" + out;
    const std::string key = "\n" + name + ": ";
    for (size_t p = lines.find(key); p != std::string::npos; p = lines.find(key, p + 1)) {
        const char* n = lines.c_str() + p + key.size();
        if (*n >= '0' && *n <= '9') got.push_back(std::atoi(n));
    }
    return got;
}

class UrcRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
    static kr_test::HubOptions options() {
        kr_test::HubOptions o = kr_test::hub_binary(CMDHUB_TESTROWS_BINARY);
        // The modem is held on a command until the test has put the URCs on
        // its channel: however slow a loaded machine is at that, the command
        // must not time out first.
        o.modem_timeout_ms = 60000;
        return o;
    }
    HubRun hub_{options()};
};

// URCs that come while a command waits for the modem are held until its
// reply; when they are more than the buffer holds, what it holds goes out
// first and then the one that did not fit: arrival order, none lost. The
// modem answers only once all of them are on its channel ahead of the reply.
TEST_F(UrcRoad, UrcsKeepTheirOrderWhenTheBufferFillsDuringACommand) {
    const struct {
        const char* name;  // +CBMI has two rows that each write a URC text of their own
        int count;
        size_t size;
    } cases[] = {
        // Names the modem channel knows as URCs: any other line that comes
        // while a command waits is part of its reply.
        {"+CIREPH", 200, 55},   // fills the buffer after about 100
        {"+CIREPH", 12, 2000},  // after three
        {"+CIREPH", 3, 6500},   // each more than the buffer holds
        {"+CBMI", 150, 40},     // the rows' own texts, three pieces a URC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(c.count));
        hub_.modem().clear();  // the wait below is for this case's command
        hub_.modem().control("rule add chan=hub times=1 noreply AT+GCAP");
        hub_.send("AT+GCAP\r\n");
        ASSERT_TRUE(hub_.modem().wait_command("AT+GCAP"));
        std::string urcs;
        for (int i = 0; i < c.count; ++i) urcs += (i ? "\n" : "") + numbered(c.name, i, c.size);
        hub_.modem().inject(urcs);
        // the reply, behind every URC on the channel
        hub_.modem().control("write hub \\r\\n+GCAP: SLOW\\r\\n\\r\\nOK\\r\\n");
        const std::string last = numbered(c.name, c.count - 1, c.size) + "\r\n";
        std::string out = hub_.read_until("+GCAP: SLOW\r\n\r\nOK\r\n");
        ASSERT_FALSE(out.empty()) << kr_test::tail_of(hub_.log(), 3000);
        if (out.find(last) == std::string::npos) out += hub_.read_until(last);
        std::vector<int> want(static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) want[static_cast<size_t>(i)] = i;
        EXPECT_EQ(numbers(out, c.name), want) << out.substr(0, 400);
        if (std::string(c.name) == "+CBMI") {
            EXPECT_EQ(kr_test::occurrences(out, "+CBMI: first\r\n"), size_t(c.count));
            EXPECT_EQ(kr_test::occurrences(out, "+CBMI: second 2\r\n"), size_t(c.count));
        }
        EXPECT_EQ(kr_test::occurrences(out, "+GCAP: SLOW\r\n\r\nOK\r\n"), 1u);
        EXPECT_EQ(hub_.command("AT+FT"), "\r\n+FT EXEC Command\r\n\r\nOK\r\n");
    }
}

// A modem URC held back, behind a command that waits for its reply or behind
// the host's text entry, leaves with its blank line in front, as one that
// comes while nothing runs does.
TEST_F(UrcRoad, AHeldUrcComesBehindItsBlankLineAsAnyOther) {
    const std::string urcs = "\r\n+CMTI: \"SM\",1\r\n\r\n+CIEV: 2,3\r\n";
    hub_.modem().control("rule add chan=hub times=1 noreply AT+GCAP");
    hub_.send("AT+GCAP\r\n");
    ASSERT_TRUE(hub_.modem().wait_command("AT+GCAP"));
    // the URCs on the channel ahead of the reply
    hub_.modem().control(
        "write hub \\r\\n+CMTI: \"SM\",1\\r\\n\\r\\n+CIEV: 2,3\\r\\n"
        "\\r\\n+GCAP: SLOW\\r\\n\\r\\nOK\\r\\n");
    EXPECT_EQ(hub_.read_until("+CIEV: 2,3\r\n"), "\r\n+GCAP: SLOW\r\n\r\nOK\r\n" + urcs);
    // behind the host's text entry, up to its end
    ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
    hub_.send("AT+CMGS=\"+4930123\"\r");
    ASSERT_EQ(hub_.read_until("> "), "\r\n> ");
    hub_.modem().control("write hub \\r\\n+CMTI: \"SM\",1\\r\\n\\r\\n+CIEV: 2,3\\r\\n");
    hub_.send("\x1b");
    EXPECT_EQ(hub_.read_until("+CIEV: 2,3\r\n"), "\r\nOK\r\n" + urcs);
}

// The host's output cut into its pieces: replies of AT+FT=<k> and +ZZTEST
// URCs (a URC with its blank line in front, or, held during a command,
// without). false at the first byte that is neither.
bool pieces(const std::string& out, std::vector<int>* replies, std::vector<int>* urcs) {
    const std::string reply_head = "\r\n+FT EXEC Command\r\nARG<0>:<";
    const std::string urc_head = "+ZZTEST: ";
    for (size_t p = 0; p < out.size();) {
        if (out.compare(p, reply_head.size(), reply_head) == 0) {
            size_t k = p + reply_head.size();
            size_t end = out.find(">\r\n\r\nOK\r\n", k);
            if (end == std::string::npos || out.find_first_not_of("0123456789", k) != end)
                return false;
            replies->push_back(std::atoi(out.c_str() + k));
            p = end + 9;
            continue;
        }
        size_t u = out.compare(p, 2, "\r\n") == 0 ? p + 2 : p;
        if (out.compare(u, urc_head.size(), urc_head) != 0) return false;
        size_t end = out.find("\r\n", u);
        if (end == std::string::npos) return false;
        urcs->push_back(std::atoi(out.c_str() + u + urc_head.size()));
        p = end + 2;
    }
    return true;
}

// Commands answered while URCs pour in: nothing comes between a URC's blank
// line and its text, or inside a reply; URCs stay in their order.
TEST_F(UrcRoad, EveryUrcAndEveryReplyIsOnePieceOfTheStream) {
    const size_t from = hub_.transcript().size();
    std::atomic<bool> done{false};
    std::atomic<int> injected{0};
    // One batch at a time on its way: the host's queue never has to drop any.
    std::thread flood([&] {
        size_t seen = from;
        while (!done && seen != std::string::npos) {
            std::string batch;
            for (int i = 0; i < 20; ++i)
                batch += (i ? "\n+ZZTEST: " : "+ZZTEST: ") + std::to_string(injected++);
            hub_.modem().inject(batch);
            seen = hub_.wait_output("+ZZTEST: " + std::to_string(injected - 1) + "\r\n", seen);
        }
    });
    const int kCommands = 400;
    for (int k = 0; k < kCommands; ++k) {
        hub_.send("AT+FT=" + std::to_string(k) + "\r\n");
        if (hub_.read_until("ARG<0>:<" + std::to_string(k) + ">\r\n\r\nOK\r\n").empty()) {
            ADD_FAILURE() << "no reply to AT+FT=" << k;
            break;
        }
    }
    done = true;
    flood.join();
    const std::string last = "+ZZTEST: " + std::to_string(injected - 1) + "\r\n";
    // (it may have come before the last reply, which the mark is past)
    ASSERT_NE(hub_.wait_output(last, from), std::string::npos)
        << kr_test::tail_of(hub_.log(), 3000);
    std::vector<int> replies, urcs;
    const std::string out = hub_.transcript().substr(from);
    EXPECT_TRUE(pieces(out, &replies, &urcs)) << out.substr(0, 2000);
    std::vector<int> want_replies(kCommands), want_urcs(static_cast<size_t>(injected.load()));
    for (int k = 0; k < kCommands; ++k) want_replies[static_cast<size_t>(k)] = k;
    for (size_t i = 0; i < want_urcs.size(); ++i) want_urcs[i] = static_cast<int>(i);
    EXPECT_EQ(replies, want_replies);
    // the first URC out of its place, if one is
    size_t first = 0;
    while (first < urcs.size() && first < want_urcs.size() && urcs[first] == want_urcs[first])
        ++first;
    EXPECT_EQ(urcs.size(), want_urcs.size());
    EXPECT_EQ(first, want_urcs.size())
        << "at " << first << ": " << (first < urcs.size() ? urcs[first] : -1);
}

}  // namespace
