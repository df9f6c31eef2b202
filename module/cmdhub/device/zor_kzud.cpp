#include "zor_kzud.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_port.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "zor_fota.h"

namespace {

ota_upload_state g_upload;

const char* const kWriteFailed = "+KZUD raw mode: write file failed.\n";

uint32_t byte_sum(const char* data, uint32_t n) {
    uint32_t s = 0;
    for (uint32_t i = 0; i < n; ++i) s += static_cast<unsigned char>(data[i]);
    return s;
}

void close_upload_file() {
    if (g_upload.file >= 0) ::close(g_upload.file);
    g_upload.file = -1;
}

void clear_counters() {
    g_upload.packet_sum_so_far = 0;
    g_upload.written = 0;
    g_upload.running_sum = 0;
    g_upload.active = 0;
}

// Abandons the upload: the port gets "ERR_exit_raw" and the part file goes.
int upload_error(int port, const std::string& why) {
    clear_counters();
    close_upload_file();
    ::unlink(device_path(ZOR_KZUD_PART_FILE).c_str());
    zor_at_port_write(port, "ERR_exit_raw\r\n", -1);
    LOG_E("[%s]: %s\r\n", "zor_at_data_mode", why.c_str());
    LOG_E("[%s]: %s\r\n", "zor_at_data_mode", "ERR: Eixt raw!!!\r\n");
    return 0;
}

std::string fmt(const char* f, unsigned long long a, unsigned long long b) {
    char buf[160];
    snprintf(buf, sizeof buf, f, a, b);
    return buf;
}

// The package is whole: it becomes full_ota.tgz and recovery takes it.
int upload_complete(int port) {
    clear_counters();
    close_upload_file();
    std::string part = device_path(ZOR_KZUD_PART_FILE), full = device_path(ZOR_FOTA_FULL_OTA);
    if (::rename(part.c_str(), full.c_str()) != 0)
        return upload_error(port, "+KZUD raw mode: rename failed.\n");
    fota_sync_file(ZOR_FOTA_FULL_OTA);
    if (!fota_recovery_ready(ZOR_FOTA_FULL_OTA) || !fota_boot_recovery_set()) {
        ::unlink(full.c_str());
        return upload_error(port, "+KZUD raw mode: recovery not ready.\n");
    }
    zor_at_port_write(port, "complete\r\n", -1);
    LOG_I("%s : file is complete!!!\r\n", ZOR_FOTA_FULL_OTA);
    fota_reboot(true);
    return 0;
}

}  // namespace

