// The store: one file per property, named after it, in the persistent folder for
// "persist." names and in the run-time folder for all others. A value is written
// to a temporary file that is then renamed over the old one, so a reader sees the
// old or the new value whole, and a crash leaves one of the two. The writer holds
// its temporary locked until the rename: one that a killed writer left is the
// only kind a start of the store (prop_mem_init) can lock, and removes.

#include "property.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/device_path.h"
#include "common/stale_temps.h"
#include "common/unique_fd.h"
#include "property_sim.h"

namespace {

constexpr char kPersistPrefix[] = "persist.";
constexpr char kReadOnlyPrefix[] = "ro.";
// Temporary files start with '.', which no property name does.
constexpr char kTempPrefix[] = ".tmp-";

bool starts_with(const char* s, const char* prefix) {
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// 0 when `key` can name a property, else the errno to report.
int check_name(const char* key) {
    if (!key || !*key) return EINVAL;
    size_t n = std::strlen(key);
    if (n >= PROP_NAME_MAX) return E2BIG;
    if (key[0] == '.' || key[n - 1] == '.' || std::strstr(key, "..")) return EINVAL;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == ':' || c == '@';
        if (!ok) return EINVAL;
    }
    return 0;
}

std::string runtime_dir() {
    return device_path(PROP_RUNTIME_DIR);
}
std::string persist_dir() {
    return device_path(PROP_PERSIST_DIR);
}

std::string folder_of(const char* key) {
    return starts_with(key, kPersistPrefix) ? persist_dir() : runtime_dir();
}

bool make_dirs(const std::string& path) {
    for (size_t p = path.find('/', 1);; p = path.find('/', p + 1)) {
        std::string part = path.substr(0, p);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (p == std::string::npos) break;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The stored text of `path`, at most PROP_VALUE_MAX - 1 bytes; false when unset.
bool read_file(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[PROP_VALUE_MAX];
    size_t got = 0;
    while (got < sizeof buf - 1) {
        ssize_t n = read(fd, buf + got, sizeof buf - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    out.assign(buf, got);
    return true;
}

void sync_dir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int store(const char* key, const std::string& value) {
    std::string dir = folder_of(key);
    if (!make_dirs(dir)) return -1;
    bool persistent = starts_with(key, kPersistPrefix);
    std::string tmp;
    int fd = -1;
    // Each lost try is a start of the store sweeping the folder between our
    // mkostemp and our lock; a loaded start-up can do that a few times running.
    for (int tries = 0; fd < 0 && tries < 32; ++tries) {
        tmp = dir + "/" + kTempPrefix + "XXXXXX";
        fd = mkostemp(&tmp[0], O_CLOEXEC);
        if (fd < 0) return -1;
        if (!common::lock_temp_file(fd, tmp)) {  // a start of the store took it meanwhile
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return -1;
    // closed (and so unlocked) only once renamed or removed
    common::UniqueFd held(fd);
    bool ok = fchmod(fd, 0644) == 0 && common::write_all(fd, value.data(), value.size()) &&
              (!persistent || fsync(fd) == 0);
    int err = errno;
    if (!ok) {
        unlink(tmp.c_str());
        errno = err;
        return -1;
    }
    std::string path = dir + "/" + key;
    int rc;
    if (starts_with(key, kReadOnlyPrefix)) {
        // link() never replaces: of two racing first writers exactly one wins.
        rc = link(tmp.c_str(), path.c_str());
        err = errno == EEXIST ? EROFS : errno;
        unlink(tmp.c_str());
    } else {
        rc = rename(tmp.c_str(), path.c_str());
        err = errno;
        if (rc != 0) unlink(tmp.c_str());
    }
    if (rc != 0) {
        errno = err;
        return -1;
    }
    if (persistent) sync_dir(dir);
    return 0;
}

size_t copy_out(char* out, size_t size, const std::string& text) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n;
}

int get_into(const char* key, char* value, size_t size, const char* default_value) {
    if (!value || size == 0) return 0;
    std::string text;
    if (check_name(key) != 0 || !read_file(folder_of(key) + "/" + key, text))
        text = default_value ? default_value : "";
    if (text.size() > PROP_VALUE_MAX - 1) text.resize(PROP_VALUE_MAX - 1);
    return static_cast<int>(copy_out(value, size, text));
}

// Serialises the read-modify-write of per-SIM entries among processes.
class FolderLock {
public:
    explicit FolderLock(const std::string& dir)
        : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);  // closing drops the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};

std::vector<std::string> split_entries(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

std::vector<std::string> sorted_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        if (check_name(e->d_name) == 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

extern "C" {

int prop_mem_init(int /*flags*/) {
    for (const std::string& dir : {runtime_dir(), persist_dir()}) {
        if (!make_dirs(dir) || access(dir.c_str(), W_OK | X_OK) != 0) return 0;
    }
    // what writers killed before their rename left
    for (const std::string& dir : {runtime_dir(), persist_dir()})
        common::remove_stale_temps(dir, [](const std::string& name) {
            return name.compare(0, std::strlen(kTempPrefix), kTempPrefix) == 0;
        });
    return 1;
}

int property_get(const char* key, char* value, const char* default_value) {
    return get_into(key, value, PROP_VALUE_MAX, default_value);
}

int property_get_bounded(const char* key, char* value, size_t size, const char* default_value) {
    return get_into(key, value, size, default_value);
}

int property_set(const char* key, const char* value) {
    if (int err = check_name(key)) {
        errno = err;
        return -1;
    }
    if (!value) value = "";
    if (std::strlen(value) >= PROP_VALUE_MAX) {
        errno = E2BIG;
        return -1;
    }
    return store(key, value);
}

int ril_property_get(const char* key, char* value, const char* default_value) {
    return property_get(key, value, default_value);
}

int ril_property_set(const char* key, const char* value) {
    return property_set(key, value);
}

void getProperty(int sim, const char* key, char* value, const char* default_value) {
    if (!value) return;
    std::string text;
    if (sim >= 0 && check_name(key) == 0 && read_file(folder_of(key) + "/" + key, text)) {
        std::vector<std::string> parts = split_entries(text);
        if (static_cast<size_t>(sim) < parts.size() && !parts[sim].empty()) {
            copy_out(value, PROP_VALUE_MAX, parts[sim]);
            return;
        }
    }
    copy_out(value, PROP_VALUE_MAX, default_value ? default_value : "");
}

void setProperty(int sim, const char* key, const char* value) {
    if (sim < 0 || check_name(key) != 0) return;
    std::string dir = folder_of(key);
    if (!make_dirs(dir)) return;
    FolderLock lock(dir);
    std::string text;
    std::vector<std::string> parts;
    if (read_file(dir + "/" + key, text)) parts = split_entries(text);
    if (parts.size() <= static_cast<size_t>(sim)) parts.resize(sim + 1);
    parts[sim] = value ? value : "";
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i ? "," : "") + parts[i];
    property_set(key, joined.c_str());
}

int property_sim_boot(void) {
    std::string rt = runtime_dir();
    if (!make_dirs(rt)) return -1;
    for (const std::string& dir : {rt, persist_dir()}) {
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::vector<std::string> doomed;
        while (struct dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (dir == rt || name.compare(0, std::strlen(kTempPrefix), kTempPrefix) == 0)
                doomed.push_back(dir + "/" + name);
        }
        closedir(d);
        for (const auto& p : doomed) unlink(p.c_str());
    }
    FILE* f = std::fopen(device_path(PROP_BOOT_DEFAULTS).c_str(), "re");
    if (!f) return 0;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        std::string l = trim(line);
        size_t eq = l.find('=');
        if (l.empty() || l[0] == '#' || eq == std::string::npos) continue;
        std::string key = trim(l.substr(0, eq));
        std::string value = trim(l.substr(eq + 1));
        property_set(key.c_str(), value.c_str());  // a bad line is skipped
    }
    std::fclose(f);
    return 0;
}

int property_list(property_visit_fn fn, void* cookie) {
    int count = 0;
    for (const std::string& dir : {persist_dir(), runtime_dir()}) {
        for (const std::string& name : sorted_names(dir)) {
            std::string text;
            if (!read_file(dir + "/" + name, text)) continue;
            if (fn) fn(name.c_str(), text.c_str(), cookie);
            ++count;
        }
    }
    return count;
}

}  // extern "C"
