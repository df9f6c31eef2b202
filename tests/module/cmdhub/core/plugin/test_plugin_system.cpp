// cmdhub with the test plug-in in /usr/lib/atlib: host lines reach it, socket
// lines never do; and a stored value survives SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "command_output.h"
#include "hub_fixture.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

// Each library copied into the root's /opt/atlib and linked from /usr/lib/atlib
// by its device path, as an image would have it.
HubOptions with_plugins(const std::vector<std::pair<std::string, std::string>>& libs) {
    HubOptions o;
    o.before_start = [libs](const std::string& root) {
        std::string cmd = "mkdir -p " + root + "/opt/atlib";
        for (const auto& l : libs)
            cmd += " && cp " + l.second + " " + root + "/opt/atlib/" + l.first;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    };
    for (const auto& l : libs)
        o.symlinks.push_back({"usr/lib/atlib/" + l.first, "/opt/atlib/" + l.first});
    return o;
}

HubOptions with_plugin() {
    return with_plugins({{"libsample.so", SAMPLE_PLUGIN}});
}

TEST(PluginSystem, HostLinesReachThePluginSocketLinesGoToTheModem) {
    HubRun hub(with_plugin());
    ASSERT_TRUE(hub.started()) << hub.log();
    EXPECT_NE(hub.command("AT+PLUG=1").find("+PLUG: 0,AT+PLUG=1"), std::string::npos);
    EXPECT_TRUE(hub.modem().commands().empty());

    hub.modem().on("AT+PLUG", {"+CME ERROR: 4"});
    ASSERT_TRUE(hub.wait_log("start server"));
    std::string sock = hub.root() + "/mnt/data/.sdk.sock";
    std::string out =
        kr_test::command_output(std::string(CMDHUB_SOCK) + " -s " + sock + " AT+PLUG");
    EXPECT_EQ(out.find("+PLUG:"), std::string::npos) << out;
    EXPECT_TRUE(hub.modem().wait_command("AT+PLUG"));
}

// A plug-in command behind a command of the hub's in one line is the
// plug-in's, as it is alone; the modem never gets it.
TEST(PluginSystem, APluginCommandBehindAHubCommandGoesToThePlugin) {
    HubRun hub(with_plugin());
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_EQ(hub.command("ATE0"), "ATE0\r\r\nOK\r\n");
    hub.modem().clear();
    EXPECT_EQ(hub.command("AT+FT;+PLUG=2"),
              "\r\n+FT EXEC Command\r\n\r\n+PLUG: 0,AT+PLUG=2\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub.modem().commands().empty()) << ::testing::PrintToString(hub.modem().commands());
}

// A line is cut the same whatever its commands are: a plug-in command
// beside modem commands alone is the plug-in's, each modem command the
// modem's in its place, and a command the modem refuses ends the line.
TEST(PluginSystem, APluginCommandBesideModemCommandsIsThePluginsAlone) {
    HubRun hub(with_plugin());
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_EQ(hub.command("ATE0"), "ATE0\r\r\nOK\r\n");
    const std::string gcap = "\r\n+GCAP: +CGSM,+CLTE\r\n";
    const struct {
        const char* line;
        std::string reply;
        std::vector<std::string> modem;
    } cases[] = {
        {"AT+GCAP;+PLUG", gcap + "\r\n+PLUG: 0,AT+PLUG\r\n\r\nOK\r\n", {"AT+GCAP"}},
        {"AT+PLUG;+GCAP", "\r\n+PLUG: 0,AT+PLUG\r\n" + gcap + "\r\nOK\r\n", {"AT+GCAP"}},
        {"AT+FOO;+PLUG", "\r\nERROR\r\n", {"AT+FOO"}},
        {"AT+GCAP;+PLUG=5;+GCAP",
         gcap + "\r\n+PLUG: 0,AT+PLUG=5\r\n" + gcap + "\r\nOK\r\n",
         {"AT+GCAP", "AT+GCAP"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        hub.modem().clear();
        EXPECT_EQ(hub.command(c.line), c.reply);
        EXPECT_EQ(hub.modem().commands(), c.modem);
    }
}

TEST(PluginSystem, ValueStoredThroughTheHostIsSavedOnSigterm) {
    HubRun hub(with_plugin());
    ASSERT_TRUE(hub.started()) << hub.log();
    std::string reply = hub.command("AT+KVSET=test,greeting,50%s done");
    ASSERT_NE(reply.find("OK"), std::string::npos) << reply;
    EXPECT_EQ(hub.read_file("home/root/lib/zor/common.ini").find("greeting"),
              std::string::npos);  // not saved yet
    int status = hub.signal_and_wait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(hub.read_file("home/root/lib/zor/common.ini").find("greeting=50%s done"),
              std::string::npos)
        << hub.read_file("home/root/lib/zor/common.ini");
}

TEST(PluginSystem, SecondPluginInDirectoryOrderReplacesTheFirst) {
    // Directory order is the file system's; only the last one registered answers.
    HubRun hub(with_plugins({{"liba.so", SAMPLE_PLUGIN}, {"libb.so", OVERFLOW_PLUGIN}}));
    ASSERT_TRUE(hub.started()) << hub.log();
    bool plug = hub.command("AT+PLUG").find("+PLUG: 0,AT+PLUG") != std::string::npos;
    bool over = hub.command("AT+OV05").find("+PLUG: 5,AT+OV05") != std::string::npos;
    EXPECT_NE(plug, over);
}

TEST(PluginSystem, LinkOutOfTheRootIsNotLoaded) {
    // The build host's file by its absolute path: the device has no such file.
    HubOptions o;
    o.symlinks = {{"usr/lib/atlib/libsample.so", SAMPLE_PLUGIN}};
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    hub.modem().on("AT+PLUG", {"+CME ERROR: 4"});
    EXPECT_EQ(hub.command("AT+PLUG=1").find("+PLUG:"), std::string::npos);
    EXPECT_TRUE(hub.modem().wait_command("AT+PLUG=1"));
    EXPECT_NE(hub.log().find("libsample.so leaves the device root"), std::string::npos)
        << hub.log();
}

}  // namespace
