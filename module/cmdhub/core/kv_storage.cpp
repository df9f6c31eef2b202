#include "kv_storage.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include "at_cmd_table.h"
#include "at_timer.h"
#include "common/device_path.h"
#include "common/log.h"
#include "kv_file.h"

KvStorageFile zor_kv_storage_files[ZOR_KV_FILE_COUNT] = {
    {ZOR_KV_FILE_COMMON, ZOR_KV_COMMON_PATH, nullptr, {}, 0},
    {ZOR_KV_FILE_USR, ZOR_KV_USR_PATH, nullptr, {}, 0},
};

namespace {

// Whether each file was read whole at start; under the file's mutex.
bool g_loaded[ZOR_KV_FILE_COUNT] = {};

// Guards g_save_pending; both files share it. Taken after a file's mutex.
std::mutex g_pending_mutex;
bool g_save_pending = false;

std::atomic<bool> g_exiting{false};

// The exit path's hooks; constant-initialised, so registrations at load time
// in any order find them ready.
constexpr int kMaxExitHooks = 4;
std::atomic<void (*)()> g_exit_hooks[kMaxExitHooks] = {};
std::atomic<int> g_exit_hook_count{0};

// Ready-made for the SIGSEGV handler, which may not allocate.
char g_wake_unlock_path[PATH_MAX];

KvStorageFile& store(int type) {
    return zor_kv_storage_files[type];
}

char* get(int type, const char* group, const char* key) {
    KvStorageFile& f = store(type);
    std::lock_guard<std::mutex> lock(f.mutex);
    return zor_kv_file_get(f.file, group, key);
}

int vset(int type, const char* group, const char* key, const char* fmt, va_list ap) {
    KvStorageFile& f = store(type);
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.file) return 0;
    if (!zor_kv_file_vset(f.file, group, key, fmt, ap)) return 0;
    ++f.dirty;
    zor_kv_storage_auto_sync(type);
    return 1;
}

int remove_entry(int type, const char* group, const char* key) {
    KvStorageFile& f = store(type);
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.file) return 0;
    ++f.dirty;
    zor_kv_file_remove(f.file, group, key);
    zor_kv_storage_auto_sync(type);
    return 1;
}

int sync_file(int type) {
    KvStorageFile& f = store(type);
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.file || f.dirty == 0) return 1;
    if (!zor_kv_file_save(f.file, f.path)) {
        LOG_E("zor_kv_storage sync: %s not saved, %d changes kept for the next save", f.path,
              f.dirty);
        return 0;
    }
    f.dirty = 0;
    return 1;
}

void save_expired(void*) {
    {
        std::lock_guard<std::mutex> lock(g_pending_mutex);
        g_save_pending = false;
    }
    zor_kv_storage_common_sync();
    zor_kv_storage_usr_sync();
    // A change during the saves armed a new save; it needs the lock still.
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    if (!g_save_pending) zor_kv_storage_wake_lock(false, ZOR_STORAGE_WAKE_LOCK);
}

// Signals whose default action ends the process and that report no fault:
// each ends the hub through the save, as SIGTERM does, so that no change
// answered OK is lost. (The real-time signals, which end it too, are added
// where the set is made; SIGHUP and SIGPIPE main ignores.)
const int kSavingSignals[] = {
    SIGINT,    SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
    SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Signals that report a fault of the hub itself (or its own abort()).
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

void on_fault(int sig, siginfo_t* info, void*) {
    // Sent by another process (kill, sigqueue): nothing is damaged, so it
    // saves as SIGTERM does; the signal thread takes it and knows it by the
    // value.
    if (info && info->si_code <= 0 && info->si_pid != getpid()) {
        union sigval v;
        v.sival_int = sig;
        if (sigqueue(getpid(), SIGTERM, v) == 0) return;
    }
    // A fault: memory may be damaged, so no key file is written over the good
    // ones on disk; only the module may sleep again.
    if (g_wake_unlock_path[0]) {
        int fd = open(g_wake_unlock_path, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            ssize_t n = write(fd, ZOR_STORAGE_WAKE_LOCK, strlen(ZOR_STORAGE_WAKE_LOCK));
            (void)n;
            close(fd);
        }
    }
    common::log_flush_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);  // blocked until we return: the hub then dies as usual
}

