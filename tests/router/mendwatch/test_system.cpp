// The watchdog program in a device root, on a short time base.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

std::string log_of(const SimRoot& root) {
    return root.read("var/log/mendwatch.log");
}

TEST(MendwatchSystem, CrashedDaemonRestartedThroughItsInitScript) {
    SimRoot root;
    root.stub("etc/init.d/dropbear");
    root.stub("sbin/reboot");
    root.write("tmp/hour", "12\n");
    root.start_watchdog(kFast + ",quiet_hour=3,clock=" + root.path() + "/tmp/hour");
    root.write("proc/signalinfo", "dropbear 11\nnosuchd 9\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dropbear restart"); }));
    root.remove("proc/signalinfo");
    // The log's writer may still hold the lines when the restart has run.
    EXPECT_TRUE(wait_until([&] {
        return contains(log_of(root), "[mendwatch]:process dropbear meet crush signal = 11");
    }));
    EXPECT_TRUE(wait_until([&] {
        return contains(log_of(root), "[mendwatch]:process nosuchd meet crush signal = 9");
    }));
    EXPECT_TRUE(
        contains(root.read("var/log/eventrec.log"), "300\t1\t1\tcrash restart\tdropbear\n"));
    for (const auto& c : root.stub_calls()) EXPECT_EQ(c, "/etc/init.d/dropbear restart");
}

TEST(MendwatchSystem, QuietHourRule) {
    SimRoot root;
    root.stub("sbin/reboot");
    root.stub("etc/init.d/dnsmasq");
    root.stub("etc/init.d/dropbear");
    root.write("tmp/hour", "6\n");
    root.start_watchdog(kFast + ",quiet_hour=2,clock=" + root.path() + "/tmp/hour");
    // ubusd's row waits for the quiet hour; dnsmasq's runs at once.
    root.write("proc/signalinfo", "ubusd 6\ndnsmasq 11\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dnsmasq restart"); }));
    root.remove("proc/signalinfo");
    // A later crash handled at 06:00 shows that passes ran with ubusd's event waiting.
    root.write("proc/signalinfo", "dropbear 11\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dropbear restart"); }));
    root.remove("proc/signalinfo");
    EXPECT_FALSE(has_call(root, "/sbin/reboot "));
    root.write("tmp/hour", "2\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/sbin/reboot "); }));
    EXPECT_TRUE(contains(root.read("var/log/eventrec.log"), "300\t1\t1\tcrash restart\tubusd\n"));
}

int calls_of(const SimRoot& root, const std::string& call) {
    int n = 0;
    for (const auto& c : root.stub_calls()) n += c == call;
    return n;
}

// A restart that hangs holds up only its own service: another's crash meanwhile is
// restarted at once, the hung one is killed at the command time-out.
TEST(MendwatchSystem, HungRestartIsKilledAndDelaysNoOtherService) {
    SimRoot root;
    root.stub("etc/init.d/dropbear",
              "echo $$ >'" + root.path() + "/tmp/hung.pid'\nexec /bin/sleep 100000");
    root.stub("etc/init.d/dnsmasq");
    root.start_watchdog(kFast + ",command_ms=10000");
    root.write("proc/signalinfo", "dropbear 11\n");
    ASSERT_TRUE(wait_until([&] { return !root.read("tmp/hung.pid").empty(); }));
    root.remove("proc/signalinfo");
    const pid_t hung = pid_t(atol(root.read("tmp/hung.pid").c_str()));
    ASSERT_GT(hung, 1);
    // While the restart hangs, dnsmasq's crash shows for a moment: it is restarted
    // while dropbear's still hangs.
    root.write("proc/signalinfo", "dnsmasq 11\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dnsmasq restart"); }))
        << log_of(root);
    root.remove("proc/signalinfo");
    EXPECT_EQ(kill(hung, 0), 0) << "dnsmasq's restart waited for the hung one's end";
    // The hung child is killed and logged.
    EXPECT_TRUE(wait_until([&] {
        return contains(log_of(root),
                        "[mendwatch]:/etc/init.d/dropbear restart: no end after 10000 ms, killed");
    })) << log_of(root);
    // Each crash was posted once per appearance: the hung one is not run again.
    root.write("proc/signalinfo", "nosuchd 9\n");  // a mark: scans and passes went on
    ASSERT_TRUE(wait_until([&] { return contains(log_of(root), "process nosuchd"); }));
    EXPECT_EQ(calls_of(root, "/etc/init.d/dropbear restart"), 1);
    EXPECT_EQ(calls_of(root, "/etc/init.d/dnsmasq restart"), 1);
}