bool zor_kzud_number(const char* text, uint64_t max, uint64_t& out) {
    if (!text || !*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        unsigned d = static_cast<unsigned>(*p - '0');
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

const ota_upload_state& zor_kzud_state() {
    return g_upload;
}

void zor_kzud_reset() {
    close_upload_file();
    g_upload = ota_upload_state{};
}

int write_data_to_flash(int /*port*/, const char* data, int len) {
    bool ok = g_upload.file >= 0 && len >= 0 &&
              common::write_all(g_upload.file, data, static_cast<size_t>(len)) &&
              ::fsync(g_upload.file) == 0;
    if (!ok) {
        LOG_E("[%s]: %s\r\n", __func__, kWriteFailed);
        return 0;
    }
    LOG_D("[%s]: writed %d bytes to flash!!!\r\n", __func__, len);
    return 1;
}

int zor_at_data_mode(int port, const char* data, int len) {
    if (!data || len <= 0)
        return upload_error(port, fmt("+KZUD raw mode: receive data = NULL, len =%lld\n",
                                      static_cast<unsigned long long>(len < 0 ? 0 : len), 0));
    LOG_D("pack_size: %u recv_len %d", g_upload.packet_remaining, len);
    if (g_upload.active != 1 || g_upload.packet_remaining == 0) return 1;
    uint32_t n = static_cast<uint32_t>(len) < g_upload.packet_remaining ? static_cast<uint32_t>(len)
                                                                        : g_upload.packet_remaining;
    g_upload.packet_remaining -= n;  // bytes past the packet are dropped
    uint32_t sum = byte_sum(data, n);
    g_upload.packet_sum_so_far += sum;
    if (g_upload.packet_remaining == 0 && g_upload.packet_sum_so_far != g_upload.packet_sum)
        return upload_error(port, fmt("+KZUD raw mode: pack_sum = %llu cur_pack_sum=%llu\n",
                                      g_upload.packet_sum, g_upload.packet_sum_so_far));
    // the size is checked before the write, so that nothing past it reaches the file
    if (static_cast<uint64_t>(g_upload.written) + n > g_upload.file_size)
        return upload_error(port, "+KZUD raw mode: cur_offset long then file_size.\n");
    if (!write_data_to_flash(port, data, static_cast<int>(n)))
        return upload_error(port, kWriteFailed);
    g_upload.written += n;
    g_upload.running_sum += sum;
    if (g_upload.written < g_upload.file_size) {
        if (g_upload.packet_remaining != 0) return 1;
        g_upload.packet_sum_so_far = 0;
        g_upload.active = 0;
        zor_at_port_write(port, "OK\r\n", -1);
        LOG_D("NORMAL: one pack is ok!!!\r\n");
        return 0;
    }
    if (g_upload.running_sum + g_upload.check_value == 0) return upload_complete(port);
    return upload_error(port, fmt("+KZUD raw mode: cur_checksum: %llu, checksum:%llu.\n",
                                  static_cast<unsigned long long>(g_upload.running_sum),
                                  static_cast<unsigned long long>(g_upload.check_value)));
}

int zor_at_exec_kzudset(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 3) return ZOR_AT_ERROR;
    uint64_t mode = 0, check = 0, size = 0;
    if (!zor_kzud_number(ctx->argv[0], UINT32_MAX, mode) || mode != 1 ||
        !zor_kzud_number(ctx->argv[1], UINT64_MAX, check) || check == 0 ||
        !zor_kzud_number(ctx->argv[2], UINT32_MAX, size) || size == 0)
        return ZOR_AT_ERROR;
    if (!fota_recovery_dir_make()) {
        LOG_E("recovery : %s\n", strerror(errno));
        LOG_E("Don't mkdir %s\n", ZOR_FOTA_DIR);
        return ZOR_AT_ERROR;
    }
    // without the key the recovery refuses the package: no upload is begun
    if (!fota_key_copy()) {
        LOG_E("+KZUDSET: no key copy beside the package\n");
        return ZOR_AT_ERROR;
    }
    if (g_upload.file < 0) {
        fota_handover_begun();
        std::string part = device_path(ZOR_KZUD_PART_FILE);
        ::unlink(device_path(ZOR_FOTA_FULL_OTA).c_str());
        ::unlink(part.c_str());
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_SYNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            LOG_E("Open file %s faild\n", ZOR_KZUD_PART_FILE);
            return ZOR_AT_ERROR;
        }
        LOG_D("Open file %s success\n", ZOR_KZUD_PART_FILE);
        g_upload.file = fd;
    }
    g_upload.set_mode = static_cast<unsigned>(mode);
    g_upload.check_value = check;
    g_upload.file_size = static_cast<uint32_t>(size);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+KZUDSET", zor_at_exec_kzudset);

int zor_at_exec_kzud(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 3) return ZOR_AT_ERROR;
    uint64_t size = 0, sum = 0, number = 0;
    if (!zor_kzud_number(ctx->argv[0], UINT32_MAX, size) || size == 0 ||
        !zor_kzud_number(ctx->argv[1], UINT32_MAX, sum) ||
        !zor_kzud_number(ctx->argv[2], UINT32_MAX, number))
        return ZOR_AT_ERROR;
    LOG_D("%s EXEC Command\n", ctx->name);
    // the packet is set before the port turns to data mode: its bytes may follow at once
    ota_upload_state before = g_upload;
    g_upload.packet_remaining = static_cast<uint32_t>(size);
    g_upload.packet_sum = static_cast<uint32_t>(sum);
    g_upload.packet_number = static_cast<uint32_t>(number);
    g_upload.packet_sum_so_far = 0;
    g_upload.active = 1;
    if (!zor_at_datamode_enter(zor_at_current_port(), zor_at_data_mode, nullptr, 0)) {
        g_upload = before;
        return ZOR_AT_ERROR;
    }
    zor_at_print(ctx, ">\r\n", -1);
    return ZOR_AT_PROMPT;
}
ZOR_AT_FIXED_ROW("+KZUD", zor_at_exec_kzud);
