// How the hub ends and how it starts beside another: every signal that ends
// it saves an answered change first, and a second hub on its device root
// refuses to start and leaves the first one alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "command_output.h"
#include "hub_fixture.h"

using kr_test::HubRun;

namespace {

class Stops : public ::testing::Test {
protected:
    void SetUp() override {
        // A signal that dumps core by default must leave no core file behind.
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
    HubRun hub_;
};

// The change is answered OK, the signal comes before the delayed save (10 s):
// the hub saves, exits with 1, and the next start has the change.
TEST_F(Stops, EverySignalThatEndsTheHubSavesTheAnsweredChangeFirst) {
    const struct {
        int sig;
        const char* name;
    } cases[] = {
        {SIGTERM, "SIGTERM"},
        {SIGINT, "SIGINT"},
        {SIGQUIT, "SIGQUIT"},
        {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"},
        {SIGALRM, "SIGALRM"},
        {SIGVTALRM, "SIGVTALRM"},
        {SIGPROF, "SIGPROF"},
        {SIGXCPU, "SIGXCPU"},
        {SIGXFSZ, "SIGXFSZ"},
        {SIGIO, "SIGIO"},
        {SIGPWR, "SIGPWR"},
        {SIGSTKFLT, "SIGSTKFLT"},
        {SIGRTMIN, "SIGRTMIN"},
        {SIGRTMAX, "SIGRTMAX"},
        // a fault signal that another process sends reports no fault of the hub
        {SIGSEGV, "SIGSEGV sent"},
        {SIGABRT, "SIGABRT sent"},
        {SIGTRAP, "SIGTRAP sent"},
    };
    int value = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        value = 1 - value;
        const std::string v = std::to_string(value);
        ASSERT_EQ(hub_.command("AT+KZSET=\"CSFBEN\"," + v), "\r\nOK\r\n");
        const kr_test::LogMark mark = hub_.log_mark();
        EXPECT_EQ(hub_.signal_and_wait(c.sig), 256);  // exited with 1
        EXPECT_NE(hub_.log_since(mark).find("signal " + std::to_string(c.sig) + ", saving"),
                  std::string::npos);
        ASSERT_TRUE(hub_.restart()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(hub_.command("AT+KZSET=\"CSFBEN?\""),
                  "\r\n+KZSET: \"CSFBEN\"," + v + "\r\n\r\nOK\r\n");
    }
}

// A link where the lock file belongs is never followed: the hub puts a plain
// lock file in its place, and a second hub is refused by it all the same.
TEST(StopsLock, ALinkInPlaceOfTheLockIsReplacedAndASecondHubStillRefused) {
    kr_test::HubOptions o;
    o.symlinks = {{"var/run/cmdhub.lock", "../../victim"}};
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    struct stat st;
    ASSERT_EQ(lstat((hub.root() + "/var/run/cmdhub.lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(lstat((hub.root() + "/victim").c_str(), &st), 0);  // nothing made through the link
    const kr_test::CommandRun second = kr_test::run_command(
        "DEVICE_ROOT=" + hub.root() + " timeout 20 " CMDHUB_BINARY " 2>&1 </dev/null");
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_NE(second.out.find("another cmdhub runs on this device"), std::string::npos)
        << second.out;
    EXPECT_EQ(hub.command("AT+FT"), "AT+FT\r\r\n+FT EXEC Command\r\n\r\nOK\r\n");
}

// A second hub on the same root would share the host port, the modem channel
// and the socket with the first, and neither would answer for sure.
TEST_F(Stops, ASecondHubOnTheRootRefusesToStart) {
    const std::string sock = hub_.root() + "/mnt/data/.sdk.sock";
    ASSERT_TRUE(hub_.wait_log("start server")) << hub_.log();
    const kr_test::CommandRun second = kr_test::run_command(
        "DEVICE_ROOT=" + hub_.root() + " timeout 20 " CMDHUB_BINARY " 2>&1 </dev/null");
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_NE(second.out.find("another cmdhub runs on this device"), std::string::npos)
        << second.out;
    // The first answers every host line and keeps its socket.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(hub_.command("AT+FT=" + std::to_string(i)),
                  "\r\n+FT EXEC Command\r\nARG<0>:<" + std::to_string(i) + ">\r\n\r\nOK\r\n");
    const kr_test::CommandRun sock_line =
        kr_test::run_command(CMDHUB_SOCK " -s " + sock + " -t 10 AT+FT");
    EXPECT_EQ(sock_line.status, 0) << sock_line.out;
    EXPECT_NE(sock_line.out.find("+FT EXEC Command"), std::string::npos) << sock_line.out;
    // What a killed hub leaves is no lock: the next start takes the root.
    EXPECT_EQ(hub_.signal_and_wait(SIGKILL), SIGKILL);
    EXPECT_TRUE(hub_.restart()) << hub_.log();
    EXPECT_EQ(hub_.command("AT+FT"), "AT+FT\r\r\n+FT EXEC Command\r\n\r\nOK\r\n");
}

}  // namespace
