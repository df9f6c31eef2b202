// The simulated module's root (sim/stubs/module-root) as scripts/run and the
// hub's fixture make it: the device tools that must not run on the build host
// are recorded, the kernel files the hub writes are there, and the modem
// simulator's channel links go when it ends, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/runner.h"
#include "device_root_test.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "modemsim/channels.h"
#include "modemsim/simulator.h"
#include "modemsim/testrig.h"
#include "wait_until.h"

namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool is_link(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class ModuleRoot : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        ASSERT_EQ(std::system((std::string(KR_MODULE_ROOT_SCRIPT) + " " + root_).c_str()), 0);
    }
};

// What the VLAN dial and +MPAD run, found by the runner in the root alone.
TEST_F(ModuleRoot, DataToolsAreRecorded) {
    const std::vector<std::vector<std::string>> calls = {
        {"vconfig", "add", "usb0", "10"},
        {"brctl", "addbr", "br10"},
        {"ip", "rule", "add", "dev", "br10", "table", "110"},
        {"route", "add", "10.0.0.5", "gw", "192.168.1.1"},
        {"dnsmasq", "--no-resolv", "--no-poll", "--conf-file=" + root_ + "/var/run/dnsmasq.conf"},
        {"radvd", "-C", root_ + "/var/run/radvd.conf", "-d", "0"},
        {"dhcp6s", "-c", root_ + "/var/run/dhcp6s.conf1", "br1"},
    };
    for (const auto& argv : calls) {
        common::RunResult r = common::run_program(argv);
        EXPECT_EQ(r.status, common::RunStatus::Exited) << argv[0];
        EXPECT_EQ(r.exit_code, 0) << argv[0];
    }
    std::vector<std::string> log = kr_stubs::read_argv_log(root_);
    for (const auto& argv : calls) {
        std::string line = argv[0];
        for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        EXPECT_TRUE(has_line(log, line)) << line;
    }
}

// The modemsim program in the root, as scripts/run starts it.
class SimulatorProgram {
public:
    explicit SimulatorProgram(const std::string& root, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {modemsim::TestRig::program_path(), "--root", root};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // A crash it is made to have dumps no core, and none outside the root.
            struct rlimit none {};
            setrlimit(RLIMIT_CORE, &none);
            if (chdir(root.c_str()) != 0) _exit(126);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~SimulatorProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);  // only the child this test started
        waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }
    // The wait status once it has ended after the signal (0: not sent).
    int end(int sig) {
        if (sig) kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

TEST_F(ModuleRoot, ChannelLinksGoWhenTheSimulatorEnds) {
    const std::string ready = root_ + MODEMSIM_READY_FILE;
    const std::vector<std::string> links = modemsim::channel_links(root_);
    auto any_link = [&] { return std::any_of(links.begin(), links.end(), is_link); };
    // A simulator that did not end cleanly leaves its ready file.
    auto start = [&](SimulatorProgram& sim) {
        ASSERT_GT(sim.pid(), 0);
        ASSERT_TRUE(kr_test::wait_until([&] { return access(ready.c_str(), F_OK) == 0; },
                                        std::chrono::seconds(10)));
        for (const auto& l : links) ASSERT_TRUE(is_link(l)) << l;
    };
    struct Case {
        int sig;
        bool clean;  // exits 0 after its own shutdown
    };
    // Stopped, its terminal gone, or crashed: no link is left behind.
    for (Case c :
         {Case{SIGTERM, true}, Case{SIGHUP, true}, Case{SIGSEGV, false}, Case{SIGABRT, false}}) {
        unlink(ready.c_str());
        SimulatorProgram sim(root_);
        start(sim);
        int status = sim.end(c.sig);
        if (c.clean)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << strsignal(c.sig);
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << strsignal(c.sig);
        EXPECT_FALSE(any_link()) << strsignal(c.sig);
    }

    // A killed one leaves its links; the next start removes them, also when it
    // fails before it has made any device.
    {
        unlink(ready.c_str());
        SimulatorProgram sim(root_);
        start(sim);
        sim.end(SIGKILL);
        ASSERT_TRUE(any_link());
    }
    unlink(ready.c_str());
    SimulatorProgram bad(root_, {"--state", "no.such.key=1"});
    int status = bad.end(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_FALSE(any_link());
}

// The hub in a root as scripts/run makes it: its data tools and kernel files
// are there, so what it runs and writes is recorded and nothing "cannot open".
TEST(ModuleRootHub, RoutesAreRecordedAndKernelFilesWritten) {
    kr_test::HubRun hub;
    ASSERT_TRUE(hub.started()) << hub.log();
    std::string r = hub.command("AT+MPSPG=192.168.1.1");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    r = hub.command("AT+MPAD=1,10.0.0.5");
    EXPECT_NE(r.find("route add 10.0.0.5 gw 192.168.1.1"), std::string::npos) << r;
    EXPECT_TRUE(has_line(kr_stubs::read_argv_log(hub.root()), "route add 10.0.0.5 gw 192.168.1.1"));

    r = hub.command("AT+KZAUDMODE=2");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_EQ(
        hub.read_file("sys/devices/platform/soc/soc:ap-apb/70700000.i2c/i2c-2/2-001a/set_path"),
        "2\n");
    EXPECT_TRUE(kr_test::wait_until([&] { return hub.read_file("sys/power/autosleep") == "mem\n"; },
                                    std::chrono::seconds(5)));
    EXPECT_EQ(hub.log().find("cannot open"), std::string::npos) << hub.log();
}

}  // namespace
