// Linked into cmdhub-testclock beside the hub's own main(): the data commands'
// waits (registration, DNS proxy, hang-up) and the network mode commands' waits
// the firmware roads' and the NV commands' waits run on a clock twenty times faster,
// so that system tests do not sleep for the device's periods. The tries and
// their order stay as they are. CMDHUB_TESTCLOCK_FOTA_REPORT_S sets how long
// after the start-up step the firmware report comes.
#include <time.h>

#include <cstdlib>

#include "connman_ctl.h"
#include "zor_fota.h"
#include "zor_hostapd.h"
#include "zor_mtsm.h"
#include "zor_nv_cmds.h"
#include "zor_nwmode_cmds.h"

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

// The network mode commands' waits, as fast.
void fast_sleep_ms(unsigned ms) {
    g_fast_clock.sleep_ms(static_cast<int>(ms));
}

// Before main(): the hub's threads start there.
struct Install {
    Install() {
        cmctl_set_clock(&g_fast_clock);
        zor_nwmode_set_sleep(fast_sleep_ms);
        zor_fota_set_sleep(fast_sleep_ms);
        // a test that begins a hand-over while the start-up's report is due
        if (const char* s = std::getenv("CMDHUB_TESTCLOCK_FOTA_REPORT_S"))
            zor_fota_set_report_delay(static_cast<unsigned>(std::atoi(s)));
        zor_nv_set_sleep(fast_sleep_ms);
        // +MTSM's report second and the Wi-Fi watcher's pauses, shorter still
        mtsm_set_second_ms(50);
        hostapd_channel_set_sleep([](unsigned s) {
            struct timespec ts {
                0, static_cast<long>(s) * 1000000L
            };
            nanosleep(&ts, nullptr);
            return true;
        });
    }
} g_install;

}  // namespace
