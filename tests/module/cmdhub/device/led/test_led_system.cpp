// The LEDs, +LEDCFG and the start-up hook's threads through the host port of a
// real cmdhub, in a root laid out with the module's kernel files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "hub_fixture.h"
#include "property.h"
#include "wait_until.h"

namespace {

using kr_test::wait_until;
using namespace std::string_literals;

// Properties of the hub's root, read or set from the test.
std::string root_prop(const std::string& root, const char* key) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    char v[PROPERTY_VALUE_MAX] = {};
    property_get(key, v, "");
    unsetenv("DEVICE_ROOT");
    return v;
}

void root_prop_set(const std::string& root, const char* key, const char* value) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    property_set(key, value);
    unsetenv("DEVICE_ROOT");
}

const std::string kLpg = "sys/devices/platform/soc/soc:aon/402a0000.pinctrl/lpg_sleep_ctrl";

kr_test::HubOptions customer_one(modemsim::TestRig::StateList state = {}) {
    kr_test::HubOptions o;
    o.sim_state = std::move(state);
    o.before_start = [](const std::string& root) {
        root_prop_set(root, "ro.zor.customer_type", "1");
    };
    return o;
}

TEST(LedSystem, LedcfgStoresTheTypeAndItsSleepControl) {
    kr_test::HubRun hub;
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    EXPECT_EQ(hub.read_file(kLpg), "0x640\n");  // the start-up hook, type 0
    EXPECT_EQ(hub.command("AT+LEDCFG=?"), "\r\n+LEDCFG: (0-2)\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+LEDCFG?"), "\r\n+LEDCFG: 0\r\n\r\nOK\r\n");
    for (const char* bad : {"AT+LEDCFG=3", "AT+LEDCFG", "AT+LEDCFG=1,1", "AT+LEDCFG=a"})
        EXPECT_EQ(hub.command(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(root_prop(hub.root(), "zor_at.gpio.ledcfg"), "");
    EXPECT_EQ(hub.command("AT+LEDCFG=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub.read_file(kLpg), "0x490\n");
    EXPECT_EQ(root_prop(hub.root(), "zor_at.gpio.ledcfg"), "1");
    EXPECT_EQ(hub.command("AT+LEDCFG?"), "\r\n+LEDCFG: 1\r\n\r\nOK\r\n");
    // the network LED moves to GPIO 32, the others go dark and are given back
    EXPECT_TRUE(wait_until([&] { return hub.read_file("sys/class/gpio/unexport") == "59"; },
                           std::chrono::milliseconds(5000)));
    EXPECT_TRUE(wait_until([&] { return hub.read_file("sys/class/gpio/gpio32/value") == "1\0"s; },
                           std::chrono::milliseconds(5000)));
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    EXPECT_EQ(hub.command("AT+LEDCFG?"), "\r\n+LEDCFG: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.read_file(kLpg), "0x490\n");
}

TEST(LedSystem, WdisableEdgeTakesConnmanOffline) {
    kr_test::HubRun hub;
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    ASSERT_TRUE(hub.wait_log("gpiolisten: last_online_state = 1"));
    EXPECT_EQ(hub.command("AT+KZFMODE=1"), "\r\nOK\r\n") << hub.transcript() << hub.log();
    hub.write_file("sys/class/gpio/gpio142/value", "0");
    EXPECT_TRUE(wait_until(
        [&] {
            return hub.read_file("var/log/argv.log").find("connmanctl setonline 0") !=
                   std::string::npos;
        },
        std::chrono::milliseconds(5000)))
        << hub.all_logs();
    EXPECT_TRUE(wait_until([&] { return root_prop(hub.root(), "zor_at.airplane_mode") == "1"; }));
}

TEST(LedSystem, DumpSwitchIsRestoredAtStartUp) {
    kr_test::HubOptions o;
    o.before_start = [](const std::string& root) { root_prop_set(root, "persist.pm.dumpen", "1"); };
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    EXPECT_TRUE(
        wait_until([&] { return hub.read_file("proc/sys/kernel/sysdump_enable") == "1\n"; }));
}

TEST(LedSystem, SignalLedsShowAnLteReading) {
    // RSRP index 45: v = 95, all three lit
    kr_test::HubRun hub(customer_one({{"signal.rsrp", "45"}}));
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.wait_log("signal_strength_searching_process_thread start"));
    for (const char* g : {"122", "123", "92"})
        EXPECT_TRUE(wait_until(
            [&] { return hub.read_file("sys/class/gpio/gpio"s + g + "/value") == "1\0"s; },
            std::chrono::milliseconds(15000)))
            << g << "\n"
            << hub.log();
    EXPECT_TRUE(hub.modem().wait_command("AT+CESQ"));
}

TEST(LedSystem, OtherCustomersHaveNoSignalThread) {
    kr_test::HubRun hub;
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.wait_log("network_searching_process_thread start"));
    EXPECT_EQ(hub.log().find("signal_strength_searching_process_thread"), std::string::npos);
}

}  // namespace
