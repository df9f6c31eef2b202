// cmdhub's local AT socket, with clients of the test's own.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "at_service.h"
#include "command_output.h"
#include "hub_fixture.h"
#include "sock_client.h"
#include "wait_until.h"

using kr_test::HubRun;

namespace {

class Client {
public:
    explicit Client(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send_frame(int type, int seq, const std::string& text) {
        ATSockFrame f;
        std::memset(&f, 0, sizeof f);
        f.type = type;
        f.seq = seq;
        std::snprintf(f.text, sizeof f.text, "%s", text.c_str());
        return send(fd_, &f, sizeof f, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof f);
    }
    // 1 a frame, 0 end of file, -1 time-out.
    int read_frame(ATSockFrame* f, int timeout_ms = 3000) {
        size_t got = 0;
        while (got < sizeof *f) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return -1;
            ssize_t n = read(fd_, reinterpret_cast<char*>(f) + got, sizeof *f - got);
            if (n <= 0) return 0;
            got += static_cast<size_t>(n);
        }
        return 1;
    }
    // The reply to a command, skipping URC frames.
    std::string call(const std::string& line, int seq = 1) {
        if (!send_frame(AT_FRAME_CMD, seq, line)) return "<send failed>";
        ATSockFrame f;
        for (;;) {
            int r = read_frame(&f);
            if (r <= 0) return r == 0 ? "<eof>" : "<timeout>";
            if (f.type == AT_FRAME_CMD) {
                if (f.seq != seq) return "<wrong seq>";
                return std::string(f.text, strnlen(f.text, sizeof f.text));
            }
        }
    }
    // The next URC text, or "" on time-out.
    std::string urc(int timeout_ms = 3000) {
        ATSockFrame f;
        while (read_frame(&f, timeout_ms) == 1)
            if (f.type == AT_FRAME_URC) return std::string(f.text, strnlen(f.text, sizeof f.text));
        return "";
    }
    int fd() const { return fd_; }
    // Raw bytes, each piece in a write of its own.
    bool send_pieces(const std::vector<std::string>& pieces) {
        for (const auto& p : pieces) {
            if (send(fd_, p.data(), p.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(p.size()))
                return false;
            usleep(20000);
        }
        return true;
    }

private:
    int fd_ = -1;
};

class Socket : public ::testing::Test {
protected:
    explicit Socket(kr_test::HubOptions o = {}) : hub_(o) {}
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_TRUE(hub_.wait_log("start server")) << hub_.log();
        path_ = hub_.root() + "/mnt/data/.sdk.sock";
        for (int i = 0; i < 300; ++i) {
            struct stat st;
            if (stat(path_.c_str(), &st) == 0) break;
            usleep(10000);
        }
    }
    HubRun hub_;
    std::string path_;
};

// The same with the test build's rows (core/hostport/test_rows.cpp) beside the
// framework's own.
class SocketTestRows : public Socket {
protected:
    SocketTestRows() : Socket(kr_test::hub_binary(CMDHUB_TESTROWS_BINARY)) {}
};

TEST_F(Socket, RoundTripThroughTablesAndModem) {
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    Client c(path_);
    ASSERT_TRUE(c.ok());
    ATSockFrame f;
    ASSERT_TRUE(c.send_frame(AT_FRAME_CMD, 7, "AT+FT=1,\"x\""));
    ASSERT_EQ(c.read_frame(&f), 1);
    EXPECT_EQ(f.type, AT_FRAME_CMD);
    EXPECT_EQ(f.seq, 7);
    std::string text(f.text);
    EXPECT_NE(text.find("+FT EXEC Command\r\nARG<0>:<1>\r\nARG<1>:<\"x\">\r\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("OK\r\n"), std::string::npos);

    hub_.modem().on("AT+CPIN?", {"+CPIN: READY", "OK"});
    std::string r = c.call("AT+CPIN?", 9);
    EXPECT_NE(r.find("+CPIN: READY"), std::string::npos) << r;

    // A frame whose first byte is 0 gets no reply; the next one does.
    ASSERT_TRUE(c.send_frame(0, 3, "AT+FT"));
    EXPECT_NE(c.call("AT+FT?", 4).find("+FT QUERY Command"), std::string::npos);
}

// What cmdhub-sock prints and its exit status.
kr_test::CommandRun run_tool(const std::string& args) {
    return kr_test::run_command(std::string(CMDHUB_SOCK) + " " + args);
}

// Scripts go by the exit status: 0 for a success, 1 for an error result or no reply.
TEST_F(Socket, ClientToolExitStatusFollowsTheResult) {
    hub_.modem().on("AT+CPIN?", {"+CME ERROR: 10"});  // shown as the modem gives it
    hub_.modem().on("AT+KRBUSY", {"BUSY"});
    hub_.modem().silent("AT+KRQUIET");
    struct Case {
        std::string args;
        int status;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"'AT+FT=?'", 0, "+FT TEST Command"},
        {"'AT+BOGUS'", 1, "ERROR\r\n"},
        {"'AT+CPIN?'", 1, "+CME ERROR: 10\r\n"},
        {"'AT+KRBUSY'", 1, "BUSY\r\n"},
        {"-t 1 'AT+KRQUIET'", 1, ""},  // no reply within the time-out
        {"-t 1 -l -n 1", 1, ""},       // no URC within it
    };
    for (const auto& c : cases) {
        kr_test::CommandRun r = run_tool("-s " + path_ + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.out;
        if (c.shown.empty()) {
            EXPECT_EQ(r.out, "") << c.args;
        } else {
            EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args << ": " << r.out;
        }
    }
}

// A reply without any final result line is no success either.
TEST_F(SocketTestRows, ClientToolTakesAReplyWithoutAFinalLineForNoSuccess) {
    kr_test::CommandRun r = run_tool("-s " + path_ + " 'AT+TZRES=32,DONE'");
    EXPECT_EQ(r.out, "\r\n+TZRES: DONE\r\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(run_tool("-s " + path_ + " 'AT+TZRES=0,DONE'").status, 0);
}

// A command that reboots the module answers OK before it goes down: to the
// client that sent it, as its one reply, never to the host port, which sent
// nothing; the reboot is recorded as usual.
TEST_F(Socket, ARebootCommandsEarlyOkGoesToTheClientThatSentIt) {
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    const struct {
        const char* line;
        const char* record;  // where the reboot is recorded, and as what
        const char* recorded;
    } cases[] = {
        {"AT+KZBOOTCALI=2", "run/reboot", "calibration\n"},
        {"AT+CFUN=1,1", "var/log/argv.log", "reboot\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t mark = hub_.transcript().size();
        kr_test::CommandRun r = run_tool("-s " + path_ + " '" + c.line + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "\r\nOK\r\n");  // as any OK the socket answers
        EXPECT_TRUE(kr_test::wait_until([&] {
            return hub_.read_file(c.record).find(c.recorded) != std::string::npos;
        })) << hub_.read_file(c.record);
        EXPECT_EQ(hub_.command("AT"), "\r\nOK\r\n");
        EXPECT_EQ(hub_.transcript().substr(mark), "\r\nOK\r\n");  // the AT's alone
    }
}

// The README's -l example: the URC the simulator injects on the hub's channel.
TEST_F(Socket, ClientToolListensForTheInjectedUrc) {
    kr_test::CommandRun r;
    std::atomic<bool> done{false};
    std::thread listener([&] {
        r = run_tool("-s " + path_ + " -t 10 -l -n 1");
        done = true;
    });
    // Injected until the listener, once connected, has one.
    for (int i = 0; i < 100 && !done; ++i) {
        hub_.modem().inject("+CREG: 1");
        kr_test::wait_until([&] { return done.load(); }, std::chrono::milliseconds(100));
    }
    listener.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "+CREG: 1\r\n") << r.out;
}

TEST_F(Socket, TwentyFirstClientReplacesTheTwentieth) {
    std::vector<std::unique_ptr<Client>> cs;
    for (int i = 0; i < 21; ++i) {
        cs.push_back(std::make_unique<Client>(path_));
        ASSERT_TRUE(cs.back()->ok());
        if (i < 20) {
            ASSERT_NE(cs.back()->call("AT+FT", i + 1).find("OK"), std::string::npos) << i;
        }
    }
    EXPECT_NE(cs[20]->call("AT+FT", 21).find("OK"), std::string::npos);
    ATSockFrame f;
    EXPECT_EQ(cs[19]->read_frame(&f), 0);  // disconnected
    EXPECT_NE(cs[0]->call("AT+FT", 30).find("OK"), std::string::npos);
    EXPECT_NE(cs[18]->call("AT+FT", 31).find("OK"), std::string::npos);
}

TEST_F(Socket, UrcsGoToEveryClientAndAStuckOneIsDropped) {
    Client a(path_), b(path_), stuck(path_);
    ASSERT_NE(a.call("AT+FT", 1), "<timeout>");
    ASSERT_NE(b.call("AT+FT", 2), "<timeout>");
    ASSERT_NE(stuck.call("AT+FT", 3), "<timeout>");
    hub_.modem().inject("\r\n+CMTI: \"SM\",1\r\n");
    EXPECT_NE(a.urc().find("+CMTI: \"SM\",1"), std::string::npos);
    EXPECT_NE(b.urc().find("+CMTI: \"SM\",1"), std::string::npos);
    EXPECT_NE(hub_.read_until("+CMTI: \"SM\",1"), "");

    // A client that disconnects no longer counts.
    {
        Client gone(path_);
        ASSERT_NE(gone.call("AT+FT", 4), "<timeout>");
    }
    // stuck never reads again: far more URCs than its socket and backlog hold.
    const int kUrcs = 200;
    std::string last = "+CSQ: " + std::to_string(kUrcs - 1) + ",99";
    // a keeps reading through the flood, as a live client does: the flood goes in
    // batches that a has taken in, so that only b and stuck fall behind.
    std::atomic<int> a_seen{-1};
    std::atomic<bool> a_got{false};
    std::thread reader([&] {
        while (!a_got) {
            std::string u = a.urc(5000);
            if (u.empty()) break;
            int n = -1;
            if (std::sscanf(u.c_str(), "+CSQ: %d,99", &n) == 1) a_seen = n;
            a_got = u.find(last) != std::string::npos;
        }
    });
    const int kBatch = 20;
    for (int i = 0; i < kUrcs; ++i) {
        hub_.modem().inject("\r\n+CSQ: " + std::to_string(i) + ",99\r\n");
        if ((i + 1) % kBatch == 0) {
            EXPECT_TRUE(kr_test::wait_until([&] { return a_seen >= i; })) << i;
        }
    }
    reader.join();
    EXPECT_TRUE(a_got);
    // +CSQ is held back from the host by its report filter, yet the sockets get it.
    EXPECT_EQ(hub_.transcript().find(last), std::string::npos);
    EXPECT_TRUE(hub_.wait_log("does not read, dropped")) << hub_.log();
    // b did not read during the flood either, so it went the same way; a still gets URCs.
    hub_.modem().inject("\r\n+CMTI: \"SM\",5\r\n");
    EXPECT_NE(a.urc().find("+CMTI: \"SM\",5"), std::string::npos);
    EXPECT_NE(hub_.read_until("+CMTI: \"SM\",5"), "");  // nor was the host held up
}

std::string frame_bytes(int type, int seq, const std::string& text) {
    ATSockFrame f;
    std::memset(&f, 0, sizeof f);
    f.type = type;
    f.seq = seq;
    std::memcpy(f.text, text.data(), std::min(text.size(), sizeof f.text));
    return std::string(reinterpret_cast<const char*>(&f), sizeof f);
}

// The replies' sequence numbers and texts, in order, until `n` came or none comes.
std::vector<std::pair<int, std::string>> replies(Client& c, size_t n) {
    std::vector<std::pair<int, std::string>> out;
    ATSockFrame f;
    while (out.size() < n && c.read_frame(&f, 3000) == 1)
        if (f.type == AT_FRAME_CMD)
            out.push_back({f.seq, std::string(f.text, strnlen(f.text, sizeof f.text))});
    return out;
}

TEST_F(Socket, WritesMayJoinOrSplitFrames) {
    const std::string a = frame_bytes(AT_FRAME_CMD, 1, "AT+FT"),
                      b = frame_bytes(AT_FRAME_CMD, 2, "AT+FT?");
    auto pieces_of = [](const std::string& bytes, size_t size) {
        std::vector<std::string> out;
        for (size_t i = 0; i < bytes.size(); i += size) out.push_back(bytes.substr(i, size));
        return out;
    };
    const struct {
        const char* what;
        std::vector<std::string> writes;
    } cases[] = {
        {"two in one write", {a + b}},
        {"one and the start of the next", {a + b.substr(0, 100), b.substr(100)}},
        {"split 2000 + 2104, then 512-byte pieces",
         [&] {
             auto w = std::vector<std::string>{a.substr(0, 2000), a.substr(2000)};
             for (auto& p : pieces_of(b, 512)) w.push_back(p);
             return w;
         }()},
    };
    for (const auto& c : cases) {
        Client cl(path_);
        ASSERT_TRUE(cl.ok());
        ASSERT_TRUE(cl.send_pieces(c.writes)) << c.what;
        auto got = replies(cl, 2);
        ASSERT_EQ(got.size(), 2u) << c.what;
        EXPECT_EQ(got[0].first, 1) << c.what;
        EXPECT_NE(got[0].second.find("+FT EXEC Command"), std::string::npos) << c.what;
        EXPECT_EQ(got[1].first, 2) << c.what;
        EXPECT_NE(got[1].second.find("+FT QUERY Command"), std::string::npos) << c.what;
    }
}

TEST_F(Socket, BadFramesAreRefusedAtOnce) {
    const struct {
        const char* what;
        std::string frame;
    } cases[] = {
        {"empty text", frame_bytes(AT_FRAME_CMD, 5, "")},
        {"a second line", frame_bytes(AT_FRAME_CMD, 5, "ATI\r\nAT+CFUN=0\r\n")},
        {"a URC frame", frame_bytes(AT_FRAME_URC, 5, "AT+CFUN=0")},
        {"no NUL in the text", frame_bytes(AT_FRAME_CMD, 5, "AT+CFUN=0" + std::string(4096, ' '))},
    };
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(cl.send_pieces({c.frame}));
        auto got = replies(cl, 1);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0], std::make_pair(5, std::string("\r\nERROR\r\n"))) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.what;
    }
    EXPECT_NE(cl.call("AT+FT", 6).find("+FT EXEC Command"), std::string::npos);
    for (const auto& l : hub_.modem().commands()) EXPECT_EQ(l.find("CFUN"), std::string::npos) << l;
}

// A client's line that is no AT command runs nothing and is answered at once,
// as the host's port answers it; the modem, which would never answer it,
// does not get it and the host's next line is answered at once.
TEST_F(Socket, ALineThatIsNoCommandIsAnsweredErrorAtOnce) {
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    int seq = 1;
    for (const char* line : {"abc", "abc\r", " hello", "T"}) {
        SCOPED_TRACE(line);
        hub_.modem().clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cl.call(line, seq++), "\r\nERROR\r\n");
        EXPECT_EQ(hub_.command("AT+GCAP").find("+GCAP:"), 2u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(hub_.modem().commands(), (std::vector<std::string>{"AT+GCAP"}));
    }
    // nor the host's: no row runs on it ("a" is no ATA, "e1" no ATE1)
    for (const char* line : {"abc\r", "e1\r"}) {
        SCOPED_TRACE(line);
        hub_.modem().clear();
        hub_.send(line);
        EXPECT_EQ(hub_.read_reply(), "\r\nERROR\r\n");
        EXPECT_EQ(hub_.command("AT+GCAP").find("+GCAP:"), 2u);
        EXPECT_EQ(hub_.modem().commands(), (std::vector<std::string>{"AT+GCAP"}));
    }
}

TEST_F(Socket, ClientWhoseDataCannotBeFramesIsDropped) {
    Client cl(path_), other(path_);
    ASSERT_TRUE(cl.ok());
    std::string text = "AT+CFUN=0\r\n";
    text.resize(sizeof(ATSockFrame), 'x');
    ASSERT_TRUE(cl.send_pieces({text}));
    ATSockFrame f;
    EXPECT_EQ(cl.read_frame(&f), 0);
    EXPECT_TRUE(hub_.wait_log("cannot be frames")) << hub_.log();
    EXPECT_NE(other.call("AT+FT", 1).find("OK"), std::string::npos);
}

TEST_F(Socket, SocketLinesNeverChangeTheHostPortsModes) {
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    // the echo is the host's: a client's ATE is refused, as its +CMEE is
    EXPECT_EQ(cl.call("ATE0", 1), "\r\nERROR\r\n");
    EXPECT_EQ(cl.call("ATE1", 3), "\r\nERROR\r\n");
    EXPECT_NE(cl.call("ATE?", 4).find("001"), std::string::npos);
    std::string kzdata = cl.call("AT+KZDATA=5", 2);
    EXPECT_NE(kzdata.find("ERROR"), std::string::npos) << kzdata;
    EXPECT_EQ(kzdata.find('>'), std::string::npos) << kzdata;
    // The host's echo is still on and its port in command mode.
    EXPECT_EQ(hub_.command("AT+FT"), "AT+FT\r\r\n+FT EXEC Command\r\n\r\nOK\r\n");
}

// The host's +CMEE is the host's: a client gets the modem's error form as it
// came, whatever the host set, on every road a reply takes (the modem's own,
// a row that asks how errors are shown), and +CMEE? tells it so.
TEST_F(Socket, ErrorRepliesAreNotRewrittenForTheHostsCmee) {
    hub_.modem().on("AT+KRCME", {"+CME ERROR: 10"});
    hub_.modem().on("AT+KRCMS", {"+CMS ERROR: 330"});
    hub_.modem().on("AT+CIMI*", {"+CME ERROR: 10"});  // +CIMI? then asks AT+CMEE? itself
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    const struct {
        const char* cmee;
        const char* host;       // what the host itself gets for AT+KRCME
        const char* host_cimi;  // and for AT+CIMI?
    } cases[] = {
        {"AT+CMEE=0", "\r\nERROR\r\n", "\r\nERROR\r\n"},
        {"AT+CMEE=1", "\r\n+CME ERROR: 10\r\n", "\r\n+CME ERROR: 10\r\n"},
        {"AT+CMEE=2", "\r\n+CME ERROR: SIM not inserted\r\n",
         "\r\n+CME ERROR: SIM not inserted\r\n"},
    };
    int seq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmee);
        ASSERT_EQ(hub_.command(c.cmee), "\r\nOK\r\n");
        EXPECT_EQ(hub_.command("AT+KRCME"), c.host);
        EXPECT_EQ(hub_.command("AT+CIMI?"), c.host_cimi);
        EXPECT_EQ(hub_.command("AT+CMEE?"),
                  "\r\n+CMEE: " + std::string(c.cmee + 8) + "\r\n\r\nOK\r\n");
        EXPECT_EQ(cl.call("AT+KRCME", seq++), "\r\n+CME ERROR: 10\r\n");
        EXPECT_EQ(cl.call("AT+KRCMS", seq++), "\r\n+CMS ERROR: 330\r\n");
        EXPECT_EQ(cl.call("AT+CIMI?", seq++), "\r\n+CME ERROR: 10\r\n");
        EXPECT_EQ(cl.call("AT+CMEE?", seq++), "\r\n+CMEE: 1\r\n\r\nOK\r\n");
    }
}

