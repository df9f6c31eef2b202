// The ring-indicator / host-wake line (GPIO 65) around RING, +CMT and +CMTI.
// Wake mode 0 pulses the line low and lets the URC through; wake mode 2
// asserts the line, holds the URC back for delay_out, sends it, and releases
// the line sleeptime later, holding the PM wake lock meanwhile.
//
// One hold cycle at a time, shared by RING and the SMS URCs: a URC that comes
// while the line is asserted joins the running cycle; whatever is held and not
// yet sent goes first, in arrival order, so no URC is lost. The cycle puts the
// wake lock back as it was when the cycle began, unless someone else (a call,
// the listener, +CSCLK=0) took it meanwhile.
#include <atomic>

#include "at_port.h"
#include "at_timer.h"
#include "common/log.h"
#include "zor_gpio.h"
#include "zor_pm.h"
#include "zor_pm_internal.h"

namespace {

struct timeval ms_later(int ms) {
    if (ms < 0) ms = 0;
    return {ms / 1000, (ms % 1000) * 1000};
}

void request_after(ATTimerCallback cb, int ms) {
    struct timeval tv = ms_later(ms);
    zor_timer_request_callback(cb, zor_pm_state_get(), &tv);
}

void drive(int gpio, int level) {
    zor_at_gpio_set_value(gpio, level != 0);
}

int asserted_level(const ZorPmState& s) {
    return s.wake_level ? 0 : 1;
}

// The held text as the URC road frames a URC it writes itself. Like any URC
// it waits behind a host command that runs meanwhile (the host is awake
// then), so that nothing comes between a command and its reply.
void send_held(ZorPmState& s) {
    if (!s.urc_data.empty()) zor_at_urc_output(s.urc_port, s.urc_data.c_str(), -1);
    s.urc_data.clear();
    // A final result held behind them would now be read as the answer of a
    // command the host has sent meanwhile: it goes only if none was in flight
    // since its event began.
    if (!s.urc_final.empty() &&
        !zor_at_unsolicited_final(s.urc_port, s.urc_final.c_str(), s.urc_final_since))
        LOG_I("held final result left out: the host had a command in flight");
    s.urc_final.clear();
}

void cancel_steps() {
    zor_timer_cancel_callback(zor_urc_nopulse_ring_callback, nullptr);
    zor_timer_cancel_callback(zor_urc_sms_callback, nullptr);
}

// One step of the cycle: the first run after a URC sends it, the next one
// releases the line.
void cycle_step(const char* name, ATTimerCallback self) {
    ZorPmState& s = *zor_pm_state_get();
    LOG_D("%s", name);
    std::lock_guard<std::mutex> lk(s.cycle_mutex);
    if (s.enabled) {
        s.enabled = 0;
        LOG_I("%s, gpio_num = %d, gpio_target = %d", name, s.gpio_num.load(), s.gpio_target.load());
        drive(s.gpio_num, s.gpio_target);
        s.cycle_active = 0;
        // Under the cycle mutex, so that a new cycle reads the lock as this
        // one leaves it.
        if (!s.taken_in_cycle) zor_pm_wake_lock_by(s.lock_before != 0, true);
    }
    if (s.delay) {
        s.delay = 0;
        send_held(s);
        s.enabled = 1;
        request_after(self, s.sleeptime);
    }
}

int hold_process(const char* name, const char* urc, int port, const ZorPmWidth& width,
                 ATTimerCallback step) {
    ZorPmState& s = *zor_pm_state_get();
    // held back from the host: nothing to wake it for, nothing to send later
    if (zor_at_urc_host_muted()) return 1;
    if (s.wake_mode == 0) {
        drive(ZOR_PM_WAKE_GPIO, 0);
        request_after(zor_urc_ri_idle_callback, width.ms);
        return 0;
    }
    // The line is read under the cycle mutex: a step releasing it cannot
    // slip in between the look and the decision.
    std::lock_guard<std::mutex> lk(s.cycle_mutex);
    int level = zor_at_gpio_get_value(ZOR_PM_WAKE_GPIO);
    if (level < 0) return 0;
    s.urc_port = port;
    if (!s.cycle_active) {
        s.taken_in_cycle = 0;
        s.lock_before = s.awake.load();
        s.cycle_active = 1;
    }
    zor_pm_wake_lock_by(true, true);
    int idle = s.wake_level ? 1 : 0;
    cancel_steps();
    s.urc_data += "\r\n";
    s.urc_data += urc ? urc : "";
    s.gpio_num = ZOR_PM_WAKE_GPIO;
    s.gpio_target = idle;
    s.enabled = 0;
    s.delay = 1;
    if (level == asserted_level(s)) {
        // The host is awake already: what is held goes now, this text behind it.
        LOG_I("%s, enabled[%d] delay[%d] gpio_target[%d]", name, 0, 1, idle);
        s.delay = 0;
        send_held(s);
        s.enabled = 1;
        request_after(step, s.sleeptime);
        return 1;
    }
    LOG_I("%s, delay_out = %d", name, s.delay_out.load());
    drive(ZOR_PM_WAKE_GPIO, asserted_level(s));
    LOG_D("%s, delay_out = %d, urc_data=%s", name, s.delay_out.load(), s.urc_data.c_str());
    request_after(step, s.delay_out);
    return 1;
}

}  // namespace

