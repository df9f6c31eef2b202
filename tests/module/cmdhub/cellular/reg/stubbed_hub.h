// The scripted hub with recording stubs in its root: the W_DISABLE input as a
// GPIO file, and the programs the rows ran.
#pragma once

#include <string>
#include <vector>

#include "kr_stubs/stubs.h"
#include "property.h"
#include "scripted_hub.h"
#include "zor_gpio.h"

using Strings = std::vector<std::string>;

// A property's value, "(unset)" when it has none.
inline std::string prop(const char* key) {
    char v[PROP_VALUE_MAX];
    property_get(key, v, "(unset)");
    return v;
}

class StubbedHub : public ScriptedHub {
protected:
    void SetUp() override {
        ScriptedHub::SetUp();
        write("/sys/class/gpio/export", "");
        wdisable(1);
    }
    void wdisable(int level) {
        write(zor_gpio_file(142, "value"), std::to_string(level));
        write(zor_gpio_file(142, "direction"), "in");
    }
    // The programs run since the last call, one "<name> <args>" line each.
    Strings argv() {
        Strings a = kr_stubs::read_argv_log(root_);
        kr_stubs::clear_argv_log(root_);
        return a;
    }
};
