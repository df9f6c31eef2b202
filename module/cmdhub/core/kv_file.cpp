#include "kv_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/log.h"
#include "common/stale_temps.h"
#include "common/unique_fd.h"

namespace {

std::atomic<void (*)(int)> g_save_hook{nullptr};

void save_step(int step) {
    if (auto hook = g_save_hook.load()) hook(step);
}

// Same as zor_kv_mkdirs on a path that is already mapped.
int make_parents(const std::string& real, mode_t mode) {
    struct stat st;
    if (stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return 0;
    for (size_t i = 1; i < real.size(); ++i) {
        if (real[i] != '/' || real[i - 1] == '/') continue;
        std::string dir = real.substr(0, i + 1);
        if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
            LOG_E("zor_kv_mkdirs: cannot make %s: %s", dir.c_str(), strerror(errno));
            return -1;
        }
    }
    return 0;
}

void sync_dir_of(const std::string& real) {
    size_t slash = real.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A file that did not parse is kept as it was, since the next save replaces it
// with only what could be read.
void keep_broken_copy(const std::string& real) {
    gchar* data = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(real.c_str(), &data, &len, nullptr)) {
        LOG_E("zor_kv_file_open: %s cannot be read to keep a copy", real.c_str());
        return;
    }
    std::string copy = real + ".broken";
    GError* err = nullptr;
    if (g_file_set_contents(copy.c_str(), data, static_cast<gssize>(len), &err))
        LOG_E("zor_kv_file_open: %s does not parse, kept a copy as %s", real.c_str(), copy.c_str());
    else
        LOG_E("zor_kv_file_open: %s does not parse, no copy kept: %s", real.c_str(),
              err ? err->message : "");
    if (err) g_error_free(err);
    g_free(data);
}

// The files named by zor_kv_saved_file; filled by initialisers of other
// units, hence made on first use.
std::vector<const char*>& saved_files() {
    static std::vector<const char*>* files = new std::vector<const char*>;
    return *files;
}
std::mutex& saved_files_mutex() {  // guards saved_files()
    static std::mutex* mu = new std::mutex;
    return *mu;
}

}  // namespace

int zor_kv_mkdirs(const char* path, mode_t mode) {
    if (!path || path[0] != '/') return -1;
    return make_parents(device_path(path), mode);
}

int zor_kv_remove_stale_temp(const char* path) {
    if (!path || path[0] != '/') return 0;
    const std::string real = device_path(path);
    // A save killed before its rename leaves <file>.tmp: only that name.
    size_t slash = real.rfind('/');
    const std::string stale = real.substr(slash + 1) + ".tmp";
    if (common::remove_stale_temps(real.substr(0, slash),
                                   [&stale](const std::string& n) { return n == stale; }) == 0)
        return 0;
    LOG_I("zor_kv_file_open: removed a stale %s", stale.c_str());
    return 1;
}

bool zor_kv_saved_file(const char* path) {
    std::lock_guard<std::mutex> lock(saved_files_mutex());
    saved_files().push_back(path);
    return true;
}

void zor_kv_remove_saved_files_stale_temps() {
    std::vector<const char*> paths;
    {
        std::lock_guard<std::mutex> lock(saved_files_mutex());
        paths = saved_files();
    }
    for (const char* p : paths) zor_kv_remove_stale_temp(p);
}

