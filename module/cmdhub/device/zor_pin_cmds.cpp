#include "zor_pin_cmds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "common/device_path.h"
#include "common/log.h"
#include "zor_flight.h"
#include "zor_gpio.h"
#include "zor_gpio_flags.h"

// In the order +TGPIO=? lists them. Module pins 137 and 140 share GPIO 70.
const ZorTgpioPin tgpio_pin_table[TGPIO_PIN_ROWS] = {
    {3, 56, 0x238},    {5, 57, 0x23c},    {25, 144, 0x20},   {36, 126, 0x288},  {42, 128, 0x100},
    {43, 127, 0xfc},   {47, 149, 0x118},  {48, 148, 0x114},  {49, 151, 0x120},  {50, 152, 0x124},
    {51, 150, 0x11c},  {52, 78, 0x19c},   {53, 153, 0x128},  {56, 77, 0x268},   {57, 76, 0x264},
    {58, 75, 0x260},   {59, 66, 0x224},   {60, 74, 0x25c},   {61, 65, 0x220},   {62, 64, 0x21c},
    {65, 133, 0x1b0},  {66, 130, 0x1a4},  {67, 132, 0x1ac},  {68, 131, 0x1a8},  {71, 15, 0xa4},
    {73, 16, 0xa8},    {77, 53, 0x1b8},   {78, 54, 0x1bc},   {79, 52, 0x1b4},   {80, 55, 0x1c0},
    {136, 71, 0x190},  {137, 70, 0x18c},  {138, 122, 0x278}, {139, 123, 0x27c}, {140, 70, 0x18c},
    {143, 121, 0x274}, {144, 147, 0x2c},  {145, 10, 0x26c},  {146, 11, 0x270},  {147, 32, 0x90},
    {149, 146, 0x28},  {150, 145, 0x24},  {151, 142, 0xec},  {152, 42, 0x294},  {159, 90, 0x104},
    {160, 143, 0xf0},  {161, 92, 0x10c},  {163, 72, 0x194},  {164, 137, 0x13c}, {165, 73, 0x198},
    {166, 138, 0x140}, {169, 129, 0x248}, {170, 58, 0x240},  {171, 59, 0x244},  {172, 93, 0x110},
};

namespace {

const ZorTgpioPin* tgpio_find(int pin) {
    for (const auto& row : tgpio_pin_table)
        if (row.pin == pin) return &row;
    return nullptr;
}

bool is_led_gpio(int gpio) {
    return gpio == 58 || gpio == 32 || gpio == 59;
}

// The pins fed by the regulator that +TGPIO switches on before driving them.
bool on_vddldo(int gpio) {
    return gpio >= 148 && gpio <= 153;
}

// Strict decimal arguments 0..argc-1 into v; false when any is not one.
bool dec_args(const ATCmdContext* ctx, int* v) {
    for (int i = 0; i < ctx->argc; i++)
        if (!zor_at_arg_dec(ctx, i, INT_MIN, INT_MAX, &v[i])) return false;
    return true;
}

// A line as a shell "echo TEXT > FILE" writes it.
void echo_to(const char* path, const char* text) {
    std::string line = std::string(text) + "\n";
    zor_dev_write(path, line.data(), line.size());
}

int tgpio_set(ATCmdContext* ctx) {
    int v[2];
    if (ctx->argc != 2 || !dec_args(ctx, v) || v[1] < 0 || v[1] > 2) return ZOR_AT_ERROR;
    const ZorTgpioPin* row = tgpio_find(v[0]);
    if (!row) return ZOR_AT_ERROR;
    const int gpio = row->gpio, op = v[1];

    // A failed export is checked before the pin-control file is opened, so
    // that nothing at all is written then.
    if (zor_gpio_export(gpio) < 0) return ZOR_AT_ERROR;
    char reg[16];
    snprintf(reg, sizeof reg, "0x%x", row->pinctrl);
    if (zor_dev_write(ZOR_PINCTRL_VALUE, reg, strlen(reg)) < 0) return ZOR_AT_ERROR;

    // From here on the pin is ours: later failures are not reported.
    if (op != 2 && on_vddldo(gpio)) echo_to(ZOR_VDDLDO_CTRL, "1");
    if (is_led_gpio(gpio)) zor_tgpio_led_taken_set(true);
    if (op != 2 && gpio == WDISABLE_GPIO) zor_tgpio_wdisable_taken_set(true);
    if (op == 2) {
        LOG_I("get gpio num = %d", gpio);
        int value = zor_gpio_get_value(gpio);
        LOG_I("get gpio value = %d", value);
        zor_at_printf(ctx, "+TGPIO: %d", value);
    } else {
        zor_gpio_set_direction(gpio, true);
        zor_gpio_set_value(gpio, op == 1);
    }
    zor_gpio_unexport(gpio);
    if (op != 2 && gpio == 78) echo_to(ZOR_GPIOCTRL_VALUE, op ? "0x4e01" : "0x4e00");
    if (op != 2 && gpio == 144) echo_to(ZOR_GPIOCTRL_VALUE, op ? "0x9001" : "0x9000");
    return ZOR_AT_OK;
}

// The +GPIO pins and their GPIOs.
struct UserPin {
    int pin, gpio;
};
constexpr UserPin kUserPins[] = {{138, 122}, {139, 123}, {159, 90}, {161, 92}, {172, 93}};

int gpio_set(ATCmdContext* ctx) {
    int v[3];
    if (ctx->argc < 2 || ctx->argc > 3 || !dec_args(ctx, v)) return ZOR_AT_ERROR;
    const int op = v[1];
    if (op < 0 || op > 2) return ZOR_AT_ERROR;
    if ((op == 1 && ctx->argc != 3) || (op == 2 && ctx->argc != 2)) return ZOR_AT_ERROR;
    if (ctx->argc == 3 && v[2] != 0 && v[2] != 1) return ZOR_AT_ERROR;
    int gpio = -1;
    for (const auto& p : kUserPins)
        if (p.pin == v[0]) gpio = p.gpio;
    if (gpio < 0 || zor_gpio_export(gpio) < 0) return ZOR_AT_ERROR;
    if (op == 2) {
        zor_at_printf(ctx, "+GPIO: %d", zor_gpio_get_value(gpio));
        zor_gpio_unexport(gpio);
    } else if (op == 0) {
        zor_gpio_set_direction(gpio, false);  // stays exported as an input
    } else {
        zor_gpio_set_direction(gpio, true);
        zor_gpio_set_value(gpio, v[2] == 1);
        zor_gpio_unexport(gpio);
    }
    return ZOR_AT_OK;
}

bool no_arguments(const ATCmdContext* ctx) {
    return ctx->argc == 0 || (ctx->argc == 1 && ctx->argv[0] && ctx->argv[0][0] == '\0');
}

}  // namespace

