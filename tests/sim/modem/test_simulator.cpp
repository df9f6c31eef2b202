// The simulator as other tests see it: real pseudo-terminals and sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "modemsim/channels.h"
#include "modemsim/simulator.h"
#include "modemsim/testrig.h"
#include "read_until_closed.h"

extern char** environ;

namespace modemsim {
namespace {

using Clock = std::chrono::steady_clock;

// One end of an AT channel, as the radio library or the hub opens it.
class Port {
public:
    explicit Port(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Port() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& text) {
        ASSERT_EQ(write(fd_, text.data(), text.size()), (ssize_t)text.size());
    }
    // Reads until the text holds `until` (or the time is up) and returns all of it.
    std::string read_until(const std::string& until, int timeout_ms = 2000) {
        auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (buf_.find(until) == std::string::npos) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char tmp[4096];
            ssize_t n = read(fd_, tmp, sizeof tmp);
            if (n > 0) buf_.append(tmp, static_cast<size_t>(n));
        }
        size_t at = buf_.find(until);
        std::string out;
        if (at == std::string::npos) {
            out.swap(buf_);
        } else {
            out = buf_.substr(0, at + until.size());
            buf_.erase(0, at + until.size());
        }
        return out;
    }
    std::string command(const std::string& line, const std::string& until = "OK\r\n") {
        send(line + "\r");
        return read_until(until);
    }

private:
    int fd_ = -1;
    std::string buf_;
};

TEST(Simulator, ChannelsAnswerOnTheirOwnDevice) {
    TestRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    Port hub(rig.hub_path()), lte1(rig.channel_path(1));
    ASSERT_TRUE(hub.ok());
    ASSERT_TRUE(lte1.ok());
    EXPECT_EQ(hub.command("AT+CGMI"), "\r\nKestrel\r\n\r\nOK\r\n");
    EXPECT_EQ(lte1.command("at+cgmm"), "\r\nKR-LTE1\r\n\r\nOK\r\n");
    auto t = rig.control().transcript();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].channel, "hub");
    EXPECT_EQ(t[0].text, "AT+CGMI");
    EXPECT_EQ(t[1].channel, "lte1");
    EXPECT_LE(t[0].time_s, t[1].time_s);
    EXPECT_TRUE(rig.control().clear_transcript());
    EXPECT_TRUE(rig.control().transcript().empty());
}

