#include "zor_gpio_flags.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex g_led_mu;
bool g_led_taken = false;

// W_DISABLE: guards the taken flag and the pending event.
std::mutex g_wd_mu;
std::condition_variable g_wd_cv;
bool g_wd_taken = false;
bool g_wd_pending = false;

}  // namespace

int zor_tgpio_led_taken_get() {
    std::lock_guard<std::mutex> lock(g_led_mu);
    return g_led_taken ? 1 : 0;
}

void zor_tgpio_led_taken_set(bool taken) {
    std::lock_guard<std::mutex> lock(g_led_mu);
    g_led_taken = taken;
}

int zor_tgpio_wdisable_taken_get() {
    std::lock_guard<std::mutex> lock(g_wd_mu);
    return g_wd_taken ? 1 : 0;
}

void zor_tgpio_wdisable_taken_set(bool taken) {
    std::lock_guard<std::mutex> lock(g_wd_mu);
    g_wd_taken = taken;
}

void zor_wdisable_event_wait() {
    std::unique_lock<std::mutex> lock(g_wd_mu);
    g_wd_cv.wait(lock, [] { return g_wd_pending; });
    g_wd_pending = false;
}

void zor_wdisable_event_signal() {
    {
        std::lock_guard<std::mutex> lock(g_wd_mu);
        g_wd_pending = true;
    }
    g_wd_cv.notify_all();
}

void zor_wdisable_event_init() {
    std::lock_guard<std::mutex> lock(g_wd_mu);
    g_wd_pending = false;
}
