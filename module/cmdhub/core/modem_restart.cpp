#include "modem_restart.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "cmdbase/at_request.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/sleep.h"
#include "common/unique_fd.h"
#include "libat_transport.h"

namespace {

constexpr const char* kModemdSocket = "/dev/socket/modemd";
constexpr unsigned kReconnectMs = 1000;
constexpr int kProbeBoundMs = 2000;

common::UniqueFd connect_daemon() {
    const std::string path = device_path(kModemdSocket);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return {};
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    common::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0)
        return {};
    return fd;
}

// Whether the modem answers already (the daemon may report the restart
// before the modem is back: then its "Modem Alive" follows).
bool modem_answers() {
    LibatTransport link;
    libat_reply_bound_set(kProbeBoundMs);
    ATRequest probe("AT\r");
    ATResponse rsp;
    link.SendToCPandWaitResponse(&probe, &rsp);
    libat_reply_bound_set(0);
    return rsp.GetResultType() == RSP_TYPE_OK;
}

void settings_again() {
    LOG_W("modemd: the modem restarted, the channel's settings again");
    libat_channel_reset_again();
}

void watch() {
    bool restarted = false;  // reported, the settings not given again yet
    for (;;) {
        common::UniqueFd fd = connect_daemon();
        if (!fd) {
            common::sleep_ms(kReconnectMs);
            continue;
        }
        LOG_D("modemd: connected");
        std::string in;
        char buf[256];
        for (;;) {
            ssize_t n = read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            in.append(buf, static_cast<size_t>(n));
            // texts end in NUL; a daemon that sends none ends each with its write
            if (in.back() != '\0') in += '\0';
            for (size_t z; (z = in.find('\0')) != std::string::npos; in.erase(0, z + 1)) {
                const std::string text = in.substr(0, z);
                if (text.empty()) continue;
                LOG_D("modemd: %s", text.c_str());
                if (zor_modem_restart_reported(text)) {
                    restarted = true;
                    if (modem_answers()) {
                        restarted = false;
                        settings_again();
                    }
                } else if (restarted && text.find("Modem Alive") != std::string::npos) {
                    restarted = false;
                    settings_again();
                }
            }
        }
        LOG_W("modemd: the daemon closed its socket");
    }
}

}  // namespace

bool zor_modem_restart_reported(const std::string& text) {
    return text.find("Modem Reset") != std::string::npos ||
           text.find("Modem Assert") != std::string::npos;
}

void zor_modem_restart_watch_start() {
    std::thread(watch).detach();
}
