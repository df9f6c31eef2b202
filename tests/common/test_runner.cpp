#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/runner.h"

using common::RunOptions;
using common::RunStatus;

namespace {

// A device root whose bin folders hold small shell scripts. The scripts run the
// host's /bin/sh through their "#!" line, so they also work for a target build
// under an emulator.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* d : {"/bin", "/sbin", "/usr", "/usr/bin", "/usr/sbin", "/tmp"})
            ASSERT_EQ(mkdir((root_ + d).c_str(), 0755), 0);
        script("/bin/args", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
        script("/bin/code", "exit $1");
        script("/bin/sig", "kill -$1 $$");
        script("/usr/sbin/where", "printf '%s\\n%s\\n' \"$PATH\" \"$(pwd)\"");
        script("/bin/both", "echo out; echo err >&2");
        script("/bin/nap", "echo $$ > \"$1\"; exec /bin/sleep 30");
        // Leaves a grandchild behind that holds stdout, records its pid, exits.
        script("/bin/forks", "/bin/sleep 30 & echo $! > \"$1\"; echo done");
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        cap_.capture = true;
    }
    void TearDown() override {
        for (const char* f : {"/tmp/pid"}) {
            std::ifstream in(root_ + f);
            pid_t p = 0;
            if (in >> p && p > 0) kill(p, SIGKILL);  // only what this test started
        }
        unsetenv("DEVICE_ROOT");
        std::error_code ec;
        common::log_flush();  // lines still queued go to this root before it goes
        std::filesystem::remove_all(root_, ec);
    }
    void script(const std::string& path, const std::string& body, mode_t mode = 0755) {
        std::ofstream(root_ + path) << "#!/bin/sh\n" << body << "\n";
        chmod((root_ + path).c_str(), mode);
    }
    // Running, not merely a zombie waiting for its new parent to reap it.
    bool alive(pid_t p) {
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string pid, comm, state;
        return stat >> pid >> comm >> state && state != "Z" && state != "X";
    }
    pid_t read_pid() {
        std::ifstream in(root_ + "/tmp/pid");
        pid_t p = 0;
        in >> p;
        return p;
    }
    std::string root_;
    RunOptions cap_;
};

TEST_F(Runner, ArgumentsReachTheProgramUnchanged) {
    auto r = common::run_program(
        {"args", "a b", "\"quoted\"", "it's", "$HOME", "", "*", "x;y|z&&w", "`id`", "a\nb"}, cap_);
    ASSERT_TRUE(r.ok()) << common::run_status_name(r.status);
    EXPECT_EQ(r.output,
              "[a b]\n[\"quoted\"]\n[it's]\n[$HOME]\n[]\n[*]\n[x;y|z&&w]\n[`id`]\n[a\nb]\n");
}

TEST_F(Runner, ExitCodesAndSignalsAreTold) {
    struct Case {
        std::vector<std::string> argv;
        RunStatus status;
        int code, sig;
    } cases[] = {
        {{"code", "0"}, RunStatus::Exited, 0, 0},
        {{"code", "1"}, RunStatus::Exited, 1, 0},
        {{"code", "127"}, RunStatus::Exited, 127, 0},
        {{"code", "255"}, RunStatus::Exited, 255, 0},
        {{"sig", "TERM"}, RunStatus::Signaled, -1, SIGTERM},
        {{"sig", "KILL"}, RunStatus::Signaled, -1, SIGKILL},
        {{"sig", "SEGV"}, RunStatus::Signaled, -1, SIGSEGV},
    };
    for (const auto& c : cases) {
        auto r = common::run_program(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.exit_code, c.code) << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.signal, c.sig) << c.argv[0] << " " << c.argv[1];
        EXPECT_EQ(r.ok(), c.code == 0);
    }
}