// What a reply holds of the modem's information lines (joined as the modem
// framed them) in front of its final result tail; the tail must be there.
std::string information_before(const std::string& reply, const std::string& tail) {
    if (reply.size() < tail.size() || reply.compare(reply.size() - tail.size(), tail.size(), tail))
        return "<no tail>";
    std::string info = reply.substr(0, reply.size() - tail.size());
    info.erase(0, std::min(info.find_first_not_of("\r\n"), info.size()));
    while (!info.empty() && (info.back() == '\r' || info.back() == '\n')) info.pop_back();
    return info;
}

// A reply longer than a frame holds is cut before its final result line, on
// the socket as on the host port; and cmdhub-sock's status follows that line.
// The modem's replies around the 4095 bytes its library returns: one long
// line, or many short ones. What is kept of the information is the start of
// what the modem said, never nothing: one line too long is cut inside.
TEST_F(Socket, ACutReplyKeepsItsFinalLineOnEveryRoad) {
    const char* finals[] = {"OK", "ERROR", "+CME ERROR: 10"};
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    // the host sees the error as the client does
    ASSERT_NE(hub_.command("AT+CMEE=1").find("\r\nOK\r\n"), std::string::npos);
    for (bool one_line : {true, false}) {
        for (size_t size = 4068; size <= 4106; size += one_line ? 2 : 6) {
            for (const char* final_line : finals) {
                // the modem's reply: its lines with CR LF, then the final line
                std::vector<std::string> lines;
                std::string said;  // the information as the modem framed it
                for (size_t left = size - std::strlen(final_line) - 2; left > 0;) {
                    const size_t take = one_line || left < 120 ? left : 60;
                    std::string l = "+ZZLONG: " + std::to_string(lines.size()) + " ";
                    l.resize(take - 2, 'W');
                    lines.push_back(l);
                    said += (said.empty() ? "" : "\r\n") + l;
                    left -= take;
                }
                lines.push_back(final_line);
                hub_.modem().on("AT+ZZLONG", lines);
                const std::string what =
                    std::to_string(size) + (one_line ? " one line, " : " ") + final_line;
                const std::string tail = "\r\n" + std::string(final_line) + "\r\n";
                kr_test::CommandRun r = run_tool("-s " + path_ + " AT+ZZLONG");
                EXPECT_EQ(r.status, std::strcmp(final_line, "OK") == 0 ? 0 : 1) << what;
                EXPECT_LE(r.out.size(), 4095u) << what;
                const std::string info = information_before(r.out, tail);
                EXPECT_GE(info.size(), 3900u) << what << ": " << info.substr(0, 40);
                EXPECT_EQ(said.compare(0, info.size(), info), 0) << what;
                const std::string host = hub_.command("AT+ZZLONG");
                const std::string host_info = information_before(host, tail);
                EXPECT_GE(host_info.size(), 3900u) << what << ": " << host_info.substr(0, 40);
                EXPECT_EQ(said.compare(0, host_info.size(), host_info), 0) << what;
            }
        }
    }
}

