// Power management of the module: the record, its settings (+CSCLK, +KZWAKE,
// +KZLPMMODE, +KZPMTIME, +WRIM, +DUMPEN), the PM wake lock with the USB and
// cell-report steps around it, the ring-indicator / host-wake line (GPIO 65)
// with the URCs it holds back, and the host-wake listener (GPIO 289).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "at_cmd_table.h"
#include "at_port.h"
#include "dump_switch.h"

class ZorGpioEdge;

constexpr int ZOR_PM_WAKE_GPIO = 65;     // ring-indicator or host-wake output
constexpr int ZOR_PM_LISTEN_GPIO = 289;  // host-wake input
constexpr const char* ZOR_PM_WAKE_LOCK = "zor_pm_wake_lock";
constexpr const char* ZOR_PM_TEMP_WAKE_LOCK = "zor_pm_wake_lock_temp";
constexpr const char* ZOR_PM_USB_CTRL =
    "/sys/devices/platform/soc/soc:ap-ahb/20200000.usb/peripheral_ctrl";
constexpr const char* ZOR_PM_SYSDUMP_ENABLE = ZOR_DUMP_SYSDUMP_ENABLE;
constexpr const char* ZOR_PM_SPRD_SYSDUMP = ZOR_DUMP_SPRD_SYSDUMP;

struct ZorPmWidth {
    std::atomic<uint8_t> set{0};
    std::atomic<int32_t> ms{0};
};

// Every field is read and written by single loads and stores from the session,
// URC, timer and listener threads. The hold cycle's fields change together
// under cycle_mutex; listener_running under listener_mutex.
struct ZorPmState {
    std::atomic<int32_t> wake_mode{0};   // +KZWAKE: 0 ring indicator, 2 host-wake line
    std::atomic<int32_t> wake_level{0};  // idle level of GPIO 65 in wake mode 2
    std::atomic<int32_t> lpm_mode{0};
    std::atomic<int32_t> lpm_sub{0};    // polarity of the host-wake input
    std::atomic<int32_t> delay_out{0};  // ms from asserting the line to sending the held URC
    std::atomic<int32_t> pm_time2{0};
    std::atomic<int32_t> sleeptime{0};  // ms the line stays asserted after the send
    ZorPmWidth wrim_voice;              // RING pulse
    ZorPmWidth wrim_sms;                // +CMT / +CMTI pulse
    ZorPmWidth wrim_data;
    std::atomic<int32_t> csclk{0};  // 0: stay awake; else sleep under the host-wake input

    // The hold cycle (one at a time, shared by RING and the SMS URCs).
    std::mutex cycle_mutex;           // guards the hold cycle below; taken before the port's mutex
    std::atomic<uint8_t> enabled{0};  // the next step releases the line
    std::atomic<int32_t> gpio_num{0};
    std::atomic<int32_t> gpio_target{0};
    std::atomic<uint8_t> delay{0};         // held text waits for its send
    std::atomic<uint8_t> cycle_active{0};  // a cycle asserted the line and has not ended
    std::atomic<int32_t> urc_port{0};
    std::string urc_data;   // the held texts, in arrival order, not yet sent
    std::string urc_final;  // a final result behind them (the answer's OK), written when they go
    ZorAtHostMark urc_final_since = 0;    // the host's mark its event began with
    std::atomic<uint8_t> lock_before{0};  // awake as it was when the cycle began
    // Someone other than a cycle took the PM wake lock since the cycle began:
    // the end of the cycle then leaves the lock taken.
    std::atomic<uint8_t> taken_in_cycle{0};

    std::mutex listener_mutex;  // guards the start and end of the listener; before cycle_mutex
    std::atomic<uint8_t> listener_running{0};
    std::atomic<int> wake_pipe[2] = {{-1}, {-1}};

    std::atomic<const void*> urc_param{nullptr};  // the parsed fields of the last RING, handed back
    std::atomic<uint8_t> urc_deliver{0};
    std::atomic<uint8_t> awake{0};  // the PM wake lock is taken
};

ZorPmState* zor_pm_state_get();

// Start-up (a step of the phase-2 sequence).
void zor_pm_kzlpm_init();
// The kernel's dump switches as persist.pm.dumpen says: on for "1", off for
// "0"; left alone while it is unset.
void zor_pm_sysdump_restore();

