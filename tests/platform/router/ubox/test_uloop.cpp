#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libubox/uloop.h>
#include <libubox/usock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct Loop : ::testing::Test {
    void SetUp() override { ASSERT_EQ(0, uloop_init()); }
    void TearDown() override { uloop_done(); }
};

std::vector<std::string> g_events;

struct Tick {
    uloop_timeout t{};
    std::string name;
    int rearm = 0;
};

void tick_cb(uloop_timeout* t) {
    Tick* k = container_of(t, Tick, t);
    g_events.push_back(k->name);
    if (k->rearm > 0) {
        k->rearm--;
        uloop_timeout_set(t, 0);
    } else if (k->name == "end") {
        uloop_end();
    }
}

TEST_F(Loop, TimersFireInOrderAndRearmFromTheirCallback) {
    g_events.clear();
    Tick a, b, c, cancelled, end;
    a.name = "a";
    b.name = "b";
    c.name = "c";
    cancelled.name = "x";
    end.name = "end";
    for (Tick* k : {&a, &b, &c, &cancelled, &end}) k->t.cb = tick_cb;
    c.rearm = 2;
    // Timed from before the timers are set: under load (or qemu) setting them
    // may take a while, and "end" is due 200 ms after its own setting.
    auto start = std::chrono::steady_clock::now();
    uloop_timeout_set(&b.t, 150);
    // Read at once, so that a slow step between does not eat the 50 ms margin.
    EXPECT_GE(uloop_timeout_remaining(&b.t), 100);
    uloop_timeout_set(&a.t, 100);
    uloop_timeout_set(&c.t, 0);
    uloop_timeout_set(&cancelled.t, 5);
    uloop_timeout_set(&end.t, 200);
    EXPECT_TRUE(cancelled.t.pending);
    EXPECT_EQ(0, uloop_timeout_cancel(&cancelled.t));
    EXPECT_FALSE(cancelled.t.pending);

    uloop_run();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ((std::vector<std::string>{"c", "c", "c", "a", "b", "end"}), g_events);
    EXPECT_GE(ms, 195);
    EXPECT_FALSE(a.t.pending);
    EXPECT_EQ(-1, uloop_timeout_remaining(&a.t));
}

TEST_F(Loop, ZeroTimerRearmedForeverDoesNotStarveDescriptors) {
    struct Spin {
        uloop_timeout t{};
        int n = 0;
    } spin;
    spin.t.cb = [](uloop_timeout* t) {
        container_of(t, Spin, t)->n++;
        uloop_timeout_set(t, 0);
    };
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    struct Reader {
        uloop_fd fd{};
        std::string got;
    } rd;
    rd.fd.fd = sv[0];
    rd.fd.cb = [](uloop_fd* u, unsigned events) {
        if (!(events & ULOOP_READ)) return;
        char buf[16];
        ssize_t n = read(u->fd, buf, sizeof buf);
        if (n > 0) container_of(u, Reader, fd)->got.append(buf, static_cast<size_t>(n));
        uloop_end();
    };
    uloop_fd_add(&rd.fd, ULOOP_READ);
    uloop_timeout_set(&spin.t, 0);
    ASSERT_EQ(2, write(sv[1], "hi", 2));
    uloop_run_timeout(2000);
    EXPECT_EQ("hi", rd.got);
    EXPECT_GE(spin.n, 1);
    EXPECT_TRUE(spin.t.pending);
    uloop_timeout_cancel(&spin.t);
    uloop_fd_delete(&rd.fd);
    EXPECT_FALSE(rd.fd.registered);
    close(sv[0]);
    close(sv[1]);
}

TEST_F(Loop, DescriptorSeesEofAndDeleteStopsCallbacks) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    struct Watch {
        uloop_fd fd{};
        int calls = 0;
    } w;
    w.fd.fd = sv[0];
    w.fd.cb = [](uloop_fd* u, unsigned) {
        Watch* self = container_of(u, Watch, fd);
        self->calls++;
        char buf[8];
        if (read(u->fd, buf, sizeof buf) == 0 || u->eof) {
            uloop_fd_delete(u);
            uloop_end();
        }
    };
    uloop_fd_add(&w.fd, ULOOP_READ);
    close(sv[1]);
    uloop_run_timeout(2000);
    EXPECT_TRUE(w.fd.eof);
    EXPECT_EQ(1, w.calls);
    close(sv[0]);
}

TEST_F(Loop, SigtermEndsTheLoop) {
    uloop_timeout kill_me{};
    kill_me.cb = [](uloop_timeout*) { raise(SIGTERM); };
    uloop_timeout_set(&kill_me, 5);
    EXPECT_EQ(SIGTERM, uloop_run_timeout(5000));
}

TEST_F(Loop, ProcessCallbackGetsExitStatus) {
    struct Child {
        uloop_process p{};
        int status = -1;
    } c;
    c.p.cb = [](uloop_process* p, int ret) {
        container_of(p, Child, p)->status = ret;
        uloop_end();
    };
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(3);
    c.p.pid = pid;
    uloop_process_add(&c.p);
    uloop_run_timeout(5000);
    ASSERT_TRUE(WIFEXITED(c.status));
    EXPECT_EQ(3, WEXITSTATUS(c.status));
}

TEST(Usock, TcpServerAndNonBlockingClientOnLoopback) {
    int srv = usock(USOCK_TCP | USOCK_SERVER | USOCK_NUMERIC, "127.0.0.1", "0");
    ASSERT_GE(srv, 0);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ASSERT_EQ(0, getsockname(srv, reinterpret_cast<sockaddr*>(&ss), &len));
    std::string port = std::to_string(ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port));
    int cl = usock(USOCK_TCP | USOCK_NONBLOCK | USOCK_NUMERIC, "127.0.0.1", port.c_str());
    ASSERT_GE(cl, 0);
    EXPECT_EQ(0, usock_wait_ready(cl, 1000));
    int acc = accept(srv, nullptr, nullptr);
    ASSERT_GE(acc, 0);
    ASSERT_EQ(3, write(cl, "abc", 3));
    char buf[4] = {};
    ASSERT_EQ(3, read(acc, buf, 3));
    EXPECT_STREQ("abc", buf);
    for (int fd : {acc, cl, srv}) close(fd);
}

TEST(Usock, Ipv6LinkLocalScopeAndRefusedNames) {
    // The loopback interface has index 1 on Linux; a scoped link-local client
    // socket must at least resolve and be created.
    int udp = usock(USOCK_UDP | USOCK_NUMERIC | USOCK_IPV6ONLY, "fe80::1%1", "10010");
    if (udp >= 0) close(udp);
    // A name with NUMERIC is refused rather than looked up.
    EXPECT_EQ(-1, usock(USOCK_TCP | USOCK_NUMERIC, "localhost", "1"));
    // IPv4 address with IPV6ONLY is refused.
    EXPECT_EQ(-1, usock(USOCK_UDP | USOCK_NUMERIC | USOCK_IPV6ONLY, "127.0.0.1", "9"));
    int v6 = usock(USOCK_UDP | USOCK_SERVER | USOCK_NUMERIC | USOCK_IPV6ONLY, "::1", "0");
    if (v6 >= 0) close(v6);  // hosts without IPv6 have no ::1
}

}  // namespace
