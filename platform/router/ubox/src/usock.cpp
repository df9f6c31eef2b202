#include "libubox/usock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/device_path.h"

namespace {

int open_socket(int family, int type, int flags) {
    int socktype = (type & 0xff) == USOCK_UDP ? SOCK_DGRAM : SOCK_STREAM;
    if (!(flags & USOCK_NOCLOEXEC)) socktype |= SOCK_CLOEXEC;
    if (flags & USOCK_NONBLOCK) socktype |= SOCK_NONBLOCK;
    return socket(family, socktype, 0);
}

int setup_server(int fd, int type, const sockaddr* addr, socklen_t len) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (addr->sa_family == AF_INET6 && (type & USOCK_IPV6ONLY))
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    if (bind(fd, addr, len) < 0) return -1;
    if ((type & 0xff) == USOCK_TCP && listen(fd, SOMAXCONN) < 0) return -1;
    return 0;
}

int setup_client(int fd, int type, const sockaddr* addr, socklen_t len) {
    if (addr->sa_family == AF_INET6 && (type & USOCK_IPV6ONLY)) {
        int yes = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    }
    if (connect(fd, addr, len) < 0) {
        if ((type & USOCK_NONBLOCK) && errno == EINPROGRESS) return 0;
        return -1;
    }
    return 0;
}

int usock_unix(int type, const char* path) {
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    std::string p = device_path(path);
    if (p.size() >= sizeof sun.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(sun.sun_path, p.c_str(), p.size() + 1);
    int fd = open_socket(AF_UNIX, type, type);
    if (fd < 0) return -1;
    int r = (type & USOCK_SERVER)
                ? setup_server(fd, type, reinterpret_cast<sockaddr*>(&sun), sizeof sun)
                : setup_client(fd, type, reinterpret_cast<sockaddr*>(&sun), sizeof sun);
    if (r < 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

}  // namespace

extern "C" {

int usock_inet_timeout(int type, const char* host, const char* service, void* addr, int) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    if (type & USOCK_IPV6ONLY) hints.ai_family = AF_INET6;
    if (type & USOCK_IPV4ONLY) hints.ai_family = AF_INET;
    hints.ai_socktype = (type & 0xff) == USOCK_UDP ? SOCK_DGRAM : SOCK_STREAM;
    if (type & USOCK_SERVER) hints.ai_flags |= AI_PASSIVE;
    if (type & USOCK_NUMERIC) hints.ai_flags |= AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, service, &hints, &result) != 0 || !result) return -1;
    int fd = -1;
    for (addrinfo* rp = result; rp; rp = rp->ai_next) {
        fd = open_socket(rp->ai_family, type, type);
        if (fd < 0) continue;
        int r = (type & USOCK_SERVER) ? setup_server(fd, type, rp->ai_addr, rp->ai_addrlen)
                                      : setup_client(fd, type, rp->ai_addr, rp->ai_addrlen);
        if (r == 0) {
            if (addr) memcpy(addr, rp->ai_addr, rp->ai_addrlen);
            break;
        }
        close(fd);
        fd = -1;
    }
    freeaddrinfo(result);
    return fd;
}

int usock(int type, const char* host, const char* service) {
    if (type & USOCK_UNIX) return usock_unix(type, host);
    return usock_inet_timeout(type, host, service, nullptr, -1);
}

int usock_wait_ready(int fd, int msecs) {
    pollfd pfd = {fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&pfd, 1, msecs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    if (r == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return errno;
    return err;
}

}  // extern "C"
