#include "zor_nv_cmds.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "at_timer.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/sleep.h"
#include "common/text_codec.h"
#include "modem_reply.h"
#include "zor_nv_backup.h"
#include "zor_nv_diag.h"

namespace {

constexpr const char* kEngpcPath = "/usr/bin/engpc";
constexpr unsigned kEngpcStartDelayMs = 1000;
constexpr unsigned kBackupSettleMs = 1000;
constexpr unsigned kRestoreSettleMs = 5000;
constexpr unsigned kRebootDelayMs = 1000;
constexpr long kRebootRequestUsec = 200 * 1000;
constexpr unsigned kImeiSettleMs = 1000;
// A missing channel device would keep the session thread for ever: a few
// tries, then the command fails.
constexpr int kChannelOpenTries = 5;
constexpr unsigned kChannelOpenPauseMs = 200;
constexpr int kImeiDigits = 15;
constexpr int kImeiReadItem = 7;

std::atomic<void (*)(unsigned)> g_sleep{common::sleep_ms};

void nv_sleep_ms(unsigned ms) {
    g_sleep.load()(ms);
}

// The start-up volume check and the NV flows take turns on the volume, the
// item tables and checksum_64: a flow waits until no check is pending.
std::mutex g_volume_mu;  // guards g_check_pending; held by the check and by each flow
std::condition_variable g_check_done;
bool g_check_pending = false;

class NvFlowTurn {
public:
    NvFlowTurn() : lock_(g_volume_mu) {
        g_check_done.wait(lock_, [] { return !g_check_pending; });
    }

private:
    std::unique_lock<std::mutex> lock_;
};

void run_sync() {
    common::run_program({"sync"});
}

bool diag_channel_open() {
    const std::string path = device_path(nv_diag_path);
    for (int i = 0; i < kChannelOpenTries; i++) {
        if (i) nv_sleep_ms(kChannelOpenPauseMs);
        nv_diag_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (nv_diag_fd >= 0) return true;
    }
    LOG_D("[NVM] open %s failed, %s\n", nv_diag_path, strerror(errno));
    return false;
}

void diag_channel_close() {
    if (nv_diag_fd >= 0) close(nv_diag_fd);
    nv_diag_fd = -1;
}

bool is_pid_name(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (!isdigit(static_cast<unsigned char>(*s))) return false;
    return true;
}

// The backup of both backup commands, which differ only in their log texts.
bool backup_flow(bool dut) {
    NvFlowTurn turn;
    if (!nvm_id_list_load(ZOR_NVM_ID_LIST_PATH)) {
        if (dut)
            LOG_D("[NVM] %s: Get nv cfg file <%s> is error!\n", "get_nvm_backupdut",
                  ZOR_NVM_ID_LIST_PATH);
        else
            LOG_D("[NVM] Get nv cfg file error!\n");
        return false;
    }
    zor_nv_engpc_stop();
    if (!diag_channel_open()) {
        zor_nv_engpc_start();
        return false;
    }
    if (dut)
        LOG_D("[NVM] %s: Open chnl success\n", "get_nvm_backupdut");
    else
        LOG_D("[NVM] open chnl success\n");
    if (!backuprfnv_list()) {
        if (dut)
            LOG_D("[NVM] %s: Backupdut_list error\n", "get_nvm_backupdut");
        else
            LOG_D("[NVM] backuprfnv_list error\n");
        diag_channel_close();
        zor_nv_engpc_start();
        return false;
    }
    LOG_D(dut ? "[NVM] Backupdut successfully!!!\n" : "[NVM] Backuprfnv successfully!!!\n");
    zor_nv_engpc_start();
    diag_channel_close();
    nv_sleep_ms(kBackupSettleMs);
    run_sync();
    return true;
}

// The forms every NV row shares: the test form is refused and the read form
// answers OK, neither touching anything. -1 for the forms that act.
int nv_read_or_test(const ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_ERROR;
    if (ctx->mode == ZOR_AT_MODE_READ) return ZOR_AT_OK;
    return -1;
}

// Writes every stored item to the modem; false when one could not be framed.
bool restore_items() {
    const int count = nvm_id_list.count < NVM_ID_LIST_MAX ? nvm_id_list.count : NVM_ID_LIST_MAX;
    for (int i = 0; i < count; i++) {
        const NvItem* item = backup_nvitem_data[i];
        if (!item) continue;
        if (item->id == INVALID_NV_ID) {
            LOG_D("[NVM] Write NV id is INVALID_NV_ID!\n");
            continue;
        }
        NvOwned<NvFrame> frame(nv_data_frame_encapsulation(item));
        if (!frame) {
            LOG_D("[NVM] nv_data_frame_encapsulation error!\n");
            return false;
        }
        LOG_D("[NVM] Write NV id = 0x%X!\n", item->id);
        if (!write_one_nv(frame.get())) {
            LOG_D("[NVM] write_one_nv id 0x%X, error!\n", item->id);
            return false;
        }
    }
    return true;
}

// True when the backup read from the volume holds an item restore_items writes.
bool restore_has_items() {
    const int count = nvm_id_list.count < NVM_ID_LIST_MAX ? nvm_id_list.count : NVM_ID_LIST_MAX;
    for (int i = 0; i < count; i++)
        if (backup_nvitem_data[i] && backup_nvitem_data[i]->id != INVALID_NV_ID) return true;
    return false;
}

int errfatal_flow() {
    NvFlowTurn turn;
    if (!nvm_id_list_load(ZOR_NVM_ID_LIST_PATH)) {
        LOG_D("[NVM] Get nv cfg file error!\n");
        return ZOR_AT_ERROR;
    }
    if (!read_backuprfnv_from_flash()) {
        LOG_D("[NVM] read_backuprfnv_from_flash error!\n");
        backup_nvitem_data_free();
        return ZOR_AT_ERROR;
    }
    // A restore that would write nothing is no restore: it is neither counted
    // nor followed by a reboot.
    if (!restore_has_items()) {
        LOG_D("[NVM] %s: no listed item in the backup!\n", "zor_at_exec_errfatal");
        backup_nvitem_data_free();
        return ZOR_AT_ERROR;
    }
    zor_nv_engpc_stop();
    if (!diag_channel_open()) {
        backup_nvitem_data_free();
        zor_nv_engpc_start();
        return ZOR_AT_ERROR;
    }
    LOG_D("[NVM] open chnl success\n");
    const bool ok = restore_items();
    diag_channel_close();
    backup_nvitem_data_free();
    if (!ok) {
        zor_nv_engpc_start();
        return ZOR_AT_ERROR;
    }
    LOG_D("[NVM] Nv errfatal successfully!!!\n");
    nv_sleep_ms(kRestoreSettleMs);
    run_sync();
    zor_nv_engpc_start();
    LOG_D("[NVM] %s: set nvm record MANUAL!!!\n", "zor_at_exec_errfatal");
    if (!set_nvm_record_times(NVM_MANUAL))
        LOG_D("[NVM] %s: set_nvm_record_times NVM_MANUAL failed!\n", "zor_at_exec_errfatal");
    nv_sleep_ms(kRestoreSettleMs);
    errfatal_reboot_schedule(zor_at_current_port());
    return ZOR_AT_OK;
}

int kzcsnum_read(ATCmdContext* ctx, int item) {
    if (item != kImeiReadItem) return ZOR_AT_OK;
    ModemReply rsp;
    int result = ZOR_AT_ERROR;
    if (rsp.send("AT+SPIMEI?\r\n") != 0) {
        LOG_D("[NVM] %s: Read IMEI response error!\n", "zor_at_exec_kzcsnum");
    } else if (const char* imei = rsp.field(0, 0)) {
        zor_at_printf(ctx, "+KZCSNUM: \"%s\"", imei);
        result = ZOR_AT_OK;
    } else {
        LOG_D("[NVM] %s: Read IMEI failed!\n", "zor_at_exec_kzcsnum");
    }
    return result;
}

// The IMEI argument as typed: 15 digits in double quotes (anything else
// would change the modem command it goes into).
bool imei_arg(const char* arg, char digits[kImeiDigits + 1]) {
    if (std::strlen(arg) != kImeiDigits + 2 || arg[0] != '"' || arg[kImeiDigits + 1] != '"')
        return false;
    for (int i = 0; i < kImeiDigits; i++) {
        if (!isdigit(static_cast<unsigned char>(arg[i + 1]))) return false;
        digits[i] = arg[i + 1];
    }
    digits[kImeiDigits] = '\0';
    return true;
}

int kzcsnum_write(const ATCmdContext* ctx) {
    const char* fn = "zor_at_exec_kzcsnum";
    const char* arg = ctx->argv[2];
    if (!arg) {
        LOG_D("[NVM] %s: Set new IMEI is NULL!\n", fn);
        return ZOR_AT_ERROR;
    }
    LOG_D("[NVM] %s: Set new IMEI is %s!\n", fn, arg);
    char digits[kImeiDigits + 1];
    if (!imei_arg(arg, digits)) {
        LOG_D("[NVM] %s: The length of IMEI input is wrong!\n", fn);
        return ZOR_AT_ERROR;
    }
    char bcd[kImeiDigits + 2];
    if (!imei_fill_BCD(digits, kImeiDigits, bcd)) {
        LOG_D("[NVM] %s: IMEI fill BCD is failed!\n", fn);
        return ZOR_AT_ERROR;
    }
    char reversed[kImeiDigits + 2];
    if (!imei_octet_reverse(bcd, kImeiDigits + 1, reversed)) {
        LOG_D("[NVM] %s: IMEI octet reverse is failed!\n", fn);
        return ZOR_AT_ERROR;
    }
    char cmd[64];
    snprintf(cmd, sizeof cmd, "AT+SGMR=0,1,1,\"%s\"\r\n", reversed);
    LOG_D("[NVM] %s: Send AT command < %s >\n", fn, cmd);
    if (zor_at_send_cp_on_port(0, cmd, nullptr) != 0) {
        LOG_D("[NVM] %s: set IMEI is failed!\n", fn);
        return ZOR_AT_ERROR;
    }
    nv_sleep_ms(kImeiSettleMs);
    run_sync();
    LOG_D("[NVM] %s: Set IMEI is successed!\n", fn);
    printf("[NVM] Aha! Set IMEI is successed!\n");
    return ZOR_AT_OK;
}

}  // namespace

