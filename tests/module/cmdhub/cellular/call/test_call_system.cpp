// Voice calls through the host port of a running hub, against the modem
// simulator's call model.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub_fixture.h"
#include "modemsim/control.h"
#include "sock_client.h"
#include "wait_until.h"

using kr_test::HubOptions;
using kr_test::HubRun;
using kr_test::is_urc_output;
using namespace std::string_literals;

namespace {

HubOptions options() {
    HubOptions o;
    o.binary = CMDHUB_CALLROWS_BINARY;
    // a video call (^DSCI <type> 1); the far end answers without ringing long; the
    // modem rings once, and a test that wants it to repeat RING injects them
    o.sim_state = {{"call.type", "1"}, {"call.connect_ms", "200"}, {"call.ring_ms", "0"}};
    return o;
}

// A client that sends its next command the moment it reads a final result,
// as every line-reading client does, through the host port. Each answer is
// what it read up to that final result and with it in the same read.
class PollingClient {
public:
    PollingClient(HubRun& hub, std::string line) : hub_(hub), line_(std::move(line)) {
        thread_ = std::thread([this] { run(); });
    }
    ~PollingClient() { stop(); }
    PollingClient(const PollingClient&) = delete;
    PollingClient& operator=(const PollingClient&) = delete;

    // Once the command in flight is answered: every answer.
    std::vector<std::string> stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lk(mu_);
        return answers_;
    }
    size_t answered() {
        std::lock_guard<std::mutex> lk(mu_);
        return answers_.size();
    }
    // Until n more answers came than now.
    bool wait_answers(size_t n) {
        std::unique_lock<std::mutex> lk(mu_);
        const size_t want = answers_.size() + n;
        return cv_.wait_for(lk, std::chrono::milliseconds(kr_test::kEventWaitMs), [&] {
            return answers_.size() >= want || gone_;
        }) && !gone_;
    }
    // Until a command has gone out and waits for its answer.
    bool wait_in_flight() {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(kr_test::kEventWaitMs),
                            [&] { return sent_ > answers_.size(); });
    }
    // The answers that hold `text`.
    size_t answers_with(const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        return std::count_if(answers_.begin(), answers_.end(), [&](const std::string& a) {
            return a.find(text) != std::string::npos;
        });
    }

private:
    void run() {
        while (!stop_) {
            hub_.send(line_ + "\r\n");  // on the port once written
            {
                std::lock_guard<std::mutex> lk(mu_);
                ++sent_;
            }
            cv_.notify_all();
            std::string answer = hub_.read_answer();
            std::lock_guard<std::mutex> lk(mu_);
            answers_.push_back(answer);
            gone_ = answer.empty();
            cv_.notify_all();
            if (gone_) return;
        }
    }

    HubRun& hub_;
    const std::string line_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;  // guards the fields below
    std::condition_variable cv_;
    size_t sent_ = 0;
    std::vector<std::string> answers_;
    bool gone_ = false;  // an answer never came
    std::thread thread_;
};

// What is wrong with a polled command's answer, "" when nothing: its first
// final result is OK with the command's information line before it, and
// behind it in the same read no other final result but a call's end (with
// `behind_ok`, any: it came before the client sent again).
std::string fault_in(const std::string& answer, const std::string& info, bool behind_ok = false) {
    bool seen_info = false, answered = false;
    for (size_t at = 0; at < answer.size();) {
        size_t end = answer.find("\r\n", at);
        const std::string line = answer.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? answer.size() : end + 2;
        const bool call_end = line == "NO CARRIER" || line == "BUSY" || line == "NO ANSWER";
        const bool final_result = line == "OK" || line == "ERROR" || line == "CONNECT" ||
                                  line.rfind("+CME ERROR", 0) == 0 || call_end;
        if (!answered) {
            seen_info = seen_info || line.rfind(info, 0) == 0;
            if (!final_result) continue;
            if (line != "OK") return "answered " + line;
            if (!seen_info) return "an OK without " + info;
            answered = true;
        } else if (final_result && !call_end && !behind_ok) {
            return "a second final result " + line;
        }
    }
    return answered ? "" : "no final result";
}

// Every answer's fault, with the answer.
std::string faults_in(const std::vector<std::string>& answers, const std::string& info,
                      bool behind_ok = false) {
    std::string faults;
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::string f = fault_in(answers[i], info, behind_ok);
        if (!f.empty())
            faults += "answer " + std::to_string(i) + ": " + f + " in " +
                      testing::PrintToString(answers[i]) + "\n";
    }
    return faults;
}

class CallSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+TZCLOCK"), "\r\nOK\r\n");
        hub_.modem().clear();
    }
    // A voice call the host dialled, connected, and a second one waiting.
    void active_and_waiting() {
        ASSERT_TRUE(ctl_.set_state("call.type", "0"));
        ASSERT_EQ(hub_.command("ATD123;"), "\r\nOK\r\n");
        // connected: its ATD had its final result, the call list shows it
        ASSERT_TRUE(kr_test::wait_until([this] {
            return ctl_.command("call list").lines == std::vector<std::string>{"1 0 0 123"};
        }));
        ASSERT_EQ(hub_.command("AT+CCWA=1"), "\r\nOK\r\n");
        ASSERT_TRUE(ctl_.command("call incoming 5559999").ok);
        // a URC of its own line, a blank line in front as every other
        std::string waiting = hub_.read_until("+CCWA: \"5559999\",129,1\r\n");
        ASSERT_NE(waiting, "");
        EXPECT_NE(hub_.transcript().find("\r\n\r\n+CCWA: \"5559999\",129,1\r\n"), std::string::npos)
            << waiting;
    }
    // The hub's next AT+CLCC (a ring tick's, or the automatic answer's look
    // at the calls) gets no answer until release_clcc: the hub then waits
    // between two of the host's commands.
    uint64_t hold_next_clcc() {
        EXPECT_TRUE(ctl_.command("rule add chan=hub times=1 noreply AT+CLCC").ok);
        return hub_.modem().last_received();
    }
    // The modem's answer to it, as the modem writes it.
    void release_clcc(const std::string& lines) {
        std::string reply;
        for (const char* l : {lines.c_str(), "OK"})
            if (*l) reply += std::string("\\r\\n") + l + "\\r\\n";
        ASSERT_TRUE(ctl_.command("write hub " + reply).ok);
    }
    // A socket client that gets the modem's URCs from now on (its first
    // reply: the hub has taken it in).
    std::unique_ptr<kr_test::SockClient> watch() {
        auto w = std::make_unique<kr_test::SockClient>(hub_.root());
        EXPECT_NE(w->call("AT+FT").find("OK"), std::string::npos);
        return w;
    }
    // The hub has dealt with a URC once it reaches a socket client.
    static bool urc_reached(kr_test::SockClient& sock, const std::string& text) {
        for (std::string urc; !(urc = sock.read_urc()).empty();)
            if (urc.find(text) != std::string::npos) return true;
        return false;
    }
    // The modem rings again (its call model, or a line of the test's), and
    // the hub has dealt with it.
    void modem_rings(const std::string& line = "") {
        auto w = watch();
        if (line.empty()) {
            ASSERT_TRUE(ctl_.command("call ring").ok);
        } else {
            hub_.modem().inject(line);
        }
        ASSERT_TRUE(urc_reached(*w, "RING"));
    }
    bool call_list_is(const std::vector<std::string>& lines) {
        return kr_test::wait_until([&] { return ctl_.command("call list").lines == lines; });
    }

    HubRun hub_{options()};
    modemsim::Control ctl_{hub_.root()};
};

