#include "common/input_watch.h"

#include <sys/epoll.h>

namespace common {

InputWatch::InputWatch() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

bool InputWatch::watch(int fd) {
    int old = fd_.exchange(-1);
    if (old >= 0) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, old, nullptr);
    if (fd < 0) return true;
    struct epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.fd = fd;
    if (!epoll_ || epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return false;
    fd_ = fd;
    return true;
}

bool InputWatch::add_wake(int fd) {
    struct epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = -1;  // told from the watched descriptor, which may change
    return epoll_ && epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

void InputWatch::modify(unsigned events) {
    int fd = fd_;
    if (fd < 0) return;
    struct epoll_event ev = {};
    ev.events = events | EPOLLONESHOT;
    ev.data.fd = fd;
    // A descriptor that went since is watched anew by the waiting thread.
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev);
}

void InputWatch::arm() {
    modify(EPOLLIN);
}

void InputWatch::disarm() {
    // The kernel adds hang-up and error to every watch.
    modify(0);
}

int InputWatch::wait(int timeout_ms) {
    struct epoll_event ev;
    int n = epoll_wait(epoll_.get(), &ev, 1, timeout_ms);
    if (n <= 0) return n;
    return ev.data.fd == -1 ? kWake : kInput;
}

}  // namespace common
