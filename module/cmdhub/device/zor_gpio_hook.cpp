// The device subsystem's phase-0 start-up hook: for now only the start of
// the timed-callback service, which the key-value store's hook relies on.
#include <atomic>

#include "at_cmd_table.h"
#include "at_timer.h"

namespace {
std::atomic<bool> g_timer_started{false};
}

void zor_at_gpio_int(int port) {
    if (port != 0) return;
    // The service is started here and nowhere else, once.
    if (g_timer_started.exchange(true)) return;
    zor_at_timer_init();
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK0_GPIO, ZOR_AT_HOOK, "0", zor_at_gpio_int);

int zor_at_gpio_timer_started() {
    return g_timer_started ? 1 : 0;
}