TEST_F(CallSystem, Ats0AnswersAnIncomingCallAfterTwoRings) {
    ASSERT_EQ(hub_.command("ATS0=2"), "\r\nOK\r\n");
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    EXPECT_NE(hub_.read_until("\r\nRING\r\n"), "");
    // the second RING and the answer's OK may come in the same read as the
    // command's own OK
    std::string out = hub_.command("AT+TZCLOCK=5");
    if (out == "\r\nOK\r\n") out += hub_.read_until("\r\nOK\r\n");
    EXPECT_EQ(out, "\r\nOK\r\n\r\nRING\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command("ATA"));
    auto calls = ctl_.command("call list");
    ASSERT_EQ(calls.lines.size(), 1u);
    EXPECT_EQ(calls.lines[0], "1 1 0 5551234");  // active
}

// One tick of the hub's RING cycle: the timers' test clock 5 s on, the tick's
// look at the modem's calls, then AT+FT behind it; the host's output.
std::string ring_tick(HubRun& hub) {
    hub.modem().clear();
    std::string out = hub.command("AT+TZCLOCK=5");
    if (!hub.modem().wait_command("AT+CLCC")) return "<no tick>";
    return out + hub.command("AT+FT");
}

const char kTickOk[] = "\r\nOK\r\n";
const char kFt[] = "\r\n+FT EXEC Command\r\n\r\nOK\r\n";
const char kRing[] = "\r\nRING\r\n";

// A voice call rings as a video call does, every few seconds until it is
// answered or ended: one RING per ring period, the modem's or the hub's, in
// the host's form (+CRING after +CRC=1), and ATS0=n answers at the n-th.
TEST_F(CallSystem, VoiceAndVideoCallsRingUntilAnsweredByAts0) {
    const struct {
        const char* type;
        const char* crc;
    } cases[] = {{"0", "0"}, {"1", "0"}, {"0", "1"}};
    ASSERT_EQ(hub_.command("ATS0=3"), "\r\nOK\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("type ") + c.type + ", +CRC=" + c.crc);
        const std::string modem_ring = *c.crc == '1' ? "+CRING: VOICE" : "RING";
        const std::string modem_ring_out = "\r\n" + modem_ring + "\r\n";
        ASSERT_TRUE(ctl_.set_state("call.type", c.type));
        ASSERT_EQ(hub_.command(std::string("AT+CRC=") + c.crc), "\r\nOK\r\n");
        const size_t mark = hub_.transcript().size();
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_NE(hub_.read_until(modem_ring_out), "");
        // the modem rings again in the same period: neither passed nor counted
        ASSERT_NO_FATAL_FAILURE(modem_rings(modem_ring));
        ASSERT_NE(hub_.command("AT+CRC?").find("OK"), std::string::npos);
        EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), modem_ring + "\r\n"), 1u);
        // the hub's own rings in the host's form too
        EXPECT_EQ(ring_tick(hub_), kTickOk + modem_ring_out + kFt);
        EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
        EXPECT_EQ(hub_.read_until(kTickOk), modem_ring_out + kTickOk);
        EXPECT_TRUE(hub_.modem().wait_command("ATA"));
        auto calls = ctl_.command("call list");
        ASSERT_EQ(calls.lines.size(), 1u);
        EXPECT_EQ(calls.lines[0], "1 1 0 5551234");  // active
        // the answer's OK is the only one: the call's active ^DSCI adds none
        EXPECT_EQ(hub_.command("AT+FT"), kFt);
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
    }
}

TEST_F(CallSystem, VoiceAndVideoCallsRingUntilTheyEnd) {
    for (const char* type : {"0", "1"}) {
        SCOPED_TRACE(std::string("type ") + type);
        ASSERT_TRUE(ctl_.set_state("call.type", type));
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_NE(hub_.read_until(kRing), "");
        for (int tick = 0; tick < 3; ++tick)
            EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kRing + kFt) << tick;
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
        EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kFt);  // and the cycle ends
        hub_.modem().clear();
        EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
        EXPECT_EQ(hub_.command("AT+FT"), kFt);
        EXPECT_TRUE(hub_.modem().commands().empty());
    }
}

