// The W_DISABLE input's two threads and the radio on/off sequence they drive:
// the listener turns every edge of GPIO 142 into a signal while the +KZFMODE
// switch is on; the worker switches the radio at most once per wake, on the
// level it reads then, and never at start-up.
#include "zor_wdisable.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "modem_reply.h"
#include "zor_flight.h"
#include "zor_gpio.h"
#include "zor_gpio_edge.h"
#include "zor_gpio_flags.h"

namespace {

std::atomic<int> g_worker_pause_ms{500};

}  // namespace

void zor_wdisable_worker_pause_set_ms(int ms) {
    g_worker_pause_ms = ms;
}

int set_radio_on(bool on) {
    if (on) {
        cmctl_set_online(1);
        zor_at_airplane_mode_set(false);
        ModemReply rsp;
        if (rsp.send("AT+SFUN=2\r\n") != ZOR_AT_OK) LOG_E("set_radio_on set sfun 2 Fail");
    } else {
        // connman offline also turns its cellular autoconnect off
        cmctl_set_online(0);
        zor_at_airplane_mode_set(true);
    }
    return 0;
}

void* gpio_listen_thread(void*) {
    LOG_D("enter gpio_listen_thread");
    if (zor_gpio_export(WDISABLE_GPIO) < 0) {
        LOG_E("export w_disable gpio fail");
        return nullptr;
    }
    if (zor_tgpio_wdisable_taken_get()) return nullptr;
    if (zor_gpio_get_direction(WDISABLE_GPIO) != 0 &&
        zor_gpio_set_direction(WDISABLE_GPIO, false) < 0) {
        LOG_E("set_direction w_disable gpio fail");
        return nullptr;
    }
    zor_gpio_set_trigger_edge(WDISABLE_GPIO, "both");
    ZorGpioEdge edge(WDISABLE_GPIO);  // the value file, open for the thread's life
    if (edge.value_fd() < 0) return nullptr;
    char first = 0;
    if (::read(edge.value_fd(), &first, 1) != 1) return nullptr;
    LOG_D("gpio_listen first time: gpio_val = %d", first - '0');
    while (!zor_tgpio_wdisable_taken_get()) {
        if (edge.wait() != ZorGpioEdge::kEdge) {
            LOG_E("poll error");
            continue;
        }
        LOG_D("wdisable gpio change");
        if (::lseek(edge.value_fd(), 0, SEEK_SET) < 0) {
            LOG_E("seek error");
            continue;
        }
        char buf[1024];
        if (::read(edge.value_fd(), buf, sizeof buf) < 0) break;
        LOG_D("gpio_listen:  gpio_val = %d", buf[0] - '0');
        if (zor_kzfmode_flag_get())
            zor_wdisable_event_signal();
        else
            LOG_D("gpio_listen: kzfmode off, the radio stays as it is");
    }
    return nullptr;
}

void* gpio_process_thread(void*) {
    LOG_D("gpiolisten: enter gpio_process_thread");
    if (zor_tgpio_wdisable_taken_get()) {
        LOG_D("gpio_process_thread tgpio wdisable has run");
        return nullptr;
    }
    int last = zor_get_wdisable_gpio_value();
    LOG_D("gpiolisten: last_online_state = %d", last);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(g_worker_pause_ms.load()));
        if (zor_tgpio_wdisable_taken_get()) break;
        if (!zor_kzfmode_flag_get()) {
            LOG_D("gpiolisten: kzfmode off, wait");
            zor_wdisable_event_wait();
            if (!zor_kzfmode_flag_get()) continue;
        }
        int current = zor_get_wdisable_gpio_value();
        LOG_D("gpiolisten: online_state = %d", current);
        if (current == last) {
            LOG_D("gpiolisten: start wait ... ");
            zor_wdisable_event_wait();
            current = zor_get_wdisable_gpio_value();
            LOG_D("gpiolisten: wait end online_state = %d", current);
        }
        LOG_D("gpiolisten: switch  online_state = %d", current);
        if (zor_kzfmode_flag_get()) set_radio_on(current != 0);
        last = current;
    }
    return nullptr;
}

int zor_at_exec_kzfmode(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1)");
        case ZOR_AT_MODE_READ:
            return zor_at_value_reply(ctx, zor_gpio_kzfmode_get());
        case ZOR_AT_MODE_SET: {
            int v = 0;
            if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
            // the running switch follows only a stored one
            if (!zor_gpio_kzfmode_set(v)) return ZOR_AT_ERROR;
            zor_kzfmode_flag_set(v);
            zor_wdisable_event_signal();
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZFMODE", zor_at_exec_kzfmode);
