// A client of the hub's local AT socket (<root>/mnt/data/.sdk.sock), as a
// program on the module speaks it: one frame a command, the reply in a frame
// of the same sequence number, URC frames in between.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "at_service.h"

namespace kr_test {

class SockClient {
public:
    // Connects to the hub of the root, waiting up to timeout_ms for its socket.
    explicit SockClient(const std::string& root, int timeout_ms = 15000) {
        const std::string path = root + "/mnt/data/.sdk.sock";
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        do {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
            if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return;
            close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < end);
    }
    ~SockClient() {
        if (fd_ >= 0) close(fd_);
    }
    SockClient(const SockClient&) = delete;
    SockClient& operator=(const SockClient&) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send_command(const std::string& line, int seq) {
        ATSockFrame f;
        std::memset(&f, 0, sizeof f);
        f.type = AT_FRAME_CMD;
        f.seq = seq;
        std::snprintf(f.text, sizeof f.text, "%s", line.c_str());
        return fd_ >= 0 && send(fd_, &f, sizeof f, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof f);
    }
    // The reply text of that sequence number, skipping URC frames; "" when the
    // hub closed the socket or no reply came in time.
    std::string read_reply(int seq, int timeout_ms = 15000) {
        ATSockFrame f;
        while (read_frame(&f, timeout_ms))
            if (f.type == AT_FRAME_CMD && f.seq == seq)
                return std::string(f.text, strnlen(f.text, sizeof f.text));
        return "";
    }
    // The text of the next URC frame, skipping replies; "" when none came in
    // time.
    std::string read_urc(int timeout_ms = 15000) {
        ATSockFrame f;
        while (read_frame(&f, timeout_ms))
            if (f.type == AT_FRAME_URC) return std::string(f.text, strnlen(f.text, sizeof f.text));
        return "";
    }
    std::string call(const std::string& line, int seq = 1) {
        return send_command(line, seq) ? read_reply(seq) : "";
    }

private:
    bool read_frame(ATSockFrame* f, int timeout_ms) {
        size_t got = 0;
        while (got < sizeof *f) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return false;
            ssize_t n = read(fd_, reinterpret_cast<char*>(f) + got, sizeof *f - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
};

}  // namespace kr_test