// The hub's ring period is 5 s on its test clock, moved on a second at a time;
// the modem rings every 3, 5 or 7 s (its later RINGs sent at their seconds,
// one that falls on a tick just before it) or once. Whatever the modem's
// period, the host gets one RING per ring period, and ATS0=3 answers at the
// third, 10 s on, never earlier.
TEST_F(CallSystem, OneRingPerRingPeriodWhateverTheModemsPeriod) {
    auto sent = [this](const char* cmd) {
        auto all = hub_.modem().commands();
        return std::count(all.begin(), all.end(), cmd);
    };
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    ASSERT_EQ(hub_.command("ATS0=3"), "\r\nOK\r\n");
    for (int period : {3, 5, 7, 0}) {
        SCOPED_TRACE(period ? "the modem rings every " + std::to_string(period) + " s"
                            : "the modem rings once");
        const size_t mark = hub_.transcript().size();
        hub_.modem().clear();
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_NE(hub_.read_until(kRing), "");
        hub_.modem().clear();
        for (int t = 1; t <= 10; ++t) {
            SCOPED_TRACE("second " + std::to_string(t));
            if (period && t % period == 0) {
                ASSERT_NO_FATAL_FAILURE(modem_rings("RING"));
            }
            ASSERT_NE(hub_.command("AT+TZCLOCK=1").find("OK"), std::string::npos);
            if (t % 5 == 0) {  // the tick has begun: it asks the modem
                ASSERT_TRUE(kr_test::wait_until([&] { return sent("AT+CLCC") >= t / 5; }));
            }
            if (t == 10) {
                // the third RING and the answer's OK, from the tick or behind
                // the modem's RING
                ASSERT_TRUE(kr_test::wait_until([&] { return sent("ATA") == 1; }));
                ASSERT_NE(hub_.read_until("\r\nOK\r\n"), "");
            }
            // the host's commands behind the tick: AT+FT's reply is its own
            ASSERT_NE(hub_.command("AT+CRC?").find("OK"), std::string::npos);
            ASSERT_EQ(hub_.command("AT+FT"), kFt);
            const std::string out = hub_.transcript().substr(mark);
            EXPECT_EQ(kr_test::occurrences(out, "RING\r\n"), static_cast<size_t>(1 + t / 5)) << out;
            EXPECT_EQ(sent("ATA"), t < 10 ? 0 : 1) << out;
        }
        auto calls = ctl_.command("call list");
        ASSERT_EQ(calls.lines.size(), 1u);
        EXPECT_EQ(calls.lines[0], "1 1 0 5551234");  // active
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
    }
}

// Every reader of a ring sees the same one ring a period, whatever the
// modem's period (its rings sent at their seconds of the hub's test clock, or
// only once), the host's report form and the wake mode: the host gets each
// ring in its own form (+CRING after +CRC=1) with +CLIP behind it after
// +CLIP=1, whether the modem's ring or the hub's; ATS0=3 answers at the
// third; the ring indicator pulses (wake mode 0) or the wake line rises
// (wake mode 2) for these rings and no others.
TEST_F(CallSystem, EveryReaderOfARingSeesOneRingAPeriod) {
    struct Case {
        int wake;
        bool forms;  // AT+CLIP=1;+CRC=1
        int period;  // of the modem's rings; 0: once
    };
    std::vector<Case> cases;
    for (int wake : {0, 2})
        for (bool forms : {false, true})
            for (int period : {3, 5, 7, 0}) cases.push_back({wake, forms, period});
    auto sent = [this](const char* cmd) {
        auto all = hub_.modem().commands();
        return std::count(all.begin(), all.end(), cmd);
    };
    auto line = [this] { return hub_.read_file("sys/class/gpio/gpio65/value"); };
    const std::string clip = "\r\n+CLIP: \"+4930999888\",145\r\n";
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    ASSERT_EQ(hub_.command("ATS0=3"), "\r\nOK\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE("wake mode " + std::to_string(c.wake) + (c.forms ? ", +CRC=1 +CLIP=1" : "") +
                     ", the modem rings " +
                     (c.period ? "every " + std::to_string(c.period) + " s" : "once"));
        ASSERT_EQ(hub_.command(c.wake ? "AT+KZWAKE=2,0" : "AT+KZWAKE=0"), "\r\nOK\r\n");
        ASSERT_EQ(hub_.command(c.forms ? "AT+CLIP=1;+CRC=1" : "AT+CLIP=0;+CRC=0"), "\r\nOK\r\n");
        const std::string ring = c.forms ? "\r\n+CRING: VOICE\r\n" + clip : "\r\nRING\r\n";
        // the ring line idles high in wake mode 0; in wake mode 2 it idles low
        // and is up while a ring wakes the host
        const std::string idle = c.wake ? "0\0"s : "1\0"s, active = c.wake ? "1\0"s : "0\0"s;
        ASSERT_TRUE(kr_test::wait_until([&] { return line() == idle; }));
        const size_t mark = hub_.transcript().size();
        hub_.modem().clear();
        const auto w = watch();
        ASSERT_TRUE(ctl_.command("call incoming +4930999888").ok);
        // the hub has dealt with the ring (and its +CLIP) before the clock moves
        ASSERT_TRUE(urc_reached(*w, c.forms ? "+CLIP" : "RING"));
        // wake mode 2 holds the modem's ring back 200 ms on the test clock
        if (c.wake == 0) {
            ASSERT_NE(hub_.read_until(ring), "");
        }
        ASSERT_TRUE(kr_test::wait_until([&] { return line() == active; }));
        for (int t = 1; t <= 10; ++t) {
            SCOPED_TRACE("second " + std::to_string(t));
            // (a held ring comes behind the command's reply)
            ASSERT_NE(hub_.command("AT+TZCLOCK=1").find("OK"), std::string::npos);
            if (t % 5 == 0) {  // the tick asks the modem, then AT+FT comes behind it
                ASSERT_TRUE(kr_test::wait_until([&] { return sent("AT+CLCC") >= t / 5; }));
                if (t == 10) {
                    // the third ring and the answer's OK, which no command may
                    // come before
                    ASSERT_TRUE(kr_test::wait_until([&] { return sent("ATA") == 1; }));
                    ASSERT_NE(hub_.read_until(ring + "\r\nOK\r\n"), "");
                }
                ASSERT_NE(hub_.command("AT+FT").find("OK"), std::string::npos);
            }
            if (c.period && t % c.period == 0 && t < 10) {  // at 10 the call is answered
                ASSERT_NO_FATAL_FAILURE(modem_rings());
                ASSERT_NE(hub_.command("AT+CSQ").find("OK"), std::string::npos);
            }
            const size_t rings = 1 + t / 5;
            // (a ring the wake cycle held comes behind the reply of the command
            // during which it went)
            kr_test::wait_until(
                [&] { return kr_test::occurrences(hub_.transcript().substr(mark), ring) >= rings; },
                std::chrono::milliseconds(kr_test::kEventWaitMs));
            const std::string out = hub_.transcript().substr(mark);
            EXPECT_EQ(kr_test::occurrences(out, ring), rings) << out;
            EXPECT_EQ(kr_test::occurrences(out, "RING"), rings) << out;
            EXPECT_EQ(kr_test::occurrences(out, "+CLIP"), c.forms ? rings : 0u) << out;
            EXPECT_EQ(sent("ATA"), t < 10 ? 0 : 1) << out;
            // a pulse lasts 1 s, the wake line 2.2 s after a ring
            const int since = t % 5;
            const bool up = c.wake ? since <= 2 : since == 0;
            EXPECT_TRUE(kr_test::wait_until([&] { return line() == (up ? active : idle); },
                                            std::chrono::milliseconds(kr_test::kEventWaitMs)));
        }
        EXPECT_EQ(ctl_.command("call list").lines,
                  std::vector<std::string>{"1 1 0 +4930999888"});  // active
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
        // the cycle's last tick, which finds no call: the timers before it
        // (the end of the last pulse or wake cycle) have run too
        const uint64_t seq = hub_.modem().last_received();
        ASSERT_EQ(hub_.command("AT+TZCLOCK=5"), "\r\nOK\r\n");
        ASSERT_TRUE(hub_.modem().wait_command_after("AT+CLCC", seq))
            << testing::PrintToString(hub_.modem().commands());
    }
}

