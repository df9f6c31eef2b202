// A client of rild-host's control socket for tests.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fake_modem.h"

namespace rtest {

class HostClient {
public:
    explicit HostClient(const std::string& path) {
        eventually(
            [&] {
                fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                struct sockaddr_un addr {};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
                if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
                close(fd_);
                fd_ = -1;
                return false;
            },
            5000);
    }
    ~HostClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    void send(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The next line that starts with `prefix` (earlier lines are kept for later calls).
    std::string wait_line(const std::string& prefix, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (it->rfind(prefix, 0) == 0) {
                    std::string l = *it;
                    lines_.erase(it);
                    return l;
                }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return "";
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return "";
            acc_.append(buf, static_cast<size_t>(n));
            size_t pos;
            while ((pos = acc_.find('\n')) != std::string::npos) {
                lines_.push_back(acc_.substr(0, pos));
                acc_.erase(0, pos + 1);
            }
        }
    }
    // A request: returns its completion line.
    std::string request(const std::string& line) {
        send(line);
        std::string token = wait_line("TOKEN ");
        if (token.empty()) return "";
        std::string serial = token.substr(6, token.find(' ', 6) - 6);
        return wait_line("COMPLETE " + serial + " ");
    }

private:
    int fd_ = -1;
    std::string acc_;
    std::vector<std::string> lines_;
};

}  // namespace rtest