// The parsers of the stored texts: 0 and the values, or -1.
// "NNNNNNNNNNNN...": three strict four-digit decimals at the start.
int zor_pm_parse_triple(const char* text, int* a, int* b, int* c);
// "<mode><sub>", both 0-2, at least two characters, strict decimal.
int zor_pm_parse_lpmmode(const char* text, int* mode, int* sub);
// The C library's atoi without its overflow (saturates), as the set forms of
// +KZPMTIME and +DUMPEN read their values.
long long zor_pm_leading_decimal(const char* text);

// The stored settings; getters give 0 and their values, or -1 when the stored
// text does not parse or lies out of range. The savers give 1 when the
// property service took the value, 0 when it refused it (the stored value is
// then the old one).
int zor_pm_csclk_get(int* csclk);
int zor_pm_csclk_save(int csclk);
int zor_pm_lpmmode_get(int* mode, int* sub);
int zor_pm_lpmmode_save(int mode, int sub);
int zor_pm_pmtime_get(int* delay_out, int* time2, int* sleeptime);
int zor_pm_pmtime_save(int delay_out, int time2, int sleeptime);
int zor_pm_wrim_get(int* voice, int* sms, int* data);
int zor_pm_wrim_save(int voice, int sms, int data);

// Takes (true) or releases the PM wake lock with the wake-up or sleep steps.
void zor_pm_wake_lock(bool take);
// Wake mode 2: GPIO 65 back to its idle level. Callers ignore the result.
int zor_pm_wake_gpio_idle(int unused = 0);
// Timed callbacks of the wake-up and sleep steps (user data unused).
void zor_pm_cced_start_cb(void*);
void zor_pm_usb_disable_cb(void*);
// How long after a wake-up the modem's cell reports start (1000 ms); the hub's
// test builds shorten it, so that a test hub's start-up does not wait it out.
void zor_pm_set_report_delay_ms(unsigned ms);

int zor_at_exec_csclk(ATCmdContext* ctx);
int zor_at_exec_kzwake(ATCmdContext* ctx);
int zor_at_exec_kzlpmmode(ATCmdContext* ctx);
int zor_at_exec_kzpmtime(ATCmdContext* ctx);
int zor_at_exec_wrim(ATCmdContext* ctx);
int zor_at_exec_dumpen(ATCmdContext* ctx);

// The URC rows: 1 when the URC is held (delivered later or already sent), 0
// when the URC road goes on with it. The call rows run the RING one for each
// ring of the modem's that the host gets (RING or +CRING), and only for those.
int zor_at_urc_ring_process(const char* urc, ATUrcParams* params, int port);
int zor_at_urc_cmti_process(const char* urc, ATUrcParams* params, int port);
int zor_at_urc_sms_process(const char* urc, ATUrcParams* params, int port);
// A RING the hub repeats itself: 1 when it drove the wake line (wake mode 2).
int zor_at_urc_nofirst_ring_process(const char* text, const void* params, int port);
// Framed text joined behind the held texts while the cycle still holds them;
// a final result goes behind them all and only while the host has no
// command in flight then.
bool zor_pm_join_held(const std::string& framed, const ZorAtHostMark* final_since);
// The held texts not yet sent (framed as the host gets them).
std::string zor_pm_held_urc();
// The hub's own repeated RING (the call rows' RING cycle): the held texts
// through zor_at_urc_nofirst_ring_process with the last RING's fields and port.
void zor_pm_ring_repeat();

// The timed callbacks of the line (user data: the record).
void zor_urc_ri_idle_callback(void*);
void zor_urc_gpio_level_callback(void*);
void zor_urc_nopulse_ring_callback(void*);
void zor_urc_sms_callback(void*);

// The host-wake listener.
void zor_pm_listener_apply();
void zor_pm_listener_poke();
void zor_pm_temp_wake_lock(bool take);
int zor_gpio_set_extint_config(int gpio, int level);
// The input armed and its value file open, or null.
std::unique_ptr<ZorGpioEdge> zor_pm_wakeup_gpio_open(int gpio, int sub_mode);
void* wakeup_module_gpio_listen_thread(void*);

// Tests: ends a running listener and clears the record (the pipe stays).
void zor_pm_reset_for_test();
