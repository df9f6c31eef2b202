#include "zor_devcmds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_timer.h"
#include "boot_env.h"
#include "common/device_path.h"
#include "common/file_replace.h"
#include "common/kernel_guard.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/unique_fd.h"
#include "device_startup.h"
#include "kv_file.h"
#include "property.h"
#include "zor_gpio.h"
#include "zor_hostapd.h"
#include "zor_pin_cmds.h"

namespace {

// The temporaries of zor_file_replace that a killed write left go at start.
[[maybe_unused]] const bool records_named = zor_kv_saved_file(ZOR_WIFIMAC_PATH) &&
                                            zor_kv_saved_file(ZOR_ODMSN_PATH) &&
                                            zor_kv_saved_file(ZOR_HOSTAPD_CONF);

constexpr const char* kSimHotKey = "persist.zor.sim.hot";

common::UniqueFd open_device(const char* path, int flags) {
    return common::UniqueFd(::open(device_path(path).c_str(), flags | O_CLOEXEC));
}

// The property's value; false when it is not set.
bool prop_get(const char* key, char (&value)[PROP_VALUE_MAX]) {
    return property_get(key, value, nullptr) > 0;
}

void restart_for_calibration(void*) {
    common::kernel_restart("calibration");
}

// A production record's read form: the first len bytes of the file.
int record_read(ATCmdContext* ctx, const char* path, size_t len, const char* open_error,
                const char* short_error) {
    common::UniqueFd fd = open_device(path, O_RDONLY);
    if (!fd) {
        if (open_error) LOG_E("%s", open_error);
        return ZOR_AT_ERROR;
    }
    char text[32] = {};
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd.get(), text + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got < len) {
        if (short_error) LOG_E("%s", short_error);
        return ZOR_AT_ERROR;
    }
    return zor_at_test_reply(ctx, text);
}

// A production record's set form: the text written whole.
int record_write(const char* path, const std::string& text, const char* open_error,
                 const char* write_error) {
    switch (zor_file_replace(path, text.data(), text.size())) {
        case ZorReplace::Done:
            return ZOR_AT_OK;
        case ZorReplace::OpenFailed:
            LOG_E("%s", open_error);
            return ZOR_AT_ERROR;
        case ZorReplace::WriteFailed:
            LOG_E("%s", write_error);
            return ZOR_AT_ERROR;
    }
    return ZOR_AT_ERROR;
}

bool is_exec_or_bare_read(const ATCmdContext* ctx) {
    return (ctx->mode == ZOR_AT_MODE_EXEC || ctx->mode == ZOR_AT_MODE_READ) && ctx->argc == 0;
}

}  // namespace

ZorReplace zor_file_replace(const char* path, const char* data, size_t len) {
    return common::replace_file(device_path(path), data, len, 0644);
}

bool odmsn_is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int zor_bootcali_mode_get() {
    std::string line;
    zor_boot_env_line("mode", &line);
    LOG_D("bootmode get_fw_printenv %s\n", line.c_str());
    size_t eq = line.find('=');
    return eq != std::string::npos && line.compare(eq + 1, std::string::npos, "boot-cali") == 0;
}

int zor_at_exec_cbc(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_EXEC || ctx->argc != 0) return ZOR_AT_ERROR;
    ZorAdc adc;
    if (!adc.open()) return ZOR_AT_ERROR;
    int vol = 0;
    if (zor_adc_read(adc, '5', &vol)) vol += 56;
    zor_at_printf(ctx, "+CBC: 0,%d\r\n", vol);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+CBC", zor_at_exec_cbc);

int zor_at_exec_msmpd(ATCmdContext* ctx) {
    char value[PROP_VALUE_MAX] = {};
    switch (ctx->mode) {
        case ZOR_AT_MODE_READ:
            property_get(kSimHotKey, value, "1");
            zor_at_printf(ctx, "+MSMPD: %s", value);
            return ZOR_AT_OK;
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1)");
        case ZOR_AT_MODE_SET:
            break;
        default:
            return ZOR_AT_ERROR;
    }
    if (ctx->argc != 1) return ZOR_AT_ERROR;
    if (!prop_get(kSimHotKey, value)) {
        LOG_E("getprop zor.sim.hot error");
        return ZOR_AT_ERROR;
    }
    int stored = 0, n = 0;
    if (!zor_at_str_to_dec(value, &stored) || !zor_at_arg_int(ctx, 0, 0, 1, &n))
        return ZOR_AT_ERROR;
    LOG_D("====msmpd arg=%d,swap=%d", n, stored);
    if (property_set(kSimHotKey, n ? "1" : "0") != 0) return ZOR_AT_ERROR;
    sync();
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+MSMPD", zor_at_exec_msmpd);

