// Linked into cmdhub-testclock beside the hub's own main(): the data commands'
// waits (registration, DNS proxy, hang-up) run on a clock twenty times faster,
// so that system tests do not sleep for the device's periods. The tries and
// their order stay as they are.
#include <time.h>

#include "connman_ctl.h"

namespace {

class FastClock : public CmctlClock {
public:
    void sleep_ms(int ms) override {
        int fast = ms > 20 ? ms / 20 : 1;
        struct timespec ts {
            fast / 1000, (fast % 1000) * 1000000L
        };
        nanosleep(&ts, nullptr);
    }
    time_t now() override { return time(nullptr); }
};

FastClock g_fast_clock;

// Before main(): the hub's threads start there.
struct Install {
    Install() { cmctl_set_clock(&g_fast_clock); }
} g_install;

}  // namespace
