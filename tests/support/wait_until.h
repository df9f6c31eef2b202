// Polls a condition every 5 ms until it holds or the time-out passes; the last
// look decides.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kr_test {

inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

}  // namespace kr_test
