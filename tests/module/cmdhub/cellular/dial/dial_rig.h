// The dialling and log rows in-process: the registration rows' scripted hub
// with recording stubs for connman and the device tools, the W_DISABLE input
// and the waits of the rows made instant.
#pragma once

#include <string>
#include <vector>

#include "../reg/scripted_hub.h"
#include "kr_stubs/stubs.h"
#include "zor_dial.h"
#include "zor_gpio.h"
#include "zor_nwmode_cmds.h"

using Strings = std::vector<std::string>;

inline std::string prop(const char* key) {
    char v[PROP_VALUE_MAX];
    property_get(key, v, "(unset)");
    return v;
}

class DialRig : public ScriptedHub {
protected:
    void SetUp() override {
        ScriptedHub::SetUp();
        zor_nwmode_set_sleep([](unsigned) {});
        ims_reg_state = 0;
        ut_proc_enable = 0;
        ASSERT_TRUE(kr_stubs::install(root_));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/connmanctl"));
        write("/sys/class/gpio/export", "");
        wdisable(1);
        property_set("persist.zor_gpio.kzfmode", "0");
    }
    void TearDown() override {
        zor_nwmode_set_sleep(nullptr);
        ScriptedHub::TearDown();
    }
    void wdisable(int level) {
        write(zor_gpio_file(142, "value"), std::to_string(level));
        write(zor_gpio_file(142, "direction"), "in");
    }
    Strings argv() {
        Strings a = kr_stubs::read_argv_log(root_);
        kr_stubs::clear_argv_log(root_);
        return a;
    }
};
