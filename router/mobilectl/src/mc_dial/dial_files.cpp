#include "mc_dial/dial_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "common/device_path.h"
#include "common/stale_temps.h"
#include "common/unique_fd.h"
#include "mc_mobile/mc_log.h"

namespace {

constexpr size_t kLineRead = 4096;

// A plain file with no other name: what may be written in place.
bool plain_own_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// ".<name>.XXXXXX", the temporary of a write of <name> (mkostemp's letters).
bool is_temp_of(const std::string& entry, const std::string& name) {
    if (entry.size() != name.size() + 8 || entry[0] != '.' ||
        entry.compare(1, name.size(), name) != 0 || entry[name.size() + 1] != '.')
        return false;
    for (size_t i = name.size() + 2; i < entry.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(entry[i]))) return false;
    return true;
}

// A write killed between its temporary and the rename leaves the temporary:
// the first write of each file in this run removes those of that file which no
// live writer holds.
void remove_stale_temps_once(const std::string& dir, const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    {
        std::lock_guard<std::mutex> lk(mutex);
        if (!cleaned.insert(dir + "/" + name).second) return;
    }
    int removed = common::remove_stale_temps(
        dir, [&name](const std::string& entry) { return is_temp_of(entry, name); });
    if (removed > 0)
        mc_log(MC_LOG_INFO, "removed %d stale temporaries of %s/%s\n", removed, dir.c_str(),
               name.c_str());
}

}  // namespace

int dial_open_state_file(const std::string& device_file) {
    int fd = open(device_path(device_file).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool dial_read_text(const std::string& device_file, size_t max, std::string& text) {
    int fd = dial_open_state_file(device_file);
    if (fd < 0) return false;
    text.clear();
    char buf[4096];
    while (text.size() < max) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, max - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool dial_read_line(const std::string& device_file, std::string& line) {
    std::string text;
    if (!dial_read_text(device_file, kLineRead, text)) return false;
    line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return true;
}

long dial_read_number(const std::string& device_file, long missing) {
    std::string line;
    if (!dial_read_line(device_file, line)) return missing;
    char* end = nullptr;
    errno = 0;
    long v = strtol(line.c_str(), &end, 10);
    return end == line.c_str() || errno == ERANGE ? missing : v;
}

bool dial_write_file(const std::string& device_file, const std::string& text) {
    std::string path = device_path(device_file);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    remove_stale_temps_once(dir, name);
    // The temporary is held under the writer's lock until the rename, so that a
    // cleaner takes only what a killed writer left.
    std::string tmp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 3; ++tries) {
        tmp = dir + "/." + name + ".XXXXXX";
        fd = mkostemp(&tmp[0], O_CLOEXEC);
        if (fd < 0) break;
        if (!common::lock_temp_file(fd, tmp)) {  // a cleaner took it meanwhile
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        mc_log(MC_LOG_ERR, "open %s failed: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = fchmod(fd, 0644) == 0 && common::write_all(fd, text) &&
              rename(tmp.c_str(), path.c_str()) == 0;  // before the close ends the lock
    if (!ok) {
        mc_log(MC_LOG_ERR, "write %s failed: %s\n", path.c_str(), strerror(errno));
        unlink(tmp.c_str());
    }
    close(fd);
    return ok;
}

bool dial_append_file(const std::string& device_file, const void* data, size_t n) {
    int fd =
        open(device_path(device_file).c_str(),
             O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = plain_own_file(fd) && common::write_all(fd, data, n);
    close(fd);
    return ok;
}

bool dial_write_kernel_file(const std::string& device_file, const std::string& text) {
    std::string path = device_path(device_file);
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        mc_log(MC_LOG_ERR, "open %s failed: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}
