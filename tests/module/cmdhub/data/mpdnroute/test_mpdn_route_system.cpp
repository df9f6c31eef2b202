// +MPAD and +MPSPG through the host port of a running hub: the route tool's
// recorded call, the listing and the table across a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "die_writing.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"

namespace {

TEST(MpdnRouteSystem, AddGatewayListAndRestart) {
    kr_test::HubOptions opts;
    opts.before_start = [](const std::string& root) { kr_stubs::install(root, {"route"}); };
    kr_test::HubRun hub(opts);
    ASSERT_TRUE(hub.started()) << hub.log();
    std::string r = hub.command("AT+MPAD=1,192.0.2.5");
    EXPECT_NE(r.find("takes effect after specifying a private gateway"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    r = hub.command("AT+MPSPG=198.51.100.1");
    EXPECT_NE(r.find("route add 192.0.2.5 gw 198.51.100.1"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    std::vector<std::string> calls = kr_stubs::read_argv_log(hub.root());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "route add 192.0.2.5 gw 198.51.100.1"),
              calls.end());
    const std::string listing =
        "+MPAD: Multiple PDN private route table \r\n entry number:1\r\n"
        "Gateway : 198.51.100.1 \r\nindex 0: 192.0.2.5 \r\n";
    r = hub.command("AT+MPAD?");
    EXPECT_NE(r.find(listing), std::string::npos) << r;
    r = hub.command("AT+MPAD=3,localhost");
    EXPECT_NE(r.find("route add 127.0.0.1 gw 198.51.100.1"), std::string::npos) << r;
    EXPECT_NE(hub.command("AT+MPAD=5,192.0.2.6").find("Input parameters are not valid"),
              std::string::npos);
    EXPECT_NE(hub.command("AT+MPAD=?").find("please input IP or Domain name"), std::string::npos);
    EXPECT_NE(hub.command("AT+MPSPG").find("\r\nERROR\r\n"), std::string::npos);

    ASSERT_TRUE(hub.restart());
    r = hub.command("AT+MPSPG?");
    EXPECT_NE(r.find("Gateway : 198.51.100.1 \r\nindex 0: 192.0.2.5 \r\nindex 1: 127.0.0.1 \r\n"),
              std::string::npos)
        << r;
}

// The hub killed in the middle of writing the table: the next start lists the
// table as it was before that command, whole, and the command goes through.
TEST(MpdnRouteSystem, AStopInTheMiddleOfAWriteLeavesTheTableWhole) {
    const std::string file = "home/root/multipdnroutetable.conf";
    kr_test::HubRun hub;
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    // the new entry's slot lies in the second half of the file, its count in the first
    for (int i = 1; i <= 20; ++i)
        ASSERT_NE(hub.command("AT+MPAD=1,192.0.2." + std::to_string(i)).find("\r\nOK\r\n"),
                  std::string::npos);
    const std::string before = hub.read_file(file), listing = hub.command("AT+MPAD?");
    ASSERT_EQ(before.size(), 404u);
    for (const auto& e : kr_test::die_writing_env("multipdnroutetable.conf"))
        hub.set_env(e.first, e.second.c_str());
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle());
    hub.send("AT+MPAD=1,192.0.2.21\r\n");
    ASSERT_NE(hub.signal_and_wait(0, kr_test::kEventWaitMs), -1);  // it died in the write
    hub.set_env("LD_PRELOAD", nullptr);
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle());
    EXPECT_EQ(hub.read_file(file), before);
    EXPECT_EQ(hub.command("AT+MPAD?"), listing);
    EXPECT_NE(hub.command("AT+MPAD=1,192.0.2.21").find("\r\nOK\r\n"), std::string::npos);
    EXPECT_NE(hub.command("AT+MPAD?").find("entry number:21\r\n"), std::string::npos);
}

}  // namespace
