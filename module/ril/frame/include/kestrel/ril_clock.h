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

}  // namespace kestrel
