#include "zor_fota.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "at_api.h"
#include "at_port.h"
#include "at_timer.h"
#include "boot_env.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/runner.h"
#include "common/unique_fd.h"
#include "device_startup.h"
#include "zor_kzota.h"

namespace {

void real_sleep_ms(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::atomic<void (*)(unsigned)> g_sleep{real_sleep_ms};

}  // namespace

bool fota_read_file(const std::string& path, std::string& out, size_t cap) {
    common::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    out.clear();
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > cap) return false;
    }
}

namespace {

bool is_regular(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void remove_logged(const char* device_file) {
    std::string p = device_path(device_file);
    if (::unlink(p.c_str()) != 0) LOG_E("====fota remove %s faild\n", device_file);
}

// Whether the start-up step found a marker and its report is not given yet:
// only an upgrade attempted before this start is reported, and the files of
// a later one are never taken for it.
std::atomic<bool> g_report_due{false};
std::atomic<int> g_report_port{0};
std::atomic<unsigned> g_report_delay_s{5};
// Held while the report is given, on the timer thread or by a hand-over, so
// that a hand-over never writes its files while the report removes them.
std::mutex g_report_mutex;

// +DELTA writes its marker before it arms the boot variable: a marker with
// neither the variable armed nor a status of the recovery's is a hand-over the
// hub ended before it began, no upgrade that failed. Unknown when a tool
// cannot run: then it is reported.
bool handover_never_began() {
    BootEnvTurn turn;
    std::string mode, status;
    return zor_boot_env_line("mode", &mode, BootEnvWait::kToTheEnd) &&
           zor_boot_env_line("recovery_status", &status, BootEnvWait::kToTheEnd) &&
           mode != "mode=boot-recovery" && status.empty();
}

// The report of fota_result_report; `packages`: the package files go too.
void give_report(int port, bool packages) {
    LOG_D("====fota port=%d\n", port);
    struct stat st {};
    if (::lstat(device_path(ZOR_FOTA_RESULT).c_str(), &st) != 0) return;
    if (handover_never_began()) {
        // nothing to tell the host, and the package stays for the next try
        LOG_I("fota: the marker of a hand-over that never began is dropped\n");
        remove_logged(ZOR_FOTA_RESULT);
        return;
    }
    int down = get_download_result();
    int env = get_fw_printenv();
    LOG_D("====fota down_ret=%d,env_ret=%d\n", down, env);
    zor_at_port_write(
        port, down == 0 && env == 0 ? "\r\nFOTA_UPDATE_SUCCESS\r\n" : "\r\nFOTA_UPDATE_FAILED\r\n",
        -1);
    if (packages)
        for (const char* f : {ZOR_FOTA_DELTA_TMP, ZOR_FOTA_OTA_SWU, ZOR_FOTA_FULL_OTA})
            remove_logged(f);
    remove_logged(ZOR_FOTA_RESULT);
    zor_boot_env_unset("recovery_status", BootEnvWait::kToTheEnd);
}

void report_cb(void* data) {
    const int port = static_cast<int>(reinterpret_cast<intptr_t>(data));
    std::lock_guard<std::mutex> lock(g_report_mutex);
    if (!g_report_due.exchange(false)) {
        LOG_D("====fota port=%d\n", port);
        LOG_D("fota: no marker at start-up, nothing reported\n");
        return;
    }
    give_report(port, true);
}

}  // namespace

void zor_fota_set_sleep(void (*sleep_ms)(unsigned ms)) {
    g_sleep = sleep_ms ? sleep_ms : real_sleep_ms;
}

void zor_fota_sleep_ms(unsigned ms) {
    g_sleep.load()(ms);
}

void fota_sync_file(const std::string& path) {
    std::string p = device_path(path);
    common::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return;
    common::UniqueFd dir(
        ::open(slash ? p.substr(0, slash).c_str() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

bool fota_recovery_dir_make() {
    std::string dir = device_path(ZOR_FOTA_DIR);
    if (::mkdir(dir.c_str(), 0755) == 0) {
        LOG_D("success: mkdir %s\n", ZOR_FOTA_DIR);
        return true;
    }
    struct stat st {};
    return errno == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fota_key_copy() {
    std::string key;
    // a public key is a few hundred bytes; anything far larger is not one
    if (!fota_read_file(device_path(ZOR_FOTA_KEY_ORIGINAL), key, 1 << 16) || key.empty()) {
        LOG_E("fota: no key at %s\n", ZOR_FOTA_KEY_ORIGINAL);
        return false;
    }
    if (!fota_recovery_dir_make()) return false;
    std::string copy = device_path(ZOR_FOTA_KEY_COPY);
    std::string tmp = copy + ".tmp";
    {
        ::unlink(tmp.c_str());
        common::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!fd || !common::write_all(fd.get(), key.data(), key.size()) || ::fsync(fd.get()) != 0) {
            ::unlink(tmp.c_str());
            LOG_E("fota: cannot write %s\n", ZOR_FOTA_KEY_COPY);
            return false;
        }
    }
    if (::rename(tmp.c_str(), copy.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    std::string back;
    if (!fota_read_file(copy, back, key.size()) || back != key) {
        LOG_E("fota: key copy %s differs from %s\n", ZOR_FOTA_KEY_COPY, ZOR_FOTA_KEY_ORIGINAL);
        return false;
    }
    fota_sync_file(ZOR_FOTA_KEY_COPY);
    return true;
}

bool fota_recovery_ready(const char* package) {
    if (!fota_key_copy()) return false;
    std::string swu = device_path(ZOR_FOTA_OTA_SWU), full = device_path(ZOR_FOTA_FULL_OTA);
    if (package) {
        std::string want = device_path(package);
        const std::string& other = want == swu ? full : swu;
        // recovery takes whichever it finds: only the package just made may be there
        if (::unlink(other.c_str()) != 0 && errno != ENOENT) return false;
        if (!is_regular(want)) {
            LOG_E("fota: no package %s\n", package);
            return false;
        }
        return true;
    }
    int found = (is_regular(swu) ? 1 : 0) + (is_regular(full) ? 1 : 0);
    if (found != 1) LOG_E("fota: %d packages in %s\n", found, ZOR_FOTA_DIR);
    return found == 1;
}

void fota_handover_begun() {
    std::lock_guard<std::mutex> lock(g_report_mutex);
    if (!g_report_due.exchange(false)) return;
    // The outcome of the last upgrade is the host's before the next begins, and
    // its marker and status go with it, so that no later start reports it
    // again; the package files are the hand-over's own.
    LOG_D("fota: a hand-over began, the start-up's report is given first\n");
    give_report(g_report_port, false);
}

bool fota_marker_write() {
    fota_handover_begun();
    std::string p = device_path(ZOR_FOTA_RESULT);
    common::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || !common::write_all(fd.get(), ZOR_FOTA_MARKER_TEXT, strlen(ZOR_FOTA_MARKER_TEXT)) ||
        ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        LOG_E("fota: cannot write %s\n", ZOR_FOTA_RESULT);
        return false;
    }
    return true;
}

bool fota_boot_recovery_set() {
    if (zor_boot_env_set("mode", "boot-recovery", BootEnvWait::kToTheEnd)) return true;
    LOG_E("fw_setenv mode boot-recovery: not written\n");
    return false;
}

void fota_reboot(bool detach) {
    auto go = [] {
        zor_fota_sleep_ms(1000);
        zor_fota_sleep_ms(1000);
        LOG_I("fota: module enters boot recovery\n");
        common::RunResult r = common::run_program({"reboot"});
        if (!r.ok()) LOG_E("fota: reboot: %s\n", common::run_status_name(r.status));
    };
    if (!detach) {
        go();
        return;
    }
    try {
        std::thread(go).detach();
    } catch (const std::system_error&) {
        go();
    }
}

int zor_at_exec_delta(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_EXEC) return ZOR_AT_ERROR;
    // before the package is looked at: a report may still remove the old one
    fota_handover_begun();
    if (!fota_recovery_ready(nullptr)) return ZOR_AT_ERROR;
    if (!fota_marker_write()) return ZOR_AT_ERROR;
    if (!fota_boot_recovery_set()) {
        ::unlink(device_path(ZOR_FOTA_RESULT).c_str());
        return ZOR_AT_ERROR;
    }
    // told only once the hand-over is armed: an ERROR after it would be a
    // start that never happened
    zor_at_port_write(zor_at_current_port(), "\r\nFOTA_UPDATE_START\r\n", -1);
    ::unlink(device_path(ZOR_FOTA_SWULOG).c_str());
    fota_sync_file(ZOR_FOTA_RESULT);
    fota_reboot(true);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+DELTA", zor_at_exec_delta);

int get_download_result() {
    char flag[129] = {};
    std::string p = device_path(ZOR_FOTA_RESULT);
    common::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    ssize_t n = fd ? ::read(fd.get(), flag, 128) : -1;
    LOG_D("===get_download_result flag=%s,read_len=%d,fd=%d\n", n > 0 ? flag : "",
          static_cast<int>(n), fd.get());
    if (n <= 0) return -2;
    size_t want = strlen(ZOR_FOTA_MARKER_TEXT);
    return static_cast<size_t>(n) >= want && memcmp(flag, ZOR_FOTA_MARKER_TEXT, want) == 0 ? 0 : -1;
}

int get_fw_printenv() {
    std::string line;
    if (!zor_boot_env_line("recovery_status", &line, BootEnvWait::kToTheEnd)) return -1;
    if (line.size() > 127) line.resize(127);
    LOG_D("fota get_fw_printenv=%s\n", line.c_str());
    size_t l = line.find('l');
    return l != std::string::npos && line.compare(l + 1, 2, "ok") == 0 ? 0 : -1;
}

void fota_result_report(int port) {
    give_report(port, true);
}

void zor_fota_set_report_delay(unsigned seconds) {
    g_report_delay_s = seconds;
}

void fota_result_init(int port) {
    kzota_start_cleanup();
    struct stat st {};
    {
        std::lock_guard<std::mutex> lock(g_report_mutex);
        g_report_port = port;
        g_report_due = ::lstat(device_path(ZOR_FOTA_RESULT).c_str(), &st) == 0;
    }
    struct timeval later {
        static_cast<time_t>(g_report_delay_s.load()), 0
    };
    if (!zor_timer_request_callback(report_cb, reinterpret_cast<void*>(static_cast<intptr_t>(port)),
                                    &later))
        LOG_E("fota_result_init: no timer\n");
}
