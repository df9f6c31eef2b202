#include "zor_pm.h"

#include "kv_storage.h"

namespace {
ZorPmState g_pm_state{};
}  // namespace

ZorPmState* zor_pm_state_get() {
    return &g_pm_state;
}

int zor_at_urc_nofirst_ring_process(const char* /*held_text*/, const void* second, int port) {
    std::lock_guard<std::mutex> lk(g_pm_state.mutex);
    g_pm_state.held_params = second;
    g_pm_state.held_port = port;
    return 0;
}

void zor_pm_wake_lock(int take) {
    zor_kv_storage_wake_lock(take != 0, "zor_pm_wake_lock");
}

void zor_pm_wake_gpio_idle() {}

int zor_pm_listener_apply() {
    return 0;
}
