// Boot-environment records of the NV backup, through the platform's
// fw_printenv and fw_setenv.
#include "zor_nv_flag.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "boot_env.h"
#include "common/log.h"

namespace {

// The first line fw_printenv gives for a variable (up to 127 characters), or
// false when the tool could not run.
bool read_boot_variable_line(const char* name, std::string* line) {
    if (!zor_boot_env_line(name, line)) return false;
    *line = line->substr(0, 127);
    return true;
}

}  // namespace

bool get_nvm_record_flag() {
    std::string line;
    if (!read_boot_variable_line("backuprfnv_flag", &line)) return false;
    LOG_D("[NVM] %s: %s\n", __func__, line.c_str());
    size_t eq = line.find('=');
    if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '1') return false;
    LOG_D("[NVM] %s: ===flag = 1===\n", __func__);
    return true;
}

void set_nvm_record_flag() {
    LOG_D("[NVM] Enter %s.\n", __func__);
    BootEnvTurn turn;  // the read and the write it decides
    if (get_nvm_record_flag()) {
        LOG_D("[NVM] %s: Backup flag is normal.\n", __func__);
        return;
    }
    if (!zor_boot_env_set("backuprfnv_flag", "1")) {
        LOG_E("[NVM] %s: backuprfnv_flag not written\n", __func__);
        return;
    }
    LOG_D("[NVM] %s: Set backup flags.\n", __func__);
}

void remove_nvm_record_flag() {
    LOG_D("[NVM] Enter %s.\n", __func__);
    BootEnvTurn turn;
    if (!get_nvm_record_flag()) return;
    if (!zor_boot_env_unset("backuprfnv_flag")) {
        LOG_E("[NVM] %s: backuprfnv_flag not removed\n", __func__);
        return;
    }
    LOG_D("[NVM] %s: Remove Backup flag.\n", __func__);
}

namespace {

const char* record_times_name(int type) {
    return type == NVM_AUTO ? "auto_errfatal" : type == NVM_MANUAL ? "manu_errfatal" : nullptr;
}

}  // namespace

unsigned get_nvm_record_times(int type) {
    LOG_D("[NVM] Enter %s.\n", __func__);
    const char* name = record_times_name(type);
    if (!name) return 0;
    std::string line;
    if (!read_boot_variable_line(name, &line)) {
        LOG_D("[NVM] %s: %s popen error\n", __func__, name);
        return 0;
    }
    LOG_D("[NVM] %s: %s\n", __func__, line.c_str());
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        LOG_D("[NVM] %s: %s error\n", __func__, name);
        return 0;
    }
    return static_cast<unsigned>(std::strtoul(line.c_str() + eq + 1, nullptr, 10));
}

bool set_nvm_record_times(int type) {
    LOG_D("[NVM] Enter %s.\n", __func__);
    const char* name = record_times_name(type);
    if (!name) return false;
    const char* which = type == NVM_AUTO ? "auto" : "manual";
    BootEnvTurn turn;  // the count read and its successor written as one step
    unsigned times = get_nvm_record_times(type);
    if (times == 0xFFFFFFFFu) {
        times = 1;
        LOG_D("[NVM] <%s> (0xFFFFFFFF)Loop auto update %s record %u.\n", __func__, which, times);
    } else {
        times++;
        LOG_D("[NVM] <%s> Update %s record %u.\n", __func__, which, times);
    }
    return zor_boot_env_set(name, std::to_string(times));
}