void zor_nv_set_sleep(void (*sleep_ms)(unsigned ms)) {
    g_sleep.store(sleep_ms ? sleep_ms : common::sleep_ms);
}

void zor_nv_wait_check() {
    NvFlowTurn turn;
}

int zor_nv_engpc_stop() {
    // By name, read from each process's comm: a match on the process list
    // would also hit every process whose command line holds the word.
    const std::string proc = device_path("/proc");
    DIR* dir = opendir(proc.c_str());
    if (!dir) return 0;
    int killed = 0;
    while (dirent* e = readdir(dir)) {
        if (!is_pid_name(e->d_name)) continue;
        std::ifstream f(proc + "/" + e->d_name + "/comm");
        std::string name;
        if (!std::getline(f, name) || name != "engpc") continue;
        const long pid = std::strtol(e->d_name, nullptr, 10);
        if (pid > 1 && kill(static_cast<pid_t>(pid), SIGKILL) == 0) killed++;
    }
    closedir(dir);
    usleep(100);
    return killed;
}

void* engpc_thread_func(void*) {
    pthread_detach(pthread_self());
    LOG_D("[NVM] Enter %s.\n", "engpc_thread_func");
    nv_sleep_ms(kEngpcStartDelayMs);
    common::BackgroundProcess engpc;
    if (!engpc.start({kEngpcPath}, true)) {
        LOG_D("[NVM] %s: start %s failed\n", "engpc_thread_func", kEngpcPath);
        return nullptr;
    }
    // Kept until it ends, so that it is reaped.
    engpc.wait();
    return nullptr;
}

