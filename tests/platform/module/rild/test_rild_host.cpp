// rild-host with libkestrel against the scripted modem, driven through its
// control socket as a person or another program would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runner.h"
#include "fake_modem.h"
#include "host_client.h"

using rtest::eventually;

namespace {

using rtest::HostClient;

class RildHost : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVICE_ROOT", root.path().c_str(), 1);
        modem = std::make_unique<rtest::FakeModem>(root.path());
        modem->set_reply("AT+CFUN?", "\r\n+CFUN: 1\r\n\r\nOK\r\n");
        modem->set_reply("AT+CPIN?", "\r\n+CME ERROR: 10\r\n");  // no card
        modemd = std::make_unique<rtest::FakeModemd>(root.path());
        socket_path = root.path() + "/run/rild-host.sock";
        // Programs run from the device root: link the one we test there.
        mkdir((root.path() + "/usr").c_str(), 0755);
        mkdir((root.path() + "/usr/bin").c_str(), 0755);
        ASSERT_EQ(symlink(RILD_HOST_PATH, (root.path() + "/usr/bin/rild-host").c_str()), 0);
        ASSERT_TRUE(host.start(
            {"rild-host", "--lib", KESTREL_LIB_PATH, "--socket", socket_path, "--no-stdin"}, true));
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
    // the library's channel thread says 0 once it runs: it may not have yet
    EXPECT_TRUE(eventually([&] {
        client->send("CHANNELSTATE");
        return client->wait_line("CHANNELSTATE", 500) == "CHANNELSTATE 0";
    }));

    ASSERT_TRUE(modemd->wait_client());
    ASSERT_TRUE(modemd->send("Modem Alive"));
    ASSERT_TRUE(modem->wait_for("AT+CTZR=1", -1, 15000));
    EXPECT_EQ(client->wait_line("UNSOL 1000"), "UNSOL 1000 0 -");
    EXPECT_TRUE(eventually([&] {
        client->send("STATE");
        return client->wait_line("STATE", 500) == "STATE 3";
    }));
    EXPECT_EQ(client->request("REQ 5000 0102"), "COMPLETE 2 5000 6 0 -");
    EXPECT_EQ(client->request("REQS 60 AT+CGSN"),
              "COMPLETE 3 60 0 " + std::to_string(sizeof(char*)) + " strs:\"OK\\r\\n\"");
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