TEST(MendwatchSystem, ALastingCrashLineRestartsOnceAndANewAppearanceAgain) {
    SimRoot root;
    root.stub("etc/init.d/dnsmasq");
    root.start_watchdog(kFast);
    // Two lines, so that the log writes each scan's (it counts a line repeated at once).
    root.write("proc/signalinfo", "dnsmasq 11\nnosuchd 9\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dnsmasq restart"); }));
    // Many more scans see the same line: no second restart.
    auto scans = [&] {
        std::string log = log_of(root);
        int n = 0;
        for (size_t at = log.find("process dnsmasq meet"); at != std::string::npos;
             at = log.find("process dnsmasq meet", at + 1))
            ++n;
        return n;
    };
    const int seen = scans();
    ASSERT_TRUE(wait_until([&] { return scans() >= seen + 20; }));
    EXPECT_EQ(calls_of(root, "/etc/init.d/dnsmasq restart"), 1);
    // Gone, then back: a new crash, a new restart.
    root.write("proc/signalinfo", "gonemark 9\n");
    ASSERT_TRUE(wait_until([&] { return contains(log_of(root), "process gonemark"); }));
    root.write("proc/signalinfo", "dnsmasq 11\n");
    ASSERT_TRUE(wait_until([&] { return calls_of(root, "/etc/init.d/dnsmasq restart") == 2; }));
}