void zor_nv_engpc_start() {
    pthread_t t;
    if (pthread_create(&t, nullptr, engpc_thread_func, nullptr) != 0)
        LOG_D("[NVM] Create engpc_thread_func error!!!\n");
}

bool imei_fill_BCD(const char* imei, int len, char* out) {
    if (!imei || !out || len <= 0) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return false;
    }
    out[0] = '0';
    std::memcpy(out + 1, imei, static_cast<size_t>(len));
    out[len + 1] = '\0';
    return true;
}

bool imei_octet_reverse(const char* in, int len, char* out) {
    if (!in || !out || len <= 0) {
        LOG_D("[NVM] %s: Parameter error\n", __func__);
        return false;
    }
    if (len % 2) {
        LOG_D("[NVM] %s: Length cannot be reversed \n", __func__);
        return false;
    }
    common::swap_digit_pairs(in, static_cast<size_t>(len), out);
    out[len] = '\0';
    return true;
}

bool backuprfnv_list() {
    if (nvm_id_list.count > NVM_ID_LIST_MAX) nvm_id_list.count = NVM_ID_LIST_MAX;
    int stored = 0;
    for (int i = 0; i < nvm_id_list.count; i++) {
        const uint16_t id = static_cast<uint16_t>(nvm_id_list.entry[i].id & 0xFFFF);
        NvItem* item = read_one_nv(id);
        if (!item) {
            LOG_D("[NVM] NVitem ID: 0x%X not found or error!\n", id);
            continue;
        }
        backup_nvitem_data[stored++] = item;
    }
    // An image without a single item would replace a good backup with nothing.
    if (stored == 0) {
        LOG_D("[NVM] %s: no item could be read\n", __func__);
        return false;
    }
    uint32_t length = 0;
    NvOwned<uint8_t> image(prapare_backuprfnv(&length));
    backup_nvitem_data_free();  // whatever the assembly left
    if (!image) {
        LOG_D("[NVM] %s: prapare_backuprfnv is failed.\n", __func__);
        return false;
    }
    if (!write_backuprfnv_to_flash(length, image.get())) {
        LOG_D("[NVM] %s: write_backuprfnv_to_flash is failed.\n", __func__);
        return false;
    }
    return true;
}