// A call that rings while a long host command runs: its ring waits behind
// the command's reply, then comes once, and the next ring a whole period
// after it, however long the command held the ring cycle up; ATS0=2 answers
// at that second ring. In wake mode 2 the wake cycle's ring waits the same.
TEST_F(CallSystem, ARingHeldBehindALongCommandComesOnceAfterItsReply) {
    auto sent = [this](const char* cmd) {
        auto all = hub_.modem().commands();
        return std::count(all.begin(), all.end(), cmd);
    };
    kr_test::SockClient sock(hub_.root());
    ASSERT_TRUE(sock.ok());
    ASSERT_EQ(hub_.command("ATS0=2"), "\r\nOK\r\n");
    auto line = [this] { return hub_.read_file("sys/class/gpio/gpio65/value"); };
    for (const char* wake : {"AT+KZWAKE=0", "AT+KZWAKE=2,0"}) {
        SCOPED_TRACE(wake);
        // the ring line while a ring wakes the host
        const std::string active = std::string(wake) == "AT+KZWAKE=0" ? "0\0"s : "1\0"s;
        ASSERT_EQ(hub_.command(wake), "\r\nOK\r\n");
        ASSERT_TRUE(ctl_.command("rule add times=1 delay=5000 AT+COPS=? => "
                                 "+COPS: (2,\"Op\",\"Op\",\"26201\",7) | OK")
                        .ok);
        hub_.modem().clear();
        const size_t mark = hub_.transcript().size();
        hub_.send("AT+COPS=?\r\n");
        ASSERT_TRUE(hub_.modem().wait_command("AT+COPS=?"));
        ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
        ASSERT_TRUE(kr_test::wait_until([&] { return line() == active; }));  // the hub has it
        // 6 s pass on the test clock while the command runs: the tick is due,
        // and the modem rings again in the second period
        EXPECT_NE(sock.call("AT+TZCLOCK=6").find("OK"), std::string::npos);
        ASSERT_TRUE(ctl_.command("call ring").ok);
        const std::string reply = hub_.read_until("+COPS: (2");
        ASSERT_NE(reply, "");
        EXPECT_EQ(reply.find("RING"), std::string::npos) << reply;
        ASSERT_NE(hub_.read_until("\r\nOK\r\n"), "");
        ASSERT_NE(hub_.command("AT+FT").find(kFt), std::string::npos);
        std::string out = hub_.transcript().substr(mark);
        EXPECT_EQ(kr_test::occurrences(out, "RING"), 1u) << out;
        EXPECT_NE(out.find("OK\r\n\r\nRING\r\n"), std::string::npos) << out;  // behind the reply
        EXPECT_EQ(sent("ATA"), 0);
        // the period began with that ring
        hub_.modem().clear();
        ASSERT_EQ(hub_.command("AT+TZCLOCK=4"), kTickOk);
        ASSERT_EQ(hub_.command("AT+FT"), kFt);
        EXPECT_EQ(sent("AT+CLCC"), 0);
        EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), "RING"), 1u);
        ASSERT_EQ(hub_.command("AT+TZCLOCK=1"), kTickOk);
        EXPECT_NE(hub_.read_until("\r\nRING\r\n\r\nOK\r\n"), "");
        EXPECT_TRUE(hub_.modem().wait_command("ATA"));
        EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), "RING"), 2u);
        EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"1 1 0 5551234"});
        ASSERT_EQ(hub_.command("ATH"), "\r\nOK\r\n");
        // the cycle's last tick, which finds no call: the timers before it
        // (the end of the last pulse or wake cycle) have run too
        const uint64_t seq = hub_.modem().last_received();
        ASSERT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
        ASSERT_TRUE(hub_.modem().wait_command_after("AT+CLCC", seq));
    }
}