TEST_F(Runner, NotFoundAndNotExecutableAreTheirOwnResults) {
    script("/bin/plain", "exit 0", 0644);
    std::ofstream(root_ + "/bin/garbage") << "\x7f"
                                             "ELF not really";
    chmod((root_ + "/bin/garbage").c_str(), 0755);
    mkdir((root_ + "/bin/folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> argv;
        RunStatus status;
    } cases[] = {
        {{"no-such-program"}, RunStatus::NotFound},
        {{"ls"}, RunStatus::NotFound},                       // on the host, not in the root
        {{"/bin/sh", "-c", "exit 0"}, RunStatus::NotFound},  // mapped under the root
        {{"folder"}, RunStatus::NotFound},
        {{""}, RunStatus::NotFound},
        {{"plain"}, RunStatus::NotExecutable},
        {{"/bin/plain"}, RunStatus::NotExecutable},
        {{"garbage"}, RunStatus::NotExecutable},
        {{"/bin/code", "0"}, RunStatus::Exited},
        {{"bin/code", "0"}, RunStatus::Exited},  // relative: from the root
    };
    for (const auto& c : cases) {
        auto r = common::run_program(c.argv);
        EXPECT_EQ(r.status, c.status) << c.argv[0] << ": " << common::run_status_name(r.status);
        EXPECT_FALSE(c.status != RunStatus::Exited && r.ok());
    }
    EXPECT_EQ(common::run_program({}).status, RunStatus::NotFound);
    EXPECT_EQ(common::find_program("where"), root_ + "/usr/sbin/where");
    EXPECT_EQ(common::find_program("sh"), "");
}

TEST_F(Runner, ChildRunsInTheRootWithAConfinedPath) {
    auto r = common::run_program({"where"}, cap_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, root_ + "/bin:" + root_ + "/sbin:" + root_ + "/usr/bin:" + root_ +
                            "/usr/sbin\n" + root_ + "\n");
    // The shell runner: the host's sh (the root has none), same confinement.
    r = common::run_shell("echo \"$PATH\"; ls; exit 3", cap_);
    EXPECT_EQ(r.status, RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')),
              root_ + "/bin:" + root_ + "/sbin:" + root_ + "/usr/bin:" + root_ + "/usr/sbin");
    // ... and the root's own sh once it has one.
    script("/bin/sh", "echo root-sh \"$@\"");
    r = common::run_shell("x", cap_);
    EXPECT_EQ(r.output, "root-sh -c x\n");
}

TEST_F(Runner, TimeOutKillsTheProgramAndWhatItStarted) {
    RunOptions o;
    // Long enough for a loaded host to start the shell and let it write the pid: a cut
    // before that leaves nothing to check.
    o.timeout_ms = 2000;
    auto t0 = std::chrono::steady_clock::now();
    auto r = common::run_shell("/bin/sleep 30 & echo $! > tmp/pid; wait", o);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_EQ(r.status, RunStatus::TimedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_LT(ms, 10000);  // well before the 30 s sleep ends
    pid_t grandchild = read_pid();
    ASSERT_GT(grandchild, 0);
    for (int i = 0; i < 200 && alive(grandchild); ++i) usleep(10000);
    EXPECT_FALSE(alive(grandchild));

    o.capture = true;
    r = common::run_program({"code", "4"}, o);  // quick programs are not cut
    EXPECT_EQ(r.status, RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 4);
}

TEST_F(Runner, CaptureInputAndOutputLimits) {
    auto r = common::run_program({"both"}, cap_);
    EXPECT_EQ(r.output, "out\n");
    RunOptions merged = cap_;
    merged.merge_stderr = true;
    r = common::run_program({"both"}, merged);
    EXPECT_EQ(r.output, "out\nerr\n");

    RunOptions small = cap_;
    small.max_output = 5;
    r = common::run_shell("i=0; while [ $i -lt 2000 ]; do echo line $i; i=$((i+1)); done", small);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "line ");

    RunOptions in = cap_;
    in.input = "first\nsecond";
    r = common::run_shell("while read -r l || [ -n \"$l\" ]; do echo \"<$l>\"; done", in);
    EXPECT_EQ(r.output, "<first>\n<second>\n");

    // A program that never reads a big input must not take us down with SIGPIPE.
    RunOptions big;
    big.input.assign(4 << 20, 'x');
    r = common::run_program({"code", "0"}, big);
    EXPECT_TRUE(r.ok()) << common::run_status_name(r.status);
}

TEST_F(Runner, CaptureEndsWhenTheProgramExits) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = common::run_program({"forks", "tmp/pid"}, cap_);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, "done\n");
    EXPECT_LT(ms, 5000);
}

