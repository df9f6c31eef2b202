// scripts/run as the README shows it: the simulated module's root, the local AT
// socket beside the host port, and the radio daemon host's piped session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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

namespace {

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// scripts/run with its standard input a pipe that the test writes and closes.
class ScriptRun {
public:
    explicit ScriptRun(std::vector<std::string> args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            setenv("KR_BUILD_DIR", KR_BUILD_DIR, 1);
            unsetenv("DEVICE_ROOT");
            std::vector<char*> argv{const_cast<char*>(KR_SOURCE_DIR "/scripts/run")};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~ScriptRun() {
        close_input();
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    void write_input(const std::string& text) {
        ASSERT_EQ(write(in_, text.data(), text.size()), ssize_t(text.size()));
    }
    void close_input() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // Everything it printed, once it has ended; its exit status in `status`.
    std::string finish(int& status) {
        close_input();
        std::string out = read_all(out_);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return out;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

bool wait_for_file(const std::string& path, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    struct stat st;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stat(path.c_str(), &st) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string run_tool(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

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
    EXPECT_EQ(out, "+FT EXEC Command\nARG<0>:<1>\nARG<1>:<2>\n\nOK\n");
    out = run_tool("DEVICE_ROOT=" + root_ + " " CMDHUB_SOCK " 'AT+BOGUS'; echo $?");
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out, "ERROR\n1\n");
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
