#include "kestrel/async_cmd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "common/log.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_frame.h"
#include "ril_internal.h"

namespace {

// The families' dispatchers, by prefix (registered at load, read after).
constexpr int kAsyncCmdRows = 4;
AsyncCmdTableRow s_asyncCmdTable[kAsyncCmdRows];
int s_asyncCmdTableSize = 0;

// Guards both lists. Dispatchers run with it held and must not call back here.
pthread_mutex_t s_listMutex = PTHREAD_MUTEX_INITIALIZER;
ril_event s_timerList;    // sentinel, ordered by expiry
ril_event s_pendingList;  // sentinel, events due to run
ril_event s_wakeEvent;
int s_wakeRead = -1;
int s_wakeWrite = -1;
fd_set s_readFds;
int s_maxFd = -1;
pthread_once_t s_listsOnce = PTHREAD_ONCE_INIT;

// The lists exist before the loop runs, so an early add is kept.
void init_lists() {
    s_timerList.next = s_timerList.prev = &s_timerList;
    s_pendingList.next = s_pendingList.prev = &s_pendingList;
}
void ensure_lists() {
    pthread_once(&s_listsOnce, init_lists);
}

void unlink_event(ril_event* ev) {
    if (ev->next == nullptr) return;
    ev->next->prev = ev->prev;
    ev->prev->next = ev->next;
    ev->next = ev->prev = nullptr;
}

void append(ril_event* list, ril_event* ev) {
    ev->next = list;
    ev->prev = list->prev;
    list->prev->next = ev;
    list->prev = ev;
}

bool earlier(const timeval& a, const timeval& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

void wake_loop() {
    if (s_wakeWrite < 0) return;
    ssize_t n;
    do {
        n = write(s_wakeWrite, " ", 1);
    } while (n < 0 && errno == EINTR);
}

void drainAsyncWakePipe(void*) {
    char buf[16];
    for (;;) {
        ssize_t n = read(s_wakeRead, buf, sizeof buf);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

void free_entry(AsyncCmdEntry* entry) {
    std::free(entry->data);
    std::free(entry);
}

void onAsyncCmdTimeout(void* param) {
    auto* entry = static_cast<AsyncCmdEntry*>(param);
    LOG_W("AT command wait for URC %s timeout", entry->prefix ? entry->prefix : "");
    RIL_onRequestComplete(entry->token, RIL_E_GENERIC_FAILURE, nullptr, 0);
    free_entry(entry);
}

bool is_entry_event(const ril_event* ev) {
    return ev->func == onAsyncCmdTimeout;
}

}  // namespace

extern "C" {

// The library's clock, which tests replace, so that a test's time drives the
// table's time-outs.
void getNow(struct timeval* out) {
    int64_t ms = kestrel::ril_clock().now_ms();
    out->tv_sec = static_cast<time_t>(ms / 1000);
    out->tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
}

void setRilEvent(ril_event* ev, int fd, void (*func)(void*), void* param) {
    std::memset(ev, 0, sizeof *ev);
    ev->fd = fd;
    ev->func = func;
    ev->param = param;
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void addRilEvent(ril_event* ev, const struct timeval* relativeTime) {
    ensure_lists();
    pthread_mutex_lock(&s_listMutex);
    struct timeval now;
    getNow(&now);
    ev->timeout.tv_sec = now.tv_sec + (relativeTime ? relativeTime->tv_sec : 0);
    ev->timeout.tv_usec = now.tv_usec + (relativeTime ? relativeTime->tv_usec : 0);
    while (ev->timeout.tv_usec >= 1000000) {
        ev->timeout.tv_usec -= 1000000;
        ev->timeout.tv_sec += 1;
    }
    ril_event* at = s_timerList.next;
    while (at != &s_timerList && earlier(at->timeout, ev->timeout)) at = at->next;
    // Before the event reached: among equal expiries the newest comes first.
    ev->next = at;
    ev->prev = at->prev;
    at->prev->next = ev;
    at->prev = ev;
    pthread_mutex_unlock(&s_listMutex);
}

void addAsyncCmdList(int simId, RIL_Token t, const char* prefix, void* data, int timeoutSec) {
    auto* entry = static_cast<AsyncCmdEntry*>(std::calloc(1, sizeof(AsyncCmdEntry)));
    if (entry == nullptr) {
        // The caller expects a completion later: give it now.
        LOG_E("addAsyncCmdList: out of memory");
        std::free(data);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    entry->data = data;
    entry->prefix = prefix;
    entry->token = t;
    entry->simId = simId;
    setRilEvent(&entry->timerEvent, -1, onAsyncCmdTimeout, entry);
    struct timeval rel = {timeoutSec > 0 ? timeoutSec : 0, 0};
    addRilEvent(&entry->timerEvent, &rel);
    wake_loop();
}

int removeAsyncCmdList(RIL_Token t, const char* prefix) {
    if (prefix == nullptr) return 0;
    ensure_lists();
    pthread_mutex_lock(&s_listMutex);
    AsyncCmdEntry* found = nullptr;
    // Also the due list: an entry about to time out must not complete as well.
    for (ril_event* list : {&s_timerList, &s_pendingList}) {
        for (ril_event* ev = list->next; ev != list && !found; ev = ev->next) {
            if (!is_entry_event(ev)) continue;
            auto* entry = static_cast<AsyncCmdEntry*>(ev->param);
            if (entry->token == t && entry->prefix && std::strcmp(entry->prefix, prefix) == 0)
                found = entry;
        }
        if (found) break;
    }
    if (found) unlink_event(&found->timerEvent);
    pthread_mutex_unlock(&s_listMutex);
    if (found) free_entry(found);
    return found != nullptr;
}

void registerAsyncCmdDispatcher(const char* prefix, AsyncCmdDispatcher dispatcher) {
    if (prefix == nullptr || dispatcher == nullptr || s_asyncCmdTableSize == kAsyncCmdRows) return;
    s_asyncCmdTable[s_asyncCmdTableSize++] = {prefix, static_cast<int>(std::strlen(prefix)),
                                              dispatcher};
}

void onRequestComplete(AsyncCmdEntry* entry, const char* line) {
    if (entry == nullptr) return;
    for (int i = 0; i < s_asyncCmdTableSize; ++i) {
        const AsyncCmdTableRow& row = s_asyncCmdTable[i];
        if (entry->prefix && strncasecmp(entry->prefix, row.prefix, row.prefixLen) == 0) {
            row.dispatcher(entry->token, entry->data, line);
            break;
        }
    }
    free_entry(entry);
}

void checkAndCompleteRequest(int simId, const char* prefix, const char* line) {
    if (prefix == nullptr) return;
    ensure_lists();
    pthread_mutex_lock(&s_listMutex);
    for (ril_event* ev = s_timerList.next; ev != &s_timerList; ev = ev->next) {
        if (!is_entry_event(ev)) continue;
        auto* entry = static_cast<AsyncCmdEntry*>(ev->param);
        if (entry->simId == simId && entry->prefix && std::strcmp(entry->prefix, prefix) == 0) {
            unlink_event(ev);
            onRequestComplete(entry, line);
            break;
        }
    }
    pthread_mutex_unlock(&s_listMutex);
}

void asyncCmdHandlerLoop(void) {
    for (;;) {
        fd_set rfds = s_readFds;
        struct timeval tv;
        struct timeval* ptv = nullptr;
        pthread_mutex_lock(&s_listMutex);
        if (s_timerList.next != &s_timerList) {
            struct timeval now;
            getNow(&now);
            const timeval& first = s_timerList.next->timeout;
            if (earlier(now, first)) {
                tv.tv_sec = first.tv_sec - now.tv_sec;
                tv.tv_usec = first.tv_usec - now.tv_usec;
                if (tv.tv_usec < 0) {
                    tv.tv_usec += 1000000;
                    tv.tv_sec -= 1;
                }
            } else {
                tv.tv_sec = tv.tv_usec = 0;
            }
            ptv = &tv;
        }
        pthread_mutex_unlock(&s_listMutex);

        int n = select(s_maxFd + 1, &rfds, nullptr, nullptr, ptv);
        if (n < 0) {
            if (errno == EINTR) continue;
            LOG_E("ril_event: select error (%d)", errno);
            return;
        }
        pthread_mutex_lock(&s_listMutex);
        struct timeval now;
        getNow(&now);
        // Due timers: expiry not later than now (an expiry equal to now is due too,
        // or a zero timeout could wait a whole extra pass).
        while (s_timerList.next != &s_timerList && !earlier(now, s_timerList.next->timeout)) {
            ril_event* ev = s_timerList.next;
            unlink_event(ev);
            append(&s_pendingList, ev);
        }
        if (n > 0 && FD_ISSET(s_wakeRead, &rfds) && s_wakeEvent.next == nullptr)
            append(&s_pendingList, &s_wakeEvent);
        for (;;) {
            ril_event* ev = s_pendingList.next;
            if (ev == &s_pendingList) break;
            unlink_event(ev);
            pthread_mutex_unlock(&s_listMutex);
            ev->func(ev->param);
            pthread_mutex_lock(&s_listMutex);
        }
        pthread_mutex_unlock(&s_listMutex);
    }
}

void* startAsyncCmdHandlerLoop(void* param) {
    (void)param;
    ensure_lists();
    FD_ZERO(&s_readFds);
    int fds[2];
    if (pipe(fds) < 0) {
        LOG_E("Error in pipe() errno:%d", errno);
        return nullptr;
    }
    s_wakeRead = fds[0];
    setRilEvent(&s_wakeEvent, s_wakeRead, drainAsyncWakePipe, nullptr);
    FD_SET(s_wakeRead, &s_readFds);
    s_maxFd = s_wakeRead;
    s_wakeWrite = fds[1];
    wake_loop();
    asyncCmdHandlerLoop();
    return nullptr;
}

}  // extern "C"

void kestrel::wake_timer_loop() {
    wake_loop();
}
