// cmdhub with the test plug-in in /usr/lib/atlib: host lines reach it, socket
// lines never do; and a stored value survives SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "hub_fixture.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

HubOptions with_plugin() {
    HubOptions o;
    o.symlinks = {{"usr/lib/atlib/libsample.so", SAMPLE_PLUGIN}};
    return o;
}

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(PluginSystem, HostLinesReachThePluginSocketLinesGoToTheModem) {
    HubRun hub(with_plugin());
    ASSERT_TRUE(hub.started()) << hub.log();
    EXPECT_NE(hub.command("AT+PLUG=1").find("+PLUG: 0,AT+PLUG=1"), std::string::npos);
    EXPECT_TRUE(hub.modem().commands().empty());

    hub.modem().on("AT+PLUG", {"+CME ERROR: 4"});
    ASSERT_TRUE(hub.wait_log("start server"));
    std::string sock = hub.root() + "/mnt/data/.sdk.sock";
    std::string out = run(std::string(CMDHUB_SOCK) + " -s " + sock + " AT+PLUG");
    EXPECT_EQ(out.find("+PLUG:"), std::string::npos) << out;
    EXPECT_TRUE(hub.modem().wait_command("AT+PLUG"));
}

TEST(PluginSystem, ValueStoredThroughTheHostIsSavedOnSigterm) {
    HubRun hub(with_plugin());
    ASSERT_TRUE(hub.started()) << hub.log();
    std::string reply = hub.command("AT+KVSET=test,greeting,50%s done");
    ASSERT_NE(reply.find("OK"), std::string::npos) << reply;
    EXPECT_EQ(hub.read_file("home/root/lib/zor/common.ini").find("greeting"), std::string::npos);  // not saved yet
    int status = hub.signal_and_wait(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(hub.read_file("home/root/lib/zor/common.ini").find("greeting=50%s done"), std::string::npos)
        << hub.read_file("home/root/lib/zor/common.ini");
}

TEST(PluginSystem, SecondPluginInDirectoryOrderReplacesTheFirst) {
    // Directory order is the file system's; only the last one registered answers.
    HubOptions o;
    o.symlinks = {{"usr/lib/atlib/liba.so", SAMPLE_PLUGIN}, {"usr/lib/atlib/libb.so", OVERFLOW_PLUGIN}};
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    bool plug = hub.command("AT+PLUG").find("+PLUG: 0,AT+PLUG") != std::string::npos;
    bool over = hub.command("AT+OV05").find("+PLUG: 5,AT+OV05") != std::string::npos;
    EXPECT_NE(plug, over);
}

}  // namespace
