// Polls a condition every 5 ms until it holds or the time-out passes; the last
// look decides. The default is long: only a wait that fails lasts it, and a
// loaded two-core machine may take tens of seconds for what is quick alone.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kr_test {

inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

}  // namespace kr_test