void* signal_wait_loop(void* arg) {
    auto* set = static_cast<sigset_t*>(arg);
    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(set, &info);
        if (sig < 0) continue;
        // a fault signal another process sent, handed on by on_fault
        if (sig == SIGTERM && info.si_code == SI_QUEUE && info.si_pid == getpid())
            sig = info.si_value.sival_int;
        zor_kv_storage_on_signal(sig);
    }
    return nullptr;
}

}  // namespace

char* zor_kv_storage_common_get(const char* group, const char* key) {
    return get(ZOR_KV_FILE_COMMON, group, key);
}
char* zor_kv_storage_usr_get(const char* group, const char* key) {
    return get(ZOR_KV_FILE_USR, group, key);
}

int zor_kv_storage_common_set(const char* group, const char* key, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vset(ZOR_KV_FILE_COMMON, group, key, fmt, ap);
    va_end(ap);
    return r;
}

int zor_kv_storage_usr_set(const char* group, const char* key, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = vset(ZOR_KV_FILE_USR, group, key, fmt, ap);
    va_end(ap);
    return r;
}

int zor_kv_storage_common_remove(const char* group, const char* key) {
    return remove_entry(ZOR_KV_FILE_COMMON, group, key);
}
int zor_kv_storage_usr_remove(const char* group, const char* key) {
    return remove_entry(ZOR_KV_FILE_USR, group, key);
}

int zor_kv_storage_usr_has_group(const char* group) {
    KvStorageFile& f = store(ZOR_KV_FILE_USR);
    std::lock_guard<std::mutex> lock(f.mutex);
    return zor_kv_file_has_group(f.file, group);
}

int zor_kv_storage_usr_loaded() {
    KvStorageFile& f = store(ZOR_KV_FILE_USR);
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.file && g_loaded[ZOR_KV_FILE_USR] ? 1 : 0;
}

int zor_kv_storage_common_sync() {
    return sync_file(ZOR_KV_FILE_COMMON);
}
int zor_kv_storage_usr_sync() {
    return sync_file(ZOR_KV_FILE_USR);
}

int zor_kv_storage_usr_save_now(const std::function<void(GKeyFile*)>& edit) {
    KvStorageFile& f = store(ZOR_KV_FILE_USR);
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.file || !zor_kv_file_save_edited(&f.file, f.path, edit)) return 0;
    f.dirty = 0;  // the copy held every earlier change too
    return 1;
}

int zor_kv_storage_usr_reset() {
    KvStorageFile& f = store(ZOR_KV_FILE_USR);
    std::lock_guard<std::mutex> lock(f.mutex);
    if (!f.file) return 0;
    // Empty in memory first: if the write fails, the empty state is saved later
    // instead of the old contents coming back.
    zor_kv_file_free(f.file);
    f.file = g_key_file_new();
    if (zor_kv_file_save(f.file, f.path)) {
        f.dirty = 0;
        return 1;
    }
    f.dirty = 1;
    zor_kv_storage_auto_sync(ZOR_KV_FILE_USR);
    return 0;
}

void zor_kv_storage_free(char* value) {
    g_free(value);
}

void zor_kv_storage_auto_sync(int file_type) {
    if (file_type != ZOR_KV_FILE_COMMON && file_type != ZOR_KV_FILE_USR) {
        LOG_E("auto_sync error,file type=%d is not support", file_type);
        return;
    }
    std::lock_guard<std::mutex> lock(g_pending_mutex);
    if (g_save_pending) return;  // later changes do not postpone the save
    g_save_pending = true;
    zor_kv_storage_wake_lock(true, ZOR_STORAGE_WAKE_LOCK);
    struct timeval delay;
    delay.tv_sec = ZOR_KV_SAVE_DELAY_SEC;
    delay.tv_usec = 0;
    if (!zor_timer_schedule_callback(save_expired, nullptr, &delay)) {
        LOG_E("zor_kv_storage_requestTimedCallback failed");
        g_save_pending = false;
        zor_kv_storage_wake_lock(false, ZOR_STORAGE_WAKE_LOCK);
    }
}