TEST(Simulator, DelayedReplyOnOneChannelDoesNotHoldAnother) {
    TestRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    Port lte1(rig.channel_path(1)), lte2(rig.channel_path(2));
    ASSERT_GT(rig.control().add_rule("AT+COPS=?", {"+COPS: (1,\"Slow\",\"S\",\"00199\",7)", "OK"},
                                     {"lte1", 400, -1}),
              0);
    auto start = Clock::now();
    lte1.send("AT+COPS=?\r");
    EXPECT_EQ(lte2.command("AT+CSQ"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(lte1.read_until("OK\r\n"), "\r\n+COPS: (1,\"Slow\",\"S\",\"00199\",7)\r\n\r\nOK\r\n");
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
}

TEST(Simulator, BusyChannelsKeepTheirRepliesApart) {
    TestRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    auto hammer = [&](int n, const char* cmd, const char* reply, int* good) {
        Port port(rig.channel_path(n));
        for (int i = 0; i < 200; i++) *good += port.command(cmd) == reply;
    };
    int good1 = 0, good2 = 0, good3 = 0;
    std::thread a(hammer, 1, "AT+CGMI", "\r\nKestrel\r\n\r\nOK\r\n", &good1);
    std::thread b(hammer, 2, "AT+CGMM", "\r\nKR-LTE1\r\n\r\nOK\r\n", &good2);
    std::thread c(hammer, 3, "AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", &good3);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(good1, 200);
    EXPECT_EQ(good2, 200);
    EXPECT_EQ(good3, 200);
    EXPECT_EQ(rig.control().transcript("lte2").size(), 200u);
}

TEST(Simulator, SilentRuleLetsTheCommandTimeOut) {
    TestRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    Port lte1(rig.channel_path(1));
    ASSERT_GT(rig.control().add_silent_rule("AT+CGACT=1,*", {"", 0, 1}), 0);
    lte1.send("AT+CGDCONT=1,\"IP\",\"x\"\r");
    EXPECT_EQ(lte1.read_until("OK\r\n"), "\r\nOK\r\n");
    lte1.send("AT+CGACT=1,1\r");
    EXPECT_EQ(lte1.read_until("OK\r\n", 200), "");
    EXPECT_TRUE(rig.control().wait_for_line("lte1", "AT+CGACT=1,1", 60000));
    // used once: the model answers again
    EXPECT_EQ(lte1.command("AT+CGACT=1,1"), "\r\nOK\r\n");
}

TEST(Simulator, InjectedAndStateUrcsReachTheirChannels) {
    TestRig rig(TestRig::Mode::InProcess, {{"sim.lock", "SIM PIN"}});
    ASSERT_TRUE(rig.ok()) << rig.error();
    Port hub(rig.hub_path()), lte0(rig.channel_path(0));
    EXPECT_TRUE(rig.control().inject("hub", "+CMTI: \"SM\",3"));
    EXPECT_EQ(hub.read_until("\",3\r\n"), "\r\n+CMTI: \"SM\",3\r\n");
    // the client escapes what the line cannot carry
    EXPECT_TRUE(rig.control().inject("hub", "+CMT: ,3\n0011AA"));
    EXPECT_EQ(hub.read_until("AA\r\n"), "\r\n+CMT: ,3\r\n0011AA\r\n");
    EXPECT_GT(rig.control().add_rule("AT+XTEXT", {"+XTEXT: a|b\\c", "OK"}), 0);
    EXPECT_EQ(hub.command("AT+XTEXT"), "\r\n+XTEXT: a|b\\c\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+CREG=1"), "\r\nOK\r\n");
    EXPECT_EQ(lte0.command("AT+CREG=1"), "\r\nOK\r\n");  // the radio library's own mode
    EXPECT_EQ(hub.command("AT+CPIN=\"1234\"", "+CREG: 1\r\n"), "\r\nOK\r\n\r\n+CREG: 1\r\n");
    EXPECT_EQ(lte0.read_until("+CREG: 1\r\n"), "\r\n+CREG: 1\r\n");
    EXPECT_TRUE(rig.control().set_state("reg.cs", "5"));
    EXPECT_EQ(hub.read_until("+CREG: 5\r\n"), "\r\n+CREG: 5\r\n");
    EXPECT_EQ(rig.control().state("sim.lock"), "READY");
}

TEST(Simulator, ModemdGreetsRecordsAndSends) {
    TestRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, rig.modemd_path().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto read_msg = [&] {
        pollfd p{fd, POLLIN, 0};
        std::string s;
        if (poll(&p, 1, 2000) > 0) {
            char buf[640];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) s.assign(buf, static_cast<size_t>(n));
        }
        return s;
    };
    EXPECT_EQ(read_msg(), std::string("Modem Alive", 12));
    ASSERT_EQ(write(fd, "Modem Blocked", 14), 14);
    EXPECT_TRUE(rig.control().wait_for_line("modemd", "Modem Blocked", 60000));
    EXPECT_EQ(rig.control().modemd_send("Modem Assert"), 1);
    EXPECT_EQ(read_msg(), std::string("Modem Assert", 13));
    close(fd);
}

// socat sends the line and ends its side at once: each line is still run and answered.
TEST(Simulator, ControlLineFollowedByEndOfInputIsRun) {
    TestRig rig;
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::string cmd = "printf 'sms deliver +49151 x\\n' | socat - UNIX-CONNECT:" +
                            rig.path(MODEMSIM_CONTROL_SOCKET) + " 2>&1";
    for (int i = 1; i <= 5; i++)
        EXPECT_EQ(kr_test::command_output(cmd), "OK " + std::to_string(i) + "\n");
    // a last line without its newline counts as well
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, rig.path(MODEMSIM_CONTROL_SOCKET).c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char kLine[] = "state get sim.lock";
    ASSERT_EQ(write(fd, kLine, sizeof kLine - 1), ssize_t(sizeof kLine - 1));
    shutdown(fd, SHUT_WR);
    std::string reply = kr_test::read_until_closed(fd, 60000);  // it closes once it has answered
    close(fd);
    EXPECT_EQ(reply, "OK READY\n");
}