GKeyFile* zor_kv_file_open(const char* path, bool* loaded) {
    if (loaded) *loaded = false;
    if (!path) return nullptr;
    const std::string real = device_path(path);
    zor_kv_remove_stale_temp(path);
    struct stat st;
    if (stat(real.c_str(), &st) != 0) {
        if (zor_kv_mkdirs(path, 0700) != 0) return nullptr;
        int fd = open(real.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
        else
            LOG_E("zor_kv_file_open: cannot create %s: %s", real.c_str(), strerror(errno));
    }
    GKeyFile* kf = g_key_file_new();
    GError* err = nullptr;
    if (!g_key_file_load_from_file(kf, real.c_str(), G_KEY_FILE_NONE, &err)) {
        LOG_E("zor_kv_file_open: load %s: %s", real.c_str(), err ? err->message : "");
        if (stat(real.c_str(), &st) == 0 && st.st_size > 0) keep_broken_copy(real);
    } else if (loaded) {
        *loaded = true;
    }
    if (err) g_error_free(err);
    return kf;
}

int zor_kv_file_has_group(GKeyFile* kf, const char* group) {
    return kf && group && g_key_file_has_group(kf, group) ? 1 : 0;
}

char* zor_kv_file_get(GKeyFile* kf, const char* group, const char* key) {
    if (!kf || !group || !key) return nullptr;
    return g_key_file_get_string(kf, group, key, nullptr);
}

int zor_kv_file_vset(GKeyFile* kf, const char* group, const char* key, const char* fmt,
                     va_list ap) {
    if (!kf || !group || !key || !fmt || !*group || !*key) return 0;
    gchar* value = g_strdup_vprintf(fmt, ap);
    if (!g_utf8_validate(value, -1, nullptr)) {
        // GLib would store it but never hand it back.
        LOG_E("zor_kv_file_set: [%s] %s: value is not UTF-8, not stored", group, key);
        g_free(value);
        return 0;
    }
    g_key_file_set_string(kf, group, key, value);
    g_free(value);
    return g_key_file_has_key(kf, group, key, nullptr) ? 1 : 0;
}

int zor_kv_file_set(GKeyFile* kf, const char* group, const char* key, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = zor_kv_file_vset(kf, group, key, fmt, ap);
    va_end(ap);
    return r;
}

int zor_kv_file_remove(GKeyFile* kf, const char* group, const char* key) {
    if (!kf || !group) return 1;
    if (key)
        g_key_file_remove_key(kf, group, key, nullptr);
    else
        g_key_file_remove_group(kf, group, nullptr);
    return 1;
}

int zor_kv_file_delete(const char* path) {
    if (!path) return 0;
    const std::string real = device_path(path);
    if (unlink(real.c_str()) != 0 && errno != ENOENT) {
        LOG_E("zor_kv_file_delete: %s: %s", real.c_str(), strerror(errno));
        return 0;
    }
    sync_dir_of(real);
    return 1;
}

int zor_kv_file_save(GKeyFile* kf, const char* path) {
    if (!kf || !path) return 0;
    if (zor_kv_mkdirs(path, 0700) != 0) return 0;
    const std::string real = device_path(path);
    const std::string tmp = real + ".tmp";
    gsize len = 0;
    gchar* data = g_key_file_to_data(kf, &len, nullptr);
    if (!data) return 0;

    // Keep the mode of the file we replace; new files are private.
    mode_t mode = 0600;
    struct stat st;
    if (stat(real.c_str(), &st) == 0) mode = st.st_mode & 07777;

    bool ok = false;
    const char* failed = "open";
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 3; ++tries) {
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) break;
        if (!common::lock_temp_file(fd, tmp)) {  // a cleaner took it meanwhile
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) {
        save_step(ZOR_KV_SAVE_STEP_TMP_OPEN);
        size_t half = len / 2;
        failed = "write";
        if (common::write_all(fd, data, half)) {
            save_step(ZOR_KV_SAVE_STEP_HALF_WRITTEN);
            if (common::write_all(fd, data + half, len - half)) {
                save_step(ZOR_KV_SAVE_STEP_WRITTEN);
                failed = "sync";
                if (fchmod(fd, mode) == 0 && fsync(fd) == 0) {
                    save_step(ZOR_KV_SAVE_STEP_SYNCED);
                    ok = true;
                }
            }
        }
        if (close(fd) != 0 && ok) {
            ok = false;
            failed = "close";
        }
        if (ok) {
            if (rename(tmp.c_str(), real.c_str()) == 0) {
                save_step(ZOR_KV_SAVE_STEP_RENAMED);
                sync_dir_of(real);
            } else {
                ok = false;
                failed = "rename";
            }
        }
        if (!ok) {
            int saved = errno;
            unlink(tmp.c_str());
            errno = saved;
        }
    }
    if (!ok) LOG_E("zor_kv_file_save: %s failed at %s: %s", real.c_str(), failed, strerror(errno));
    g_free(data);
    return ok ? 1 : 0;
}

int zor_kv_file_save_edited(GKeyFile** kf, const char* path,
                            const std::function<void(GKeyFile*)>& edit) {
    if (!kf || !*kf || !path) return 0;
    gsize len = 0;
    gchar* data = g_key_file_to_data(*kf, &len, nullptr);
    GKeyFile* copy = g_key_file_new();
    bool loaded = data && g_key_file_load_from_data(copy, data, len, G_KEY_FILE_NONE, nullptr);
    g_free(data);
    if (!loaded) {
        LOG_E("zor_kv_file_save: %s cannot be copied for the change", path);
        g_key_file_free(copy);
        return 0;
    }
    edit(copy);
    if (!zor_kv_file_save(copy, path)) {
        g_key_file_free(copy);
        return 0;
    }
    g_key_file_free(*kf);
    *kf = copy;
    return 1;
}

int zor_kv_file_free(GKeyFile* kf) {
    if (kf) g_key_file_free(kf);
    return 1;
}

void zor_kv_file_set_save_hook(void (*hook)(int step)) {
    g_save_hook.store(hook);
}