int zor_kv_storage_wake_lock(bool lock, const char* name) {
    if (!name) return 0;
    const std::string path = device_path(lock ? "/sys/power/wake_lock" : "/sys/power/wake_unlock");
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        LOG_E(lock ? "wakeup_lock error" : "wakeup_unlock error");
        return 0;
    }
    ssize_t n = write(fd, name, strlen(name));
    close(fd);
    LOG_D(lock ? "zor_kv_storage_wake_lock TRUE" : "zor_kv_storage_wake_lock FALSE");
    return n == static_cast<ssize_t>(strlen(name)) ? 1 : 0;
}

int zor_kv_init(int port) {
    LOG_D("[%s] start, port: %d, file_num: %d", "zor_kv_init", port,
          static_cast<int>(ZOR_KV_FILE_COUNT));
    if (port != 0) return 1;
    zor_kv_remove_saved_files_stale_temps();
    for (KvStorageFile& f : zor_kv_storage_files) {
        std::lock_guard<std::mutex> lock(f.mutex);
        f.dirty = 0;
        if (f.file) zor_kv_file_free(f.file);
        bool loaded = false;
        f.file = zor_kv_file_open(f.path, &loaded);
        g_loaded[f.type] = loaded;
    }
    return 1;
}

void zor_kv_storage_on_signal(int signo) {
    if (g_exiting.exchange(true)) return;
    LOG_I("zor_kv_storage_on_signal: signal %d, saving the key files", signo);
    zor_kv_storage_common_sync();
    zor_kv_storage_usr_sync();
    const int hooks = std::min(g_exit_hook_count.load(), kMaxExitHooks);
    for (int i = 0; i < hooks; ++i)
        if (void (*hook)() = g_exit_hooks[i].load()) hook();
    zor_kv_storage_wake_lock(false, ZOR_STORAGE_WAKE_LOCK);
    common::log_flush();  // _exit() runs no exit hook: the lines of the save go out first
    _exit(1);
}

int zor_kv_storage_at_exit(void (*hook)()) {
    const int i = g_exit_hook_count.fetch_add(1);
    if (i >= kMaxExitHooks) return 0;
    g_exit_hooks[i] = hook;
    return 1;
}

int zor_kv_storage_signal_init() {
    std::string unlock = device_path("/sys/power/wake_unlock");
    if (unlock.size() < sizeof(g_wake_unlock_path))
        std::memcpy(g_wake_unlock_path, unlock.c_str(), unlock.size() + 1);

    static sigset_t set;
    sigemptyset(&set);
    for (int sig : kSavingSignals) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return -1;

    // The log, when it starts, takes the fault signals to write what it holds
    // and then hands them on with no word of who sent them. Started now (its
    // writer with the mask above), it comes first, and the handler below,
    // which writes the log itself, takes its place.
    LOG_D("zor_kv_storage_signal_init: the signals that end the hub save first");
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFaultSignals) sigaction(sig, &sa, nullptr);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, signal_wait_loop, &set);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        LOG_E("zor_kv_storage_signal_init: cannot start the signal thread");
        return -1;
    }
    return 0;
}

void zor_kv_storage_close_for_test() {
    zor_timer_cancel_callback(save_expired, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_pending_mutex);
        g_save_pending = false;
    }
    for (KvStorageFile& f : zor_kv_storage_files) {
        std::lock_guard<std::mutex> lock(f.mutex);
        if (f.file) zor_kv_file_free(f.file);
        f.file = nullptr;
        f.dirty = 0;
        g_loaded[f.type] = false;
    }
}

// The store opens with the phase-0 hooks, after the timed-callback service.
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK0_KV, ZOR_AT_HOOK, "0", zor_kv_init);
