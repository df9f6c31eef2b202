#include "modem_restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "cmdbase/at_request.h"
#include "common/log.h"
#include "common/sleep.h"
#include "common/unique_fd.h"
#include "libat_transport.h"
#include "rild/ril_support.h"

namespace {

// The daemon's local socket, as the radio library's modem-state watcher
// connects it (namespace 0, a stream).
constexpr const char* kModemdSocket = "modemd";
constexpr unsigned kReconnectMs = 1000;
constexpr int kProbeBoundMs = 2000;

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

// The probe and every setting are one step on the channel: no client's line
// comes between them (a host's +CSCS is not undone by the hub's). False when
// they are still due: the modem did not answer the probe or a setting.
bool settings_again_if_answers() {
    libat_turn_hold(true);
    bool done = modem_answers();
    if (done) {
        LOG_W("modemd: the modem restarted, the channel's settings again");
        done = libat_channel_reset_again();
    }
    libat_turn_hold(false);
    return done;
}

void watch() {
    bool restarted = false;  // reported, the settings not given again yet
    bool told = false;       // that the daemon is not there, once until it is
    for (;;) {
        common::UniqueFd fd(socket_local_client(kModemdSocket, 0, 1));
        if (!fd) {
            if (!told) LOG_W("modemd: cannot connect to the daemon's socket, trying again");
            told = true;
            common::sleep_ms(kReconnectMs);
            continue;
        }
        told = false;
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
                    // the restarted modem is in command mode: an entry open
                    // on the channel is over
                    libat_entry_leave();
                    restarted = !settings_again_if_answers();
                } else if (restarted && text.find("Modem Alive") != std::string::npos) {
                    libat_turn_hold(true);
                    LOG_W("modemd: the modem is back, the channel's settings again");
                    restarted = !libat_channel_reset_again();
                    libat_turn_hold(false);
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
