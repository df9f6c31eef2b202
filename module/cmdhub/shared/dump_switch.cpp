#include "dump_switch.h"

#include "at_api.h"
#include "property.h"
#include "zor_gpio.h"

namespace {

// Guards the setting and both switches; recursive, so that a writer's turn
// holds the calls it makes. Nothing under it waits for the modem.
std::recursive_mutex g_dump_mu;

}  // namespace

DumpSettingTurn::DumpSettingTurn() : lock_(g_dump_mu) {}

bool zor_dump_setting_on() {
    DumpSettingTurn turn;
    return zor_at_property_text(ZOR_DUMP_SETTING, "") == "1";
}

void zor_dump_switches_set(bool on) {
    DumpSettingTurn turn;
    zor_dev_write(ZOR_DUMP_SYSDUMP_ENABLE, on ? "1\n" : "0\n", 2);
    zor_dev_write(ZOR_DUMP_SPRD_SYSDUMP, on ? "on\n" : "off\n", on ? 3 : 4);
}

bool zor_dump_setting_store(bool on) {
    DumpSettingTurn turn;
    if (property_set(ZOR_DUMP_SETTING, on ? "1" : "0") != 0) return false;
    zor_dump_switches_set(on);
    return true;
}

void zor_dump_switches_follow_setting() {
    DumpSettingTurn turn;
    zor_dump_switches_set(zor_dump_setting_on());
}
