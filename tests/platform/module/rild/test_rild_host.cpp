// rild-host with libkestrel against the scripted modem, driven through its
// control socket as a person or another program would.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runner.h"
#include "fake_modem.h"

using rtest::eventually;

namespace {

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

class RildHost : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVICE_ROOT", root.path().c_str(), 1);
        modem = std::make_unique<rtest::FakeModem>(root.path());
        modem->set_reply("AT+CFUN?", "\r\n+CFUN: 1\r\n\r\nOK\r\n");
        modemd = std::make_unique<rtest::FakeModemd>(root.path());
        socket_path = root.path() + "/run/rild-host.sock";
        // Programs run from the device root: link the one we test there.
        mkdir((root.path() + "/usr").c_str(), 0755);
        mkdir((root.path() + "/usr/bin").c_str(), 0755);
        ASSERT_EQ(symlink(RILD_HOST_PATH, (root.path() + "/usr/bin/rild-host").c_str()), 0);
        ASSERT_TRUE(host.start({"rild-host", "--lib", KESTREL_LIB_PATH, "--socket", socket_path,
                                "--no-stdin"},
                               true));
        client = std::make_unique<HostClient>(socket_path);
        ASSERT_TRUE(client->connected());
    }
    void TearDown() override {
        client.reset();
        if (host.running()) host.terminate(2000);
        unsetenv("DEVICE_ROOT");
    }
    rtest::TempRoot root;
    std::unique_ptr<rtest::FakeModem> modem;
    std::unique_ptr<rtest::FakeModemd> modemd;
    std::string socket_path;
    common::BackgroundProcess host;
    std::unique_ptr<HostClient> client;
};

TEST_F(RildHost, RequestsFlowFromStartToAliveModem) {
    client->send("VERSION");
    EXPECT_EQ(client->wait_line("VERSION"), "VERSION 12 android reference-ril 1.0");
    client->send("STATE");
    EXPECT_EQ(client->wait_line("STATE"), "STATE 1");
    EXPECT_EQ(client->request("REQ 10"), "COMPLETE 1 10 1 0 -") << "refused while unavailable";
    client->send("CHANNELSTATE");
    EXPECT_EQ(client->wait_line("CHANNELSTATE"), "CHANNELSTATE 0");

    ASSERT_TRUE(modemd->wait_client());
    ASSERT_TRUE(modemd->send("Modem Alive"));
    ASSERT_TRUE(modem->wait_for("AT+CTZR=1", -1, 15000));
    EXPECT_EQ(client->wait_line("UNSOL 1000"), "UNSOL 1000 0 -");
    EXPECT_TRUE(eventually([&] {
        client->send("STATE");
        return client->wait_line("STATE", 500) == "STATE 3";
    }));
    EXPECT_EQ(client->request("REQ 5000 0102"), "COMPLETE 2 5000 6 0 -");
    EXPECT_EQ(client->request("REQS 60 AT+CGSN"), "COMPLETE 3 60 6 0 -");
    client->send("CHANNELSTATE");
    EXPECT_EQ(client->wait_line("CHANNELSTATE"), "CHANNELSTATE 1");

    client->send("HUB 1");
    EXPECT_EQ(client->wait_line("HUB"), "HUB 1");
    modem->send(0, "\r\n+CREG: 1\r\n");
    EXPECT_EQ(client->wait_line("UNSOL 5021"), "UNSOL 5021 9 str:\"+CREG: 1\"");
    client->send("HUB 0");
    EXPECT_EQ(client->wait_line("HUB"), "HUB 0");
    modem->send(0, "\r\n+CREG: 2\r\n");
    EXPECT_EQ(client->wait_line("UNSOL 5021", 300), "");

    client->send("REQ 5 zz");
    EXPECT_EQ(client->wait_line("ERROR"), "ERROR bad arguments: REQ 5 zz");
    client->send("QUIT");
    common::RunResult r = host.wait(5000);
    EXPECT_EQ(r.status, common::RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
