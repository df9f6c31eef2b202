// The module's status LEDs: one of three network LEDs (chosen by +LEDCFG)
// shows registration and data by steady light or blink patterns; three signal
// LEDs show the signal level as a bar, in the builds of customer type 1. Each
// group has its own thread; both end once +TGPIO takes a network LED's pin.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "at_cmd_table.h"
#include "ofono_client.h"

// Network LEDs by LED type 0, 1, 2 (module pins 170, 147, 171).
constexpr int ZOR_NETWORK_LED_GPIO[3] = {58, 32, 59};
// Signal LEDs by LED type 0, 1, 2 (module pins 138, 139, 161).
constexpr int ZOR_SIGNAL_LED_GPIO[3] = {122, 123, 92};
constexpr const char* ZOR_LPG_SLEEP_CTRL =
    "/sys/devices/platform/soc/soc:aon/402a0000.pinctrl/lpg_sleep_ctrl";
// The access technology of the registration record that means LTE.
constexpr int ZOR_NETREG_TECH_LTE = 8;

// The network LED type that shows the network state (0..2); the network
// thread reads it on every pass without a lock.
extern std::atomic<int> led_cfg;

// What the network LED does for one pass of its thread.
struct ZorLedPattern {
    bool blink;       // else a steady level, kept exported
    uint16_t on_ms;   // blink
    uint16_t off_ms;  // blink
    int level;        // steady
    bool operator==(const ZorLedPattern& o) const {
        return blink == o.blink &&
               (blink ? on_ms == o.on_ms && off_ms == o.off_ms : level == o.level);
    }
};
ZorLedPattern zor_network_led_pattern(int customer_type, bool registered, bool call_active,
                                      bool data_up);
// How many signal LEDs (0..3) a reading lights: LTE v = 140 - RSRP index,
// other technologies v = 113 - 2 x RSSI; -1 is a failed reading.
int zor_eutran_signal_bars(int v);
int zor_utran_signal_bars(int v);

// 1 while a voice call is up, else 0.
void voice_call_active_get(int* active);

// One blink cycle of a network LED (both 0: off; both 65535: steadily on).
// False when it did nothing (taken, bad type, failed export).
bool zor_led_blink(int type, uint16_t on_ms, uint16_t off_ms);
// Sets a network or signal LED and holds it 500 ms; the flag unexports it after.
bool zor_led_set(int type, int level, bool unexport);
bool zor_signal_led_set(int type, int level, bool unexport);

int seth_if_running(const char* name);
// 1 + the index of the first running seth_lte0..5, 0 when none runs.
int seth_active_index();

// 140 - the RSRP index of AT+CESQ, or -1.
int get_eutran_signal_strength_val();
// 113 - 2 x the RSSI of AT+CSQ, or -1.
int get_utran_signal_strength_val();
// Lights the signal LEDs for a registration record (the modem is asked on
// port 0); does nothing while the host port is busy or in SMS text entry.
void signal_led_update(const ofono_netreg_info* info);

// Writes the pin controller's sleep-control value of a network LED type.
void sleep_led(int type, int unused);
// ro.zor.customer_type as a decimal number (0 when absent or not a number),
// read once.
int zor_customer_type_get();
// Forgets the cached customer type (tests).
void zor_customer_type_reset();

int zor_at_exec_ledcfg(ATCmdContext* ctx);
// led_cfg from zor_at.gpio.ledcfg, and its sleep control (start-up).
void zor_led_cfg_load();

void* network_searching_process_thread(void*);
void* signal_strength_searching_process_thread(void*);

// Every sleep of the LED drives and threads goes through this (tests make it
// return at once); an empty function restores the real sleep.
void zor_led_sleep_set(std::function<void(int ms)> sleep);
