// The channel layer's reply time-outs on the stage's scale, for as long as this
// lives: the scripted modem answers at once, but under qemu on a loaded machine
// "at once" can outlast a row's few seconds, and a reply that comes after its
// time-out turns up as a stray line for the next command.
#pragma once

#include "kestrel/atchannel.h"
#include "time_scale.h"

namespace rtest {

class ScaledTimeouts {
public:
    ScaledTimeouts() {
        for (int i = 0; i < AT_TIMEOUT_TABLE_ROWS; ++i) {
            built_[i] = s_ATTimeoutTable[i].timeoutSec;
            s_ATTimeoutTable[i].timeoutSec *= kr_test::time_scale();
        }
    }
    ~ScaledTimeouts() {
        for (int i = 0; i < AT_TIMEOUT_TABLE_ROWS; ++i) s_ATTimeoutTable[i].timeoutSec = built_[i];
    }
    ScaledTimeouts(const ScaledTimeouts&) = delete;
    ScaledTimeouts& operator=(const ScaledTimeouts&) = delete;

private:
    int built_[AT_TIMEOUT_TABLE_ROWS];
};

}  // namespace rtest