// A FIFO named as the console switch or as the console itself: the watchdog
// never waits on either, and goes on restarting.
TEST(MendwatchSystem, StuckConsoleAndFifoSwitchFileDoNotStopIt) {
    SimRoot root;
    root.stub("etc/init.d/dropbear");
    root.stub("etc/init.d/dnsmasq");
    ASSERT_EQ(mkfifo((root.path() + "/tmp/mendwatch").c_str(), 0600), 0);
    root.start_watchdog(kFast);
    root.write("proc/signalinfo", "dropbear 11\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dropbear restart"); }));
    root.remove("proc/signalinfo");

    // The console: a FIFO that is full and that nobody reads.
    ASSERT_EQ(mkfifo((root.path() + "/dev/console").c_str(), 0600), 0);
    int hold = open((root.path() + "/dev/console").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    char fill[4096] = {};
    while (write(hold, fill, sizeof fill) > 0) {
    }
    root.remove("tmp/mendwatch");
    root.write("tmp/mendwatch", "");
    // Printed every scan, onto the console (two lines: the log counts a line repeated at once).
    root.write("proc/signalinfo", "nosuchd 9\ncronlet2 9\n");
    const std::string log = "var/log/mendwatch.log";
    auto printed = [&] {
        std::string text = root.read(log);
        int n = 0;
        for (size_t at = text.find("process nosuchd"); at != std::string::npos;
             at = text.find("process nosuchd", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(wait_until([&] { return printed() >= 50; }));
    root.write("proc/signalinfo", "dnsmasq 11\n");
    EXPECT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dnsmasq restart"); }))
        << root.read(log).substr(0, 2000);
    close(hold);
}

// A restart script that prints onto a console which takes its output slowly
// (here: full when the script starts, emptied afterwards) waits for it, as on
// any console: its standard output blocks and no line is lost.
TEST(MendwatchSystem, RestartScriptOutputOnASlowConsoleIsNotLost) {
    SimRoot root;
    ASSERT_EQ(mkfifo((root.path() + "/dev/console").c_str(), 0600), 0);
    int hold = open((root.path() + "/dev/console").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    constexpr int kLines = 300;
    root.stub("etc/init.d/dropbear",
              "while read -r k v; do [ \"$k\" = flags: ] && echo \"$v\" > '" + root.path() +
                  "/tmp/stdout_flags'; done < /proc/$$/fdinfo/1\n"
                  "i=0; fails=0\n"
                  "while [ $i -lt " +
                  std::to_string(kLines) +
                  " ]; do\n"
                  "  echo \"restart output line $i ..........................................\" "
                  "|| fails=$((fails+1))\n"
                  "  i=$((i+1))\n"
                  "done\n"
                  "echo $fails > '" +
                  root.path() + "/tmp/echo_fails'");
    root.write("tmp/mendwatch", "");
    root.start_watchdog(kFast);
    // Its own print on the FIFO shows that the console is in place; then it is filled.
    std::string shown;
    auto drain = [&] {
        char buf[8192];
        ssize_t r;
        while ((r = read(hold, buf, sizeof buf)) > 0) shown.append(buf, static_cast<size_t>(r));
        return r < 0 && errno == EAGAIN;
    };
    root.write("proc/signalinfo", "nosuchd 9\n");
    ASSERT_TRUE(wait_until([&] { return drain() && contains(shown, "process nosuchd"); }));
    root.remove("proc/signalinfo");
    char fill[4096] = {};
    while (write(hold, fill, sizeof fill) > 0) {
    }
    root.write("proc/signalinfo", "dropbear 11\n");
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dropbear restart"); }));
    root.remove("proc/signalinfo");
    ASSERT_TRUE(wait_until([&] { return !root.read("tmp/stdout_flags").empty(); }));
    const unsigned long flags = std::stoul(root.read("tmp/stdout_flags"), nullptr, 8);
    EXPECT_EQ(flags & O_NONBLOCK, 0u) << root.read("tmp/stdout_flags");

    // The console is read: every line of the script comes through.
    shown.clear();
    auto count = [&] {
        int n = 0;
        for (size_t at = shown.find("restart output line"); at != std::string::npos;
             at = shown.find("restart output line", at + 1))
            ++n;
        return n;
    };
    EXPECT_TRUE(wait_until([&] { return drain() && !root.read("tmp/echo_fails").empty(); }));
    drain();
    EXPECT_EQ(root.read("tmp/echo_fails"), "0\n");
    EXPECT_EQ(count(), kLines);
    close(hold);
}

// A process name with a line end and an escape sequence reaches the console
// escaped, as in the log: no line of its own.
TEST(MendwatchSystem, ProcessNamesAreEscapedOnTheConsole) {
    SimRoot root;
    root.write("dev/console", "");
    root.write("dev/null", "");
    root.write("tmp/mendwatch", "");
    root.start_watchdog(kFast);
    root.write("proc/signalinfo",
               "x\x1b[2J\xc2\x9b"
               "31m 9\n");
    ASSERT_TRUE(wait_until([&] {
        return contains(root.read("dev/console"),
                        "[mendwatch]:process x\\x1b[2J\\xc2\\x9b31m meet crush signal = 9 \n");
    })) << root.read("dev/console").substr(0, 2000);
    const std::string console = root.read("dev/console");
    EXPECT_EQ(console.find('\x1b'), std::string::npos);
    EXPECT_EQ(console.find("\xc2\x9b"), std::string::npos);
}

// A child of the test: spins, or grows its memory.
class Child {
public:
    enum Kind { Spin, Grow };
    explicit Child(Kind kind) {
        pid_ = fork();
        if (pid_ != 0) return;
        if (kind == Spin) {
            // Spins for real, but gives way to everything else on the machine.
            setpriority(PRIO_PROCESS, 0, 19);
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
    // The first step is done before the watchdog starts, so that its first look at
    // /proc already finds every fake process whole.
    explicit Feeder(std::function<void(unsigned)> step) : step_(std::move(step)) {
        step_(1);
        thread_ = std::thread([this] {
            for (unsigned n = 2; !stop_; ++n) {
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

// The CPU total moves by 100 jiffies every 20 feeder steps, a busy process by 5
// every step: about 100 % of the time between two moves. Minutes in which the
// total did not move are skipped, so a minute never sees a process's share cut
// short by when the two files were written.
void feed_cpu_total(SimRoot& root, unsigned n) {
    if (n % 20 == 0) root.write("proc/stat", "cpu " + std::to_string(5 * n) + " 0 0 0\n");
}

// 31 busy minutes of 10 cycles, each at least 20 ms apart, fit in an hour of 1200.
const auto kSlowWait = std::chrono::seconds(90);  // a loaded machine slows every cycle
const std::string kCpuTiming =
    "start_ms=0,cycle_ms=1,pass_ms=10,restart_ms=5,net_pause_ms=5,netif_retry_ms=500,"
    "minute=10,hour=1200,day=1000000";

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
    root.write("proc/stat", "cpu 0 0 0 0\n");
    root.fake_proc(spinner.pid(), "vaultd", 0, 100);
    root.fake_proc(idle.pid(), "cronlet", 0, 100);
    Feeder feed([&](unsigned n) {
        root.fake_proc(spin_pid, "vaultd", 5ul * n, 100);
        feed_cpu_total(root, n);
    });
    root.start_watchdog(kCpuTiming + ",quiet_hour=4,clock=" + root.path() + "/tmp/hour");
    ASSERT_TRUE(
        wait_until([&] { return contains(log_of(root), "vaultd maybe deadloop"); }, kSlowWait));
    EXPECT_FALSE(contains(log_of(root), "cronlet maybe deadloop"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(spinner.alive());  // not before the quiet hour
    root.write("tmp/hour", "4\n");
    ASSERT_TRUE(wait_until([&] { return !spinner.alive(); }));
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/vault start"); }));
    EXPECT_TRUE(has_call(root, "/bin/kill -9 " + std::to_string(spin_pid)));
    EXPECT_TRUE(
        contains(root.read("var/log/eventrec.log"), "300\t2\t1\tdead_loop restart\tvaultd\n"));
    EXPECT_TRUE(idle.alive());
}

TEST(MendwatchSystem, LeakingProcessRestartedWhenMemoryIsShort) {
    SimRoot root;
    root.stub("bin/kill", "kill \"$@\"");
    root.stub("etc/init.d/dnsmasq");
    root.write("proc/meminfo", "MemTotal:   40000 kB\nMemFree: 1000 kB\n");
    const std::string plenty =
        "Node 0, zone Normal\n  pages free 5000\n min 200\n low 300\n high 400\n";
    root.write("proc/zoneinfo", plenty);
    Child grower(Child::Grow);
    const pid_t grow_pid = grower.pid();
    ASSERT_GT(grow_pid, 0);
    root.allow_pid(grow_pid);
    root.fake_proc(grow_pid, "dnsmasq", 0, 3000);
    // About 4 MiB more resident memory every feeder step: far above 200 KiB a day
    // even when a loaded machine gives the feeder only a step every few days, so
    // the leak shows on the first day with a full table of samples.
    Feeder feed([&](unsigned n) {
        root.fake_proc(grow_pid, "dnsmasq", n, 3000 + 1000ul * n);
        root.write("proc/stat",
                   "cpu " + std::to_string(n) + " 0 0 " + std::to_string(100 * n) + "\n");
    });
    root.start_watchdog(
        "start_ms=0,cycle_ms=1,pass_ms=5,restart_ms=5,net_pause_ms=5,"
        "netif_retry_ms=500,minute=2,hour=4,day=20,quiet_hour=1,clock=" +
        root.path() + "/tmp/hour");
    root.write("tmp/hour", "1\n");  // in the quiet hour throughout
    ASSERT_TRUE(wait_until([&] { return contains(log_of(root), "dnsmasq maybe leak mem"); }));
    // The report of the day before the first leak shows 14 samples.
    EXPECT_TRUE(contains(log_of(root), "[mendwatch]:[1]          dnsmasq day=14 "));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(grower.alive());  // memory is not short yet
    EXPECT_FALSE(has_call(root, "/etc/init.d/dnsmasq restart"));
    root.write("proc/zoneinfo", "Node 0, zone Normal\n  pages free 249\n min 200\n low 300\n");
    ASSERT_TRUE(wait_until([&] { return !grower.alive(); }));
    ASSERT_TRUE(wait_until([&] { return has_call(root, "/etc/init.d/dnsmasq restart"); }));
    EXPECT_TRUE(has_call(root, "/bin/kill -9 " + std::to_string(grow_pid)));
    EXPECT_TRUE(
        contains(root.read("var/log/eventrec.log"), "300\t2\t1\tmem leak restart\tdnsmasq\n"));
}

TEST(MendwatchSystem, BuildHostProcessIsNeverSignalled) {
    SimRoot root;
    root.stub("bin/kill");  // records only
    root.stub("etc/init.d/vault");
    root.stub("etc/init.d/cronlet");
    root.write("tmp/hour", "4\n");
    root.write("proc/meminfo", "MemTotal: 100000 kB\n");
    Child unlisted(Child::Spin);
    const pid_t host_pid = getppid();  // not started by this test, yet listed
    root.allow_pid(host_pid);
    Feeder feed([&](unsigned n) {
        root.fake_proc(host_pid, "vaultd", 5ul * n, 100);
        root.fake_proc(unlisted.pid(), "cronlet", 5ul * n, 100);
        feed_cpu_total(root, n);
    });
    root.start_watchdog(kCpuTiming + ",quiet_hour=4,clock=" + root.path() + "/tmp/hour");
    ASSERT_TRUE(wait_until(
        [&] {
            std::string log = log_of(root);
            return contains(log, "vaultd: pid " + std::to_string(host_pid) +
                                     " is not a process of this router") &&
                   contains(log, "cronlet: pid " + std::to_string(unlisted.pid()) +
                                     " is not a process of this router");
        },
        kSlowWait))
        << log_of(root).substr(0, 3000) << root.read("var/log/eventrec.log");
    for (const auto& c : root.stub_calls()) ADD_FAILURE() << "unexpected call: " << c;
    EXPECT_TRUE(unlisted.alive());
    EXPECT_FALSE(contains(root.read("var/log/eventrec.log"), "dead_loop restart"));
}

TEST(MendwatchSystem, NetworkRepairsWhileOffline) {
    SimRoot root;
    root.add_interfaces({"br-lan", "eth0", "eth1", "eth2", "eth3", "eth4", "lo"});
    root.stub("usr/bin/reachcheck", "exit 1");
    root.stub("usr/bin/status");
    root.write("etc/stub/status.out", "wan connected\n");
    root.stub("bin/ubus",
              "f='" + root.path() +
                  "/etc/stub/ubus-'\"$2\"'.out'\n"
                  "if [ -f \"$f\" ]; then while IFS= read -r l; do echo \"$l\"; done < \"$f\"; fi");
    root.stub("etc/init.d/zzzzzzalinkglow");
    root.write("etc/stub/ubus-statlink.out", "{\n\t\"status\": \"down\"\n}\n");
    root.write("etc/stub/ubus-network.interface.wan.out", "\t\"connectable\": false,\n");
    root.write("etc/resolv.conf", "nameserver 10.0.0.1\n");
    auto count = [&](const std::string& call) {
        int n = 0;
        for (const auto& c : root.stub_calls()) n += c == call;
        return n;
    };
    auto reset_calls = [&] { root.write("var/stub.log", ""); };
    root.start_watchdog(kFast + ",netif_retry_ms=5");
    // Healthy while offline: both checks see their lines and arm their reports.
    ASSERT_TRUE(wait_until([&] { return count("/bin/ubus call statlink get") >= 2; }));
    EXPECT_EQ(count("/etc/init.d/zzzzzzalinkglow restart"), 0);

    // Every check cycle asks the status service (reachcheck fails, a name
    // server is there): a few more cycles show what a cycle leaves undone.
    auto more_cycles = [&](const std::string& call, int n) {
        const int seen = count(call);
        ASSERT_TRUE(wait_until([&] { return count(call) >= seen + n; }));
    };

    // The status service goes silent: one linkglow restart.
    root.remove("etc/stub/ubus-statlink.out");
    ASSERT_TRUE(wait_until([&] { return count("/etc/init.d/zzzzzzalinkglow restart") == 1; }));
    more_cycles("/bin/ubus call statlink get", 5);
    EXPECT_EQ(count("/etc/init.d/zzzzzzalinkglow restart"), 1);
    EXPECT_TRUE(contains(root.read("var/log/eventrec.log"), "300\t3\t1\trestart linkglow\n"));

    // No name server for 15 checks: the WAN check, which leaves a WAN alone that
    // is not to be connected.
    root.remove("etc/resolv.conf");
    root.write("etc/resolv.conf", "# empty\n");
    ASSERT_TRUE(
        wait_until([&] { return count("/bin/ubus call network.interface.wanv6 status") == 1; }));
    more_cycles("/usr/bin/reachcheck ", 20);  // past the next 15 misses
    EXPECT_EQ(count("/bin/ubus call network.interface.wanv6 status"), 1);
    EXPECT_EQ(count("/bin/ubus call network reload"), 0);

    // Seen healthy again, then lost again, with a connectable WAN: reload.
    root.write("etc/stub/ubus-network.interface.wan.out", "\t\"connectable\": true,\n");
    reset_calls();
    root.write("etc/resolv.conf", "nameserver 10.0.0.1\n");
    ASSERT_TRUE(wait_until([&] { return count("/bin/ubus call statlink get") >= 1; }));
    root.write("etc/resolv.conf", "# empty\n");
    ASSERT_TRUE(wait_until([&] { return count("/bin/ubus call network reload") == 1; }));
    // The watchdog's log lines are written by its own writer thread: they may come later.
    EXPECT_TRUE(wait_until(
        [&] { return contains(log_of(root), "[mendwatch]:handle_dial_error:reload config"); }));
    EXPECT_TRUE(contains(root.read("var/log/eventrec.log"), "300\t3\t1\treload config\n"));

    // A missing interface: one reload, and the rest of the checks stop.
    reset_calls();
    root.remove("sys/class/net/eth3/ifindex");
    ASSERT_TRUE(wait_until([&] { return count("/bin/ubus call network reload") == 1; }));
    reset_calls();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(count("/bin/ubus call network reload"), 0);
    EXPECT_EQ(count("/usr/bin/status wan_status"), 0);

    // Back, but the WAN is not connected: nothing is checked beyond the status.
    // The status says so before the interfaces return, so that no cycle that
    // finds them can read the old "wan connected".
    root.write("etc/stub/status.out", "wan unconnected\n");
    root.add_interfaces({"br-lan", "eth0", "eth1", "eth2", "eth3", "eth4", "lo"});
    ASSERT_TRUE(wait_until([&] { return count("/usr/bin/status wan_status") >= 5; }));
    EXPECT_EQ(count("/usr/bin/reachcheck "), 0);
}

TEST(MendwatchSystem, ConsoleSwitchFollowsTheFile) {
    SimRoot root;
    root.write("dev/console", "");
    root.write("dev/null", "");
    root.write("proc/signalinfo", "nosuchd 9\n");  // printed every cycle
    // Each cycle prints the line again where the output goes.
    const std::string line = "[mendwatch]:process nosuchd";
    auto lines_in = [&](const std::string& rel) {
        std::string text = root.read(rel);
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    root.start_watchdog(kFast);
    ASSERT_TRUE(wait_until([&] { return contains(log_of(root), "nosuchd"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(root.read("dev/console"), "");
    EXPECT_EQ(root.read("dev/null"), "");
    root.write("tmp/mendwatch", "");
    ASSERT_TRUE(wait_until(
        [&] { return contains(root.read("dev/console"), "[mendwatch]:process nosuchd"); }));
    root.remove("tmp/mendwatch");
    ASSERT_TRUE(
        wait_until([&] { return contains(root.read("dev/null"), "[mendwatch]:process nosuchd"); }));
    size_t settled = root.read("dev/console").size();
    const int printed = lines_in("dev/null");
    ASSERT_TRUE(wait_until([&] { return lines_in("dev/null") >= printed + 3; }));
    EXPECT_EQ(root.read("dev/console").size(), settled);
}

}  // namespace
