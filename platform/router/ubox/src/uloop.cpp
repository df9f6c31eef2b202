#include "libubox/uloop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern "C" {
bool uloop_cancelled = false;
bool uloop_handle_sigchld = true;
}

namespace {

struct FdEntry {
    uloop_fd* fd;
    unsigned generation;
};

// Registered descriptors by record; the generation tells a record deleted and
// added again within one pass from the one that was polled.
std::unordered_map<uloop_fd*, unsigned> g_fds;
std::vector<uloop_fd*> g_fd_order;
unsigned g_generation = 0;

list_head g_timeouts = LIST_HEAD_INIT(g_timeouts);
list_head g_processes = LIST_HEAD_INIT(g_processes);

int g_wake_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_sigchld = 0;

timeval now_tv() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timeval tv;
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = ts.tv_nsec / 1000;
    return tv;
}

int64_t tv_diff_ms(const timeval& a, const timeval& b) {
    return (static_cast<int64_t>(a.tv_sec) - b.tv_sec) * 1000 + (a.tv_usec - b.tv_usec) / 1000;
}

bool tv_after(const timeval& a, const timeval& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec > b.tv_usec);
}

void wake() {
    if (g_wake_pipe[1] >= 0) {
        char c = 'w';
        ssize_t r = write(g_wake_pipe[1], &c, 1);
        (void)r;
    }
}

void on_end_signal(int sig) {
    g_signal = sig;
    uloop_cancelled = true;
    wake();
}

void on_sigchld(int) {
    g_sigchld = 1;
    wake();
}

