// Flight mode: the airplane-mode marker, the +KZFMODE switch that decides
// whether the W_DISABLE input (GPIO 142) is honoured, and its on-demand reading.
// The state that the cellular, data and device rows share; the +KZFMODE row and
// the W_DISABLE threads are the device rows' (zor_wdisable.h).
#pragma once

constexpr int WDISABLE_GPIO = 142;

// zor_at.airplane_mode: 1 when it parses as a non-zero number. The setter
// gives true when the marker holds the value ("1" or "0"), false when it could
// not be stored and the old one stands.
int zor_at_airplane_mode_get();
bool zor_at_airplane_mode_set(bool on);
// persist.zor_gpio.kzfmode: 1 only when it parses as exactly 1. The setter
// gives 1 when the property was stored, 0 when the old value stands.
int zor_gpio_kzfmode_get();
int zor_gpio_kzfmode_set(int value);
// The running copy of the switch, under its own mutex.
int zor_kzfmode_flag_get();
void zor_kzfmode_flag_set(int value);
// The W_DISABLE level: 0 only when the input reads 0; 1 when it reads 1 or
// cannot be read. GPIO 142 is left exported as an input.
int zor_get_wdisable_gpio_value();
// The host's switch honours W_DISABLE and the input is asserted: the radio
// stays off, whoever asks for it.
bool zor_wdisable_holds();
