#include "zor_led.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "modem_reply.h"
#include "netreg_flags.h"
#include "netreg_info.h"
#include "ofono_modem.h"
#include "property.h"
#include "voice_call.h"
#include "zor_gpio.h"
#include "zor_gpio_flags.h"

std::atomic<int> led_cfg{0};

namespace {

constexpr uint16_t kSteady = 65535;
constexpr int kHoldMs = 500;
constexpr int kSignalPeriodMs = 5000;
constexpr int kLpgSleepValue[3] = {0x640, 0x490, 0x644};

std::mutex g_sleep_mu;  // guards g_sleep; taken alone
std::function<void(int)> g_sleep;

std::atomic<int> g_customer_type{-1};

void led_sleep(int ms) {
    std::function<void(int)> sleep;
    {
        std::lock_guard<std::mutex> lock(g_sleep_mu);
        sleep = g_sleep;
    }
    if (sleep)
        sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool valid_type(int type) {
    return type >= 0 && type <= 2;
}

// Exported, and an output unless it already reads 1 (such a pin keeps its
// direction and level). False when the pin cannot be had.
bool led_prepare(int gpio) {
    if (zor_tgpio_led_taken_get()) return false;
    if (zor_gpio_export(gpio) < 0) return false;
    if (zor_gpio_get_value(gpio) != 1) zor_gpio_set_direction(gpio, true);
    return true;
}

bool led_level_set(int gpio, int level, bool unexport) {
    if (!led_prepare(gpio)) return false;
    if (zor_tgpio_led_taken_get()) return false;
    zor_gpio_set_value(gpio, level != 0);
    led_sleep(kHoldMs);
    if (unexport && !zor_tgpio_led_taken_get()) zor_gpio_unexport(gpio);
    return true;
}

void network_leds_off() {
    for (int t = 0; t < 3; ++t) zor_led_set(t, 0, true);
}

void signal_leds(int bars, bool unexport) {
    for (int t = 0; t < 3; ++t) zor_signal_led_set(t, t < bars ? 1 : 0, unexport);
}

// The number in field `field` of the first reply line of a signal query;
// false when the command fails or the field is missing.
bool signal_field_read(const char* cmd, int field, const char* fn, std::string* text, int* raw) {
    ModemReply rsp;
    bool ok = false;
    if (rsp.send(cmd) != ZOR_AT_OK) {
        LOG_E("[%s] excute fail", fn);
    } else if (const char* f = rsp.field(0, field)) {
        *text = f;
        ok = zor_at_str_to_int(f, raw, 10) == 1;
    }
    return ok;
}

}  // namespace

void zor_led_sleep_set(std::function<void(int ms)> sleep) {
    std::lock_guard<std::mutex> lock(g_sleep_mu);
    g_sleep = std::move(sleep);
}

ZorLedPattern zor_network_led_pattern(int customer_type, bool registered, bool call_active,
                                      bool data_up) {
    const bool first_set = customer_type == 1;
    if (!registered)
        return first_set ? ZorLedPattern{true, 3000, 75, 0} : ZorLedPattern{true, 600, 600, 0};
    // the first set does not consult the call
    if (!first_set && call_active) return ZorLedPattern{false, 0, 0, 0};
    if (data_up) return ZorLedPattern{true, 75, 75, 0};
    return first_set ? ZorLedPattern{false, 0, 0, 1} : ZorLedPattern{true, 3000, 75, 0};
}

int zor_eutran_signal_bars(int v) {
    if (v >= 111 && v <= 139) return 1;
    if (v > 95) return 2;
    if (v > 43) return 3;
    return 0;
}

int zor_utran_signal_bars(int v) {
    if (v >= 86 && v <= 112) return 1;
    if (v > 75) return 2;
    if (v > 50) return 3;
    return 0;
}

void voice_call_active_get(int* active) {
    // the call table's own lock guards the byte
    if (active) *active = voice_call_active_get() != 0 ? 1 : 0;
}

bool zor_led_blink(int type, uint16_t on_ms, uint16_t off_ms) {
    if (!valid_type(type)) return false;
    const int gpio = ZOR_NETWORK_LED_GPIO[type];
    if (!led_prepare(gpio)) return false;
    if (zor_tgpio_led_taken_get()) return false;
    if (on_ms == 0 && off_ms == 0) {
        zor_gpio_set_value(gpio, false);
        return true;
    }
    if (on_ms == kSteady && off_ms == kSteady) {
        zor_gpio_set_value(gpio, true);
        return true;
    }
    zor_gpio_set_value(gpio, true);
    led_sleep(on_ms);
    if (zor_tgpio_led_taken_get()) return true;
    zor_gpio_set_value(gpio, false);
    led_sleep(off_ms);
    return true;
}

bool zor_led_set(int type, int level, bool unexport) {
    return valid_type(type) && led_level_set(ZOR_NETWORK_LED_GPIO[type], level, unexport);
}

bool zor_signal_led_set(int type, int level, bool unexport) {
    return valid_type(type) && led_level_set(ZOR_SIGNAL_LED_GPIO[type], level, unexport);
}

int seth_if_running(const char* name) {
    return netif_is_running(name);
}

int seth_active_index() {
    return seth_active_cid();
}

int get_eutran_signal_strength_val() {
    std::string text;
    int rsrp = 0;
    if (!signal_field_read("AT+CESQ\r\n", 5, "get_eutran_signal_strength_val", &text, &rsrp))
        return -1;
    int v = 140 - rsrp;
    LOG_D("[get_eutran_signal_strength_val] rsrp_str:%s, rssi:%d, rsrp_val:%d", text.c_str(), rsrp,
          v);
    return v;
}

int get_utran_signal_strength_val() {
    std::string text;
    int rssi = 0;
    if (!signal_field_read("AT+CSQ\r\n", 0, "get_utran_signal_strength_val", &text, &rssi))
        return -1;
    int v = 113 - 2 * rssi;
    LOG_D("[get_utran_signal_strength_val] rxlev_str:%s, rssi:%d, rxlev_val:%d", text.c_str(), rssi,
          v);
    return v;
}

void signal_led_update(const ofono_netreg_info* info) {
    if (!info) return;
    // the readings talk to the modem: not while the host's command or text has the port
    if (zor_at_sms_entry_get(0, 0, 0, 0) || zor_at_port_urc_buffering(0)) return;
    int bars = info->technology == ZOR_NETREG_TECH_LTE
                   ? zor_eutran_signal_bars(get_eutran_signal_strength_val())
                   : zor_utran_signal_bars(get_utran_signal_strength_val());
    signal_leds(bars, false);
}

void sleep_led(int type, int /*unused*/) {
    if (!valid_type(type)) return;
    char value[16];
    std::snprintf(value, sizeof value, "0x%x", kLpgSleepValue[type]);
    LOG_D("sleep_led:echo %s > %s", value, ZOR_LPG_SLEEP_CTRL);
    // what the shell's echo would write, without a shell
    std::string line = std::string(value) + "\n";
    zor_dev_write(ZOR_LPG_SLEEP_CTRL, line.data(), line.size());
}

int zor_customer_type_get() {
    int type = g_customer_type.load();
    if (type >= 0) return type;
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("ro.zor.customer_type", value, "0");
    int v = 0;
    type = zor_at_str_to_dec(value, &v) && v >= 0 ? v : 0;
    g_customer_type = type;
    return type;
}

void zor_customer_type_reset() {
    g_customer_type = -1;
}

void zor_led_cfg_load() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("zor_at.gpio.ledcfg", value, "0");
    int v = 0;
    led_cfg = zor_at_str_to_dec(value, &v) ? v : 0;
    sleep_led(led_cfg, 0);
}