void make_wake_pipe() {
    if (g_wake_pipe[0] >= 0) return;
    if (pipe2(g_wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
}

void drain_wake_pipe() {
    char buf[64];
    while (g_wake_pipe[0] >= 0 && read(g_wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

struct SignalGuard {
    struct sigaction old_int {
    }, old_term{}, old_chld{};
    bool chld = false;
    SignalGuard() {
        struct sigaction sa {};
        sa.sa_handler = on_end_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &old_int);
        sigaction(SIGTERM, &sa, &old_term);
        if (uloop_handle_sigchld) {
            struct sigaction sc {};
            sc.sa_handler = on_sigchld;
            sc.sa_flags = SA_NOCLDSTOP | SA_RESTART;
            sigemptyset(&sc.sa_mask);
            sigaction(SIGCHLD, &sc, &old_chld);
            chld = true;
        }
    }
    ~SignalGuard() {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
        if (chld) sigaction(SIGCHLD, &old_chld, nullptr);
    }
};

// Timers armed while the due ones run; they wait for the next pass.
std::unordered_set<uloop_timeout*> g_armed_in_pass;
bool g_in_timeouts = false;

void process_timeouts() {
    timeval now = now_tv();
    // Only timers due now run in this pass; one re-armed from its own callback
    // with 0 ms waits for the next pass, so descriptors are not starved. Timers
    // are taken one at a time because a callback may cancel or free others.
    g_in_timeouts = true;
    g_armed_in_pass.clear();
    while (!list_empty(&g_timeouts)) {
        uloop_timeout* t = list_first_entry(&g_timeouts, uloop_timeout, list);
        if (tv_after(t->time, now) || g_armed_in_pass.count(t)) break;
        list_del(&t->list);
        t->pending = false;
        if (t->cb) t->cb(t);
    }
    g_in_timeouts = false;
    g_armed_in_pass.clear();
}

int next_timeout_ms() {
    if (list_empty(&g_timeouts)) return -1;
    uloop_timeout* t = list_first_entry(&g_timeouts, uloop_timeout, list);
    int64_t d = tv_diff_ms(t->time, now_tv());
    if (d < 0) return 0;
    // Round up so that we do not wake a millisecond early and spin.
    return d > INT_MAX - 1 ? INT_MAX : static_cast<int>(d) + 1;
}

void reap_processes() {
    if (!g_sigchld) return;
    g_sigchld = 0;
    list_head *p, *n;
    list_for_each_safe(p, n, &g_processes) {
        uloop_process* up = list_entry(p, uloop_process, list);
        int status;
        pid_t r = waitpid(up->pid, &status, WNOHANG);
        if (r == up->pid || (r < 0 && errno == ECHILD)) {
            list_del(&up->list);
            up->pending = false;
            if (up->cb) up->cb(up, r < 0 ? -1 : status);
        }
    }
}

void wait_and_dispatch(int timeout) {
    std::vector<pollfd> pfds;
    std::vector<FdEntry> entries;
    pfds.reserve(g_fd_order.size() + 1);
    if (g_wake_pipe[0] >= 0) pfds.push_back({g_wake_pipe[0], POLLIN, 0});
    for (uloop_fd* u : g_fd_order) {
        short ev = 0;
        if (u->flags & ULOOP_READ) ev |= POLLIN;
        if (u->flags & ULOOP_WRITE) ev |= POLLOUT;
        pfds.push_back({u->fd, ev, 0});
        entries.push_back({u, g_fds[u]});
    }
    int n = poll(pfds.data(), pfds.size(), timeout);
    if (n <= 0) return;
    size_t base = g_wake_pipe[0] >= 0 ? 1 : 0;
    if (base && pfds[0].revents) drain_wake_pipe();
    for (size_t i = 0; i < entries.size(); i++) {
        short re = pfds[i + base].revents;
        if (!re) continue;
        uloop_fd* u = entries[i].fd;
        auto it = g_fds.find(u);
        if (it == g_fds.end() || it->second != entries[i].generation) continue;
        unsigned events = 0;
        if (re & (POLLIN | POLLPRI)) events |= ULOOP_READ;
        if (re & POLLOUT) events |= ULOOP_WRITE;
        if (re & (POLLHUP | POLLRDHUP)) {
            u->eof = true;
            events |= ULOOP_READ;
        }
        if (re & (POLLERR | POLLNVAL)) {
            u->error = true;
            if (re & POLLNVAL) {
                // A closed descriptor left registered would spin the loop.
                uloop_fd_delete(u);
            }
            events |= ULOOP_READ;
        }
        events &= u->flags | ULOOP_READ;
        if (u->cb) u->cb(u, events);
        if (uloop_cancelled) return;
    }
}

}  // namespace

extern "C" {

int uloop_init(void) {
    make_wake_pipe();
    return g_wake_pipe[0] >= 0 ? 0 : -1;
}

int uloop_fd_add(struct uloop_fd* sock, unsigned int flags) {
    if (!(flags & ULOOP_EVENT_MASK)) return uloop_fd_delete(sock);
    if (!(flags & ULOOP_BLOCKING)) {
        int fl = fcntl(sock->fd, F_GETFL);
        if (fl >= 0) fcntl(sock->fd, F_SETFL, fl | O_NONBLOCK);
    }
    auto it = g_fds.find(sock);
    if (it == g_fds.end()) {
        g_fds[sock] = ++g_generation;
        g_fd_order.push_back(sock);
        sock->eof = false;
        sock->error = false;
    }
    sock->flags = static_cast<uint8_t>(flags);
    sock->registered = true;
    return 0;
}

int uloop_fd_delete(struct uloop_fd* sock) {
    auto it = g_fds.find(sock);
    sock->registered = false;
    if (it == g_fds.end()) return -1;
    g_fds.erase(it);
    for (size_t i = 0; i < g_fd_order.size(); i++) {
        if (g_fd_order[i] == sock) {
            g_fd_order.erase(g_fd_order.begin() + static_cast<long>(i));
            break;
        }
    }
    sock->flags = 0;
    return 0;
}

int uloop_timeout_add(struct uloop_timeout* timeout) {
    if (timeout->pending) return -1;
    list_head* h = &g_timeouts;
    list_head* p;
    list_for_each(p, &g_timeouts) {
        uloop_timeout* t = list_entry(p, uloop_timeout, list);
        if (tv_after(t->time, timeout->time)) {
            h = &t->list;
            break;
        }
    }
    list_add_tail(&timeout->list, h);
    timeout->pending = true;
    if (g_in_timeouts) g_armed_in_pass.insert(timeout);
    return 0;
}

int uloop_timeout_set(struct uloop_timeout* timeout, int msecs) {
    if (timeout->pending) uloop_timeout_cancel(timeout);
    if (msecs < 0) msecs = 0;
    timeval tv = now_tv();
    tv.tv_sec += msecs / 1000;
    tv.tv_usec += (msecs % 1000) * 1000;
    if (tv.tv_usec >= 1000000) {
        tv.tv_sec++;
        tv.tv_usec -= 1000000;
    }
    timeout->time = tv;
    return uloop_timeout_add(timeout);
}

int uloop_timeout_cancel(struct uloop_timeout* timeout) {
    if (!timeout->pending) return -1;
    list_del(&timeout->list);
    timeout->pending = false;
    return 0;
}

int64_t uloop_timeout_remaining64(struct uloop_timeout* timeout) {
    if (!timeout->pending) return -1;
    int64_t d = tv_diff_ms(timeout->time, now_tv());
    return d < 0 ? 0 : d;
}

int uloop_timeout_remaining(struct uloop_timeout* timeout) {
    int64_t d = uloop_timeout_remaining64(timeout);
    return d > INT_MAX ? INT_MAX : static_cast<int>(d);
}

int uloop_process_add(struct uloop_process* p) {
    if (p->pending) return -1;
    list_add_tail(&p->list, &g_processes);
    p->pending = true;
    // The child may already have ended before it was added.
    g_sigchld = 1;
    wake();
    return 0;
}

int uloop_process_delete(struct uloop_process* p) {
    if (!p->pending) return -1;
    list_del(&p->list);
    p->pending = false;
    return 0;
}

int uloop_run_timeout(int timeout) {
    make_wake_pipe();
    SignalGuard guard;
    g_signal = 0;
    timeval start = now_tv();
    while (!uloop_cancelled) {
        process_timeouts();
        reap_processes();
        if (uloop_cancelled) break;
        int wait = next_timeout_ms();
        if (timeout >= 0) {
            int64_t left = timeout - tv_diff_ms(now_tv(), start);
            if (left <= 0) break;
            if (wait < 0 || wait > left) wait = static_cast<int>(left);
        }
        wait_and_dispatch(wait);
    }
    uloop_cancelled = false;
    return g_signal;
}

void uloop_done(void) {
    while (!list_empty(&g_timeouts)) {
        uloop_timeout* t = list_first_entry(&g_timeouts, uloop_timeout, list);
        list_del(&t->list);
        t->pending = false;
    }
    while (!list_empty(&g_processes)) {
        uloop_process* p = list_first_entry(&g_processes, uloop_process, list);
        list_del(&p->list);
        p->pending = false;
    }
    for (uloop_fd* u : g_fd_order) u->registered = false;
    g_fds.clear();
    g_fd_order.clear();
    for (int& fd : g_wake_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

}  // extern "C"
