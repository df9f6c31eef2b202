#include "common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace common {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) close(fd_);
    fd_ = fd;
}

bool make_pipe(PipePair& out, int flags) {
    int fds[2];
    if (pipe2(fds, flags) != 0) {
        out.read.reset();
        out.write.reset();
        return false;
    }
    out.read.reset(fds[0]);
    out.write.reset(fds[1]);
    return true;
}

bool write_all(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace common
