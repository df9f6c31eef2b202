// The power-management record, as far as the call rows use it: the RING that
// the ring-indicator row kept, and the ring indication of a repeated RING.
// No wake mode is configured yet, so a repeated RING only needs the record.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

struct ZorPmState {
    std::mutex mutex;         // guards held_urc, held_params and held_port
    char held_urc[256];       // the text of the last RING kept for delivery
    const void* held_params;  // the ring-indicator row's second value, passed back unchanged
    int held_port;
    std::atomic<uint8_t>
        held_urc_deliver;  // 1: the ring callback writes held_urc when its pulse ends
};

ZorPmState* zor_pm_state_get();

// Ring indication of a repeated RING: stores the second value and the port;
// with no wake mode set the result is 0 (nothing scheduled).
int zor_at_urc_nofirst_ring_process(const char* held_text, const void* second, int port);

// The kernel wake lock "zor_pm_wake_lock": take (nonzero) or release (0).
void zor_pm_wake_lock(int take);
// No wake mode is configured yet: the wake-host line and the sleep setting
// have nothing to restore after a call.
void zor_pm_wake_gpio_idle();
int zor_pm_listener_apply();
