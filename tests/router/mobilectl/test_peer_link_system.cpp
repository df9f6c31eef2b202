// The hybrid-mesh peer link of a real daemon facing a hostile peer: mobilectl of
// a main router in a network namespace of the test, its br-lan one end of a veth
// pair whose other end, in a second namespace, holds the peer's address. The
// test's peer makes its sockets on a thread that joined that namespace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modemsim/testrig.h"
#include "net_namespace.h"
#include "router_run.h"
#include "router_world.h"

namespace fs = std::filesystem;

namespace {

using kr_test::wait_until;
using kr_test::write_file;
using kr_test::write_uci;

const char kFapMac[] = "02:4b:52:00:00:0a";
const char kFapLinkLocal[] = "fe80::4b:52ff:fe00:a";
const char kTreMac[] = "02:4b:52:00:00:0b";

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

class McPeerLinkSystem : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fap_ns_.ok()) GTEST_SKIP() << fap_ns_.error();
        ASSERT_TRUE(peer_ns_.ok()) << peer_ns_.error();
        ASSERT_TRUE(module_.ok()) << module_.error();
        ASSERT_EQ(fap_ns_.run({"ip", "link", "add", "br-lan", "type", "veth", "peer", "name",
                               "lanpeer", "netns", std::to_string(peer_ns_.holder())}),
                  0);
        ASSERT_EQ(peer_ns_.run({"ip", "link", "set", "lanpeer", "name", "br-lan"}), 0);
        for (auto* ns : {&fap_ns_, &peer_ns_}) {
            for (const char* c : {"all", "default", "br-lan"})
                ASSERT_EQ(
                    ns->run({"sysctl", "-qw", std::string("net.ipv6.conf.") + c + ".accept_dad=0"}),
                    0);
            ASSERT_EQ(ns->run({"ip", "link", "set", "br-lan", "address",
                               ns == &fap_ns_ ? kFapMac : kTreMac}),
                      0);
            ASSERT_EQ(ns->run({"ip", "link", "set", "lo", "up"}), 0);
            ASSERT_EQ(ns->run({"ip", "link", "set", "br-lan", "up"}), 0);
        }
        // The daemon binds its link-local address: only once both are there.
        for (auto* ns : {&fap_ns_, &peer_ns_}) {
            ASSERT_TRUE(wait_until([&] {
                return ns->run({"sh", "-c",
                                "ip -6 addr show dev br-lan | grep -q 'fe80::.*scope link' && "
                                "! ip -6 addr show dev br-lan | grep -q tentative"}) == 0;
            }));
        }
        run_ = std::make_unique<kr_test::RouterRun>();
        root_ = run_->root();
        ASSERT_TRUE(run_->join_module(module_.hub_path()));
        // A main router whose bound satellite is the peer; the mesh's backup is off,
        // so only the link's servers act.
        write_uci(root_, "etc/config/sysmode", "sysmode", "sysmode", "mode", "router");
        write_file(root_ + "/etc/config/hybrid_mesh_settings",
                   "config hybrid 'info'\n\toption deviceid 'KR0001'\n\toption enable 'false'\n");
        write_file(
            root_ + "/etc/config/bind_device_list",
            "config device 'KR0001'\n\toption mac '02-4b-52-00-00-0b'\n\toption role 'RE'\n");
        fs::create_directories(root_ + "/tmp");
        ASSERT_TRUE(run_->start_services()) << run_->error();
        // Its standard output (the dial and mesh lines, each written) goes to a file.
        daemon_ = fap_ns_.spawn({root_ + "/usr/sbin/mobilectl"}, root_ + "/var/log/stdout");
        ASSERT_GT(daemon_, 0);
        ASSERT_TRUE(wait_until([&] { return contains(run_->log(), "mobilectl: serving"); }))
            << run_->log();
        ASSERT_FALSE(contains(run_->log(), "run_server_error")) << run_->log();
        ASSERT_TRUE(run_->ubus({"call", "mc.dial", "set", "{\"loglevel\":7}"}).ok());
    }
    void TearDown() override {
        if (daemon_ > 0) {
            kill(daemon_, SIGTERM);
            waitpid(daemon_, nullptr, 0);
        }
        run_.reset();
    }

    // Runs `fn` on a thread inside the peer's namespace: the sockets it makes
    // are the peer's.
    void as_peer(const std::function<void()>& fn) {
        std::thread t([&] {
            if (setns(peer_ns_.fd(), CLONE_NEWNET) == 0) fn();
        });
        t.join();
    }
    // A connection from the peer's address to the daemon's link port; -1 when it fails.
    int connect_peer() {
        int fd = -1;
        as_peer([&] {
            fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_port = htons(10010);
            inet_pton(AF_INET6, kFapLinkLocal, &a.sin6_addr);
            a.sin6_scope_id = if_nametoindex("br-lan");
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                fd = -1;
            }
        });
        return fd;
    }
    // Sends a line and reads the answer: "\n", or "" when the daemon closed.
    static std::string exchange(int fd, const std::string& line) {
        if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
            return "send failed";
        return answer(fd);
    }
    static std::string answer(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) return "no answer";
        char c;
        ssize_t n = recv(fd, &c, 1, 0);
        return n == 1 ? std::string(1, c) : "";
    }
    // Whether the daemon has closed its end (end of stream or reset).
    static bool closed_by_daemon(int fd) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return false;
        char buf[64];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN);
    }
    int daemon_fds() {
        int n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(daemon_) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }
    std::string soft_version() {
        return run_->ubus({"call", "mobileControl", "get", "{\"get_type\":\"soft_version\"}"})
            .output;
    }
    void set_nofile(rlim_t soft) {
        rlimit lim{};
        ASSERT_EQ(prlimit(daemon_, RLIMIT_NOFILE, nullptr, &lim), 0);
        lim.rlim_cur = soft;
        ASSERT_EQ(prlimit(daemon_, RLIMIT_NOFILE, &lim, nullptr), 0);
    }
    std::string read(const std::string& rel) { return run_->read(rel); }

    modemsim::TestRig module_{modemsim::TestRig::Mode::Program};
    NetNamespace fap_ns_, peer_ns_;
    std::unique_ptr<kr_test::RouterRun> run_;
    std::string root_;
    pid_t daemon_ = -1;
};

