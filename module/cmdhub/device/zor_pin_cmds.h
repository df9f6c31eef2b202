// The pin commands of the fixed table: +TGPIO (any module pin), +GPIO (the
// five user pins) and +MMAD (two ADC channels).
#pragma once

#include "at_cmd_table.h"
#include "common/unique_fd.h"

struct ZorTgpioPin {
    int pin;      // module pin number
    int gpio;     // kernel GPIO number
    int pinctrl;  // pin-control register value selecting the GPIO function
};
constexpr int TGPIO_PIN_ROWS = 55;
extern const ZorTgpioPin tgpio_pin_table[TGPIO_PIN_ROWS];

constexpr const char* ZOR_ADC_CHANNEL = "/sys/bus/iio/devices/iio:device0/adc_channel_set";
constexpr const char* ZOR_ADC_SCALE = "/sys/bus/iio/devices/iio:device0/adc_scale_set";
constexpr const char* ZOR_ADC_INFO = "/sys/bus/iio/devices/iio:device0/adc_info";

// The reading of an ADC info text: the digits after "adc_vol" and its first
// "=", up to the next "," (at most 4); 0 when either is missing.
int zor_mmad_parse_info(const char* info);
// The same, telling whether "adc_vol" and its "=" were there at all.
bool zor_adc_info_vol(const char* info, int* vol);

// The ADC's three files, opened for readings; a file that does not open
// leaves its descriptor invalid.
struct ZorAdc {
    common::UniqueFd channel, scale, info;
    ZorAdc();
    bool open() const { return channel && scale && info; }
};
// One reading: the channel ('3' ... '5') selected at scale 0, then the info
// text read from its start. Its adc_vol (zor_adc_info_vol); false, and *vol
// 0, when the text cannot be read or holds none.
bool zor_adc_read(const ZorAdc& adc, char channel, int* vol);

int zor_at_exec_tgpio(ATCmdContext* ctx);
int zor_at_exec_gpio(ATCmdContext* ctx);
int zor_at_exec_mmad(ATCmdContext* ctx);
