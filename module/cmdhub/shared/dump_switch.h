// The kernel's system-dump switches and their stored setting persist.pm.dumpen,
// which +DUMPEN and +KZLOGEN both write and the start-up applies. Each writer
// takes the setting's turn (DumpSettingTurn) around its store and the switches'
// writes, so that the stored setting and the running switches never disagree.
#pragma once

#include <mutex>

constexpr const char* ZOR_DUMP_SETTING = "persist.pm.dumpen";
constexpr const char* ZOR_DUMP_SYSDUMP_ENABLE = "/proc/sys/kernel/sysdump_enable";
constexpr const char* ZOR_DUMP_SPRD_SYSDUMP = "/proc/sprd_sysdump";

class DumpSettingTurn {
public:
    DumpSettingTurn();

private:
    std::unique_lock<std::recursive_mutex> lock_;  // the calls below nest in it
};

// The stored setting reads "1".
bool zor_dump_setting_on();
// Both switches: sysdump_enable "1"/"0", sprd_sysdump "on"/"off".
void zor_dump_switches_set(bool on);
// The setting stored and both switches set to it; false, with nothing
// switched, when it cannot be stored.
bool zor_dump_setting_store(bool on);
// The switches set again as the stored setting says (off unless it reads "1").
void zor_dump_switches_follow_setting();