// A host that turns +CLIP or +CRC off while a call rings: the hub's own rings
// from then on come in the host's new form, whether the modem rings again
// (without +CLIP, as plain RING) or not.
TEST_F(CallSystem, TheHubsOwnRingFollowsTheHostsReportSettingsDuringTheCall) {
    const struct {
        const char* on;
        const char* off;
        const char* first;  // the modem's ring under the setting
    } cases[] = {
        {"AT+CLIP=1", "AT+CLIP=0", "\r\nRING\r\n\r\n+CLIP: \"+4930999888\",145\r\n"},
        {"AT+CRC=1", "AT+CRC=0", "\r\n+CRING: VOICE\r\n"},
    };
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.off);
        ASSERT_EQ(hub_.command(c.on), kTickOk);
        ASSERT_TRUE(ctl_.command("call incoming +4930999888").ok);
        ASSERT_NE(hub_.read_until(c.first), "");
        ASSERT_EQ(hub_.command(c.off), kTickOk);
        const size_t mark = hub_.transcript().size();
        EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kRing + kFt);  // the modem is silent
        // the modem rings again in the next period, in the new form, and is
        // swallowed; the tick after it rings the same
        ASSERT_EQ(hub_.command("AT+TZCLOCK=2"), kTickOk);
        ASSERT_NO_FATAL_FAILURE(modem_rings());
        ASSERT_NE(hub_.command("AT+CSQ").find("OK"), std::string::npos);
        hub_.modem().clear();
        ASSERT_EQ(hub_.command("AT+TZCLOCK=3"), kTickOk);
        ASSERT_TRUE(hub_.modem().wait_command("AT+CLCC"));
        EXPECT_EQ(hub_.command("AT+FT"), kRing + std::string(kFt));  // behind the tick
        const std::string out = hub_.transcript().substr(mark);
        EXPECT_EQ(kr_test::occurrences(out, kRing), 2u) << out;
        EXPECT_EQ(out.find("+C"), out.find("+CSQ")) << out;  // no +CLIP, no +CRING
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
        EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kFt);  // the cycle's last tick
    }
}

// A tick whose AT+CLCC the modem never answers tells nothing of the call:
// the call is still the incoming one its ^DSCI made it, so the cycle goes on,
// one ring a period, the modem's other rings swallowed, and ATS0=3 answers at
// the third. Once the call's ^DSCI has ended it, a silent AT+CLCC rings no more.
TEST_F(CallSystem, ATickWithoutAnAnswerToItsClccKeepsTheRingCycle) {
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    ASSERT_EQ(hub_.command("ATS0=3"), kTickOk);
    const size_t mark = hub_.transcript().size();
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    ASSERT_NE(hub_.read_until(kRing), "");
    ASSERT_TRUE(ctl_.command("rule add times=1 noreply AT+CLCC").ok);
    EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kRing + kFt);
    ASSERT_EQ(hub_.command("AT+TZCLOCK=2"), kTickOk);
    ASSERT_NO_FATAL_FAILURE(modem_rings());
    EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), kRing), 2u);
    ASSERT_EQ(hub_.command("AT+TZCLOCK=3"), kTickOk);
    EXPECT_NE(hub_.read_until(std::string(kRing) + kTickOk), "");
    EXPECT_TRUE(hub_.modem().wait_command("ATA"));
    EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), kRing), 3u);
    EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"1 1 0 5551234"});
    ASSERT_EQ(hub_.command("ATH"), kTickOk);
    ASSERT_TRUE(ctl_.command("rule add times=1 noreply AT+CLCC").ok);
    EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kFt);
}

