// Reads a descriptor until its peer closes it (end of file or an error), or
// until nothing has come for timeout_ms; returns what came.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <string>

namespace kr_test {

inline std::string read_until_closed(int fd, int timeout_ms) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, timeout_ms) > 0) {
        char buf[256];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace kr_test
