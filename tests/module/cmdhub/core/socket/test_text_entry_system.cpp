// An SMS text entry through the hub, on the host port and on the local
// socket, against the simulator: whatever the text holds, everything its
// client sends up to its Ctrl-Z or ESC is the entry's text, the reply ends at
// its final result, and the modem's channel is back in command mode for
// every client's next line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "at_service.h"
#include "hub_fixture.h"
#include "sock_client.h"

using kr_test::HubRun;
using kr_test::occurrences;

namespace {

// A well-formed SMS-SUBMIT of 12 TPDU octets (to +123, UCS2 "A").
const std::string kPdu = "001105039121f30008a7020041";

// The text as the modem takes it, in its transcript: a line end inside a
// text-mode message is one new line; a PDU is its hex digits.
std::string as_taken(std::string text, bool pdu) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
        } else if (!pdu && !(c == '\n' && i > 0 && text[i - 1] == '\r')) {
            out += "\\x0a";
        }
    }
    return out;
}

class TextEntry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_TRUE(hub_.wait_log("start server")) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        gcap_ = hub_.command("AT+GCAP");
        ASSERT_TRUE(kr_test::ends_in_final(gcap_)) << gcap_;
        sock_ = std::make_unique<kr_test::SockClient>(hub_.root());
        ASSERT_TRUE(sock_->ok());
    }
    // The host's and a socket client's next command get their own reply, and
    // nothing of the entry comes after it.
    void both_roads_answer() {
        EXPECT_EQ(hub_.command("AT+GCAP"), gcap_);
        const std::string s = sock_->call("AT+GCAP", ++seq_);
        EXPECT_NE(s.find("+GCAP:"), std::string::npos) << s;
        EXPECT_TRUE(kr_test::ends_in_final(s) && s.find("> ") == std::string::npos) << s;
        EXPECT_EQ(hub_.command("AT+GCAP"), gcap_);
    }
    // The client's entry open in text mode, then the modem restarts, which
    // leaves it.
    void entry_left_by_restart(bool socket) {
        ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
        hub_.modem().skip_received();
        const kr_test::LogMark mark = hub_.log_mark();
        if (socket) {
            ASSERT_EQ(sock_->call("AT+CMGS=\"+4930123\"", ++seq_), "\r\n> ");
        } else {
            hub_.send("AT+CMGS=\"+4930123\"\r");
            ASSERT_EQ(hub_.read_until("> "), "\r\n> ");
        }
        ASSERT_TRUE(hub_.modem().control("modemd send Modem Reset").ok);
        ASSERT_TRUE(hub_.wait_log("left the text entry", mark)) << hub_.log();
    }
    HubRun hub_;
    std::string gcap_;
    std::unique_ptr<kr_test::SockClient> sock_;
    int seq_ = 100;
};

