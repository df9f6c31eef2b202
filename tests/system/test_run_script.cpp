// scripts/run as the README shows it: the simulated module's root, the local AT
// socket beside the host port, and the radio daemon host's piped session.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_root_test.h"
#include "modemsim/control.h"
#include "script_run.h"

namespace {

using kr_test::file_text;
using kr_test::run_tool;
using kr_test::ScriptRun;
using kr_test::wait_for_file;

class RunScript : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        unsetenv("DEVICE_ROOT");  // the script sets its own
    }
};

TEST_F(RunScript, LocalSocketExampleAnswersBesideTheHostPort) {
    ScriptRun run({"--root", root_, "--timeout", "5"});
    ASSERT_TRUE(wait_for_file(root_ + "/mnt/data/.sdk.sock", 60))
        << file_text(root_ + "/var/log/cmdhub.log");
    // The README's example, as typed there.
    std::string out = run_tool("DEVICE_ROOT=" + root_ + " " CMDHUB_SOCK " 'AT+FT=1,2' 2>&1");
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());  // as a terminal shows it
    EXPECT_EQ(out, "\n+FT EXEC Command\nARG<0>:<1>\nARG<1>:<2>\n\nOK\n");
    out = run_tool("DEVICE_ROOT=" + root_ + " " CMDHUB_SOCK " 'AT+BOGUS'; echo $?");
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out, "\nERROR\n1\n");
    // The boot environment stubs and the wake-lock pair are in the root too.
    run.write_input("AT+KZSET=SIMPHASE,1\nAT+CGDCONT=2,\"IP\",\"example\"\n");
    int status = 0;
    std::string transcript = run.finish(status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(transcript.find("AT+KZSET=SIMPHASE,1\nOK\n"), std::string::npos) << transcript;
    EXPECT_EQ(file_text(root_ + "/var/lib/fw_env/bootenv"), "sim_detach=1\n");
    std::string log = file_text(root_ + "/var/log/cmdhub.log");
    EXPECT_EQ(log.find("bind fail"), std::string::npos) << log;
    EXPECT_EQ(log.find("wakeup_lock error"), std::string::npos) << log;
}

// The README's first example: what it shows of the +ZORATLIST listing, the
// rows before its "..." and those after, are the ends of the hub's own list.
TEST_F(RunScript, ReadmeExampleShowsTheEndsOfTheHubsList) {
    const std::vector<std::string> shown =
        kr_test::readme_example("printf 'ATI\\nAT+CPIN?\\nAT+ZORATLIST\\n' | scripts/run");
    const auto cut = std::find(shown.begin(), shown.end(), "...");
    ASSERT_NE(cut, shown.end());
    ScriptRun run({"--root", root_});
    run.write_input("ATI\nAT+CPIN?\nAT+ZORATLIST\n");
    int status = 0;
    std::string out = run.finish(status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    const std::vector<std::string> head(shown.begin(), cut), tail(cut + 1, shown.end());
    ASSERT_GE(lines.size(), head.size() + tail.size()) << out;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + long(head.size())), head);
    EXPECT_EQ(std::vector<std::string>(lines.end() - long(tail.size()), lines.end()), tail);
}

