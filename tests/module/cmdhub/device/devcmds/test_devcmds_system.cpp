// The device commands and the Wi-Fi channel watcher through the host port of
// a real cmdhub whose report second and watcher pauses are short
// (cmdhub-testclock: 50 ms and 1 ms a second).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "hub_fixture.h"
#include "property.h"
#include "sock_client.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

kr_test::HubOptions options(const std::string& band) {
    kr_test::HubOptions o;
    o.binary = CMDHUB_TESTCLOCK_BINARY;
    o.keep_startup_commands = true;
    o.sim_state = {{"reg.band", band}};
    o.before_start = [](const std::string& root) {
        std::ofstream(root + "/etc/productinfo/hostapd.conf") << "interface=wlan0\nchannel=6\n";
        // the build enables the web server
        setenv("DEVICE_ROOT", root.c_str(), 1);
        property_set("ro.zor.webserver.enable", "1");
        unsetenv("DEVICE_ROOT");
    };
    return o;
}

TEST(DevcmdsSystem, ReportsBetweenRepliesAndRecordedReboot) {
    kr_test::HubRun hub(options("3"));
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.transcript();
    EXPECT_EQ(hub.command("AT+MTSM=2,1"), "\r\nOK\r\n");
    // the reports come on their own, between the replies of other commands
    std::string seen;
    for (int i = 0; i < 40 && count(seen, "+MTSM: 32\r\n") < 4; i++) {
        std::string reply = hub.command("AT+MTSM?");
        EXPECT_NE(reply.find("+MTSM: 2,1"), std::string::npos) << reply;
        std::this_thread::sleep_for(20ms);
        seen = hub.transcript();
    }
    EXPECT_GE(count(seen, "+MTSM: 32\r\n"), 4u) << seen;
    // reports of the passes before the stop may come ahead of its OK
    EXPECT_NE(hub.command("AT+MTSM=0").find("\r\nOK\r\n"), std::string::npos);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(hub.command("AT"), "\r\nOK\r\n");  // nothing between: the reports stopped

    EXPECT_EQ(hub.command("AT+KZDLMODE=RECOVERY"), "\r\nERROR\r\n");
    EXPECT_EQ(hub.command("AT+KZDLMODE=\"recovery\""), "\r\nOK\r\n");
    EXPECT_EQ(hub.read_file("run/reboot"), "recovery\n");
    EXPECT_EQ(hub.command("AT+CBC"), "\r\n+CBC: 0,1856\r\n\r\nOK\r\n");
    // the hub lives on: nothing reached the build host's kernel
    EXPECT_EQ(hub.command("AT"), "\r\nOK\r\n");

    // started once at start-up, from the root's own stub
    EXPECT_NE(hub.read_file("var/log/argv.log").find("thttpd -C /etc/thttpd.conf\n"),
              std::string::npos);
    // band 3: the watcher keeps asking, the file is left alone
    EXPECT_TRUE(hub.modem().wait_command("AT+KZCCINFO?"));
    EXPECT_EQ(hub.read_file("etc/productinfo/hostapd.conf"), "interface=wlan0\nchannel=6\n");
}

// Band 41 through the hub's own +KZCCINFO row: channel 12, and no query after.
TEST(DevcmdsSystem, WatcherMovesTheChannelOnBand41) {
    kr_test::HubRun hub(options("41"));
    ASSERT_TRUE(hub.started()) << hub.log();
    EXPECT_TRUE(kr_test::wait_until([&] {
        return hub.read_file("etc/productinfo/hostapd.conf") == "interface=wlan0\nchannel=12\n";
    })) << hub.read_file("etc/productinfo/hostapd.conf");
    std::this_thread::sleep_for(500ms);
    size_t queries = 0;
    for (const auto& c : hub.modem().commands()) queries += c.find("AT+KZCCINFO?") == 0;
    EXPECT_EQ(queries, 1u);
    if (HasFailure()) printf("%s\n", hub.all_logs().c_str());
}

// The host's +KZBOOTCALI and a socket client's +KZSET "SIMPHASE" at the same
// moment, round after round: both are answered OK, and the environment holds
// both changes. The hub runs its writers of the environment one at a time: the
// root's tool stands behind a wrapper that notes every run that began while
// another one ran.
TEST(DevcmdsSystem, TwoWritersOfTheBootEnvironmentAtOnceLoseNothing) {
    kr_test::HubOptions o;
    o.before_start = [](const std::string& root) {
        const std::string tool = root + "/usr/sbin/fw_setenv";
        std::filesystem::rename(tool, tool + ".tool");
        std::ofstream(tool) << "#!/bin/sh\n"
                               "PATH=\"$PATH:/usr/bin:/bin\"\n"
                               "busy=\"$DEVICE_ROOT/run/fw_setenv.busy\"\n"
                               "mkdir \"$busy\" 2>/dev/null || echo \"$*\" >>\"$busy.overlaps\"\n"
                               "\"$0.tool\" \"$@\"\n"
                               "status=$?\n"
                               "rmdir \"$busy\" 2>/dev/null\n"
                               "exit $status\n";
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    };
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    kr_test::SockClient sock(hub.root());
    ASSERT_TRUE(sock.ok());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool on = round % 2 == 0;  // every round changes both
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::string host, client;
        std::thread a([&] {
            start.wait();
            host = hub.command(on ? "AT+KZBOOTCALI=1" : "AT+KZBOOTCALI=0");
        });
        std::thread b([&] {
            start.wait();
            client =
                sock.call(on ? "AT+KZSET=\"SIMPHASE\",1" : "AT+KZSET=\"SIMPHASE\",0", round + 1);
        });
        go.set_value();
        a.join();
        b.join();
        ASSERT_EQ(host, "\r\nOK\r\n");
        ASSERT_NE(client.find("\r\nOK\r\n"), std::string::npos) << client;
        const std::string env = hub.read_file("var/lib/fw_env/bootenv");
        EXPECT_EQ(env.find("mode=boot-cali\n") != std::string::npos, on) << env;
        ASSERT_NE(env.find(on ? "sim_detach=1\n" : "sim_detach=0\n"), std::string::npos) << env;
    }
    EXPECT_EQ(hub.read_file("run/fw_setenv.busy.overlaps"), "");
    EXPECT_EQ(hub.command("AT+KZBOOTCALI?"), "\r\n+kzbootcali: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+KZSET=\"SIMPHASE?\""), "\r\n+KZSET: \"SIMPHASE\",0\r\n\r\nOK\r\n");
}

}  // namespace