// +SENDCP prints the modem's raw reply in a room of 1,023 bytes: a reply of
// one long line keeps the start of it before the final line.
TEST_F(Socket, SendcpKeepsTheStartOfALineTooLongForItsRoom) {
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    for (size_t size = 1004; size <= 1040; size += 2) {
        std::string line = "+ZZBIG: ";
        line.resize(size - 6, 'B');  // with its CR LF and OK CR LF the reply's size
        hub_.modem().on("AT+ZZBIG", {line, "OK"});
        const std::string what = std::to_string(size);
        const std::string host = hub_.command("AT+SENDCP=\"+ZZBIG\"");
        const std::string info = information_before(host, "\r\nOK\r\n");
        EXPECT_GE(info.size(), 990u) << what << ": " << host.substr(0, 40);
        EXPECT_EQ(line.compare(0, info.size(), info), 0) << what;
        EXPECT_LE(host.size(), 1023u + 4) << what;
    }
}

// A line of several commands runs whole or not at all, on the host port and
// on the socket alike: V.250's basic commands written together are cut as a
// modem cuts them, the hub's own run in their place and the rest reach the
// modem as the line they make (";" only behind an extended command); a text
// that is no command or more than 11 commands run nothing; the first command
// that fails ends the line, what ran before it stays.
TEST_F(Socket, LinesOfSeveralCommandsRunWholeOnEveryRoad) {
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    std::string twelve = "ATX4";
    for (int i = 31; i <= 41; ++i) twelve += " S7=" + std::to_string(i);
    const struct {
        std::string line;
        std::string reply;
        std::vector<std::string> modem;  // what the modem got
        std::string s7;                  // ATS7? afterwards
    } cases[] = {
        {"ATQ0 V1 S0=0 &C1 &D2 +FCLASS=0", "\r\nOK\r\n", {"ATS0=0&C1&D2+FCLASS=0"}, "060"},
        {"ATX4&D0", "\r\nOK\r\n", {"AT&D0"}, "060"},
        {"ATX4;+CGMI;S7=30", "\r\nTarvex Wireless Inc.\r\n\r\nOK\r\n", {"ATS7=30"}, "030"},
        {"ATS7=31;X?;+FCLASS?",
         "\r\n004\r\n\r\n+FCLASS: 0\r\n\r\nOK\r\n",
         {"ATS7=31", "AT+FCLASS?"},
         "031"},
        {"ATS7=300;X4;S7=40", "\r\nERROR\r\n", {"ATS7=300"}, "060"},
        {"ATX4;+FCLASS=8;S7=40", "\r\n+CME ERROR: 4\r\n", {"AT+FCLASS=8;S7=40"}, "060"},
        {"ATX4;S7=30 (", "\r\nERROR\r\n", {}, "060"},
        {twelve, "\r\nERROR\r\n", {}, "060"},
    };
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    ASSERT_EQ(hub_.command("AT+CMEE=1"), "\r\nOK\r\n");
    int seq = 1;
    for (bool socket : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE((socket ? "socket: " : "host: ") + c.line);
            ASSERT_EQ(hub_.command("ATS7=60"), "\r\nOK\r\n");
            hub_.modem().clear();
            EXPECT_EQ(socket ? cl.call(c.line, seq++) : hub_.command(c.line), c.reply);
            EXPECT_EQ(hub_.modem().commands(), c.modem);
            EXPECT_EQ(hub_.command("ATS7?"), "\r\n" + c.s7 + "\r\n\r\nOK\r\n");
        }
    }
}

