// The pin commands through the host port of a real cmdhub, in a root laid out
// with the module's kernel files.
#include <gtest/gtest.h>

#include <string>

#include "hub_fixture.h"

namespace {

using namespace std::string_literals;

class PinsSystem : public ::testing::Test {
protected:
    kr_test::HubRun hub;
    void SetUp() override {
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    }
};

TEST_F(PinsSystem, TestFormListsThePinsInTableOrder) {
    std::string out = hub.command("AT+TGPIO=?");
    EXPECT_EQ(out.find("+TGPIO:(3,5,25,36,42,43,47,48,"), 2u) << out;
    EXPECT_NE(out.find(",137,138,139,140,143,"), std::string::npos) << out;
    EXPECT_NE(out.find(",170,171,172)\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OK\r\n"), std::string::npos) << out;
    EXPECT_EQ(hub.command("AT+TGPIO=3,3"), "\r\nERROR\r\n");
}

TEST_F(PinsSystem, DrivingAPinLeavesTheKernelFiles) {
    EXPECT_EQ(hub.command("AT+TGPIO=170,1"), "\r\nOK\r\n");
    const std::string pinctrl = "sys/devices/platform/soc/soc:aon/402a0000.pinctrl/";
    EXPECT_EQ(hub.read_file(pinctrl + "pinctrl_value"), "0x240");
    EXPECT_EQ(hub.read_file("sys/class/gpio/gpio58/direction"), "out\0"s);
    EXPECT_EQ(hub.read_file("sys/class/gpio/gpio58/value"), "1\0"s);
    EXPECT_EQ(hub.read_file("sys/class/gpio/unexport"), "58");
    EXPECT_EQ(hub.read_file("sys/class/gpio/export"), "");  // present already
    EXPECT_EQ(hub.read_file(pinctrl + "gpioctrl_value"), "");

    EXPECT_EQ(hub.command("AT+TGPIO=170,2"), "\r\n+TGPIO: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+GPIO=138,1,1"), "\r\nOK\r\n");
    EXPECT_EQ(hub.read_file("sys/class/gpio/gpio122/value"), "1\0"s);
    EXPECT_EQ(hub.command("AT+GPIO=138,1"), "\r\nERROR\r\n");
    EXPECT_EQ(hub.command("AT+MMAD"), "\r\n+MMAD: 1,1800\r\n+MMAD: 2,1800\r\n\r\nOK\r\n");
}

TEST_F(PinsSystem, KzfmodeFormsAndRestart) {
    EXPECT_EQ(hub.command("AT+KZFMODE=?"), "\r\n+KZFMODE: (0,1)\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+KZFMODE?"), "\r\n+KZFMODE: 0\r\n\r\nOK\r\n");
    for (const char* bad : {"AT+KZFMODE=2", "AT+KZFMODE=1,0", "AT+KZFMODE"})
        EXPECT_EQ(hub.command(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(hub.command("AT+KZFMODE=1"), "\r\nOK\r\n");
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    EXPECT_EQ(hub.command("AT+KZFMODE?"), "\r\n+KZFMODE: 1\r\n\r\nOK\r\n");
}

}  // namespace
