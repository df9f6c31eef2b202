// Waiting for an edge on a GPIO input. On the device the kernel reports an
// edge as POLLPRI on the open value file; under a device root the value file
// is a plain file that never does, so the wait there is for the file to be
// written (inotify): a test makes an edge by writing the level.
#pragma once

class ZorGpioEdge {
public:
    // Opens the GPIO's value file read-only (and, under a device root, the
    // watch on it); ok() tells whether that worked.
    explicit ZorGpioEdge(int gpio);
    ~ZorGpioEdge();
    ZorGpioEdge(const ZorGpioEdge&) = delete;
    ZorGpioEdge& operator=(const ZorGpioEdge&) = delete;

    bool ok() const { return value_fd_ >= 0 && (!simulated_ || watch_fd_ >= 0); }
    int value_fd() const { return value_fd_; }

    enum Result { kError = -1, kEdge = 1, kExtra = 2 };
    // Blocks until an edge, or until extra_fd (when >= 0) is readable.
    Result wait(int extra_fd = -1);

private:
    int value_fd_ = -1;
    int watch_fd_ = -1;  // inotify, under a device root only
    bool simulated_ = false;
};