bool get_nvm_backupdut() {
    return backup_flow(true);
}

void errfatal_reboot_cb(void*) {
    nv_sleep_ms(kRebootDelayMs);
    common::run_program({"reboot"});
}

void errfatal_reboot_schedule(int port) {
    const timeval delay{0, kRebootRequestUsec};
    zor_timer_request_callback(errfatal_reboot_cb,
                               reinterpret_cast<void*>(static_cast<intptr_t>(port)), &delay);
}

int zor_at_exec_backuprfnv(ATCmdContext* ctx) {
    int r = nv_read_or_test(ctx);
    if (r >= 0) return r;
    LOG_D("[NVM] %s EXEC Command\n", ctx->name);
    return backup_flow(false) ? ZOR_AT_OK : ZOR_AT_ERROR;
}

int zor_at_exec_kzbackupdut(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_ERROR;
    if (ctx->mode == ZOR_AT_MODE_READ) return get_nvm_record_flag() ? ZOR_AT_OK : ZOR_AT_ERROR;
    LOG_D("[NVM] %s EXEC Command\n", ctx->name);
    if (!get_nvm_backupdut()) {
        LOG_D("[NVM] get_nvm_backupdut error!\n");
        return ZOR_AT_ERROR;
    }
    return ZOR_AT_OK;
}

