// A descriptor watched for input by one waiting thread, armed for a single
// event at a time (epoll's one-shot mode). Another thread that reads the
// descriptor itself for a while disarms the watch, so that the waiting
// thread is not woken by bytes it has to leave alone, and arms it again
// when it hands the reading back: bytes that came meanwhile then wake the
// waiting thread at once. Neither step wakes a thread that has nothing to do.
//
// The waiting thread calls watch() and wait(); arm() and disarm() may come
// from any thread. A woken thread still has to check, under its own lock,
// that the reading is its own: a wake-up may come just before a disarm.
#pragma once

#include <atomic>

#include "common/unique_fd.h"

namespace common {

class InputWatch {
public:
    InputWatch();
    InputWatch(const InputWatch&) = delete;
    InputWatch& operator=(const InputWatch&) = delete;

    // Watches fd (armed) in place of the descriptor watched before; -1
    // watches nothing. False when the descriptor cannot be watched.
    bool watch(int fd);
    int watched() const { return fd_; }

    // A second descriptor that ends a wait whenever it is readable, armed
    // always (a timer or an eventfd of the waiting thread's own).
    bool add_wake(int fd);

    // Arms the watch for one event: input, or the descriptor's hang-up or error.
    void arm();
    // Only a hang-up or an error still wakes the waiting thread.
    void disarm();

    // Waits up to timeout_ms (-1: no limit) for the one event: kInput when
    // it came (the watch is then disarmed until armed again), kWake when the
    // second descriptor is readable, 0 on a time-out, -1 on an error or a
    // signal.
    static constexpr int kInput = 1;
    static constexpr int kWake = 2;
    int wait(int timeout_ms);

private:
    void modify(unsigned events);

    UniqueFd epoll_;
    std::atomic<int> fd_{-1};
};

}  // namespace common
