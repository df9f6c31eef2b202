#include "kestrel/ril_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ril_internal.h"

namespace kestrel {
namespace {

class RealClock : public RilClock {
public:
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

RealClock g_real_clock;
std::atomic<RilClock*> g_clock{&g_real_clock};

}  // namespace

RilClock& ril_clock() {
    return *g_clock.load();
}

void ril_set_clock(RilClock* clock) {
    g_clock.store(clock ? clock : &g_real_clock);
}

void ril_clock_moved() {
    wake_timer_loop();
}

}  // namespace kestrel
