// Power-management record, its stored settings, the six setting commands and
// the PM wake lock with its wake-up and sleep steps.
#include "zor_pm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_timer.h"
#include "common/device_path.h"
#include "common/kernel_guard.h"
#include "common/log.h"
#include "dump_switch.h"
#include "property.h"
#include "zor_gpio.h"
#include "zor_pm_internal.h"

namespace {

ZorPmState g_pm;

// Guards the awake check-and-act of the wake-up and sleep steps. Taken after
// the listener and cycle mutexes; nothing under it blocks on the modem.
std::mutex g_lock_mu;

// A setting command's save and its running copy as one step, for the host's
// and the socket clients' commands alike: +WRIM saves the other slots' widths
// beside its own, and two sets of one setting leave the running copy as the
// last save. Held alone (listener_apply comes after it is let go); nothing
// under it waits for the modem.
std::mutex g_settings_mu;

constexpr const char* kWakeLockFile = "/sys/power/wake_lock";
constexpr const char* kWakeUnlockFile = "/sys/power/wake_unlock";
constexpr const char* kCcedStart = "AT+CCED=1,8\r\n";
constexpr const char* kCcedStop = "AT+CCED=2,8\r\n";

constexpr struct timeval kStepDelay = {1, 0};
// The wake-up step's delay: kStepDelay unless a test build set it before
// main() (constant-initialized, so no later start-up step resets it). Guarded
// by g_lock_mu.
struct timeval g_report_delay = kStepDelay;

// A device file open for writing between the check that it opens and the
// write, as the wake-lock steps need.
class PmFile {
public:
    explicit PmFile(const char* path) : path_(path) { fd_ = zor_dev_open_write(path); }
    ~PmFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PmFile(const PmFile&) = delete;
    PmFile& operator=(const PmFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    void put(const char* text) { zor_dev_fd_put(fd_, path_, text, std::strlen(text)); }

private:
    const char* path_;
    int fd_ = -1;
};

void put_text(const char* path, const char* text) {
    zor_dev_write(path, text, std::strlen(text));
}

int stored_triple(const char* key, int* a, int* b, int* c) {
    return zor_pm_parse_triple(zor_at_property_text(key, "").c_str(), a, b, c);
}

int save_triple(const char* key, int a, int b, int c) {
    char v[PROP_VALUE_MAX];
    std::snprintf(v, sizeof v, "%04d%04d%04d", a % 10000, b % 10000, c % 10000);
    return property_set(key, v) == 0 ? 1 : 0;
}

bool in_range(long long v, long long lo, long long hi) {
    return v >= lo && v <= hi;
}

// "<name>: 0" while the mode is off, else "<name>: <mode>,<second>".
int print_mode(ATCmdContext* ctx, int mode, int second) {
    if (mode == 0) return zor_at_value_reply(ctx, 0);
    zor_at_printf(ctx, "%s: %d,%d", ctx->name, mode, second);
    return ZOR_AT_OK;
}

// Wake-up step: the modem's cell reports a second later, USB at once, unless
// the lock was already marked taken.
void sleep_exit() {
    std::lock_guard<std::mutex> lk(g_lock_mu);
    bool was = g_pm.awake;
    if (!was) zor_timer_request_callback(zor_pm_cced_start_cb, nullptr, &g_report_delay);
    zor_timer_cancel_callback(zor_pm_usb_disable_cb, nullptr);
    if (!was) put_text(ZOR_PM_USB_CTRL, "enable\n");
    g_pm.awake = 1;
}

// Sleep step: reports stop at once, USB goes a second later. Returns whether
// the stop is to be sent (outside the mutex: it waits for the modem).
bool sleep_enter() {
    std::lock_guard<std::mutex> lk(g_lock_mu);
    bool was = g_pm.awake;
    if (was) zor_timer_cancel_callback(zor_pm_cced_start_cb, nullptr);
    zor_timer_request_callback(zor_pm_usb_disable_cb, nullptr, &kStepDelay);
    g_pm.awake = 0;
    return was;
}

}  // namespace

long long zor_pm_leading_decimal(const char* text) {
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool neg = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        if (v < INT_MAX) v = v * 10 + (*text - '0');  // saturates past INT_MAX
    return neg ? -v : v;
}

int zor_pm_parse_triple(const char* text, int* a, int* b, int* c) {
    std::string t = text ? text : "";
    if (t.size() < 12) return -1;
    int v[3];
    for (int i = 0; i < 3; ++i)
        if (!zor_at_str_to_dec(t.substr(static_cast<size_t>(i) * 4, 4).c_str(), &v[i])) return -1;
    *a = v[0];
    *b = v[1];
    *c = v[2];
    return 0;
}

int zor_pm_parse_lpmmode(const char* text, int* mode, int* sub) {
    int v = 0;
    if (!text || std::strlen(text) < 2 || !zor_at_str_to_dec(text, &v)) return -1;
    if (v / 10 < 0 || v / 10 > 2 || v % 10 < 0 || v % 10 > 2) return -1;
    *mode = v / 10;
    *sub = v % 10;
    return 0;
}

ZorPmState* zor_pm_state_get() {
    return &g_pm;
}

void zor_pm_wake_lock_by(bool take, bool by_cycle) {
    if (take) {
        PmFile f(kWakeLockFile);
        if (!f.ok()) {
            LOG_E("wakeup_lock error");
            return;
        }
        f.put(ZOR_PM_WAKE_LOCK);
        sleep_exit();
        if (!by_cycle) g_pm.taken_in_cycle = 1;
        LOG_I("zor_pm_wake_lock TRUE >>>");
    } else {
        PmFile f(kWakeUnlockFile);
        if (!f.ok()) {
            LOG_E("wakeup_unlock error");
            return;
        }
        if (sleep_enter()) zor_at_send_cp_on_port(0, kCcedStop, nullptr);
        f.put(ZOR_PM_WAKE_LOCK);
        LOG_I("zor_pm_wake_lock FALSE>>>");
    }
    LOG_I("zor_pm_wake_lock <<<");
}

void zor_pm_wake_lock(bool take) {
    zor_pm_wake_lock_by(take, false);
}

void zor_pm_cced_start_cb(void*) {
    zor_at_send_cp_on_port(0, kCcedStart, nullptr);
}

void zor_pm_set_report_delay_ms(unsigned ms) {
    std::lock_guard<std::mutex> lk(g_lock_mu);
    g_report_delay.tv_sec = static_cast<time_t>(ms / 1000);
    g_report_delay.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
}

void zor_pm_usb_disable_cb(void*) {
    // A command being answered keeps the host's port up.
    if (zor_at_port_urc_buffering(0)) return;
    put_text(ZOR_PM_USB_CTRL, "disable\n");
}

int zor_pm_wake_gpio_idle(int) {
    if (g_pm.wake_mode == 0) return 0;
    return zor_at_gpio_set_value(ZOR_PM_WAKE_GPIO, g_pm.wake_level != 0);
}

// ---- stored settings ----

int zor_pm_csclk_get(int* csclk) {
    std::string t = zor_at_property_text("zor_at.zor_pm.csclk", "");
    *csclk = static_cast<int>(zor_pm_leading_decimal(t.empty() ? "0" : t.c_str()));
    return 0;
}

int zor_pm_csclk_save(int csclk) {
    if (csclk != 0 && csclk != 1) return 0;
    return property_set("zor_at.zor_pm.csclk", csclk ? "1" : "0") == 0 ? 1 : 0;
}

int zor_pm_lpmmode_get(int* mode, int* sub) {
    return zor_pm_parse_lpmmode(zor_at_property_text("persist.zor_pm.kzlpmmode", "").c_str(), mode,
                                sub);
}

int zor_pm_lpmmode_save(int mode, int sub) {
    char v[16];
    std::snprintf(v, sizeof v, "%d", mode % 10 * 10 + sub % 10);
    return property_set("persist.zor_pm.kzlpmmode", v) == 0 ? 1 : 0;
}

int zor_pm_pmtime_get(int* delay_out, int* time2, int* sleeptime) {
    return stored_triple("persist.zor_pm.kzpm_time", delay_out, time2, sleeptime);
}

int zor_pm_pmtime_save(int delay_out, int time2, int sleeptime) {
    return save_triple("persist.zor_pm.kzpm_time", delay_out, time2, sleeptime);
}

int zor_pm_wrim_get(int* voice, int* sms, int* data) {
    return stored_triple("zor_at.zor_pm.wrim", voice, sms, data);
}

int zor_pm_wrim_save(int voice, int sms, int data) {
    return save_triple("zor_at.zor_pm.wrim", voice, sms, data);
}

void zor_pm_sysdump_restore() {
    // The start-up's last word on the switches: the log mode's step of phase 0
    // sets sysdump_enable by the log mode, and a stored "0" must hold as well.
    DumpSettingTurn turn;
    const std::string v = zor_at_property_text(ZOR_DUMP_SETTING, "");
    if (v == "1" || v == "0") zor_dump_switches_set(v == "1");
}

// ---- start-up ----

void zor_pm_clear_record() {
    ZorPmState& s = g_pm;
    for (auto* f : {&s.wake_mode, &s.wake_level, &s.lpm_mode, &s.lpm_sub, &s.delay_out, &s.pm_time2,
                    &s.sleeptime, &s.csclk, &s.gpio_num, &s.gpio_target, &s.urc_port})
        f->store(0);
    for (ZorPmWidth* w : {&s.wrim_voice, &s.wrim_sms, &s.wrim_data}) {
        w->set = 0;
        w->ms = 0;
    }
    for (auto* f : {&s.enabled, &s.delay, &s.cycle_active, &s.lock_before, &s.taken_in_cycle,
                    &s.urc_deliver, &s.awake})
        f->store(0);
    s.urc_param = nullptr;
    std::lock_guard<std::mutex> lk(s.cycle_mutex);
    s.urc_data.clear();
    s.urc_final.clear();
    s.urc_final_since = 0;
}

void zor_pm_kzlpm_init() {
    LOG_I("%s", "zor_pm_kzlpm_init");
    zor_pm_clear_record();
    g_pm.urc_deliver = 1;

    int csclk = 0, mode = 0, sub = 0, t1 = 0, t2 = 0, t3 = 0, voice = 0, sms = 0, data = 0;
    zor_pm_csclk_get(&csclk);
    int lpm_ret = zor_pm_lpmmode_get(&mode, &sub);
    int time_ret = zor_pm_pmtime_get(&t1, &t2, &t3);
    int wrim_ret = zor_pm_wrim_get(&voice, &sms, &data);

    g_pm.wake_mode = 0;
    zor_at_gpio_set_value(ZOR_PM_WAKE_GPIO, true);
    g_pm.wake_level = 0;

    g_pm.csclk = csclk;
    LOG_I("zor_pm: csclk=%d", csclk);

    g_pm.lpm_mode = 1;
    g_pm.lpm_sub = lpm_ret == 0 ? sub : 0;

    bool times_ok = time_ret == 0 && in_range(t1, 100, 1000) && in_range(t2, 100, 1000) &&
                    in_range(t3, 1000, 5000);
    g_pm.delay_out = times_ok ? t1 : 200;
    g_pm.pm_time2 = times_ok ? t2 : 200;
    g_pm.sleeptime = times_ok ? t3 : 2000;

    LOG_I("wrim_ret=%d, voice=%d,sms=%d,data=%d", wrim_ret, voice, sms, data);
    bool widths_ok = wrim_ret == 0 && in_range(voice, 0, 2000) && in_range(sms, 0, 2000) &&
                     in_range(data, 0, 2000);
    g_pm.wrim_voice.set = 1;
    g_pm.wrim_sms.set = 1;
    g_pm.wrim_data.set = 1;
    g_pm.wrim_voice.ms = widths_ok && voice != 0 ? voice : 1000;
    g_pm.wrim_sms.ms = widths_ok && sms != 0 ? sms : 150;
    g_pm.wrim_data.ms = widths_ok ? data : 0;

    zor_pm_pipe_open();
    zor_pm_listener_apply();
    zor_pm_sysdump_restore();
}

// ---- commands ----

int zor_at_exec_csclk(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1)");
        case ZOR_AT_MODE_READ:
            return zor_at_value_reply(ctx, g_pm.csclk.load());
        case ZOR_AT_MODE_SET: {
            int v = 0;
            if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
            {
                // Stored first: a setting the next start would not have is no success.
                std::lock_guard<std::mutex> lk(g_settings_mu);
                if (!zor_pm_csclk_save(v)) return ZOR_AT_ERROR;
                g_pm.csclk = v;
            }
            zor_pm_listener_apply();
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_kzwake(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,2),(0,1)");
        case ZOR_AT_MODE_READ:
            return print_mode(ctx, g_pm.wake_mode, g_pm.wake_level);
        case ZOR_AT_MODE_SET: {
            int mode = 0, level = 0;
            if (ctx->argc < 1 || ctx->argc > 2 || !zor_at_arg_dec(ctx, 0, INT_MIN, INT_MAX, &mode))
                return ZOR_AT_ERROR;
            if (mode == 0 && ctx->argc == 1) {
                g_pm.wake_mode = 0;
                zor_at_gpio_set_value(ZOR_PM_WAKE_GPIO, true);
                return ZOR_AT_OK;
            }
            if (mode != 2 || ctx->argc != 2 || !zor_at_arg_dec(ctx, 1, 0, 1, &level))
                return ZOR_AT_ERROR;
            g_pm.wake_mode = 2;
            g_pm.wake_level = level;
            zor_at_gpio_set_value(ZOR_PM_WAKE_GPIO, level != 0);
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_kzlpmmode(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(1),(0,1)");
        case ZOR_AT_MODE_READ:
            return print_mode(ctx, g_pm.lpm_mode, g_pm.lpm_sub);
        case ZOR_AT_MODE_SET: {
            int mode = 0, sub = 0;
            if (ctx->argc != 2 || !zor_at_arg_dec(ctx, 0, 1, 1, &mode) ||
                !zor_at_arg_dec(ctx, 1, 0, 1, &sub))
                return ZOR_AT_ERROR;
            {
                std::lock_guard<std::mutex> lk(g_settings_mu);
                if (!zor_pm_lpmmode_save(1, sub)) return ZOR_AT_ERROR;
                g_pm.lpm_mode = 1;
                g_pm.lpm_sub = sub;
            }
            zor_pm_listener_apply();
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_kzpmtime(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(100-1000),(100-1000),(1000-5000)");
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "%s: %d,%d,%d", ctx->name, g_pm.delay_out.load(),
                          g_pm.pm_time2.load(), g_pm.sleeptime.load());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET: {
            if (ctx->argc != 3) return ZOR_AT_ERROR;
            // Leading decimals; a negative one is out of range, as unsigned.
            long long v[3];
            for (int i = 0; i < 3; ++i) v[i] = zor_pm_leading_decimal(ctx->argv[i]);
            if (!in_range(v[0], 100, 1000) || !in_range(v[1], 100, 1000) ||
                !in_range(v[2], 1000, 5000))
                return ZOR_AT_ERROR;
            const int t[3] = {static_cast<int>(v[0]), static_cast<int>(v[1]),
                              static_cast<int>(v[2])};
            std::lock_guard<std::mutex> lk(g_settings_mu);
            if (!zor_pm_pmtime_save(t[0], t[1], t[2])) return ZOR_AT_ERROR;
            g_pm.delay_out = t[0];
            g_pm.pm_time2 = t[1];
            g_pm.sleeptime = t[2];
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_wrim(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1),(0-2000)");
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "%s: %d,%d\r\n%s: %d,%d", ctx->name, 0, g_pm.wrim_voice.ms.load(),
                          ctx->name, 1, g_pm.wrim_sms.ms.load());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET: {
            int type = 0, width = 0;
            if (ctx->argc != 2 || !zor_at_arg_dec(ctx, 0, 0, 1, &type) ||
                !zor_at_arg_dec(ctx, 1, 0, 2000, &width))
                return ZOR_AT_ERROR;
            ZorPmWidth& slot = type == 0 ? g_pm.wrim_voice : g_pm.wrim_sms;
            const int ms = width != 0 ? width : (type == 0 ? 1000 : 150);
            // the other slots as they stand until this slot is set
            std::lock_guard<std::mutex> lk(g_settings_mu);
            if (!zor_pm_wrim_save(type == 0 ? ms : g_pm.wrim_voice.ms.load(),
                                  type == 1 ? ms : g_pm.wrim_sms.ms.load(), g_pm.wrim_data.ms))
                return ZOR_AT_ERROR;
            slot.set = 1;
            slot.ms = ms;
            return ZOR_AT_OK;
        }
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_dumpen(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            zor_at_print(ctx, "(0-2)", -1);
            return ZOR_AT_OK;
        case ZOR_AT_MODE_READ: {
            std::string v = zor_at_property_text(ZOR_DUMP_SETTING, "");
            return zor_at_test_reply(ctx, v.empty() ? "0" : v.c_str());
        }
        case ZOR_AT_MODE_SET: {
            if (ctx->argc != 1 || !ctx->argv[0]) return ZOR_AT_ERROR;
            long long v = zor_pm_leading_decimal(ctx->argv[0]);
            switch (v) {
                case 0:
                case 1:
                    // the kernel's switches follow only a stored setting; in
                    // one step against +KZLOGEN, which writes them too
                    return zor_dump_setting_store(v == 1) ? ZOR_AT_OK : ZOR_AT_ERROR;
                case 2: {
                    // the dump is taken only while setting and switches are on
                    DumpSettingTurn turn;
                    if (!zor_dump_setting_on()) return ZOR_AT_ERROR;
                    // Crashes the kernel into a dump; a refused trigger is no success.
                    return common::kernel_sysrq('c') ? ZOR_AT_OK : ZOR_AT_ERROR;
                }
                case 3:
                case 4:
                    zor_at_send_cp_on_port(0, v == 3 ? "AT+DUMPEN=3\r\n" : "AT+DUMPEN=4\r\n",
                                           nullptr);
                    return ZOR_AT_OK;
                default:
                    return ZOR_AT_ERROR;
            }
        }
        default:
            return ZOR_AT_ERROR;
    }
}

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CSCLK", zor_at_exec_csclk);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZWAKE", zor_at_exec_kzwake);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZLPMMODE", zor_at_exec_kzlpmmode);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZPMTIME", zor_at_exec_kzpmtime);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+WRIM", zor_at_exec_wrim);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+DUMPEN", zor_at_exec_dumpen);