TEST_F(Runner, OwnDescriptorsAreNotPassedOn) {
    int fd = open((root_ + "/tmp/secret").c_str(), O_CREAT | O_WRONLY, 0600);  // no O_CLOEXEC
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, 40), 40);
    auto r = common::run_shell("[ -e /proc/$$/fd/40 ] && echo leaked; echo checked", cap_);
    EXPECT_EQ(r.output, "checked\n");
    close(40);
    close(fd);
}

TEST_F(Runner, BackgroundProcess) {
    common::BackgroundProcess p;
    ASSERT_TRUE(p.start({"nap", "tmp/pid"}, true));
    EXPECT_GT(p.pid(), 0);
    EXPECT_TRUE(p.running());
    auto r = p.terminate(2000);
    EXPECT_EQ(r.status, RunStatus::Signaled);
    EXPECT_EQ(r.signal, SIGTERM);

    // Ended on its own and seen by running(): wait() still says how.
    common::BackgroundProcess q;
    ASSERT_TRUE(q.start({"code", "5"}));
    for (int i = 0; i < 500 && q.running(); ++i) usleep(10000);
    EXPECT_FALSE(q.running());
    r = q.wait(1000);
    EXPECT_EQ(r.status, RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 5);

    common::BackgroundProcess slow;
    ASSERT_TRUE(slow.start({"nap", "tmp/pid"}, true));
    EXPECT_EQ(slow.wait(50).status, RunStatus::TimedOut);
    common::BackgroundProcess moved = std::move(slow);
    EXPECT_EQ(slow.pid(), -1);
    EXPECT_EQ(moved.terminate(2000).status, RunStatus::Signaled);

    common::BackgroundProcess missing;
    EXPECT_FALSE(missing.start({"no-such-program"}));
    EXPECT_EQ(missing.start_status(), RunStatus::NotFound);
}

// How the program of `pid`, a child of this test, ended; -1 when it still runs
// once the wait is over (only a failing wait lasts that long).
int reaped_status(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return st;
        usleep(10000);
    }
    return -1;
}

bool killed(int status) {
    return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A program started to end with its starter goes when the starting thread
// ends, and when the whole starting process is killed (its orphan comes to
// this test, a subreaper meanwhile).
TEST_F(Runner, BackgroundProcessEndsWithItsStarter) {
    common::BackgroundOptions ending;
    ending.quiet = true;
    ending.ends_with_thread = true;
    pid_t pid = -1;
    std::thread([&] {
        common::BackgroundProcess p;
        if (p.start({"nap", "tmp/pid"}, ending)) pid = p.release();
    }).join();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(killed(reaped_status(pid)));
    std::ofstream(root_ + "/tmp/pid", std::ios::trunc);

    // without the request it stays, as before
    common::BackgroundProcess kept;
    std::thread([&] { ASSERT_TRUE(kept.start({"nap", "tmp/pid"}, true)); }).join();
    EXPECT_TRUE(kept.running());
    EXPECT_EQ(kept.terminate(2000).signal, SIGTERM);
    std::ofstream(root_ + "/tmp/pid", std::ios::trunc);

    // A whole starter killed: its orphan comes to this process to be reaped.
    // (qemu's user mode has no subreaper; the device kernel has.)
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) GTEST_SKIP() << "no child subreaper here";
    pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        common::BackgroundProcess p;
        if (!p.start({"nap", "tmp/pid"}, ending)) _exit(1);
        for (int i = 0; i < 3000 && read_pid() != p.pid(); ++i) usleep(10000);
        raise(SIGKILL);
    }
    int st = 0;
    ASSERT_EQ(waitpid(starter, &st, 0), starter);
    EXPECT_TRUE(killed(st));
    pid = read_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(killed(reaped_status(pid)));
    std::ofstream(root_ + "/tmp/pid", std::ios::trunc);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(RunnerOnDevice, WithoutARootTheHostPathIsUsed) {
    unsetenv("DEVICE_ROOT");
    auto r = common::run_program({"sh", "-c", "exit 4"});
    EXPECT_EQ(r.status, RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(common::run_program({"no-such-program-here"}).status, RunStatus::NotFound);
}

}  // namespace
