// Flight mode: the airplane-mode marker, the +KZFMODE switch that decides
// whether the W_DISABLE input (GPIO 142) is honoured, and its on-demand reading.
#pragma once

#include "at_cmd_table.h"

constexpr int WDISABLE_GPIO = 142;

// zor_at.airplane_mode: 1 when it parses as a non-zero number.
int zor_at_airplane_mode_get();
void zor_at_airplane_mode_set(bool on);
// persist.zor_gpio.kzfmode: 1 only when it parses as exactly 1.
int zor_gpio_kzfmode_get();
void zor_gpio_kzfmode_set(int value);
// The running copy of the switch, under its own mutex.
int zor_kzfmode_flag_get();
void zor_kzfmode_flag_set(int value);
// The W_DISABLE level: 0 only when the input reads 0; 1 when it reads 1 or
// cannot be read. GPIO 142 is left exported as an input.
int zor_get_wdisable_gpio_value();
// The host's switch honours W_DISABLE and the input is asserted: the radio
// stays off, whoever asks for it.
bool zor_wdisable_holds();

int zor_at_exec_kzfmode(ATCmdContext* ctx);

// The radio on/off sequence: on puts connman online, clears the marker and
// sends AT+SFUN=2 (a failure is only logged); off puts connman offline and
// sets the marker. Returns 0.
int set_radio_on(bool on);
// Thread bodies, started detached by the GPIO start-up hook; the argument is
// not used. Both end once +TGPIO takes GPIO 142: the listener at its next
// edge, the worker at its next pause.
void* gpio_listen_thread(void*);
void* gpio_process_thread(void*);
// The worker's pause between wakes (500 ms); tests shorten it.
void zor_wdisable_worker_pause_set_ms(int ms);