// +CRC, +CLIP and +CCWA are each client's own: whatever the radio library
// sets on its channels, the host reads its own settings back and gets each
// ring in its own form, the modem's and the hub's own repeated one alike.
TEST_F(CallSystem, TheHostsRingsComeInItsOwnFormWhateverTheRadioLibrarySets) {
    const struct {
        const char* host;
        const char* library;
        const char* read;  // the host's AT+CRC?;+CLIP?;+CCWA?
        const char* ring;
    } cases[] = {
        {"AT+CRC=0;+CLIP=0;+CCWA=0", "AT+CRC=1;+CLIP=1;+CCWA=1",
         "\r\n+CRC: 0\r\n\r\n+CLIP: 0,1\r\n\r\n+CCWA: 0\r\n\r\nOK\r\n", "\r\nRING\r\n"},
        {"AT+CRC=1;+CLIP=1;+CCWA=1", "AT+CRC=0;+CLIP=0;+CCWA=0",
         "\r\n+CRC: 1\r\n\r\n+CLIP: 1,1\r\n\r\n+CCWA: 1\r\n\r\nOK\r\n",
         "\r\n+CRING: VOICE\r\n\r\n+CLIP: \"+4930999888\",145\r\n"},
    };
    // a command on one of the radio library's channels, as it sends its own
    const int lte3 = open(hub_.rig().channel_path(3).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(lte3, 0);
    auto library = [lte3](const std::string& line) {
        const std::string cmd = line + "\r";
        if (write(lte3, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return false;
        std::string got;
        char buf[256];
        pollfd p{lte3, POLLIN, 0};
        while (got.find("OK\r\n") == std::string::npos && poll(&p, 1, kr_test::kEventWaitMs) > 0) {
            const ssize_t n = read(lte3, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, static_cast<size_t>(n));
        }
        return got.find("OK\r\n") != std::string::npos;
    };
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        ASSERT_EQ(hub_.command(c.host), kTickOk);
        ASSERT_TRUE(library(c.library));  // later: on one switch for all, it would win
        EXPECT_EQ(hub_.command("AT+CRC?;+CLIP?;+CCWA?"), c.read);
        ASSERT_TRUE(ctl_.command("call incoming +4930999888").ok);
        EXPECT_EQ(hub_.read_until(c.ring), c.ring);
        EXPECT_EQ(ring_tick(hub_), kTickOk + std::string(c.ring) + kFt);
        ASSERT_TRUE(ctl_.command("call hangup").ok);
        ASSERT_NE(hub_.read_until("NO CARRIER\r\n"), "");
    }
    close(lte3);
}

// The host's answer is for its call: after its own ATA and ATH, or an ATA
// the modem refused, the next call, answered on another channel, connects
// with the unsolicited OK as if the host had never answered one.
TEST_F(CallSystem, TheHostsAnswerEndsWithItsCall) {
    enum class Before { kNothing, kAnswerAndHangUp, kRefusedAnswer };
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    for (Before before : {Before::kNothing, Before::kAnswerAndHangUp, Before::kRefusedAnswer}) {
        SCOPED_TRACE(before == Before::kNothing           ? "first call"
                     : before == Before::kAnswerAndHangUp ? "after ATA and ATH"
                                                          : "after an ATA the modem refused");
        if (before == Before::kAnswerAndHangUp) {
            ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
            ASSERT_NE(hub_.read_until(kRing), "");
            ASSERT_EQ(hub_.command("ATA"), "\r\nOK\r\n");
            ASSERT_EQ(hub_.command("ATH"), "\r\nOK\r\n");
            ASSERT_TRUE(ctl_.command("call list").lines.empty());
        }
        ASSERT_TRUE(ctl_.command("call incoming 5557777").ok);
        ASSERT_NE(hub_.read_until(kRing), "");
        if (before == Before::kRefusedAnswer) {
            ASSERT_TRUE(ctl_.command("rule add chan=hub times=1 ATA => ERROR").ok);
            ASSERT_EQ(hub_.command("ATA"), "\r\nERROR\r\n");
        }
        const int lte0 = open(hub_.rig().channel_path(0).c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(lte0, 0);
        ASSERT_EQ(write(lte0, "ATA\r", 4), 4);
        EXPECT_TRUE(is_urc_output(hub_.read_until("OK\r\n"), "OK\r\n"));
        close(lte0);
        EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"1 1 0 5557777"});
        ASSERT_EQ(hub_.command("ATH"), "\r\nOK\r\n");
    }
}

// A client that sends its next command at each final result reads its own
// answer every time, whatever a call does meanwhile. A dialled call that
// connects: its ATD had its OK, and the connection shows in +CLCC. The hub's
// ATS0 answer and a call answered on another channel: their OK is left out
// while a command of the host's is in flight (its line unread on the port,
// held or running), here while the hub's look at the calls waits between two
// of the client's commands. A call that ends meanwhile: its NO CARRIER or
// BUSY comes behind the command's final result, in the same read.
TEST_F(CallSystem, APollingClientReadsItsOwnAnswerWhateverACallDoes) {
    enum class Event { kDialled, kAts0First, kAts0Second, kElsewhere, kEnds };
    const struct {
        const char* what;
        Event event;
        const char* echo;
        const char* end;       // kEnds: how the far end ends the call
        const char* end_text;  // and what the host gets of it
    } cases[] = {
        {"a dialled call connects, echo off", Event::kDialled, "ATE0", "", ""},
        {"a dialled call connects, echo on", Event::kDialled, "ATE1", "", ""},
        {"ATS0=1 answers at the first ring", Event::kAts0First, "ATE0", "", ""},
        {"ATS0=2 answers at the second ring", Event::kAts0Second, "ATE0", "", ""},
        {"answered on another channel", Event::kElsewhere, "ATE0", "", ""},
        {"the far end hangs up", Event::kEnds, "ATE1", "call hangup", "NO CARRIER"},
        {"the far end is busy", Event::kEnds, "ATE1", "call hangup 1 17", "BUSY"},
    };
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    ASSERT_TRUE(ctl_.set_state("call.connect_ms", "300"));
    kr_test::SockClient clock(hub_.root());
    ASSERT_TRUE(clock.ok());
    const std::string incoming = "+CLCC: 1,1,4,0,0,\"5550001\",129";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(hub_.command(c.echo).find("OK\r\n"), std::string::npos);
        if (c.event == Event::kDialled) {
            // the connect falls anywhere in the client's round: a few dials
            for (int dial = 0; dial < 5; ++dial) {
                SCOPED_TRACE("dial " + std::to_string(dial));
                const std::string dialled = hub_.command("ATD5550001;");
                ASSERT_EQ(dialled.substr(dialled.size() - 4), "OK\r\n") << dialled;
                PollingClient poll(hub_, "AT+CLCC");
                ASSERT_TRUE(
                    kr_test::wait_until([&] { return poll.answers_with("+CLCC: 1,0,0,"); }));
                ASSERT_TRUE(poll.wait_answers(3));
                EXPECT_EQ(faults_in(poll.stop(), "+CLCC:"), "");
                ASSERT_NE(hub_.command("ATH").find("OK\r\n"), std::string::npos);
                ASSERT_TRUE(call_list_is({}));
            }
            continue;
        }
        ASSERT_NE(hub_.command(c.event == Event::kAts0First    ? "ATS0=1"
                               : c.event == Event::kAts0Second ? "ATS0=2"
                                                               : "ATS0=0")
                      .find("OK\r\n"),
                  std::string::npos);
        const auto watch_urcs = watch();
        // the modem's first ring to a host that waits: the period begins
        // with it; at ATS0=1 the hub then looks at the calls to answer
        uint64_t seq = c.event == Event::kAts0First ? hold_next_clcc() : 0;
        ASSERT_TRUE(ctl_.command("call incoming 5550001").ok);
        ASSERT_NE(hub_.read_until(kRing), "");
        std::optional<PollingClient> poll;
        if (c.event == Event::kAts0First) {
            ASSERT_TRUE(hub_.modem().wait_command_after("AT+CLCC", seq));
            poll.emplace(hub_, "AT+CSQ");
        } else {
            poll.emplace(hub_, "AT+CSQ");
            ASSERT_TRUE(poll->wait_answers(1));
            seq = hold_next_clcc();
            EXPECT_NE(clock.call("AT+TZCLOCK=5").find("OK"), std::string::npos);  // the ring tick
            ASSERT_TRUE(hub_.modem().wait_command_after("AT+CLCC", seq));
        }
        ASSERT_TRUE(poll->wait_in_flight());
        std::vector<std::string> calls_after = {"1 1 0 5550001"};  // answered
        if (c.event == Event::kElsewhere) {
            const int lte0 = open(hub_.rig().channel_path(0).c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(lte0, 0);
            ASSERT_EQ(write(lte0, "ATA\r", 4), 4);
            EXPECT_TRUE(urc_reached(*watch_urcs, "^DSCI: 1,1,0,"));
            close(lte0);
            release_clcc("+CLCC: 1,1,0,0,0,\"5550001\",129");
        } else if (c.event == Event::kEnds) {
            ASSERT_TRUE(ctl_.command(c.end).ok);
            EXPECT_TRUE(urc_reached(*watch_urcs, "NO CARRIER"));
            release_clcc("");
            calls_after.clear();
        } else {
            release_clcc(incoming);
        }
        ASSERT_TRUE(call_list_is(calls_after));
        ASSERT_TRUE(poll->wait_answers(3));
        const auto answers = poll->stop();
        EXPECT_EQ(faults_in(answers, "+CSQ:"), "");
        if (c.event == Event::kEnds) {  // held, not lost
            EXPECT_EQ(std::count_if(answers.begin(), answers.end(),
                                    [&](const std::string& a) {
                                        return a.find(c.end_text) != std::string::npos;
                                    }),
                      1)
                << testing::PrintToString(answers);
        }
        if (!calls_after.empty()) {
            ASSERT_NE(hub_.command("ATH").find("OK\r\n"), std::string::npos);
        }
        ASSERT_TRUE(call_list_is({}));
    }
}

// A client that never stops polling has a command in flight, or has just
// read a final result and is about to send, at every moment. Nothing holds
// the hub here: the ring falls anywhere in the client's round and the hub's
// ATA may wait behind the client's command, so a few calls. The answer's OK
// never comes after the client has sent its next command; one the hub wrote
// while the host had none in flight may come in the same read as the last
// answer.
TEST_F(CallSystem, APollingClientGetsNoOkOfTheAts0AnswerAfterItsNextCommand) {
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    ASSERT_EQ(hub_.command("ATS0=1"), "\r\nOK\r\n");
    for (int call = 0; call < 16; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        const auto watch_urcs = watch();
        PollingClient poll(hub_, "AT+CSQ");
        ASSERT_TRUE(poll.wait_answers(2));
        ASSERT_TRUE(ctl_.command("call incoming 5550001").ok);
        // the hub has dealt with the call's active ^DSCI
        ASSERT_TRUE(urc_reached(*watch_urcs, "^DSCI: 1,1,0,"));
        ASSERT_TRUE(poll.wait_answers(2));
        EXPECT_EQ(faults_in(poll.stop(), "+CSQ:", true), "");
        ASSERT_NE(hub_.command("ATH").find("OK\r\n"), std::string::npos);
        ASSERT_TRUE(call_list_is({}));
    }
}

// One final result a command: a dialled call that connects while another
// command runs adds no OK to that command's reply, so that a client that
// sends AT+CLCC after each final result reads its own list.
TEST_F(CallSystem, ACallConnectingDuringACommandAddsNoFinalResultToIt) {
    ASSERT_TRUE(ctl_.set_state("call.connect_ms", "-1"));
    ASSERT_EQ(hub_.command("ATD+15551234;"), "\r\nOK\r\n");
    ASSERT_TRUE(ctl_.command("rule add times=1 delay=5000 AT+CMUT? => +CMUT: 1 | OK").ok);
    hub_.send("AT+CMUT?\r\n");
    ASSERT_TRUE(hub_.modem().wait_command("AT+CMUT?"));
    ASSERT_TRUE(ctl_.command("call answer").ok);
    EXPECT_EQ(hub_.read_reply(), "\r\n+CMUT: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CLCC"), "\r\n+CLCC: 1,0,0,0,0,\"+15551234\",145\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+FT"), kFt);
    ASSERT_EQ(hub_.command("ATH"), "\r\nOK\r\n");
}

