#include "mc_dial/dial_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/device_path.h"
#include "mc_mobile/mc_log.h"

namespace {

bool write_fd(const std::string& device_file, const std::string& text, int flags) {
    std::string path = device_path(device_file);
    int fd = open(path.c_str(), flags | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        mc_log(MC_LOG_ERR, "open %s failed: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

}  // namespace

bool dial_read_line(const std::string& device_file, std::string& line) {
    std::ifstream in(device_path(device_file));
    if (!in) return false;
    std::getline(in, line);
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
    return write_fd(device_file, text, O_CREAT);
}

bool dial_write_kernel_file(const std::string& device_file, const std::string& text) {
    return write_fd(device_file, text, 0);
}