// A client's reply is framed as the host's reply to the same line, before
// the host's first line as after it: the hub's own prints and results, and
// the modem's, each behind its blank line.
TEST_F(Socket, AClientsReplyIsFramedAsTheHostsFromTheStart) {
    const struct {
        const char* line;
        std::string reply;
    } cases[] = {
        {"AT+FT", "\r\n+FT EXEC Command\r\n\r\nOK\r\n"},
        {"ATS7=300", "\r\nERROR\r\n"},
        {"ATX4;+CGMI;S7=60", "\r\nTarvex Wireless Inc.\r\n\r\nOK\r\n"},
        {"AT+CGMI", "\r\nTarvex Wireless Inc.\r\n\r\nOK\r\n"},
    };
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    int seq = 1;
    for (const auto& c : cases) EXPECT_EQ(cl.call(c.line, seq++), c.reply) << "before: " << c.line;
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    for (const auto& c : cases) {
        EXPECT_EQ(cl.call(c.line, seq++), c.reply) << "after: " << c.line;
        EXPECT_EQ(hub_.command(c.line), c.reply) << "host: " << c.line;
    }
}

// An SMS prompt's text entry is the client's whose command opened it, from
// the prompt to the end of its text: no line of another reaches the modem
// meanwhile, and a client that goes, or sends nothing more, has its entry
// ended with ESC before anyone's next line. Nothing is sent as an SMS but
// what the entry's own client typed.
TEST_F(Socket, AnSmsEntryIsItsOwnClientsAndEndsWithIt) {
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
    const std::string cmgs = "AT+CMGS=\"+4930999\"";
    const std::string gcap = hub_.command("AT+GCAP");
    ASSERT_NE(gcap.find("+GCAP:"), std::string::npos) << gcap;
    auto no_sms_sent = [&] {
        for (const auto& l : hub_.modem().commands())
            EXPECT_EQ(l.find("\\x1a"), std::string::npos) << l;  // no text went with Ctrl-Z
    };
    std::unique_ptr<Client> silent;  // stays connected through the host's line
    const struct {
        const char* what;
        std::function<void()> leave;  // the socket side, after its prompt
    } cases[] = {
        {"cmdhub-sock",
         [&] {
             kr_test::CommandRun r = run_tool("-s " + path_ + " '" + cmgs + "'");
             EXPECT_EQ(r.out, "\r\n> ");
             EXPECT_EQ(r.status, 1);  // the SMS was not sent
         }},
        {"a client that goes",
         [&] {
             Client cl(path_);
             EXPECT_EQ(cl.call(cmgs, 1), "\r\n> ");
         }},
        {"a client that stays silent",
         [&] {
             silent = std::make_unique<Client>(path_);
             EXPECT_EQ(silent->call(cmgs, 1), "\r\n> ");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hub_.modem().clear();
        c.leave();
        // the host's next lines are the host's, answered as ever
        EXPECT_EQ(hub_.command("AT+GCAP"), gcap);
        EXPECT_EQ(hub_.command("AT+CSQ").find("> "), std::string::npos);
        no_sms_sent();
        ASSERT_NE(hub_.modem().commands().size(), 0u);
        EXPECT_EQ(hub_.modem().commands().front(), "AT+CMGS=\"+4930999\"");
    }
    // The entry's own client sends its text in a frame of its own, as ever.
    {
        Client cl(path_);
        EXPECT_EQ(cl.call(cmgs, 1), "\r\n> ");
        const std::string sent = cl.call("hello\x1a", 2);
        EXPECT_NE(sent.find("+CMGS: "), std::string::npos) << sent;
        EXPECT_NE(sent.find("OK"), std::string::npos) << sent;
    }
    // The host's own entry: a client's line meanwhile is answered ERROR and
    // never reaches the modem; a line of two commands opens it as one does.
    Client other(path_);
    for (const std::string& open : {cmgs, std::string("AT+CMGF=1;+CMGS=\"+4930999\"")}) {
        SCOPED_TRACE(open);
        hub_.modem().clear();
        hub_.send(open + "\r");
        EXPECT_EQ(hub_.read_until("> "), "\r\n> ");
        EXPECT_EQ(other.call("AT+GCAP", 3), "\r\nERROR\r\n");
        hub_.send("hi\x1a");
        const std::string sent = hub_.read_reply();
        EXPECT_NE(sent.find("+CMGS: "), std::string::npos) << sent;
        for (const auto& l : hub_.modem().commands()) EXPECT_EQ(l.find("GCAP"), std::string::npos);
    }
}

// The hub's own commands wait for a client's text entry as the host's do and
// go once it has ended: here the data-card check a CREG report asks for,
// which the timer thread sends.
TEST_F(Socket, TheHubsOwnCommandsWaitForAClientsEntry) {
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    ASSERT_NE(cl.call("AT+CMGF=1", 1).find("OK\r\n"), std::string::npos);
    ASSERT_NE(cl.call("AT+CMGS=\"+4930999\"", 2).find("> "), std::string::npos);
    hub_.modem().clear();
    const kr_test::LogMark mark = hub_.log_mark();
    hub_.modem().inject("+CREG: 1,\"00C3\",\"0000A1B2\",6");
    ASSERT_TRUE(kr_test::wait_until([&] {
        const std::string l = hub_.log_since(mark);
        return l.find("waits for the text entry") != std::string::npos ||
               l.find("not sent") != std::string::npos;
    })) << hub_.log_since(mark);
    const std::string sent = cl.call("hi\x1a", 3);
    EXPECT_NE(sent.find("+CMGS: "), std::string::npos) << sent;
    ASSERT_TRUE(hub_.modem().wait_command("AT+CEREG?")) << hub_.log_since(mark);
    const auto cmds = hub_.modem().commands();
    const auto text = std::find(cmds.begin(), cmds.end(), "hi\\x1a");
    const auto check = std::find(cmds.begin(), cmds.end(), "AT+CEREG?");
    EXPECT_LT(text, check);
    EXPECT_EQ(hub_.log_since(mark).find("not sent"), std::string::npos) << hub_.log_since(mark);
}

// A modem time-out far above what a start may take: a start that waits one
// out shows in its time.
class SocketSlowModem : public Socket {
protected:
    static kr_test::HubOptions slow() {
        kr_test::HubOptions o;
        o.modem_timeout_ms = 20000;
        return o;
    }
    SocketSlowModem() : Socket(slow()) {}
};

// A hub killed under a prompt leaves the modem in its entry, text or PDU; the
// next start ends it before its hooks and answers the host at once, also when
// the modem says nothing to the start's first command.
TEST_F(SocketSlowModem, AStartEndsAnEntryAnEarlierRunLeftOpen) {
    const struct {
        const char* name;
        const char* mode;   // AT+CMGF=..., nullptr: no entry
        const char* entry;  // the command that opens it
    } cases[] = {
        {"text", "AT+CMGF=1", "AT+CMGS=\"+4930999\""},
        {"pdu", "AT+CMGF=0", "AT+CMGS=20"},
        {"silent modem", nullptr, nullptr},
    };
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mode) {
            ASSERT_EQ(hub_.command(c.mode), "\r\nOK\r\n");
            hub_.send(std::string(c.entry) + "\r");
            ASSERT_EQ(hub_.read_until("> "), "\r\n> ");
        } else {
            ASSERT_TRUE(hub_.modem().control("rule add chan=hub times=1 noreply AT").ok);
        }
        EXPECT_EQ(hub_.signal_and_wait(SIGKILL), SIGKILL);
        const kr_test::LogMark mark = hub_.log_mark();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(hub_.restart()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        const std::string csq = hub_.command("AT+CSQ");
        EXPECT_NE(csq.find("+CSQ:"), std::string::npos) << csq;
        EXPECT_TRUE(kr_test::ends_in_final(csq)) << csq;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << hub_.log();
        if (c.mode) {
            EXPECT_TRUE(hub_.wait_log("ended with ESC", mark)) << hub_.log();
            EXPECT_EQ(hub_.transcript().find("+CMGS:"), std::string::npos) << hub_.transcript();
        }
    }
}

// The start's probe and the ESC that ends a PDU entry an earlier run left
// open are one step before the socket serves: a client that sends its line
// the moment the socket is there gets its own answer, at once. (The race is
// tried a few times.)
TEST_F(SocketSlowModem, AStartEndsTheLeftEntryBeforeAClientsLine) {
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        ASSERT_EQ(hub_.command("AT+CMGF=0"), "\r\nOK\r\n");
        hub_.send("AT+CMGS=20\r");
        ASSERT_EQ(hub_.read_until("> "), "\r\n> ");
        EXPECT_EQ(hub_.signal_and_wait(SIGKILL), SIGKILL);
        std::string reply;
        auto asked = std::chrono::steady_clock::now();
        std::thread client([&] {
            kr_test::SockClient cl(hub_.root(), 30000);  // the new hub's socket, once it is there
            asked = std::chrono::steady_clock::now();
            reply = cl.call("AT+GCAP");
        });
        ASSERT_TRUE(hub_.restart()) << hub_.log();
        client.join();
        EXPECT_NE(reply.find("+GCAP:"), std::string::npos) << reply;
        EXPECT_TRUE(kr_test::ends_in_final(reply) && reply.find("ERROR") == std::string::npos)
            << reply;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
        for (const auto& l : hub_.rig().control().transcript("hub"))
            EXPECT_EQ(l.text.find("ATAT"), std::string::npos) << l.text;
        if (HasFailure()) return;
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
}

// A/ repeats a line of the one who sends it: the host's own last line, never
// a client's, and a client's A/ none of the host's.
TEST_F(Socket, RepeatNeverRunsAnotherProgramsLine) {
    Client cl(path_);
    ASSERT_TRUE(cl.ok());
    EXPECT_NE(cl.call("AT+CGMR", 1).find("OK"), std::string::npos);
    hub_.modem().clear();
    hub_.send("A/");  // the host has sent no line yet
    EXPECT_EQ(hub_.read_reply(), "A/\r\nERROR\r\n");
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    const std::string gcap = hub_.command("AT+GCAP");
    ASSERT_TRUE(kr_test::ends_in_final(gcap)) << gcap;
    EXPECT_NE(cl.call("AT+CGMR", 2).find("OK"), std::string::npos);
    hub_.modem().clear();
    hub_.send("A/");
    EXPECT_EQ(hub_.read_reply(), gcap);
    EXPECT_EQ(cl.call("A/", 3), "\r\nERROR\r\n");
    EXPECT_EQ(hub_.modem().commands(), (std::vector<std::string>{"AT+GCAP"}));
}

// A client's command whose information lines have a name of their own (the
// neighbour query's +SPQ4GNCELL:, a rule's +ZZ:) gets them in its reply; the
// host and the other clients see none of them.
TEST_F(Socket, InformationLinesOfAnotherNameAreTheCallersOwn) {
    Client asking(path_), other(path_);
    ASSERT_NE(asking.call("AT+FT", 1), "<timeout>");
    ASSERT_NE(other.call("AT+FT", 2), "<timeout>");
    hub_.modem().on("AT+ZZSOCK", {"+ZZ: x", "OK"});
    const struct {
        const char* line;
        const char* info;
    } cases[] = {
        {"AT+SPQ4GNCELLEX=4,4", "+SPQ4GNCELL: 1300,101,-9000,-1000,0"},
        {"AT+ZZSOCK", "+ZZ: x"},
    };
    int seq = 3;
    for (const auto& c : cases) {
        EXPECT_EQ(asking.call(c.line, seq++), "\r\n" + std::string(c.info) + "\r\n\r\nOK\r\n")
            << c.line;
    }
    // the next URC is the first thing the others get
    hub_.modem().inject("+ZZMARK: 1");
    const std::string first = other.urc();
    EXPECT_NE(first.find("+ZZMARK: 1"), std::string::npos) << first;
    EXPECT_NE(hub_.read_until("+ZZMARK: 1"), "") << hub_.transcript();
    for (const auto& c : cases) EXPECT_EQ(hub_.transcript().find(c.info), std::string::npos);
}

}  // namespace