// A host that dials, takes a waiting call, swaps and joins gets one OK per
// command, so that the next command's reply is its own: a call retrieved
// from hold or joined is no newly connected call, nor one the host's +CHLD
// took up. A call another client answers connects with an unsolicited OK.
TEST_F(CallSystem, ChldGivesOneOkAndACallConnectingElsewhereOneMore) {
    ASSERT_NO_FATAL_FAILURE(active_and_waiting());
    const size_t mark = hub_.transcript().size();
    const struct {
        const char* line;
        const char* clcc;
    } steps[] = {
        {"AT+CHLD=2",
         "\r\n+CLCC: 1,0,1,0,0,\"123\",129\r\n+CLCC: 2,1,0,0,0,\"5559999\",129\r\n\r\nOK\r\n"},
        {"AT+CHLD=2",
         "\r\n+CLCC: 1,0,0,0,0,\"123\",129\r\n+CLCC: 2,1,1,0,0,\"5559999\",129\r\n\r\nOK\r\n"},
        {"AT+CHLD=3",
         "\r\n+CLCC: 1,0,0,0,1,\"123\",129\r\n+CLCC: 2,1,0,0,1,\"5559999\",129\r\n\r\nOK\r\n"},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.line);
        EXPECT_EQ(hub_.command(st.line), "\r\nOK\r\n");
        EXPECT_EQ(hub_.command("AT+CLCC"), st.clcc);
    }
    EXPECT_EQ(hub_.command("AT+FT"), kFt);
    EXPECT_EQ(kr_test::occurrences(hub_.transcript().substr(mark), "OK\r\n"), 7u);

    ASSERT_EQ(hub_.command("AT+CHUP"), "\r\nOK\r\n");
    EXPECT_TRUE(ctl_.command("call list").lines.empty());
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    ASSERT_NE(hub_.read_until(kRing), "");
    const int lte0 = open(hub_.rig().channel_path(0).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(lte0, 0);
    ASSERT_EQ(write(lte0, "ATA\r", 4), 4);
    EXPECT_TRUE(is_urc_output(hub_.read_until("OK\r\n"), "OK\r\n"));
    close(lte0);
    EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"1 1 0 5551234"});
}