int zor_at_urc_ring_process(const char* urc, ATUrcParams* params, int port) {
    ZorPmState& s = *zor_pm_state_get();
    LOG_I("%s: %s", "zor_at_urc_ring_process", urc ? urc : "");
    s.urc_param = params;
    return hold_process("zor_at_urc_ring_process", urc, port, s.wrim_voice,
                        zor_urc_nopulse_ring_callback);
}

int zor_at_urc_sms_process(const char* urc, ATUrcParams*, int port) {
    ZorPmState& s = *zor_pm_state_get();
    LOG_I("%s: %s", "zor_at_urc_sms_process", urc ? urc : "");
    return hold_process("zor_at_urc_sms_process", urc, port, s.wrim_sms, zor_urc_sms_callback);
}

int zor_at_urc_cmti_process(const char* urc, ATUrcParams* params, int port) {
    return zor_at_urc_sms_process(urc, params, port);
}

bool zor_pm_join_held(const std::string& framed, const ZorAtHostMark* final_since) {
    ZorPmState& s = *zor_pm_state_get();
    std::lock_guard<std::mutex> lk(s.cycle_mutex);
    if (!s.delay || s.urc_data.empty()) return false;
    if (final_since) {
        s.urc_final += framed;
        s.urc_final_since = *final_since;
    } else {
        s.urc_data += framed;
    }
    return true;
}

int zor_at_urc_nofirst_ring_process(const char* text, const void* params, int port) {
    ZorPmState& s = *zor_pm_state_get();
    LOG_I("%s: %s", "zor_at_urc_nofirst_ring_process", text ? text : "");
    s.urc_param = params;
    if (zor_at_urc_host_muted()) return 1;
    if (s.wake_mode == 0) {
        drive(ZOR_PM_WAKE_GPIO, 0);
        request_after(zor_urc_ri_idle_callback, s.wrim_voice.ms);
        return 0;
    }
    std::lock_guard<std::mutex> lk(s.cycle_mutex);
    if (zor_at_gpio_get_value(ZOR_PM_WAKE_GPIO) < 0) return 0;
    s.urc_port = port;
    int total = s.delay_out + s.sleeptime;
    LOG_I("%s, delay_out + sleeptime = %d", "zor_at_urc_nofirst_ring_process", total);
    drive(ZOR_PM_WAKE_GPIO, asserted_level(s));
    s.gpio_num = ZOR_PM_WAKE_GPIO;
    s.gpio_target = s.wake_level ? 1 : 0;
    request_after(zor_urc_gpio_level_callback, total);
    return 1;
}

void zor_urc_gpio_level_callback(void*) {
    ZorPmState& s = *zor_pm_state_get();
    std::lock_guard<std::mutex> lk(s.cycle_mutex);
    LOG_I("%s, gpio_num = %d, gpio_target = %d", "zor_urc_gpio_level_callback", s.gpio_num.load(),
          s.gpio_target.load());
    drive(s.gpio_num, s.gpio_target);
}

void zor_urc_ri_idle_callback(void*) {
    drive(ZOR_PM_WAKE_GPIO, 1);
}

void zor_urc_nopulse_ring_callback(void*) {
    cycle_step("zor_urc_nopulse_ring_callback", zor_urc_nopulse_ring_callback);
}

void zor_urc_sms_callback(void*) {
    cycle_step("zor_urc_sms_callback", zor_urc_sms_callback);
}

std::string zor_pm_held_urc() {
    ZorPmState& s = *zor_pm_state_get();
    std::lock_guard<std::mutex> lk(s.cycle_mutex);
    return s.urc_data;
}

void zor_pm_ring_repeat() {
    ZorPmState* pm = zor_pm_state_get();
    pm->urc_deliver = 0;
    std::string held = zor_pm_held_urc();
    if (int r = zor_at_urc_nofirst_ring_process(held.c_str(), pm->urc_param, pm->urc_port))
        LOG_I("zor_at_urc_nofirst_ring_process %d", r);
    pm->urc_deliver = 1;
}

// RING has no row here: the call rows decide which rings reach the host and
// hand each of those to zor_at_urc_ring_process, so that the line follows
// the host's rings and no others.
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CMTI", zor_at_urc_cmti_process);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+CMT", zor_at_urc_sms_process);
