// The hub's key-value store: common.ini (device settings) and usr.ini (SIM and
// subscriber settings) under /home/root/lib/zor, held in memory and written
// lazily: the first unsaved change arms one save of both files 10 s later, and
// the wake lock "zor_storage_wake_lock" keeps the module awake until it has run.
#pragma once

#include <glib.h>

#include <functional>
#include <mutex>

enum {
    ZOR_KV_FILE_COMMON = 0,
    ZOR_KV_FILE_USR = 1,
    ZOR_KV_FILE_COUNT = 2,
};

struct KvStorageFile {
    int type;
    const char* path;
    GKeyFile* file;    // nullptr until zor_kv_init opened it, or when opening failed
    std::mutex mutex;  // guards file and dirty; taken before the save-pending lock
    int dirty;         // changes since the last save of this file
};

extern KvStorageFile zor_kv_storage_files[ZOR_KV_FILE_COUNT];

constexpr const char* ZOR_KV_COMMON_PATH = "/home/root/lib/zor/common.ini";
constexpr const char* ZOR_KV_USR_PATH = "/home/root/lib/zor/usr.ini";
constexpr const char* ZOR_STORAGE_WAKE_LOCK = "zor_storage_wake_lock";
constexpr int ZOR_KV_SAVE_DELAY_SEC = 10;

// Values are new strings (free with zor_kv_storage_free), or nullptr.
char* zor_kv_storage_common_get(const char* group, const char* key);
char* zor_kv_storage_usr_get(const char* group, const char* key);
// printf-style; pass outside text through "%s". 1, or 0 when nothing was stored
// (store not open, bad arguments).
int zor_kv_storage_common_set(const char* group, const char* key, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int zor_kv_storage_usr_set(const char* group, const char* key, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Removes the key, or the whole group when key is nullptr.
int zor_kv_storage_common_remove(const char* group, const char* key);
int zor_kv_storage_usr_remove(const char* group, const char* key);
int zor_kv_storage_usr_has_group(const char* group);
// 1 when usr.ini was read whole at start (or was new), 0 when the store holds
// only what could be read of it, or nothing: its groups then say nothing of
// what the file held.
int zor_kv_storage_usr_loaded();
// Saves the file now when it has unsaved changes; 1 when nothing is left unsaved.
// A failed save keeps the changes unsaved, so a later save tries again.
int zor_kv_storage_common_sync();
int zor_kv_storage_usr_sync();
// For a command that writes usr.ini at once and answers for the write:
// applies `edit` (zor_kv_file_set and the like) to a copy of the store's
// usr.ini and saves it now; only a saved copy becomes the store. 1, or 0 with
// the store and the file as they were.
int zor_kv_storage_usr_save_now(const std::function<void(GKeyFile*)>& edit);
// Empties usr.ini (another SIM card); 1 when the empty file was written.
int zor_kv_storage_usr_reset();
void zor_kv_storage_free(char* value);
// Arms the delayed save unless one is already pending.
void zor_kv_storage_auto_sync(int file_type);
// Writes name to /sys/power/wake_lock (lock) or /sys/power/wake_unlock; 0 when
// the interface cannot be opened.
int zor_kv_storage_wake_lock(bool lock, const char* name);

// Start-up hook of phase "0": opens both files (port 0 only); 1.
int zor_kv_init(int port);

// The exit path: the first call saves what is unsaved, releases the wake lock
// and ends the process with status 1; later calls return at once. Call it from a
// normal thread (see zor_kv_storage_signal_init), not from a signal handler.
void zor_kv_storage_on_signal(int signo);
// Work of the hub's own that the exit path runs after the saves, before the
// process ends (what it started outside itself and must take back). Up to 4;
// called at load time. 1, or 0 when full.
int zor_kv_storage_at_exit(void (*hook)());

// For main, before any other thread starts: blocks every signal whose default
// action ends the process and that reports no fault (SIGINT, SIGTERM, SIGQUIT,
// SIGUSR1, SIGALRM, SIGPWR, the real-time signals, ...; threads created later
// inherit that) and starts the thread that waits for them and calls
// zor_kv_storage_on_signal. A fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGSYS) saves nothing, since memory may be damaged: it only releases the
// wake lock and then dies as usual; the same signal sent by another process
// saves as SIGTERM does. 0, or -1.
int zor_kv_storage_signal_init();

// For tests: frees both files and forgets a pending save, as before zor_kv_init.
void zor_kv_storage_close_for_test();
