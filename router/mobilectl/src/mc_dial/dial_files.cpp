#include "mc_dial/dial_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/unique_fd.h"
#include "mc_mobile/mc_log.h"

namespace {

constexpr size_t kLineRead = 4096;

// A plain file with no other name: what may be written in place.
bool plain_own_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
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
    int removed = 0;
    bool ok = common::replace_file_by_own_temp(path, text, 0644, &removed);
    const int saved = errno;
    if (removed > 0)
        mc_log(MC_LOG_INFO, "removed %d stale temporaries of %s\n", removed, path.c_str());
    if (!ok) mc_log(MC_LOG_ERR, "write %s failed: %s\n", path.c_str(), strerror(saved));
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
