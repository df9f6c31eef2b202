// The one clock of libkestrel's waits (address polls, retries, time-outs), so
// that in-process tests can replace it and never sleep.
#pragma once

#include <cstdint>

namespace kestrel {

class RilClock {
public:
    virtual ~RilClock() = default;
    virtual void sleep_ms(int ms) = 0;
    virtual int64_t now_ms() = 0;  // monotonic
};

RilClock& ril_clock();
// nullptr restores the real clock.
void ril_set_clock(RilClock* clock);
// A test clock that jumps calls this, so that the library's threads that wait
// for a time on the clock (the wait thread's timers) look at it again.
void ril_clock_moved();

}  // namespace kestrel
