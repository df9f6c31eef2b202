// How many times slower than on the host alone this test program runs, as the
// stage says in KR_TEST_TIME_SCALE (ctest sets it: qemu-user's stages run
// several times slower). A time-out that a test gives the code under test and
// relies on not expiring, such as a scripted peer's reply time, is scaled by
// it; a bound on a hang needs no scale (wait_until's is long), and a time-out
// the test means to expire needs none either.
#pragma once

#include <chrono>
#include <cstdlib>

namespace kr_test {

inline int time_scale() {
    static const int scale = [] {
        const char* text = std::getenv("KR_TEST_TIME_SCALE");
        int n = text ? std::atoi(text) : 1;
        return n >= 1 ? n : 1;
    }();
    return scale;
}

inline std::chrono::milliseconds scaled(std::chrono::milliseconds period) {
    return period * time_scale();
}

}  // namespace kr_test