TEST(Simulator, ProgramSaysReadyOnStdout) {
    char tmpl[] = "/tmp/kr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string prog = TestRig::program_path();
    char* argv[] = {prog.data(), const_cast<char*>("--root"), root.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string text;
    pollfd p{out[0], POLLIN, 0};
    while (text.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(text, "modemsim ready\n");
    struct stat st {};
    EXPECT_EQ(stat((root + MODEMSIM_READY_FILE).c_str(), &st), 0);
    kill(pid, SIGTERM);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(out[0]);
    std::filesystem::remove_all(root);
}

TEST(Simulator, RefusesABadInitialState) {
    TestRig rig(TestRig::Mode::InProcess, {{"cfun", "9"}});
    EXPECT_FALSE(rig.ok());
    EXPECT_NE(rig.error().find("cfun=9"), std::string::npos) << rig.error();
    TestRig prog(TestRig::Mode::Program, {{"no.such.key", "1"}});
    EXPECT_FALSE(prog.ok());
}

TEST(Simulator, ProgramStartsReadyAndEndsOnSigterm) {
    std::string root;
    {
        TestRig rig(TestRig::Mode::Program, {{"id.model", "KR-TEST"}});
        ASSERT_TRUE(rig.ok()) << rig.error();
        root = rig.root();
        struct stat st {};
        EXPECT_EQ(stat(rig.path(MODEMSIM_READY_FILE).c_str(), &st), 0);
        for (int i = 0; i < MODEMSIM_RIL_CHANNEL_COUNT; i++)
            EXPECT_EQ(lstat(rig.channel_path(i).c_str(), &st), 0) << i;
        {
            Port hub(rig.hub_path());
            EXPECT_EQ(hub.command("AT+CGMM"), "\r\nKR-TEST\r\n\r\nOK\r\n");
            EXPECT_EQ(hub.command("AT+CPIN=\"9876\"", "ERROR: 3\r\n"), "\r\n+CME ERROR: 3\r\n");
        }
        EXPECT_EQ(rig.stop(), 0);
        EXPECT_NE(stat(rig.path(MODEMSIM_READY_FILE).c_str(), &st), 0);
        EXPECT_NE(lstat(rig.hub_path().c_str(), &st), 0);
        // its own log, secrets masked
        std::string log = rig.path("/var/log/modemsim.log");
        std::ifstream f(log);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("AT+CPIN="), std::string::npos) << text;
        EXPECT_EQ(text.find("9876"), std::string::npos) << text;
    }
    struct stat st {};
    EXPECT_NE(stat(root.c_str(), &st), 0);  // the rig removed its root
}

// What the simulator publishes for the modem AT library: its ready file names
// each channel's pseudo-terminal and is locked as long as it runs. Killed, it
// leaves the file unlocked (and its links, whose pseudo-terminals soon belong
// to other programs); started again, it publishes its new channels.
TEST(Simulator, ReadyFileNamesTheChannelsAndIsHeldWhileItRuns) {
    TestRig rig(TestRig::Mode::Program);
    ASSERT_TRUE(rig.ok()) << rig.error();
    const std::string ready = rig.path(MODEMSIM_READY_FILE);
    auto held = [&] {
        int fd = open(ready.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return locked;
    };
    auto published = [&](const char* when) {
        std::ifstream in(ready);
        std::string pid;
        std::getline(in, pid);
        EXPECT_GT(std::atoi(pid.c_str()), 0) << when;
        std::map<std::string, std::string> named;
        for (std::string dev, pty; in >> dev >> pty;) named[dev] = pty;
        for (const auto& link : channel_links(rig.root())) {
            const std::string dev = link.substr(rig.root().size());
            struct stat at_link {};
            struct stat at_name {};
            EXPECT_EQ(stat(link.c_str(), &at_link), 0) << when << " " << dev;
            EXPECT_EQ(stat(named[dev].c_str(), &at_name), 0) << when << " " << dev;
            EXPECT_EQ(at_link.st_rdev, at_name.st_rdev) << when << " " << dev;
        }
        EXPECT_TRUE(held()) << when;
    };
    published("running");
    ASSERT_TRUE(rig.crash());
    struct stat st {};
    EXPECT_EQ(stat(ready.c_str(), &st), 0) << "a killed simulator leaves its file";
    EXPECT_FALSE(held());
    ASSERT_TRUE(rig.start_again()) << rig.error();
    published("started again");
    Port hub(rig.hub_path());
    ASSERT_TRUE(hub.ok());
    EXPECT_EQ(hub.command("AT+CGMI"), "\r\nKestrel\r\n\r\nOK\r\n");
}

}  // namespace
}  // namespace modemsim