int zor_at_exec_nvmrecord(ATCmdContext* ctx) {
    int r = nv_read_or_test(ctx);
    if (r >= 0) return r;
    LOG_D("[NVM] %s EXEC Command\n", ctx->name);
    const bool flag = get_nvm_record_flag();
    const unsigned automatic = get_nvm_record_times(NVM_AUTO);
    const unsigned manual = get_nvm_record_times(NVM_MANUAL);
    zor_at_printf(ctx, "backup: %u\r\nauto: %u\r\nmanual: %u\r\n", flag ? 1u : 0u, automatic,
                  manual);
    return ZOR_AT_OK;
}

int zor_at_exec_errfatal(ATCmdContext* ctx) {
    int r = nv_read_or_test(ctx);
    if (r >= 0) return r;
    LOG_D("[NVM] %s EXEC Command\n", ctx->name);
    return errfatal_flow();
}

int zor_at_exec_kzcsnum(ATCmdContext* ctx) {
    int r = nv_read_or_test(ctx);
    if (r >= 0) return r;
    const char* fn = "zor_at_exec_kzcsnum";
    LOG_D("[NVM] %s: %s EXEC Command\n", fn, ctx->name);
    if (ctx->argc < 2) {
        LOG_D("[NVM] %s: Command parameters too few!!!\n", fn);
        return ZOR_AT_ERROR;
    }
    if (ctx->argc > 3) {
        LOG_D("[NVM] %s: Too many command arguments!!!\n", fn);
        return ZOR_AT_ERROR;
    }
    int op = 0, item = 0;
    const int want_op = ctx->argc == 2 ? 0 : 1;
    if (!zor_at_arg_dec(ctx, 0, want_op, want_op, &op) ||
        !zor_at_arg_dec(ctx, 1, INT_MIN, INT_MAX, &item)) {
        LOG_D("[NVM] %s: line: %d. Command parameters error!\n", fn, __LINE__);
        return ZOR_AT_ERROR;
    }
    if (ctx->argc == 2) return kzcsnum_read(ctx, item);
    if (item != kImeiReadItem) return ZOR_AT_ERROR;
    return kzcsnum_write(ctx);
}

void* check_zornv_partition_thread_func(void*) {
    pthread_detach(pthread_self());
    {
        std::lock_guard<std::mutex> lock(g_volume_mu);
        if (check_NVPartition(ZOR_NV_PATH)) {
            LOG_D("[NVM] ZORNV partition %s is OK!\n", ZOR_NV_PATH);
            printf("[NVM] ZORNV partition is OK!\n");
        } else {
            LOG_D("[NVM] %s: Check %s partition is damaged or NULL!\n", __func__, ZOR_NV_PATH);
            printf("[NVM] Check ZORNV partition is damaged or NULL!\n");
        }
        g_check_pending = false;
    }
    g_check_done.notify_all();
    return nullptr;
}

int check_zornv_partition_init(int port) {
    LOG_D("[NVM] %s: Enter!\n", __func__);
    if (port == 0) {
        {
            std::lock_guard<std::mutex> lock(g_volume_mu);
            g_check_pending = true;
        }
        pthread_t t;
        if (pthread_create(&t, nullptr, check_zornv_partition_thread_func, nullptr) != 0) {
            LOG_D("[NVM] Create check_zornv_partition_thread_func error!!!\n");
            {
                std::lock_guard<std::mutex> lock(g_volume_mu);
                g_check_pending = false;
            }
            g_check_done.notify_all();
            return 0;
        }
    }
    LOG_D("[NVM] %s: Exit!\n", __func__);
    return 1;
}

// The fixed row serves +BACKUPRFNV; the section row of the same name stays,
// shadowed, as the table has always had it.
ZOR_AT_FIXED_ROW("+BACKUPRFNV", zor_at_exec_backuprfnv);
ZOR_AT_FIXED_ROW("+ERRFATAL", zor_at_exec_errfatal);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+BACKUPRFNV", zor_at_exec_backuprfnv);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZBACKUPDUT", zor_at_exec_kzbackupdut);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+NVMRECORD", zor_at_exec_nvmrecord);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZCSNUM", zor_at_exec_kzcsnum);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK2_NV_CHECK, ZOR_AT_HOOK, "2", check_zornv_partition_init);
