// The watchdog program in a device root, on a short time base.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "sim_root.h"

namespace {

const std::string kFast =
    "start_ms=0,cycle_ms=5,pass_ms=10,restart_ms=5,net_pause_ms=5,netif_retry_ms=200";

bool has_call(const SimRoot& root, const std::string& call) {
    for (const auto& c : root.stub_calls())
        if (c == call) return true;
    return false;
}

std::string log_of(const SimRoot& root) { return root.read("var/log/mendwatch.log"); }

TEST(MendwatchSystem, CrashedDaemonRestartedThroughItsInitScript) {
    SimRoot root;
    root.stub("etc/init.d/dropbear");
    root.stub("sbin/reboot");
    root.write("tmp/hour", "12\n");
    root.start_watchdog(kFast + ",quiet_hour=3,clock=" + root.path() + "/tmp/hour");
    root.write("proc/signalinfo", "dropbear 11\nnosuchd 9\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dropbear restart"); }));
    root.remove("proc/signalinfo");
    EXPECT_TRUE(contains(log_of(root), "[mendwatch]:process dropbear meet crush signal = 11"));
    EXPECT_TRUE(contains(log_of(root), "[mendwatch]:process nosuchd meet crush signal = 9"));
    EXPECT_TRUE(contains(root.read("var/log/eventrec.log"), "300\t1\t1\tcrash restart\tdropbear\n"));
    for (const auto& c : root.stub_calls()) EXPECT_EQ(c, "/etc/init.d/dropbear restart");
}

TEST(MendwatchSystem, QuietHourRule) {
    SimRoot root;
    root.stub("sbin/reboot");
    root.stub("etc/init.d/dnsmasq");
    root.write("tmp/hour", "6\n");
    root.start_watchdog(kFast + ",quiet_hour=2,clock=" + root.path() + "/tmp/hour");
    // ubusd's row waits for the quiet hour; dnsmasq's runs at once.
    root.write("proc/signalinfo", "ubusd 6\ndnsmasq 11\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dnsmasq restart"); }));
    root.remove("proc/signalinfo");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // several passes at 06:00
    EXPECT_FALSE(has_call(root, "/sbin/reboot "));
    root.write("tmp/hour", "2\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/sbin/reboot "); }));
    EXPECT_TRUE(contains(root.read("var/log/eventrec.log"), "300\t1\t1\tcrash restart\tubusd\n"));
}

// A child of the test: spins, or grows its memory.
class Child {
public:
    enum Kind { Spin, Grow };
    explicit Child(Kind kind) {
        pid_ = fork();
        if (pid_ != 0) return;
        if (kind == Spin) {
            volatile unsigned long n = 0;
            for (;;) ++n;
        }
        std::vector<char*> blocks;
        for (int i = 0; i < 256; ++i) {
            char* b = new char[64 * 1024];
            for (int j = 0; j < 64 * 1024; j += 4096) b[j] = 1;
            blocks.push_back(b);
            usleep(20000);
        }
        for (;;) pause();
    }
    ~Child() { kill_now(); }
    pid_t pid() const { return pid_; }
    bool alive() {
        if (pid_ <= 0) return false;
        int st;
        if (waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    void kill_now() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_;
};

// Keeps the fake /proc files moving while the watchdog samples them.
class Feeder {
public:
    explicit Feeder(std::function<void(unsigned)> step) : step_(std::move(step)) {
        thread_ = std::thread([this] {
            for (unsigned n = 1; !stop_; ++n) {
                step_(n);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Feeder() {
        stop_ = true;
        thread_.join();
    }

private:
    std::function<void(unsigned)> step_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(MendwatchSystem, LoopingProcessKilledAndRestartedInTheQuietHour) {
    SimRoot root;
    root.stub("bin/kill", "kill \"$@\"");
    root.stub("etc/init.d/vault");
    root.write("tmp/hour", "12\n");
    root.write("proc/meminfo", "MemTotal: 100000 kB\n");
    Child spinner(Child::Spin);
    Child idle(Child::Grow);
    const pid_t spin_pid = spinner.pid();
    ASSERT_GT(spin_pid, 0);
    root.allow_pid(spin_pid);
    root.allow_pid(idle.pid());
    // The spinner takes half of all CPU time, the other process nothing.
    root.write("proc/stat", "cpu 0 0 0 0\n");
    root.fake_proc(spinner.pid(), "vaultd", 0, 100);
    root.fake_proc(idle.pid(), "cronlet", 0, 100);
    Feeder feed([&](unsigned n) {
        root.fake_proc(spinner.pid(), "vaultd", 50ul * n, 100);
        root.write("proc/stat", "cpu " + std::to_string(50 * n) + " 0 0 " + std::to_string(50 * n) + "\n");
    });
    // 31 busy minutes of 10 cycles fit in one hour of 320 cycles.
    root.start_watchdog("start_ms=0,cycle_ms=1,pass_ms=10,restart_ms=5,net_pause_ms=5,"
                        "netif_retry_ms=500,minute=10,hour=320,day=1000000,quiet_hour=4,clock=" +
                        root.path() + "/tmp/hour");
    ASSERT_TRUE(wait_until([&] { return contains(log_of(root), "vaultd maybe deadloop"); }));
    EXPECT_FALSE(contains(log_of(root), "cronlet maybe deadloop"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(spinner.alive());  // not before the quiet hour
    root.write("tmp/hour", "4\n");
    ASSERT_TRUE(wait_until([&] { return !spinner.alive(); }));
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/vault start"); }));
    EXPECT_TRUE(has_call(root, "/bin/kill -9 " + std::to_string(spin_pid)));
    EXPECT_TRUE(contains(root.read("var/log/eventrec.log"), "300\t2\t1\tdead_loop restart\tvaultd\n"));
    EXPECT_TRUE(idle.alive());
}

}  // namespace
