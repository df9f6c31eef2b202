// The signal guard: on a build host only processes of the simulated router
// (listed by the test and really descended from the watchdog's starter) are
// ever signalled.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "sim_root.h"

using namespace mendwatch;

namespace {

// A child of this test that only waits to be killed.
class Child {
public:
    Child() {
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) pause();
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

TEST(SignalGuard, OnlyListedDescendantsOfTheStarter) {
    SimRoot root;
    root.stub("bin/kill");  // records only: nothing is signalled even if the guard failed
    set_signal_starter(getpid());
    Child listed, unlisted;
    ASSERT_GT(listed.pid(), 0);
    ASSERT_GT(unlisted.pid(), 0);
    pid_t host = getppid();  // a build-host process that this test did not start
    root.allow_pid(listed.pid());
    root.allow_pid(host);
    root.allow_pid(1);

    EXPECT_TRUE(pid_may_be_signalled(listed.pid()));
    EXPECT_FALSE(pid_may_be_signalled(unlisted.pid()));
    EXPECT_FALSE(pid_may_be_signalled(host));
    EXPECT_FALSE(pid_may_be_signalled(getpid()));
    for (long long bad : {0LL, 1LL, -1LL, -static_cast<long long>(listed.pid()), 0x80000000LL})
        EXPECT_FALSE(pid_may_be_signalled(bad)) << bad;

    EXPECT_FALSE(kill_process(host));
    EXPECT_FALSE(kill_process(unlisted.pid()));
    EXPECT_FALSE(kill_process(-1));
    EXPECT_TRUE(root.stub_calls().empty());
    EXPECT_TRUE(kill_process(listed.pid()));
    EXPECT_EQ(root.stub_calls(),
              std::vector<std::string>{"/bin/kill -9 " + std::to_string(listed.pid())});
}

TEST(SignalGuard, RestartCommandsStayInsideTheRoot) {
    SimRoot root;
    root.stub("etc/init.d/flowtally");
    root.write("var/run/flowtally.pid", "123\n");
    EXPECT_TRUE(run_restart_command("rm /var/run/flowtally.pid;/etc/init.d/flowtally start"));
    EXPECT_EQ(root.read("var/run/flowtally.pid"), "");
    EXPECT_EQ(root.stub_calls(), std::vector<std::string>{"/etc/init.d/flowtally start"});
    // Not in the root: not found, and the host's reboot is never reached.
    EXPECT_FALSE(run_restart_command("reboot"));
    EXPECT_FALSE(run_restart_command(std::string(64, 'x').c_str()));
}

}  // namespace