TEST_F(TextEntry, ATextOfAnyShapeIsOneEntryThatEndsAtItsFinalResult) {
    const struct {
        const char* name;
        bool pdu;
        std::vector<std::string> pieces;  // writes on the host, frames on the socket
    } texts[] = {
        {"one line", false, {"hello"}},
        {"CR inside", false, {"a\rb\rc"}},
        {"LF inside", false, {"abc\ndef"}},
        {"CR LF inside", false, {"first line\r\nsecond line"}},
        {"line end at the end of a part", false, {"first line\r", "second line"}},
        {"PDU", true, {kPdu}},
        {"PDU with CR", true, {kPdu.substr(0, 10) + "\r" + kPdu.substr(10)}},
        {"PDU with LF", true, {kPdu.substr(0, 10) + "\n" + kPdu.substr(10)}},
        {"PDU with CR LF", true, {kPdu.substr(0, 10) + "\r\n" + kPdu.substr(10)}},
        {"PDU in two parts", true, {kPdu.substr(0, 10), kPdu.substr(10)}},
    };
    for (bool socket : {false, true}) {
        for (const auto& t : texts) {
            for (const char end : {'\x1a', '\x1b'}) {
                for (bool late : {false, true}) {
                    // a late answer matters where the modem prompts again
                    if (late && t.pieces.size() == 1 &&
                        t.pieces[0].find_first_of("\r\n") == std::string::npos)
                        continue;
                    SCOPED_TRACE(std::string(socket ? "socket, " : "host, ") + t.name +
                                 (end == '\x1a' ? ", Ctrl-Z" : ", ESC") +
                                 (late ? ", the network's answer late" : ""));
                    ASSERT_EQ(hub_.command(t.pdu ? "AT+CMGF=0" : "AT+CMGF=1"), "\r\nOK\r\n");
                    if (late) {
                        const std::string rule =
                            end == '\x1a' ? "rule add chan=hub delay=300 times=1 *\\x1a => "
                                            "+CMGS: 9 | OK"
                                          : "rule add chan=hub delay=300 times=1 *\\x1b => OK";
                        ASSERT_TRUE(hub_.modem().control(rule).ok);
                    }
                    const std::string open =
                        t.pdu ? "AT+CMGS=12" : std::string("AT+CMGS=\"+4930123\"");
                    hub_.modem().skip_received();
                    const size_t from = hub_.transcript().size();
                    std::vector<std::string> pieces = t.pieces;
                    pieces.back() += end;
                    std::string reply;
                    if (socket) {
                        ASSERT_EQ(sock_->call(open, ++seq_), "\r\n> ");
                        for (const auto& p : pieces) ASSERT_TRUE(sock_->send_command(p, ++seq_));
                        reply = sock_->read_reply(seq_);
                    } else {
                        hub_.send(open + "\r");
                        ASSERT_EQ(hub_.read_until("> "), "\r\n> ");
                        for (const auto& p : pieces) hub_.send(p);
                        reply = hub_.read_until("OK\r\n");
                    }
                    // one final result, the sent message's reference before it
                    EXPECT_TRUE(reply.size() >= 4 &&
                                reply.compare(reply.size() - 4, 4, "OK\r\n") == 0)
                        << reply;
                    EXPECT_EQ(occurrences(reply, "OK"), 1u) << reply;
                    EXPECT_EQ(occurrences(reply, "+CMGS:"), end == '\x1a' ? 1u : 0u) << reply;
                    EXPECT_EQ(reply.find("ERROR"), std::string::npos) << reply;
                    both_roads_answer();
                    // the modem took the text as the client wrote it, in one piece
                    std::string whole;
                    for (const auto& p : t.pieces) whole += p;
                    const std::string body =
                        as_taken(whole, t.pdu) + (end == '\x1a' ? "\\x1a" : "\\x1b");
                    const auto got = hub_.modem().commands();
                    ASSERT_GE(got.size(), 2u);
                    EXPECT_EQ(got[0], open);
                    EXPECT_EQ(got[1], body);
                    // and nothing of the entry reached the host after its reply
                    const std::string host = hub_.transcript().substr(from);
                    EXPECT_EQ(occurrences(host, "+CMGS:"), !socket && end == '\x1a' ? 1u : 0u)
                        << host;
                    if (HasFailure()) return;  // the channel is wedged: the rest says nothing
                }
            }
        }
    }
}

