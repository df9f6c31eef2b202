#include "common/log.h"
#include "mc_mobile/mc_ubus.h"

int main() {
    common::log_init("mobilectl");
    return mobilectl_main();
}
