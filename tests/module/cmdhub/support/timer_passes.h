// Waits for the hub's timer thread instead of for a period: once a callback
// asked for now has run and the one it asked for in turn has run too, the
// thread has finished the pass in which everything due on its clock ran (on
// the test clock: everything due by the last advance). A check that something
// did not run, made after it, cannot be early. What it covers is work that ends
// inside its own callback, or that asks for one more callback due now; work
// handed to another thread, or due later, needs a wait of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "at_timer.h"

namespace kr_test {

namespace timer_passes_detail {

struct Wait {
    std::mutex mu;  // guards done
    std::condition_variable cv;
    bool done = false;
};

inline void second(void* data) {
    auto* w = static_cast<Wait*>(data);
    std::lock_guard<std::mutex> lk(w->mu);
    w->done = true;
    w->cv.notify_all();
}

// Runs in the pass that holds what is due now; its own request runs in the next.
inline void first(void* data) {
    zor_timer_request_callback(second, data, nullptr);
}

}  // namespace timer_passes_detail

// true once what is due now has run; false when the timer service does not take
// the request or the thread does not get to it in the time given.
inline bool timer_caught_up(int timeout_ms = 15000) {
    // Shared with the callbacks, which may still run after a time-out.
    static timer_passes_detail::Wait* w = new timer_passes_detail::Wait;
    {
        std::lock_guard<std::mutex> lk(w->mu);
        w->done = false;
    }
    if (!zor_timer_request_callback(timer_passes_detail::first, w, nullptr)) return false;
    std::unique_lock<std::mutex> lk(w->mu);
    return w->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [] { return w->done; });
}

}  // namespace kr_test