// A socket client's entry ends with ESC when the client goes, falls silent
// (also after a part of its text), sends a frame that is no text or a text
// past the longest line a host may send: nothing
// of its text was sent, the modem is back in command mode before the host's
// line that waited meanwhile, and a client still there gets the end of its
// +CMGS. The rest of a text past the bound, up to its Ctrl-Z, is dropped.
TEST_F(TextEntry, AClientsEntryEndsWithItsClient) {
    enum Leave { kGoes, kSilent, kNoText, kTooLong };
    const struct {
        const char* name;
        bool pdu;
        const char* part;  // sent after the prompt, without its end
        Leave leave;
        const char* rest = nullptr;  // the end of the text, after its refusal
    } cases[] = {
        {"text, a part, goes", false, "first line\r", kGoes},
        {"PDU, a part, goes", true, "0011050391", kGoes},
        {"text, silent after the prompt", false, nullptr, kSilent},
        {"text, silent after a part", false, "first line", kSilent},
        {"PDU, silent after a part", true, "0011050391", kSilent},
        {"text, a frame that is no text", false, "first", kNoText},
        {"text, past the bound", false, nullptr, kTooLong, "\x1a"},
        {"PDU, past the bound", true, "0011050391", kTooLong, "00\x1b"},
        {"text, past the bound, its rest after", false, nullptr, kTooLong, "ATD+4930777;\x1a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(hub_.command(c.pdu ? "AT+CMGF=0" : "AT+CMGF=1"), "\r\nOK\r\n");
        hub_.modem().skip_received();
        auto cl = std::make_unique<kr_test::SockClient>(hub_.root());
        ASSERT_TRUE(cl->ok());
        ASSERT_EQ(cl->call(c.pdu ? "AT+CMGS=12" : "AT+CMGS=\"+4930555\"", 1), "\r\n> ");
        int last = 1;
        if (c.part) {
            ASSERT_TRUE(cl->send_command(c.part, last = 2));
        }
        if (c.leave == kTooLong) {
            // three frames of 4000 bytes: the third goes past the bound
            const std::string chunk(4000, c.pdu ? '0' : 'a');
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(cl->send_command(chunk, last = 10 + i));
        }
        if (c.leave == kNoText) {
            ATSockFrame f{};
            f.type = AT_FRAME_URC;
            f.seq = 3;
            ASSERT_EQ(send(cl->fd(), &f, sizeof f, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof f));
        }
        if (c.leave == kGoes) cl.reset();
        // the host's line waits for the entry's end, then runs as ever
        EXPECT_EQ(hub_.command("AT+GCAP"), gcap_);
        if (c.leave == kSilent) {
            EXPECT_EQ(cl->read_reply(last), "\r\nOK\r\n");
        }
        if (c.leave == kNoText) {
            EXPECT_EQ(cl->read_reply(3), "\r\nERROR\r\n");
        }
        if (c.leave == kTooLong) {
            EXPECT_EQ(cl->read_reply(last), "\r\nERROR\r\n");
        }
        if (c.rest) {
            ASSERT_TRUE(cl->send_command("more of it", 20));
            ASSERT_TRUE(cl->send_command(c.rest, 21));
        }
        const auto got = hub_.modem().commands();
        ASSERT_EQ(got.size(), 3u) << ::testing::PrintToString(got);
        EXPECT_EQ(got[1], "\\x1b");
        EXPECT_EQ(got[2], "AT+GCAP");
        if (cl) {
            const std::string gcap = cl->call("AT+GCAP", 4);
            EXPECT_NE(gcap.find("+GCAP:"), std::string::npos) << gcap;
            EXPECT_EQ(gcap.find("> "), std::string::npos) << gcap;
        }
        both_roads_answer();
        for (const auto& g : hub_.modem().commands()) {
            EXPECT_EQ(g.find("4930777"), std::string::npos) << g;
            EXPECT_EQ(g.find("more of it"), std::string::npos) << g;
        }
    }
}

// A text the modem does not answer leaves the modem perhaps still in the
// entry: ESC ends it before any other line, and the text's client gets ERROR,
// on both roads. (The simulator took the text: its transcript has no lone
// ESC, the hub's log has what went.)
TEST_F(TextEntry, ATextWithNoAnswerEndsWithEsc) {
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "host");
        ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
        ASSERT_TRUE(hub_.modem().control("rule add chan=hub times=1 noreply *\\x1a").ok);
        hub_.modem().skip_received();
        const kr_test::LogMark mark = hub_.log_mark();
        std::string reply;
        if (socket) {
            ASSERT_EQ(sock_->call("AT+CMGS=\"+4930123\"", ++seq_), "\r\n> ");
            ASSERT_TRUE(sock_->send_command("unanswered\x1a", ++seq_));
            reply = sock_->read_reply(seq_);
        } else {
            hub_.send("AT+CMGS=\"+4930123\"\r");
            ASSERT_EQ(hub_.read_until("> "), "\r\n> ");
            hub_.send("unanswered\x1a");
            reply = hub_.read_until("ERROR\r\n");
        }
        EXPECT_EQ(reply, "\r\nERROR\r\n");
        both_roads_answer();
        const auto got = hub_.modem().commands();
        ASSERT_GE(got.size(), 3u) << ::testing::PrintToString(got);
        EXPECT_EQ(got[1], "unanswered\\x1a");
        EXPECT_EQ(got[2], "AT+GCAP");
        // the log is written behind the hub: lines of before the mark may
        // follow it, the text's own line is where this step starts
        const std::string log = hub_.log_since(mark);
        const size_t text = log.find("AT> unanswered");
        ASSERT_NE(text, std::string::npos) << log;
        const size_t esc = log.find("AT> \\x1b", text);
        EXPECT_NE(esc, std::string::npos) << log;
        EXPECT_LT(esc, log.find("AT> AT+GCAP", text)) << log;
    }
}

