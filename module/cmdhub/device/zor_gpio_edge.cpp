#include "zor_gpio_edge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "common/device_path.h"
#include "zor_gpio.h"

ZorGpioEdge::ZorGpioEdge(int gpio) : simulated_(common::on_build_host()) {
    std::string path = device_path(zor_gpio_file(gpio, "value"));
    value_fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (value_fd_ < 0 || !simulated_) return;
    watch_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch_fd_ >= 0 &&
        // one write of the file, however many modify events it makes, is one edge
        inotify_add_watch(watch_fd_, path.c_str(), IN_CLOSE_WRITE) < 0) {
        ::close(watch_fd_);
        watch_fd_ = -1;
    }
}

ZorGpioEdge::~ZorGpioEdge() {
    if (value_fd_ >= 0) ::close(value_fd_);
    if (watch_fd_ >= 0) ::close(watch_fd_);
}

ZorGpioEdge::Result ZorGpioEdge::wait(int extra_fd) {
    if (!ok()) return kError;
    pollfd fds[2] = {};
    fds[0].fd = simulated_ ? watch_fd_ : value_fd_;
    fds[0].events = simulated_ ? POLLIN : POLLPRI;
    fds[1].fd = extra_fd;
    fds[1].events = POLLIN;
    if (::poll(fds, extra_fd >= 0 ? 2 : 1, -1) < 0) return kError;
    if (extra_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) return kExtra;
    if (simulated_) {
        // One write may queue several events: they make one edge.
        char buf[4096];
        while (::read(watch_fd_, buf, sizeof buf) > 0) {
        }
        return (fds[0].revents & POLLIN) ? kEdge : kError;
    }
    return (fds[0].revents & POLLPRI) ? kEdge : kError;
}
