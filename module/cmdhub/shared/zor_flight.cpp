#include "zor_flight.h"

#include <cstdlib>
#include <mutex>

#include "at_api.h"
#include "at_numbers.h"
#include "common/log.h"
#include "property.h"
#include "zor_gpio.h"

namespace {

std::mutex g_kzfmode_mu;
int g_kzfmode_flag = 0;

}  // namespace

int zor_at_airplane_mode_get() {
    int v = 0;
    bool number = zor_at_str_to_dec(zor_at_property_text("zor_at.airplane_mode", "0").c_str(), &v);
    return number && v != 0 ? 1 : 0;
}

bool zor_at_airplane_mode_set(bool on) {
    const char* value = on ? "1" : "0";
    // already so: nothing to store, also when the store is full
    if (zor_at_property_text("zor_at.airplane_mode", "0") == value) return true;
    return property_set("zor_at.airplane_mode", value) == 0;
}

int zor_gpio_kzfmode_get() {
    int v = 0;
    bool number =
        zor_at_str_to_dec(zor_at_property_text("persist.zor_gpio.kzfmode", "0").c_str(), &v);
    return number && v == 1 ? 1 : 0;
}

int zor_gpio_kzfmode_set(int value) {
    return property_set("persist.zor_gpio.kzfmode", std::to_string(value).c_str()) == 0 ? 1 : 0;
}

int zor_kzfmode_flag_get() {
    std::lock_guard<std::mutex> lock(g_kzfmode_mu);
    return g_kzfmode_flag;
}

void zor_kzfmode_flag_set(int value) {
    std::lock_guard<std::mutex> lock(g_kzfmode_mu);
    g_kzfmode_flag = value;
}

int zor_get_wdisable_gpio_value() {
    if (zor_gpio_export(WDISABLE_GPIO) < 0) {
        LOG_E("<%s:%d> export w_disable gpio fail\n", __func__, __LINE__);
        return 1;
    }
    if (zor_gpio_get_direction(WDISABLE_GPIO) != 0 &&
        zor_gpio_set_direction(WDISABLE_GPIO, false) < 0) {
        LOG_E("<%s:%d> set_direction w_disable gpio fail\n", __func__, __LINE__);
        return 1;
    }
    return zor_gpio_get_value(WDISABLE_GPIO) == 0 ? 0 : 1;
}

bool zor_wdisable_holds() {
    return zor_gpio_kzfmode_get() == 1 && zor_get_wdisable_gpio_value() == 0;
}