// A modem restart ends the open entry (the restarted modem is in command
// mode): the owner's text is answered ERROR and never reaches the modem, and
// the channel's settings run without waiting for it, on both roads.
TEST_F(TextEntry, AModemRestartEndsTheOpenEntry) {
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "host");
        ASSERT_NO_FATAL_FAILURE(entry_left_by_restart(socket));
        std::string reply;
        if (socket) {
            ASSERT_TRUE(sock_->send_command("after restart\x1a", ++seq_));
            reply = sock_->read_reply(seq_);
        } else {
            hub_.send("after restart\x1a");
            reply = hub_.read_until("ERROR\r\n");
        }
        EXPECT_EQ(reply, "\r\nERROR\r\n");
        ASSERT_TRUE(hub_.modem().wait_command("AT+CSDH=1")) << hub_.log();
        both_roads_answer();
        for (const auto& c : hub_.modem().commands())
            EXPECT_EQ(c.find("after restart"), std::string::npos) << c;
    }
}

// The text of an entry the modem left is refused, not sent, whatever entry
// another client opens meanwhile: typed while that entry is open or after it
// went, on both roads; a line of the text never runs as a command.
TEST_F(TextEntry, ALeftEntrysTextIsRefusedWhateverEntryOpensMeanwhile) {
    for (bool socket_left : {false, true}) {
        for (bool during : {true, false}) {
            SCOPED_TRACE(std::string(socket_left ? "socket" : "host") + " left, text " +
                         (during ? "during" : "after") + " the other's entry");
            ASSERT_NO_FATAL_FAILURE(entry_left_by_restart(socket_left));
            ASSERT_TRUE(hub_.modem().wait_command("AT+CSDH=1")) << hub_.log();
            // the other client opens an entry of its own
            if (socket_left) {
                ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
                hub_.send("AT+CMGS=\"+4930555\"\r");
                ASSERT_EQ(hub_.read_until("> "), "\r\n> ");
            } else {
                ASSERT_EQ(sock_->call("AT+CMGF=1", ++seq_), "\r\nOK\r\n");
                ASSERT_EQ(sock_->call("AT+CMGS=\"+4930555\"", ++seq_), "\r\n> ");
            }
            const int left_seq = ++seq_;
            auto left_text = [&] {
                if (socket_left)
                    ASSERT_TRUE(sock_->send_command("ATD+4930999;\x1a", left_seq));
                else
                    hub_.send("ATD+4930999;\rleft text\x1a");
            };
            if (during) left_text();
            std::string other;
            if (socket_left) {
                hub_.send("other text\x1a");
                other = hub_.read_reply();
            } else {
                ASSERT_TRUE(sock_->send_command("other text\x1a", ++seq_));
                other = sock_->read_reply(seq_);
            }
            EXPECT_NE(other.find("+CMGS: "), std::string::npos) << other;
            if (!during) left_text();
            EXPECT_EQ(socket_left ? sock_->read_reply(left_seq) : hub_.read_reply(),
                      "\r\nERROR\r\n");
            both_roads_answer();
            for (const auto& c : hub_.modem().commands()) {
                EXPECT_EQ(c.find("4930999"), std::string::npos) << c;
                EXPECT_EQ(c.find("left text"), std::string::npos) << c;
            }
            if (HasFailure()) return;
        }
    }
}