int zor_at_exec_ledcfg(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0-2)");
        case ZOR_AT_MODE_READ:
            return zor_at_value_reply(ctx, led_cfg.load());
        case ZOR_AT_MODE_SET: {
            int n = 0;
            if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 0, 2, &n)) return ZOR_AT_ERROR;
            if (n == led_cfg.load()) return ZOR_AT_OK;
            if (property_set("zor_at.gpio.ledcfg", std::to_string(n).c_str()) != 0)
                return ZOR_AT_ERROR;
            led_cfg = n;
            sleep_led(n, 0);
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+LEDCFG", zor_at_exec_ledcfg);

void* network_searching_process_thread(void*) {
    LOG_D("%s start", "network_searching_process_thread");
    network_leds_off();
    const int customer = zor_customer_type_get();
    int last_cfg = 0;
    while (!zor_tgpio_led_taken_get()) {
        int cfg = led_cfg.load();
        if (cfg != last_cfg) {
            last_cfg = cfg;
            network_leds_off();
        }
        bool registered = zor_cs_registered_get() == 1 || zor_eps_registered_get() == 1;
        bool data = seth_active_index() != 0;
        int call = 0;
        if (registered && customer != 1) voice_call_active_get(&call);
        ZorLedPattern p = zor_network_led_pattern(customer, registered, call != 0, data);
        bool driven =
            p.blink ? zor_led_blink(cfg, p.on_ms, p.off_ms) : zor_led_set(cfg, p.level, false);
        // a pass that could not drive its pin still takes its time, not the CPU
        if (!driven && !zor_tgpio_led_taken_get()) led_sleep(kHoldMs);
    }
    LOG_D("%s end", "network_searching_process_thread");
    return nullptr;
}

void* signal_strength_searching_process_thread(void*) {
    LOG_D("%s start", "signal_strength_searching_process_thread");
    signal_leds(0, true);
    for (;;) {
        if (zor_tgpio_led_taken_get()) break;
        if (!ofono_modem_handle()) {
            signal_leds(0, false);
        } else {
            ofono_netreg_info info{};
            netreg_info_get(&info);
            if (info.status == 1 || info.status == 5)
                signal_led_update(&info);
            else
                signal_leds(0, false);
        }
        led_sleep(kSignalPeriodMs);
    }
    LOG_D("%s end", "signal_strength_searching_process_thread");
    return nullptr;
}