TEST_F(McPeerLinkSystem, SilentAndTricklingConnectionsAreBoundedAndTimedOut) {
    // This test holds a few hundred sockets.
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    own.rlim_cur = own.rlim_max;
    setrlimit(RLIMIT_NOFILE, &own);
    set_nofile(256);
    // One peer connection trickles a line in, a byte at a time, never ending it.
    int trickler = connect_peer();
    ASSERT_GE(trickler, 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop && send(trickler, "{", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
        int fd = connect_peer();
        if (fd >= 0) silent.push_back(fd);
    }
    EXPECT_EQ(silent.size(), 300u);
    // The daemon's other work still has descriptors.
    std::string ver = soft_version();
    EXPECT_TRUE(contains(ver, "\"result\": \"OK\"")) << ver;
    EXPECT_LT(daemon_fds(), 64);
    // Every connection is closed in the end: the refused at once, the held ones
    // once no line came, the trickler's too.
    EXPECT_TRUE(wait_until([&] {
        return std::all_of(silent.begin(), silent.end(), closed_by_daemon);
    })) << run_->log().substr(0, 3000);
    EXPECT_TRUE(wait_until([&] { return closed_by_daemon(trickler); }));
    stop = true;
    trickle.join();
    for (int fd : silent) close(fd);
    close(trickler);
    // The peer's own lines are taken again.
    int fd = connect_peer();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "{\"msg\":\"ewan_offline\"}\n"), "\n");
    close(fd);
    EXPECT_EQ(read("tmp/socket6_msg"), "ewan_offline\n");
}

TEST_F(McPeerLinkSystem, OneLineCapAndControlsEscapedInTheLog) {
    // A line past the cap is refused in one write as well as in pieces.
    const std::string huge = "{\"msg\":\"" + std::string(100000, 'C') + "\"}\n";
    for (size_t piece : {huge.size(), size_t(1000)}) {
        SCOPED_TRACE(piece);
        int fd = connect_peer();
        ASSERT_GE(fd, 0);
        for (size_t off = 0; off < huge.size(); off += piece)
            if (send(fd, huge.data() + off, std::min(piece, huge.size() - off), MSG_NOSIGNAL) <= 0)
                break;
        EXPECT_EQ(answer(fd), "");
        close(fd);
        EXPECT_FALSE(fs::exists(root_ + "/tmp/socket6_msg"));
    }
    // C1 controls in a peer's word, as UTF-8 and as a single byte, are escaped
    // like C0 ones in the log and on standard output.
    int fd = connect_peer();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "{\"msg\":\"a\\u009b2Jb\\u001bc\"}\n"), "\n");
    EXPECT_EQ(exchange(fd, std::string("{\"msg\":\"d\x9b") + "2Je\"}\n"), "\n");
    close(fd);
    ASSERT_TRUE(wait_until([&] { return contains(run_->log(), "save msg: d"); })) << run_->log();
    std::string log = run_->log();
    EXPECT_TRUE(contains(log, "save msg: a\\xc2\\x9b2Jb\\x1bc")) << log;
    EXPECT_TRUE(contains(log, "save msg: d\\x9b2Je")) << log;
    EXPECT_FALSE(contains(log, "\x9b"));
    // Its standard-output copy too.
    const std::string out = run_->read("var/log/stdout");
    EXPECT_TRUE(contains(out, "save msg: a\\xc2\\x9b2Jb\\x1bc")) << out;
    EXPECT_TRUE(contains(out, "save msg: d\\x9b2Je")) << out;
    EXPECT_FALSE(contains(out, "\x9b"));
}

