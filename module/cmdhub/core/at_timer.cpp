#include "at_timer.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "common/log.h"

namespace {

constexpr long kUsecPerSec = 1000000;

// Guards the timer list, the test clock and the started state. Taken only for
// short steps; never held while a callback runs. Innermost lock of the hub.
std::mutex g_timer_mutex;
ATTimerEvent g_timer_list;  // pending requests, earliest deadline first (circular, head node)
ATTimerEvent g_due_list;    // due requests; touched only by the timer thread
std::atomic<bool> g_started{false};
int g_wake_read = -1;
int g_wake_write = -1;

std::atomic<bool> g_test_clock_on{false};
struct timeval g_test_clock;  // guarded by g_timer_mutex

void list_init(ATTimerEvent* head) {
    head->next = head->prev = head;
}
bool list_empty(const ATTimerEvent* head) {
    return head->next == head;
}

void list_unlink(ATTimerEvent* ev) {
    ev->prev->next = ev->next;
    ev->next->prev = ev->prev;
    ev->next = ev->prev = nullptr;
}

void list_insert_before(ATTimerEvent* pos, ATTimerEvent* ev) {
    ev->next = pos;
    ev->prev = pos->prev;
    pos->prev->next = ev;
    pos->prev = ev;
}

// (a_sec, a_usec) <= (b_sec, b_usec)
bool not_later(long a_sec, long a_usec, long b_sec, long b_usec) {
    return a_sec < b_sec || (a_sec == b_sec && a_usec <= b_usec);
}

bool not_later(long a_sec, long a_usec, const struct timeval& b) {
    return not_later(a_sec, a_usec, static_cast<long>(b.tv_sec), static_cast<long>(b.tv_usec));
}

void monotonic_now(struct timeval* tv) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
}

// Caller holds g_timer_mutex.
void now_locked(struct timeval* tv) {
    if (g_test_clock_on.load())
        *tv = g_test_clock;
    else
        monotonic_now(tv);
}

void wake_loop() {
    if (g_wake_write < 0) return;
    // A full pipe already guarantees a wake-up, so a failed write is harmless.
    char c = ' ';
    ssize_t n = write(g_wake_write, &c, 1);
    (void)n;
}

void dispatch_request(ATTimerEvent* ev) {
    ATTimedCallback* owner = ev->owner;
    owner->callback(owner->user_data);
    std::free(owner);
}

void* zor_at_timer_event_loop(void*) {
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(g_wake_read, &readable);
        struct timeval wait;
        struct timeval* wait_ptr = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_timer_mutex);
            if (!list_empty(&g_timer_list)) {
                ATTimerEvent* first = g_timer_list.next;
                struct timeval now;
                now_locked(&now);
                if (not_later(first->deadline_sec, first->deadline_usec, now)) {
                    wait.tv_sec = 0;
                    wait.tv_usec = 0;
                    wait_ptr = &wait;
                } else if (!g_test_clock_on.load()) {
                    wait.tv_sec =
                        static_cast<time_t>(first->deadline_sec - static_cast<long>(now.tv_sec));
                    wait.tv_usec = static_cast<suseconds_t>(first->deadline_usec -
                                                            static_cast<long>(now.tv_usec));
                    if (wait.tv_usec < 0) {
                        wait.tv_usec += kUsecPerSec;
                        --wait.tv_sec;
                    }
                    wait_ptr = &wait;
                }
                // On the test clock nothing becomes due until the clock is advanced,
                // which wakes us.
            }
        }
        int r = select(g_wake_read + 1, &readable, nullptr, nullptr, wait_ptr);
        if (r < 0) {
            if (errno == EINTR) continue;
            LOG_E("zor_at_timer_event_loop select error: %d", errno);
            return nullptr;
        }
        char drain[128];
        ssize_t n = read(g_wake_read, drain, sizeof drain);
        (void)n;
        {
            std::lock_guard<std::mutex> lock(g_timer_mutex);
            struct timeval now;
            now_locked(&now);
            while (!list_empty(&g_timer_list)) {
                ATTimerEvent* first = g_timer_list.next;
                if (!not_later(first->deadline_sec, first->deadline_usec, now)) break;
                list_unlink(first);
                list_insert_before(&g_due_list, first);
            }
        }
        // Requests made by these callbacks go to the timer list and run in a later pass.
        while (!list_empty(&g_due_list)) {
            ATTimerEvent* ev = g_due_list.next;
            list_unlink(ev);
            ev->dispatch(ev);
        }
    }
}

}  // namespace