void sim_hot_switch_init() {
    char value[PROP_VALUE_MAX] = {};
    if (!prop_get(kSimHotKey, value)) {
        LOG_E("getprop zor.sim.hot error");
        return;
    }
    int v = -1;
    bool number = zor_at_str_to_dec(value, &v);
    LOG_D("====check_sim_staus value =%d\n", number ? v : atoi(value));
    if (number && (v == 0 || v == 1)) {
        const char* text = v ? "1" : "0";
        zor_dev_write(ZOR_SIM_HOT_SWITCH, text, 1);
        property_set(kSimHotKey, text);
    }
    sync();
}

int zor_at_exec_kzpkgver(ATCmdContext* ctx) {
    if (!is_exec_or_bare_read(ctx)) return ZOR_AT_ERROR;
    char version[PROP_VALUE_MAX] = {};
    if (!prop_get("ro.zor.model.version", version)) {
        LOG_E("zor_at_exec_kzpkgver property_get error");
        return ZOR_AT_ERROR;
    }
    zor_at_printf(ctx, "+KZPKGVER:\"%s\"", version);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+KZPKGVER", zor_at_exec_kzpkgver);

int zor_at_exec_kzdlmode(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) {
        zor_at_print(ctx,
                     "+kzdlmode: \"autodloader\"\n\r+kzdlmode: \"recovery\"\n\r"
                     "+kzdlmode: \"bootloader\"",
                     -1);
        return ZOR_AT_OK;
    }
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !ctx->argv[0]) return ZOR_AT_ERROR;
    std::string mode = ctx->argv[0];
    if (zor_at_str_is_quoted(mode.c_str())) mode = mode.substr(1, mode.size() - 2);
    if (mode != "autodloader" && mode != "recovery" && mode != "bootloader") return ZOR_AT_ERROR;
    // does not return on the device
    return common::kernel_restart(mode) ? ZOR_AT_OK : ZOR_AT_ERROR;
}
ZOR_AT_FIXED_ROW("+KZDLMODE", zor_at_exec_kzdlmode);

int zor_at_exec_kzbootcali(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "+kzbootcali: %d", zor_bootcali_mode_get());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_TEST:
            zor_at_print(ctx, "+kzbootcali: (0,2)", -1);
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET:
            break;
        default:
            return ZOR_AT_ERROR;
    }
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_dec(ctx, 0, INT_MIN, INT_MAX, &v)) return ZOR_AT_ERROR;
    if (v == 0 || v == 1) {
        // the boot environment not written is no success
        return (v == 1 ? zor_boot_env_set("mode", "boot-cali") : zor_boot_env_unset("mode"))
                   ? ZOR_AT_OK
                   : ZOR_AT_ERROR;
    }
    if (v != 2) return ZOR_AT_ERROR;
    zor_at_reply_early("\r\nOK\r\n");  // to the client whose line it is
    // 10 ms for the OK to leave, on the timer rather than the command's thread
    struct timeval later = {0, 10 * 1000};
    if (!zor_timer_request_callback(restart_for_calibration, nullptr, &later))
        restart_for_calibration(nullptr);
    return ZOR_AT_COMPLETE;
}
ZOR_AT_FIXED_ROW("+KZBOOTCALI", zor_at_exec_kzbootcali);

int zor_at_exec_kzwifimac(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ)
        return record_read(ctx, ZOR_WIFIMAC_PATH, ZOR_WIFIMAC_LEN, "fopen wifimac_path error!",
                           "fopen wifimac_temp_path error!");
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !ctx->argv[0]) return ZOR_AT_ERROR;
    const char* hex = ctx->argv[0];
    if (std::strlen(hex) != 12) return ZOR_AT_ERROR;
    std::string mac;
    for (int i = 0; i < 12; i++) {
        if (!isxdigit(static_cast<unsigned char>(hex[i]))) return ZOR_AT_ERROR;
        if (i > 0 && i % 2 == 0) mac += ':';
        mac += hex[i];
    }
    LOG_D("wifimac offset is %d!", static_cast<int>(mac.size()));
    return record_write(ZOR_WIFIMAC_PATH, mac, "fopen wifimac_path error!",
                        "fwrite wifimac_path error!");
}
ZOR_AT_FIXED_ROW("+KZWIFIMAC", zor_at_exec_kzwifimac);

int zor_at_exec_kzodmsn(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ)
        return record_read(ctx, ZOR_ODMSN_PATH, ZOR_ODMSN_LEN, "fopen sn_path error!", nullptr);
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !ctx->argv[0]) return ZOR_AT_ERROR;
    const std::string sn = ctx->argv[0];
    if (sn.size() != ZOR_ODMSN_LEN) return ZOR_AT_ERROR;
    for (char c : sn)
        if (!odmsn_is_alnum(c)) return ZOR_AT_ERROR;
    return record_write(ZOR_ODMSN_PATH, sn, "fopen odmsn_path error!", "fwrite odmsn_path error!");
}
ZOR_AT_FIXED_ROW("+KZODMSN", zor_at_exec_kzodmsn);
