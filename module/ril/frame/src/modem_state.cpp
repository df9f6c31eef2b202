#include "kestrel/modem_state.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "common/log.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_clock.h"
#include "rgbled.h"
#include "ril_internal.h"
#include "rild/ril_support.h"

namespace {

constexpr int kLed = 3;
constexpr int kRed = 1;
constexpr int kBlue = 3;
constexpr const char* kHandshakeDevice = "/dev/stty_lte1";
constexpr int kHandshakeAttempts = 10;

int s_fdModemBlockRead = -1;

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void sleep_ms(int ms) {
    kestrel::ril_clock().sleep_ms(ms);
}

int connect_modemd() {
    int fd;
    while ((fd = socket_local_client("modemd", 0, 1)) < 0) sleep_ms(500);
    LOG_I("Connect to modemd socket success!");
    set_nonblocking(fd);
    return fd;
}

int open_handshake_device(const std::string& path) {
    for (int tries = 0; tries <= 10; ++tries) {
        int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) return fd;
        int err = errno;
        LOG_E("Failed to open %s err: %s!\n", kHandshakeDevice, strerror(err));
        if (err != EAGAIN && err != EINTR) break;
    }
    LOG_E("Failed to open %s", kHandshakeDevice);
    return -1;
}

void run_handshake() {
    std::string path = device_path(kHandshakeDevice);
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        LOG_I("open stty dev: %s", kHandshakeDevice);
        int fd = open_handshake_device(path);
        bool ok = fd >= 0;
        if (ok) {
            for (const char* cmd : {"AT\r", "AT+CMUX=0\r"}) {
                if (sendHandshakeCommand(fd, cmd, kHandshakeDevice) < 0) {
                    LOG_E("Failed to write %s to %s", cmd, kHandshakeDevice);
                    ok = false;
                    break;
                }
            }
        }
        if (fd >= 0) close(fd);
        if (!ok) {
            LOG_E("Failed to handshake with modem");
            __atomic_store_n(&s_modemState, 1, __ATOMIC_RELEASE);
            sleep_ms(500);
        }
    }
}

void on_modemd_text(const char* text) {
    if (std::strstr(text, "Modem Blocked") || std::strstr(text, "Modem Assert")) {
        __atomic_store_n(&s_modemState, 1, __ATOMIC_RELEASE);
        LOG_I("Modem Assert or Blocked, Info readerLoop to get out of select");
        kestrel::wake_reader_to_stop();
        if (set_rgb(kLed, kRed) < 0) LOG_E("Modem assert set LED RED failed");
        LOG_I("modem assert led red");
    } else if (std::strstr(text, "Modem Reset")) {
        if (kestrel::reader_closed(0)) return;
        __atomic_store_n(&s_modemState, 1, __ATOMIC_RELEASE);
        LOG_I("Modem Reset, Info readerLoop to get out of select");
        kestrel::wake_reader_to_stop();
    } else if (std::strstr(text, "Modem Alive") || std::strstr(text, "Modem State: Alive")) {
        if (__atomic_load_n(&s_modemState, __ATOMIC_ACQUIRE) == 0) return;
        if (set_rgb(kLed, kBlue) < 0) LOG_E("Modem alive set LED BLUE failed");
        LOG_I("Modem Alive,led blue, do handshake first");
        run_handshake();
        pthread_mutex_lock(&s_radioStateMutex);
        __atomic_store_n(&s_modemState, 0, __ATOMIC_RELEASE);
        pthread_cond_broadcast(&s_radioStateCond);
        pthread_mutex_unlock(&s_radioStateMutex);
    }
}

}  // namespace

void kestrel::on_modemd_chunk(char* buf, size_t n) {
    // Messages may carry their NULs; a chunk can hold several of them.
    for (size_t i = 0; i < n; ++i)
        if (buf[i] == '\0') buf[i] = ' ';
    buf[n] = '\0';
    LOG_I("modemd: %s", buf);
    on_modemd_text(buf);
}

extern "C" {

int sendHandshakeCommand(int fd, const char* command, const char* deviceName) {
    if (command == nullptr) {
        LOG_E("AT command is NULL");
        return -1;
    }
    size_t len = std::strlen(command);
    bool need_write = true;
    for (;;) {
        if (need_write) {
            LOG_D("write %s to %s", command, deviceName);
            ssize_t n = write(fd, command, len);
            if (n != static_cast<ssize_t>(len)) {
                LOG_E("write error length = %d  ret = %d\n", static_cast<int>(len), -1);
                return -1;
            }
            need_write = false;
        }
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        struct timeval tv = {1, 0};
        int r = select(fd + 1, &rfds, nullptr, nullptr, &tv);
        if (r < 0) {
            int err = errno;
            LOG_E("select error: %s", strerror(err));
            if (err == EAGAIN || err == EINTR) {
                need_write = true;
                continue;
            }
            return -1;
        }
        if (r == 0) {
            LOG_D("select timeout");
            need_write = true;
            continue;
        }
        char buf[128];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        if (n < 1) {
            LOG_D("read %d return %d, error: %s", fd, static_cast<int>(n), strerror(errno));
            need_write = true;
            continue;
        }
        buf[n] = '\0';
        LOG_D("read response %s", buf);
        if (std::strstr(buf, "OK")) return 0;
        if (std::strstr(buf, "ERROR")) {
            LOG_E("wrong modem state, exit!");
            return -1;
        }
        LOG_D("do nothing, go on wait!");
    }
}

void* detectModemState(void* param) {
    (void)param;
    s_ATTableSize = AT_TIMEOUT_TABLE_ROWS;
    int fds[2];
    if (pipe(fds) < 0) {
        LOG_E("Error in pipe() errno:%d", errno);
    } else {
        s_fdModemBlockRead = fds[0];
        set_nonblocking(fds[0]);
        kestrel::g_modem_block_write = fds[1];
    }
    int sock = connect_modemd();
    for (;;) {
        fd_set rfds;
        FD_ZERO(&rfds);
        int max_fd = sock;
        FD_SET(sock, &rfds);
        if (s_fdModemBlockRead >= 0) {
            FD_SET(s_fdModemBlockRead, &rfds);
            if (s_fdModemBlockRead > max_fd) max_fd = s_fdModemBlockRead;
        }
        if (select(max_fd + 1, &rfds, nullptr, nullptr, nullptr) < 1) continue;
        if (s_fdModemBlockRead >= 0 && FD_ISSET(s_fdModemBlockRead, &rfds)) {
            char buf[640];
            ssize_t ignored = read(s_fdModemBlockRead, buf, sizeof buf);
            (void)ignored;
            LOG_W("Modem blocked, info modemd");
            ssize_t n = write(sock, "Modem Blocked", 14);
            LOG_W("Write %d bytes to client: %d modemd is blocked", static_cast<int>(n), sock);
        }
        if (FD_ISSET(sock, &rfds)) {
            char buf[641];
            ssize_t n = read(sock, buf, sizeof buf - 1);
            if (n < 1) {
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                close(sock);
                sock = connect_modemd();
                continue;
            }
            kestrel::on_modemd_chunk(buf, static_cast<size_t>(n));
        }
    }
    return nullptr;
}

}  // extern "C"
