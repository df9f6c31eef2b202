// The modem AT library opens only the channel of a modem that runs: a killed
// modem leaves its record and its link, whose pseudo-terminal may belong to
// another program by now, and that program must never get a command.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "fake_modem.h"
#include "modem_at/cmd_hub.h"
#include "wait_until.h"

namespace {

std::string send(const std::string& cmd) {
    char reply[4096];
    memset(reply, 0, sizeof reply);
    sendAtcmd(cmd.c_str(), reply);
    return reply;
}

TEST(ModemAtPeer, OpensOnlyTheChannelOfAModemThatRuns) {
    kr_test::TempRoot root;
    setenv("DEVICE_ROOT", root.path().c_str(), 1);
    setenv("MODEM_AT_TIMEOUT_MS", "10000", 1);
    Init_CmdHub(nullptr);
    const std::string link = root / "dev/stty_hub";
    // The link reaches a stranger's pseudo-terminal; what the record says.
    struct Case {
        const char* what;
        std::function<std::unique_ptr<kr_test::PublishedChannel>(const kr_test::PtyEnd&)> record;
    };
    kr_test::PtyEnd other(root / "dev/other");
    const std::vector<Case> cases = {
        {"no record", [](const kr_test::PtyEnd&) { return nullptr; }},
        {"a killed modem's record",
         [&](const kr_test::PtyEnd& stranger) {
             auto r = std::make_unique<kr_test::PublishedChannel>(root.path(), stranger.name());
             r->abandon();
             return r;
         }},
        {"a running modem's record of another channel",
         [&](const kr_test::PtyEnd&) {
             return std::make_unique<kr_test::PublishedChannel>(root.path(), other.name());
         }},
    };
    auto refused = [&](const char* when) {
        for (const Case& c : cases) {
            kr_test::PtyEnd stranger(link);
            auto record = c.record(stranger);
            EXPECT_EQ(send("AT"), "ERROR\r\n") << when << ", " << c.what;
            EXPECT_EQ(stranger.pending(), 0u) << when << ", " << c.what;
        }
    };
    refused("before any modem");
    {
        kr_test::FakeModem modem(root.path());
        EXPECT_EQ(send("AT"), "OK\r\n");
    }
    // Killed: its pseudo-terminal is gone; the link and record it left are
    // those of the cases.
    ASSERT_TRUE(kr_test::wait_until([&] {
        common::log_flush();
        return root.read_file("var/log/test_modem_at_peer.log")
                   .find("modem_at: the modem closed the channel") != std::string::npos;
    }));
    refused("after the modem ended");
    kr_test::FakeModem again(root.path());
    EXPECT_EQ(send("AT"), "OK\r\n");
    EXPECT_EQ(again.commands(), std::vector<std::string>{"AT"});
    unsetenv("DEVICE_ROOT");
}

}  // namespace
