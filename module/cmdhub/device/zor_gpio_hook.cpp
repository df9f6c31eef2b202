#include "zor_gpio_hook.h"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "at_cmd_table.h"
#include "at_numbers.h"
#include "at_timer.h"
#include "common/log.h"
#include "dump_switch.h"
#include "netreg_info.h"
#include "property.h"
#include "zor_gpio.h"
#include "zor_gpio_flags.h"
#include "zor_led.h"
#include "zor_wdisable.h"

namespace {

std::atomic<bool> g_timer_started{false};

std::mutex g_start_mu;  // guards g_start; taken alone
ZorThreadStart g_start;

struct HookThread {
    void* (*body)(void*);
    const char* name;
    const char* failure;
};

}  // namespace

int zor_device_thread_start(void* (*body)(void*), const char* name) {
    ZorThreadStart start;
    {
        std::lock_guard<std::mutex> lock(g_start_mu);
        start = g_start;
    }
    if (start) return start(body, name);
    pthread_t tid;
    int err = pthread_create(&tid, nullptr, body, nullptr);
    // the bodies run for the hub's life and are never joined
    if (err == 0) pthread_detach(tid);
    return err;
}

void zor_gpio_hook_thread_start_set(ZorThreadStart start) {
    std::lock_guard<std::mutex> lock(g_start_mu);
    g_start = std::move(start);
}

int zor_at_gpio_int(int /*port*/) {
    // the W_DISABLE and kzfmode mutexes are static; the condition starts with no event
    zor_wdisable_event_init();
    LOG_D("%s", "zor_at_gpio_int");
    // started here and nowhere else, once
    if (!g_timer_started.exchange(true)) zor_at_timer_init();
    zor_kzfmode_flag_set(zor_gpio_kzfmode_get());
    zor_led_cfg_load();

    {
        DumpSettingTurn turn;  // +DUMPEN and +KZLOGEN write them too
        char dumpen[PROPERTY_VALUE_MAX] = {};
        property_get(ZOR_DUMP_SETTING, dumpen, "0");
        int on = 0;
        if (zor_at_str_to_dec(dumpen, &on) && on == 1) {
            property_set(ZOR_DUMP_SETTING, "1");
            zor_dev_write(ZOR_DUMP_SYSDUMP_ENABLE, "1\n", 2);
        }
    }

    // The record starts empty here, in phase 0: a thread that cleared it when
    // it first ran could wipe the oFono worker's first report (phase 1), which
    // oFono does not repeat until the registration changes.
    netreg_info_clear();
    const HookThread threads[] = {
        {gpio_process_thread, "gpio_process_thread",
         "zor_hw_gpio_process_thread thread_create_fail!"},
        {gpio_listen_thread, "gpio_listen_thread", "zor_hw_gpio_listen_thread thread_create_fail!"},
        {network_searching_process_thread, "network_searching_process_thread",
         "network_searching_process_thread thread_create_fail!"},
        {signal_strength_searching_process_thread, "signal_strength_searching_process_thread",
         "signal_strength_searching_process_thread thread_create_fail!"},
    };
    const size_t count = zor_customer_type_get() == 1 ? 4 : 3;
    for (size_t i = 0; i < count; ++i) {
        if (zor_device_thread_start(threads[i].body, threads[i].name) != 0) {
            LOG_E("%s", threads[i].failure);
            return 1;
        }
    }
    return 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK0_GPIO, ZOR_AT_HOOK, "0", zor_at_gpio_int);

int zor_at_gpio_timer_started() {
    return g_timer_started ? 1 : 0;
}