bool zor_adc_info_vol(const char* info, int* vol) {
    *vol = 0;
    const char* at = strstr(info, "adc_vol");
    if (!at) return false;
    const char* eq = strchr(at, '=');
    if (!eq) return false;
    char digits[5] = {};
    for (int i = 0; i < 4 && eq[1 + i] && eq[1 + i] != ','; i++) digits[i] = eq[1 + i];
    *vol = atoi(digits);
    return true;
}

int zor_mmad_parse_info(const char* info) {
    int vol;
    zor_adc_info_vol(info, &vol);
    return vol;
}

ZorAdc::ZorAdc()
    : channel(::open(device_path(ZOR_ADC_CHANNEL).c_str(), O_WRONLY | O_CLOEXEC)),
      scale(::open(device_path(ZOR_ADC_SCALE).c_str(), O_WRONLY | O_CLOEXEC)),
      info(::open(device_path(ZOR_ADC_INFO).c_str(), O_RDONLY | O_CLOEXEC)) {}

bool zor_adc_read(const ZorAdc& adc, char channel, int* vol) {
    *vol = 0;
    const char sel[2] = {channel, '\0'};
    zor_dev_fd_write(adc.channel.get(), ZOR_ADC_CHANNEL, sel, 2);
    zor_dev_fd_write(adc.scale.get(), ZOR_ADC_SCALE, "0", 2);
    // the same descriptors serve several readings
    char text[129] = {};
    if (::lseek(adc.info.get(), 0, SEEK_SET) < 0) return false;
    ssize_t n = ::read(adc.info.get(), text, 128);
    if (n <= 0) return false;
    text[n] = '\0';
    return zor_adc_info_vol(text, vol);
}

int zor_at_exec_tgpio(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST: {
            std::string pins;
            for (const auto& row : tgpio_pin_table) {
                if (!pins.empty()) pins += ",";
                pins += std::to_string(row.pin);
            }
            zor_at_printf(ctx, "%s:(%s)\r\n", ctx->name, pins.c_str());
            return ZOR_AT_OK;
        }
        case ZOR_AT_MODE_READ:
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET:
            return tgpio_set(ctx);
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_FIXED_ROW("+TGPIO", zor_at_exec_tgpio);

int zor_at_exec_gpio(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(138,139,159,161,172),(0-2),(0,1)");
        case ZOR_AT_MODE_READ:
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET:
            return gpio_set(ctx);
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_FIXED_ROW("+GPIO", zor_at_exec_gpio);

int zor_at_exec_mmad(ATCmdContext* ctx) {
    bool reads = ctx->mode == ZOR_AT_MODE_EXEC || ctx->mode == ZOR_AT_MODE_READ ||
                 (ctx->mode == ZOR_AT_MODE_SET && no_arguments(ctx));
    if (!reads) return ZOR_AT_ERROR;
    ZorAdc adc;
    if (!adc.open()) return ZOR_AT_ERROR;
    int ch3 = 0, ch4 = 0;
    zor_adc_read(adc, '3', &ch3);
    zor_adc_read(adc, '4', &ch4);
    zor_at_printf(ctx, "+MMAD: 1,%d\r\n+MMAD: 2,%d", ch3, ch4);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+MMAD", zor_at_exec_mmad);
