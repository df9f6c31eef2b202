// Device and factory commands of the fixed table: the battery reading +CBC,
// the SIM hot-plug switch +MSMPD, the package version +KZPKGVER, the reboot
// into a download mode +KZDLMODE, the calibration boot +KZBOOTCALI and the
// production records +KZWIFIMAC and +KZODMSN.
#pragma once

#include <cstddef>

#include "at_cmd_table.h"
#include "common/file_replace.h"

constexpr const char* ZOR_SIM_HOT_SWITCH = "/sys/devices/platform/dsim-plg-lte/sim_hot_switch";
constexpr const char* ZOR_WIFIMAC_PATH = "/etc/productinfo/wifimac.txt";
constexpr const char* ZOR_ODMSN_PATH = "/etc/productinfo/sn.txt";
constexpr size_t ZOR_WIFIMAC_LEN = 17;  // six hex pairs joined by ':'
constexpr size_t ZOR_ODMSN_LEN = 16;

// Replaces a device file whole (common::replace_file), so a failed write
// keeps the old content. The file's mode is kept (0644 for a new one).
using ZorReplace = common::ReplaceResult;
ZorReplace zor_file_replace(const char* path, const char* data, size_t len);

// 1 when "fw_printenv mode" gives "boot-cali", else 0.
int zor_bootcali_mode_get();
// An ASCII letter or digit.
bool odmsn_is_alnum(char c);

int zor_at_exec_cbc(ATCmdContext* ctx);
int zor_at_exec_msmpd(ATCmdContext* ctx);
int zor_at_exec_kzpkgver(ATCmdContext* ctx);
int zor_at_exec_kzdlmode(ATCmdContext* ctx);
int zor_at_exec_kzbootcali(ATCmdContext* ctx);
int zor_at_exec_kzwifimac(ATCmdContext* ctx);
int zor_at_exec_kzodmsn(ATCmdContext* ctx);
