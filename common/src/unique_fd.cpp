#include "common/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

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

}  // namespace common