// A root that a run uses is refused to a second one, which leaves the first
// one's programs and files alone.
TEST_F(RunScript, ASecondRunOnTheSameRootIsRefused) {
    ScriptRun first({"--root", root_, "--timeout", "5"});
    ASSERT_TRUE(wait_for_file(root_ + "/mnt/data/.sdk.sock", 60))
        << file_text(root_ + "/var/log/cmdhub.log");
    const std::string env = "KR_BUILD_DIR=" KR_BUILD_DIR " ";
    std::string out = run_tool(env + KR_SOURCE_DIR "/scripts/run --root " + root_ +
                               " </dev/null 2>&1; echo status=$?");
    EXPECT_NE(out.find("scripts/run: " + root_ + " is in use by another run"), std::string::npos)
        << out;
    EXPECT_NE(out.find("status=1"), std::string::npos) << out;
    EXPECT_NE(file_text(root_ + "/var/log/cmdhub.log").find("UartWriteThreadFunc"),
              std::string::npos);
    out = run_tool("DEVICE_ROOT=" + root_ + " " CMDHUB_SOCK " 'AT' 2>&1");
    EXPECT_NE(out.find("OK"), std::string::npos) << out;
    first.write_input("AT\n");
    int status = 0;
    std::string transcript = first.finish(status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(transcript.find("AT\nOK\n"), std::string::npos) << transcript;

    // The router's script keeps its root the same way.
    const std::string router = root_ + "/router";
    ASSERT_EQ(mkdir(router.c_str(), 0755), 0);
    out = run_tool(env + "flock " + router +
                   "/.run.lock " KR_SOURCE_DIR "/scripts/run-router --root " + router +
                   " -- true 2>&1; echo status=$?");
    EXPECT_NE(out.find("scripts/run-router: " + router + " is in use by another run"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("status=1"), std::string::npos) << out;
}

// A terminal user's USSD in IRA, and A/ repeating it: the network's answer
// comes as text, and A/ gets its final result at once.
TEST_F(RunScript, UssdInIraAndARepeatInAPipedSession) {
    ScriptRun run({"--root", root_, "--timeout", "5"});
    run.write_input("AT+CSCS=\"IRA\"\nAT+CUSD=1,\"*100#\",15\nA/\n");
    // the answer reached the host port before the input ends
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string answer = "+CUSD: 0,\"Balance: 10.00 EUR\",15";
    while (file_text(root_ + "/var/log/cmdhub.log").find("SendIndicationToUart " + answer) ==
               std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = 0;
    std::string out = run.finish(status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("AT+CUSD=1,\"*100#\",15\nOK\nA/\nOK\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n" + answer + "\n"), std::string::npos) << out;
}

bool is_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(RunScript, ChannelLinksOfAKilledSimulatorGoWhenItEnds) {
    ScriptRun run({"--root", root_, "--timeout", "2"});
    ASSERT_TRUE(wait_for_file(root_ + "/mnt/data/.sdk.sock", 60))
        << file_text(root_ + "/var/log/cmdhub.log");
    // The simulator this script started: its pid is in its ready file, and it
    // serves this test's root.
    pid_t sim = std::atoi(file_text(root_ + "/run/modemsim.ready").c_str());
    ASSERT_GT(sim, 0);
    std::string cmdline = file_text("/proc/" + std::to_string(sim) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    ASSERT_NE(cmdline.find("modemsim --root " + root_ + " "), std::string::npos) << cmdline;
    ASSERT_EQ(kill(sim, SIGKILL), 0);
    // Until the script reaps it, it is a zombie.
    auto ended = [&] {
        std::string stat = file_text("/proc/" + std::to_string(sim) + "/stat");
        size_t paren = stat.rfind(')');
        return paren == std::string::npos || stat.compare(paren, 4, ") Z ") == 0;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended());
    ASSERT_TRUE(is_link(root_ + "/dev/stty_lte0"));  // it could not remove them itself

    int status = 0;
    run.finish(status);
    for (const char* l :
         {"stty_lte0", "stty_lte1", "stty_lte2", "stty_lte3", "stty_hub", "sdiag_lte"})
        EXPECT_FALSE(is_link(root_ + "/dev/" + l)) << l;
}

// The processes of a process group, by /proc; each with its command line.
std::vector<std::pair<pid_t, std::string>> group_members(pid_t group) {
    std::vector<std::pair<pid_t, std::string>> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3 ||
            pgrp != group)
            continue;
        std::string cmdline = file_text("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        out.emplace_back(pid, cmdline);
    }
    closedir(d);
    return out;
}

bool lock_is_free(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return free;
}

// A run ends whole on SIGINT to its process group (Ctrl-C) and on SIGTERM to
// the script or to its host-port tool, with its input still open: the root's
// lock is free again and nothing it started is left.
TEST_F(RunScript, ASignalEndsTheWholeRun) {
    enum Target { kGroup, kScript, kHostPort };
    const struct {
        const char* what;
        int sig;
        Target to;
        int status;
    } cases[] = {
        {"SIGINT to the group", SIGINT, kGroup, 130},
        {"SIGTERM to the script", SIGTERM, kScript, 143},
        {"SIGTERM to the host-port tool", SIGTERM, kHostPort, 143},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptRun run({"--root", root_, "--timeout", "5"}, true);
        run.write_input("AT+CMGF?\n");
        ASSERT_TRUE(wait_for_file(root_ + "/run/modemsim.sock", 60));
        // the host-port tool is past its start and waits for input: its line reached the modem
        modemsim::Control sim(root_);
        ASSERT_TRUE(sim.wait_for_line("hub", "AT+CMGF?", 60000))
            << file_text(root_ + "/var/log/cmdhub.log");
        pid_t hostport = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!hostport && std::chrono::steady_clock::now() < deadline) {
            for (const auto& [pid, cmdline] : group_members(run.pid()))
                if (cmdline.find("cmdhub-hostport --link " + root_) != std::string::npos)
                    hostport = pid;
            if (!hostport) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GT(hostport, 0);
        ASSERT_EQ(kill(c.to == kGroup    ? -run.pid()
                       : c.to == kScript ? run.pid()
                                         : hostport,
                       c.sig),
                  0);
        if (!run.ends_within(60)) {
            ADD_FAILURE() << "the run goes on";
            kill(-run.pid(), SIGKILL);  // its own group: the test's run alone
        }
        int status = 0;
        run.finish(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;
        EXPECT_TRUE(lock_is_free(root_ + "/.run.lock"));
        // the last of them may still be on its way out when the script has reaped it
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!group_members(run.pid()).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const auto& [pid, cmdline] : group_members(run.pid())) {
            ADD_FAILURE() << "left running: " << pid << " " << cmdline;
            kill(pid, SIGKILL);
        }
    }
}

// The build folder of a run that has to build first: the run's targets, each
// made by touching it.
void fake_build(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    std::ofstream f(dir + "/build.ninja");
    f << "rule make\n  command = touch $out\n";
    for (const char* t : {"cmdhub", "cmdhub-hostport", "cmdhub-sock", "modemsim_program", "kestrel",
                          "rild-host", "connmanctl_double", "connman_bus"})
        f << "build " << t << ": make\n";
}

// A run that builds first shows it: on a pipe a line a stage (ninja's own
// output in the build folder's run-build.log, its end on a failure), on a
// terminal ninja's status as well; with nothing to build, nothing.
TEST_F(RunScript, ABuildShowsItsProgress) {
    const std::string build = root_ + "/build", module = root_ + "/module";
    const std::string run =
        "KR_BUILD_DIR=" + build + " " KR_SOURCE_DIR "/scripts/run --root " + module;
    fake_build(build);
    std::string out = run_tool(run + " </dev/null 2>&1; echo status=$?");
    EXPECT_NE(out.find("scripts/run: building cmdhub cmdhub-hostport cmdhub-sock"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("scripts/run: built in "), std::string::npos) << out;
    EXPECT_NE(file_text(build + "/run-build.log").find("[8/8] touch"), std::string::npos);
    // the fake folder builds no simulator: the run stops there
    EXPECT_NE(out.find("scripts/run: modemsim was not built\nstatus=1\n"), std::string::npos)
        << out;
    out = run_tool(run + " </dev/null 2>&1");
    EXPECT_EQ(out, "scripts/run: modemsim was not built\n");
    // a failing build: its end, then the failure
    std::ofstream(build + "/build.ninja", std::ios::app) << "rule make-fails\n  command = false\n"
                                                            "build broken: make-fails\n";
    out = run_tool(KR_SOURCE_DIR "/scripts/build-for-run " + build +
                   " scripts/run broken </dev/null 2>&1; echo status=$?");
    EXPECT_NE(out.find("FAILED:"), std::string::npos) << out;
    EXPECT_NE(out.find("scripts/run: the build failed (all of it in " + build +
                       "/run-build.log)\nstatus=1\n"),
              std::string::npos)
        << out;

    // on a terminal: ninja's status line shows the steps as they go
    fake_build(root_ + "/build2");
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        setenv("KR_BUILD_DIR", (root_ + "/build2").c_str(), 1);
        setenv("TERM", "xterm", 1);
        execl(KR_SOURCE_DIR "/scripts/run", "run", "--root", module.c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string shown;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 60000) != 1) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the script has ended
        shown.append(buf, size_t(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_NE(shown.find("scripts/run: building"), std::string::npos) << shown;
    EXPECT_NE(shown.find("/8] touch"), std::string::npos) << shown;
}

TEST_F(RunScript, RadioDaemonExampleShowsTheCompletion) {
    // printf 'STATE\nREQ 19\n' | scripts/run --ril --timeout 2 | grep -v UNSOL
    ScriptRun run({"--root", root_, "--ril", "--timeout", "2"});
    run.write_input("STATE\nREQ 19\n");
    int status = 0;
    std::string out = run.finish(status);
    EXPECT_EQ(status, 0);
    std::string shown;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
        if (l.compare(0, 6, "UNSOL ") != 0) shown += l + "\n";
    // the SIM answers, so the radio is on (4); the signal strength comes back whole
    EXPECT_EQ(shown.rfind("STATE 4\nTOKEN 1 19\nCOMPLETE 1 19 0 80 ints:", 0), 0u) << shown;
}

}  // namespace