TEST_F(McPeerLinkSystem, TransferredFilesAreNotWrittenThroughLinks) {
    struct Case {
        const char* name;  // under tmp/, a link to etc/victim-<n>
        std::string line;
    } cases[] = {
        {"hybrid_dns", "{\"file\":\"/tmp/hybrid_dns\", \"write\":\"50574E4544\"}\n"},
        {"sync.tar", "{\"file\":\"/tmp/sync.tar\", \"new\":\"\"}\n"},
        {"hybrid_lan_ip", "{\"file\":\"/tmp/hybrid_lan_ip\", \"append\":\"50574E4544\"}\n"},
        {"hybrid_dns.complete", "{\"file\":\"/tmp/hybrid_dns.complete\", \"write\":\"31\"}\n"},
        {"socket6_msg", "{\"msg\":\"ewan_offline\"}\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string victim = root_ + "/etc/victim-" + std::to_string(n++);
        write_file(victim, "intact\n");
        fs::create_symlink(victim, root_ + "/tmp/" + c.name);
    }
    int fd = connect_peer();
    ASSERT_GE(fd, 0);
    for (const auto& c : cases) EXPECT_EQ(exchange(fd, c.line), "\n") << c.name;
    close(fd);
    n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read("etc/victim-" + std::to_string(n++)), "intact\n");
    }
    // Replaced files are the daemon's own now; an append to a link is refused.
    EXPECT_EQ(read("tmp/hybrid_dns"), "PWNED");
    EXPECT_FALSE(fs::is_symlink(root_ + "/tmp/hybrid_dns"));
    EXPECT_EQ(read("tmp/sync.tar"), "");
    EXPECT_EQ(read("tmp/socket6_msg"), "ewan_offline\n");
    EXPECT_TRUE(fs::is_symlink(root_ + "/tmp/hybrid_lan_ip"));
    EXPECT_TRUE(
        wait_until([&] { return contains(run_->log(), "=== /tmp/hybrid_lan_ip append faild"); }));
}

// A writer killed between its temporary and the rename left one behind: the
// daemon's first write of that file removes it, but not one that a live writer
// holds, nor a file that only looks alike.
TEST_F(McPeerLinkSystem, TemporariesOfAKilledWriterAreRemoved) {
    const std::string tmp = root_ + "/tmp/";
    write_file(tmp + ".hybrid_dns.AbC123", "left\n");
    write_file(tmp + ".hybrid_dns.Held01", "writing\n");
    write_file(tmp + ".hybrid_dns.keep", "other\n");
    write_file(tmp + ".hybrid_dns2.AbC123", "other\n");
    int held = open((tmp + ".hybrid_dns.Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    int fd = connect_peer();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(exchange(fd, "{\"file\":\"/tmp/hybrid_dns\", \"write\":\"31\"}\n"), "\n");
    close(fd);
    EXPECT_EQ(read("tmp/hybrid_dns"), "1");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp)) {
        std::string name = e.path().filename();
        if (name.find("hybrid_dns") != std::string::npos) left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".hybrid_dns.Held01", ".hybrid_dns.keep",
                                              ".hybrid_dns2.AbC123", "hybrid_dns"}));
    close(held);
}

TEST_F(McPeerLinkSystem, OutOfDescriptorsTheListenerRestsInsteadOfSpinning) {
    auto accept_failures = [&] {
        std::string out = read("var/log/stdout");
        int n = 0;
        for (size_t at = out.find("Accept failed"); at != std::string::npos;
             at = out.find("Accept failed", at + 1))
            ++n;
        return n;
    };
    // No new descriptor: the limit at the lowest free number (the daemon's own
    // files come and go; the lowest seen counts). Lower would fail its polls too.
    int lowest_free = 1 << 20;
    for (int i = 0; i < 20; ++i) {
        std::vector<bool> used(4096);
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(daemon_) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            int n = std::atoi(it->path().filename().c_str());
            if (n >= 0 && n < 4096) used[n] = true;
        }
        int f = 0;
        while (f < 4096 && used[f]) ++f;
        lowest_free = std::min(lowest_free, f);
    }
    // Every failure comes after this moment, so the times below are measured from
    // it: a test thread that looks late cannot shorten the rest it sees.
    const auto before = std::chrono::steady_clock::now();
    set_nofile(static_cast<rlim_t>(lowest_free));
    int fd = connect_peer();  // queued by the kernel; the daemon cannot take it
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, "{\"msg\":\"ewan_offline\"}\n", 23, MSG_NOSIGNAL), 23);
    ASSERT_TRUE(wait_until([&] { return accept_failures() >= 1; }));
    // A second try comes after a rest, not at once.
    ASSERT_TRUE(wait_until([&] { return accept_failures() >= 2; }));
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(500));
    // one try a second at the most (a spinning listener makes thousands)
    const int failures = accept_failures();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before);
    EXPECT_LE(failures, 2 + static_cast<int>(seconds.count()));
    set_nofile(1024);
    EXPECT_EQ(answer(fd), "\n");
    close(fd);
    EXPECT_EQ(read("tmp/socket6_msg"), "ewan_offline\n");
}

}  // namespace
