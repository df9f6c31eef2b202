// Key files (GLib key-file format): the store's own two files and the files that
// handler modules keep for themselves. Paths are device paths.
//
// Callers that share a key file between threads hold their own lock.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <cstdarg>
#include <functional>

// Creates each missing parent directory of path (not its last component).
// 0 on success or when path is an existing regular file; -1 for a path that does
// not start with '/' or a directory that cannot be made.
int zor_kv_mkdirs(const char* path, mode_t mode);

// Loads the file (creating it and its directories, mode 0700, when missing).
// A file that does not parse is taken as far as it could be read, and a copy of
// it is kept beside it as "<file>.broken" before anything can replace it.
// nullptr when the directories cannot be made. With `loaded`, whether the file
// was read whole (a new empty file counts), as against a key file that holds
// only what could be read of it.
GKeyFile* zor_kv_file_open(const char* path, bool* loaded = nullptr);
int zor_kv_file_has_group(GKeyFile* kf, const char* group);
// A new string (free with zor_kv_storage_free), or nullptr when missing.
char* zor_kv_file_get(GKeyFile* kf, const char* group, const char* key);
// Stores the formatted text as the value (escaped as the format needs). Pass
// outside text through "%s", never as the format. 1, or 0 when nothing was
// stored (bad arguments, or a value that is not UTF-8 and could not be read back).
int zor_kv_file_set(GKeyFile* kf, const char* group, const char* key, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int zor_kv_file_vset(GKeyFile* kf, const char* group, const char* key, const char* fmt, va_list ap)
    __attribute__((format(printf, 4, 0)));
// Removes the key, or the whole group when key is nullptr; 1.
int zor_kv_file_remove(GKeyFile* kf, const char* group, const char* key);
// Replaces the file as a whole: writes "<file>.tmp", syncs it and renames it over
// the file, so a crash leaves either the old or the new file. 1 on success, 0
// (logged) when any step fails.
int zor_kv_file_save(GKeyFile* kf, const char* path);
// For a change the caller answers for at once: applies `edit` to a copy of
// *kf and saves the copy; only a copy that was saved replaces *kf, so a failed
// save leaves both the file and *kf as they were. 1, or 0 (logged).
int zor_kv_file_save_edited(GKeyFile** kf, const char* path,
                            const std::function<void(GKeyFile*)>& edit);

// Removes the file (a missing one counts as removed) and syncs its folder, so
// that the removal outlasts a stop. 1, or 0 (logged).
int zor_kv_file_delete(const char* path);

// Removes "<path>.tmp" (a save killed before its rename) unless a live writer
// holds it; 1 when one was removed (logged).
int zor_kv_remove_stale_temp(const char* path);
// Names a file that a module saves by temporary and rename outside the store,
// so that its stale temporary is removed at start (zor_kv_init) like the
// store's own; for a namespace-scope initialiser, returns true.
bool zor_kv_saved_file(const char* path);
// zor_kv_remove_stale_temp for every file named so.
void zor_kv_remove_saved_files_stale_temps();
int zor_kv_file_free(GKeyFile* kf);

// For tests: called at each step of a save (ZOR_KV_SAVE_STEP_*), e.g. to end
// the process there.
enum {
    ZOR_KV_SAVE_STEP_TMP_OPEN = 1,
    ZOR_KV_SAVE_STEP_HALF_WRITTEN,
    ZOR_KV_SAVE_STEP_WRITTEN,
    ZOR_KV_SAVE_STEP_SYNCED,
    ZOR_KV_SAVE_STEP_RENAMED,
};
void zor_kv_file_set_save_hook(void (*hook)(int step));