// +CHLD=7 ends the active call and keeps ringing for the waiting one, which
// the network then presents as incoming; once the host answers it, the hub
// rings no more and its RING cycle asks the modem again and ends.
TEST_F(CallSystem, ChldSevenRingsForTheCallLeftUntilItIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(active_and_waiting());
    EXPECT_EQ(hub_.command("AT+CHLD=7").rfind("\r\nOK\r\n", 0), 0u);
    EXPECT_TRUE(hub_.modem().wait_command("AT+CHLD=8"));
    ASSERT_NE(hub_.read_until(kRing), "");  // the modem's, as the call alerts
    EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"2 1 4 5559999"});
    // the hub's own RING while the call stays incoming, without asking the modem
    hub_.modem().clear();
    EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
    EXPECT_NE(hub_.read_until(kRing), "");
    EXPECT_EQ(hub_.command("ATA"), kTickOk);
    EXPECT_EQ(ctl_.command("call list").lines, std::vector<std::string>{"2 1 0 5559999"});
    // a modem command behind the call's active ^DSCI: the hub has it
    ASSERT_NE(hub_.command("AT+CRC?").find("OK"), std::string::npos);
    EXPECT_EQ(ring_tick(hub_), std::string(kTickOk) + kFt);  // asks, and rings no more
    hub_.modem().clear();
    EXPECT_EQ(hub_.command("AT+TZCLOCK=5"), kTickOk);
    EXPECT_EQ(hub_.command("AT+FT"), kFt);
    EXPECT_TRUE(hub_.modem().commands().empty());  // the cycle has ended
}

// A +CLCC line the hub builds from a ^DSCI fits one host line: a long number
// is cut, the line end kept, and what the host reads next is its own.
TEST_F(CallSystem, AClccLineFromALongDsciIsCutAndKeepsItsLineEnd) {
    ASSERT_EQ(hub_.command("AT+CLCC=1"), "\r\nOK\r\n");
    for (size_t digits : {97, 101, 104}) {
        SCOPED_TRACE(std::to_string(digits) + " digits");
        const std::string number(digits, '5');
        const std::string line = "+CLCC: 3,1,6,0,0,\"" + number + "\",129";
        const std::string want = "\r\n" + line.substr(0, 120) + "\r\n";
        hub_.modem().inject("^DSCI: 3,1,6,0,0," + number + ",129");
        EXPECT_EQ(hub_.read_until(want), want);
        EXPECT_EQ(hub_.command("AT+FT"), kFt);
    }
}

// A call another client dials (a socket client, the radio library on its own
// channel) answers no command of the host's: its connect gives the host no
// final result, OK or the CONNECT of +MDC=1, and the host's next command
// reads its own reply.
TEST_F(CallSystem, ACallAnotherClientDialsGivesTheHostNoFinalResult) {
    enum class From { kSocket, kRadioLibrary };
    const struct {
        const char* what;
        From from;
        const char* mdc;
        const char* number;
    } cases[] = {
        {"a socket client's dial", From::kSocket, "AT+MDC=0", "5550001"},
        {"a socket client's dial, +MDC=1", From::kSocket, "AT+MDC=1", "5550002"},
        {"the radio library's dial", From::kRadioLibrary, "AT+MDC=0", "5550003"},
    };
    ASSERT_TRUE(ctl_.set_state("call.type", "0"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(hub_.command(c.mdc), "\r\nOK\r\n");
        const auto watch_urcs = watch();
        const size_t mark = hub_.transcript().size();
        const std::string dial = "ATD"s + c.number + ";";
        if (c.from == From::kSocket) {
            kr_test::SockClient sock(hub_.root());
            EXPECT_NE(sock.call(dial).find("OK"), std::string::npos);
        } else {
            const int lte2 = open(hub_.rig().channel_path(2).c_str(), O_RDWR | O_NOCTTY);
            ASSERT_GE(lte2, 0);
            ASSERT_EQ(write(lte2, (dial + "\r").c_str(), dial.size() + 1),
                      static_cast<ssize_t>(dial.size() + 1));
            close(lte2);
        }
        // connected, and the hub has dealt with the call's active ^DSCI
        ASSERT_TRUE(urc_reached(*watch_urcs, "^DSCI: 1,0,0,"));
        EXPECT_EQ(hub_.command("AT+FT"), kFt);
        const std::string host = hub_.transcript().substr(mark);
        EXPECT_EQ(kr_test::occurrences(host, "OK\r\n"), 1u) << host;
        EXPECT_EQ(host.find("CONNECT"), std::string::npos) << host;
        ASSERT_NE(hub_.command("ATH").find("OK\r\n"), std::string::npos);
        ASSERT_TRUE(call_list_is({}));
    }
}

TEST_F(CallSystem, DialledCallConnectsWithConnectAfterMdc1) {
    ASSERT_EQ(hub_.command("AT+MDC=1"), "\r\nOK\r\n");
    ASSERT_EQ(hub_.command("ATD123;"), "\r\nOK\r\n");
    EXPECT_NE(hub_.read_until("\r\nCONNECT\r\n"), "");
}

TEST_F(CallSystem, ChldEightReleasesEveryCallAsTheModemsSix) {
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    EXPECT_NE(hub_.read_until("\r\nRING\r\n"), "");
    // the release's ^DSCI (armed by +CHLD=8) may come ahead of the modem's OK:
    // its NO CARRIER then follows the reply
    EXPECT_EQ(hub_.command("AT+CHLD=8").rfind("\r\nOK\r\n", 0), 0u);
    EXPECT_TRUE(hub_.modem().wait_command("AT+CHLD=6"));
    EXPECT_NE(hub_.read_until("NO CARRIER\r\n"), "") << hub_.transcript();
    EXPECT_NE(hub_.transcript().find("\r\nOK\r\n\r\nNO CARRIER\r\n"), std::string::npos);
    EXPECT_TRUE(ctl_.command("call list").lines.empty());
}

// The vendor URCs and +SPERROR (outside its build) never reach the host.
TEST_F(CallSystem, VendorUrcsAreSwallowedAndNoAnswerPassed) {
    for (const char* u : {"+SPCDIP: 1", "+SCSFB: 1", "^CONN: 1,0", "+SPNEEDCSFB: 1",
                          "+SPERROR: 3,27,\"262\",\"01\"", "NO ANSWER"})
        hub_.modem().inject(u);
    EXPECT_EQ(hub_.read_until("NO ANSWER\r\n"), "\r\nNO ANSWER\r\n");
}

}  // namespace