// The settings after a modem restart stop at the first one the modem does not
// answer: the channel is held for one reply bound, not one for each, and the
// daemon's next report gives them again. After a Z, which no report follows,
// the ones after it still go.
TEST_F(TextEntry, TheSettingsAfterAResetStopAtOneUnanswered) {
    for (bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "modem restart" : "host ATZ");
        hub_.modem().skip_received();
        ASSERT_TRUE(hub_.modem().control("rule add chan=hub times=1 noreply AT+CMEE=1").ok);
        if (restart) {
            ASSERT_TRUE(hub_.modem().control("modemd send Modem Reset").ok);
        } else {
            hub_.send("ATZ\r");
            EXPECT_NE(hub_.read_until("OK\r\n").find("OK"), std::string::npos);
        }
        // the host's line waits for the channel's hold, which ends with the settings
        ASSERT_TRUE(hub_.modem().wait_command("AT+CMEE=1")) << hub_.log();
        if (!restart) {
            // behind the unanswered one's reply bound
            ASSERT_TRUE(hub_.modem().wait_command("AT+CSDH=1", 3 * kr_test::kEventWaitMs))
                << hub_.log();
            EXPECT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
            continue;
        }
        EXPECT_EQ(hub_.command("AT+GCAP"), gcap_);
        const auto got = hub_.modem().commands();
        const auto cmee = std::find(got.begin(), got.end(), "AT+CMEE=1");
        ASSERT_NE(cmee, got.end()) << ::testing::PrintToString(got);
        // after it, the host's line only
        EXPECT_EQ(
            std::find_if(cmee + 1, got.end(), [](const std::string& c) { return c != "AT+GCAP"; }),
            got.end())
            << ::testing::PrintToString(got);
        ASSERT_TRUE(hub_.modem().control("modemd send Modem Alive").ok);
        ASSERT_TRUE(hub_.modem().wait_command("AT+CSDH=1")) << hub_.log();
    }
}

// The settings after a reset of the channel (a modem restart, a Z of the host
// or of a socket client) are one step: no line of another client comes
// between the reset and the last of them, so none is undone by them.
TEST_F(TextEntry, TheSettingsAfterAResetAreOneStep) {
    const std::string other = "AT+CSCS=\"UCS2\"";
    for (const char* reset : {"modem restart", "host ATZ", "socket ATZ"}) {
        const bool host_resets = std::string(reset) == "host ATZ";
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(std::string(reset) + ", round " + std::to_string(round));
            hub_.modem().skip_received();
            if (host_resets) {
                hub_.send("ATZ\r");
            } else if (std::string(reset) == "socket ATZ") {
                ASSERT_TRUE(sock_->send_command("ATZ", ++seq_));
            } else {
                ASSERT_TRUE(hub_.modem().control("modemd send Modem Reset").ok);
            }
            // the other road's lines, as fast as they are answered, until the
            // last setting went (bounded)
            bool done = false;
            for (int i = 0; i < 60 && !done; ++i) {
                const std::string r =
                    host_resets ? sock_->call(other, ++seq_) : hub_.command(other);
                ASSERT_TRUE(kr_test::ends_in_final(r)) << r;
                for (const auto& c : hub_.modem().commands()) done = done || c == "AT+CSDH=1";
            }
            ASSERT_TRUE(done) << ::testing::PrintToString(hub_.modem().commands());
            if (host_resets) {
                EXPECT_NE(hub_.read_until("OK\r\n").find("OK"), std::string::npos);
                hub_.command("ATE0");  // the reset brought the echo back
            } else if (std::string(reset) == "socket ATZ") {
                EXPECT_NE(sock_->read_reply(seq_).find("OK"), std::string::npos);
            }
            // from the reset (or the restart's probe) to the last setting, the
            // hub's lines only
            const auto got = hub_.modem().commands();
            size_t from = 0;
            while (from < got.size() && got[from] != "ATZ" && got[from] != "AT") ++from;
            size_t to = from;
            while (to < got.size() && got[to] != "AT+CSDH=1") ++to;
            ASSERT_LT(to, got.size()) << ::testing::PrintToString(got);
            for (size_t i = from; i < to; ++i)
                EXPECT_NE(got[i], other) << ::testing::PrintToString(got);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
