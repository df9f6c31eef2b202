// The dialling and log rows in-process: the power rows' stubbed hub with
// connman and the device tools recorded, and the waits of the rows made
// instant.
#pragma once

#include "../reg/stubbed_hub.h"
#include "zor_dial.h"
#include "zor_nwmode_cmds.h"

class DialRig : public StubbedHub {
protected:
    void SetUp() override {
        StubbedHub::SetUp();
        zor_nwmode_set_sleep([](unsigned) {});
        ims_reg_state = 0;
        ut_proc_enable = 0;
        ASSERT_TRUE(kr_stubs::install(root_));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/connmanctl"));
        property_set("persist.zor_gpio.kzfmode", "0");
    }
    void TearDown() override {
        zor_nwmode_set_sleep(nullptr);
        StubbedHub::TearDown();
    }
};