int zor_at_timer_init() {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    if (g_started.load()) return 0;
    list_init(&g_timer_list);
    list_init(&g_due_list);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        LOG_E("pipe error");
        return -1;
    }
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0 || fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) {
        LOG_E("zor_at_timer_init: cannot make the wake-up pipe non-blocking");
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    g_wake_read = fds[0];
    g_wake_write = fds[1];
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, zor_at_timer_event_loop, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LOG_E("zor_at_timer_event_loop thread_create_fail!");
        close(fds[0]);
        close(fds[1]);
        g_wake_read = g_wake_write = -1;
        return -1;
    }
    g_started.store(true);
    return 0;
}

ATTimedCallback* zor_timer_request_callback(ATTimerCallback callback, void* user_data,
                                            const struct timeval* relative) {
    if (!g_started.load() || !callback) return nullptr;
    auto* req = static_cast<ATTimedCallback*>(std::calloc(1, sizeof(ATTimedCallback)));
    if (!req) return nullptr;
    req->callback = callback;
    req->user_data = user_data;
    req->event.owner = req;
    req->event.dispatch = dispatch_request;
    long rel_sec = 0, rel_usec = 0;
    if (relative && relative->tv_sec >= 0 && relative->tv_usec >= 0) {
        rel_sec = relative->tv_sec + relative->tv_usec / kUsecPerSec;
        rel_usec = relative->tv_usec % kUsecPerSec;
    }
    {
        std::lock_guard<std::mutex> lock(g_timer_mutex);
        struct timeval now;
        now_locked(&now);
        long sec = static_cast<long>(now.tv_sec) + rel_sec;
        long usec = static_cast<long>(now.tv_usec) + rel_usec;
        if (usec >= kUsecPerSec) {
            usec -= kUsecPerSec;
            ++sec;
        }
        req->event.deadline_sec = sec;
        req->event.deadline_usec = usec;
        // Before the first node that is due at the same time or later: among equal
        // deadlines the latest request runs first.
        ATTimerEvent* pos = g_timer_list.next;
        while (pos != &g_timer_list && !not_later(sec, usec, pos->deadline_sec, pos->deadline_usec))
            pos = pos->next;
        list_insert_before(pos, &req->event);
    }
    wake_loop();
    return req;
}

int zor_timer_schedule_callback(ATTimerCallback callback, void* user_data,
                                const struct timeval* relative) {
    return zor_timer_request_callback(callback, user_data, relative) ? 1 : 0;
}

void zor_timer_cancel_callback(ATTimerCallback callback, void*) {
    if (!g_started.load()) return;
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    ATTimerEvent* ev = g_timer_list.next;
    while (ev != &g_timer_list) {
        ATTimerEvent* next = ev->next;
        if (ev->owner->callback == callback) {
            list_unlink(ev);
            LOG_D("zor_timer internalCancelTimedCallback free");
            std::free(ev->owner);
        }
        ev = next;
    }
}

void zor_timer_use_test_clock(bool on) {
    {
        std::lock_guard<std::mutex> lock(g_timer_mutex);
        if (on && !g_test_clock_on.load()) monotonic_now(&g_test_clock);
        g_test_clock_on.store(on);
    }
    wake_loop();
}

void zor_timer_test_clock_advance(long sec, long usec) {
    {
        std::lock_guard<std::mutex> lock(g_timer_mutex);
        g_test_clock.tv_sec += sec + usec / kUsecPerSec;
        g_test_clock.tv_usec += usec % kUsecPerSec;
        if (g_test_clock.tv_usec >= kUsecPerSec) {
            g_test_clock.tv_usec -= kUsecPerSec;
            ++g_test_clock.tv_sec;
        }
    }
    wake_loop();
}

void zor_timer_now(struct timeval* now) {
    std::lock_guard<std::mutex> lock(g_timer_mutex);
    now_locked(now);
}
