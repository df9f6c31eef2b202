// Argument rules and files of +KZRNDIS and the data connection settings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "at_parser.h"
#include "connman_ctl.h"
#include "data_settings.h"
#include "device_root_test.h"
#include "kzrndis.h"

namespace {

TEST(KzrndisArgs, BothModes) {
    struct Case {
        std::vector<const char*> args;
        bool vlan;
        bool ok;
        int op, cid, dhcp;
    } cases[] = {
        {{"1", "1"}, false, true, 1, 1, 1},       {{"0", "6"}, false, true, 0, 6, 1},
        {{"1", "1", "1"}, false, false, 0, 0, 0},  // three only in VLAN mode
        {{"1", "1", "1"}, true, true, 1, 1, 1},   {{"1", "1", "0"}, true, true, 1, 1, 0},
        {{"1", "1", "2"}, true, false, 0, 0, 0},  {{"1", "7"}, false, false, 0, 0, 0},
        {{"2", "1"}, false, false, 0, 0, 0},      {{"1", "0"}, true, false, 0, 0, 0},
        {{"1"}, false, false, 0, 0, 0},           {{"1", "1", "1", "1"}, true, false, 0, 0, 0},
        {{"1x", "3abc"}, false, true, 1, 3, 1},  // leading digits
        {{"x", "1"}, false, true, 0, 1, 1},      // no digits reads as 0
        {{"\"1\"", "1"}, false, true, 0, 1, 1},
    };
    for (const auto& c : cases) {
        kzrndis_args a;
        bool ok = kzrndis_parse_args(static_cast<int>(c.args.size()), c.args.data(), c.vlan, &a);
        std::string what = std::string(c.args[0]) + (c.vlan ? " vlan" : " connman");
        ASSERT_EQ(ok, c.ok) << what;
        if (!ok) continue;
        EXPECT_EQ(a.op, c.op) << what;
        EXPECT_EQ(a.cid, c.cid) << what;
        EXPECT_EQ(a.dhcp, c.dhcp) << what;
    }
}

TEST(KzmapvlanArgs, RangesAndDigitsOnly) {
    struct Case {
        std::vector<const char*> args;
        bool ok;
        int cid;
        unsigned vlan;
    } cases[] = {
        {{"1", "100"}, true, 1, 100},   {{"2", "0"}, true, 2, 0},
        {{"6", "4094"}, true, 6, 4094}, {{"7", "10"}, false, 0, 0},
        {{"1", "4095"}, false, 0, 0},   {{"1", "-5"}, false, 0, 0},
        {{"1", ""}, true, 1, 0},        {{"", "5"}, false, 0, 0},
        {{"1"}, false, 0, 0},           {{"1", "1x"}, false, 0, 0},
        {{"1", "2", "3"}, false, 0, 0},
    };
    for (const auto& c : cases) {
        int cid = 0;
        unsigned vlan = 0;
        ASSERT_EQ(kzmapvlan_parse(static_cast<int>(c.args.size()), c.args.data(), &cid, &vlan),
                  c.ok)
            << c.args[0];
        if (c.ok) {
            EXPECT_EQ(cid, c.cid);
            EXPECT_EQ(vlan, c.vlan);
        }
    }
}

TEST(DataSettings, DhcpcfgNames) {
    struct Case {
        const char* arg;
        bool ok;
        const char* name;
        int mode;
    } cases[] = {
        {"\"DHCPLT\"", true, "DHCPLT", ZOR_AT_MODE_EXEC},
        {"\"dhcplt\"", true, "DHCPLT", ZOR_AT_MODE_EXEC},
        {" \"dhcplt?\" ", true, "DHCPLT", ZOR_AT_MODE_READ},
        {"\"DHCPLT=?\"", true, "DHCPLT", ZOR_AT_MODE_TEST},
        {"\"=?\"", true, "=", ZOR_AT_MODE_READ},  // two characters: only the '?' is a suffix
        {"\"?\"", false, "", ZOR_AT_MODE_EXEC},
        {"\"\"", false, "", ZOR_AT_MODE_EXEC},
        {"", false, "", ZOR_AT_MODE_EXEC},
        {"\"dhcplt ?\"", true, "DHCPLT", ZOR_AT_MODE_READ},
    };
    for (const auto& c : cases) {
        std::string name;
        int mode = -1;
        ASSERT_EQ(kzdhcpcfg_sub_name(c.arg, &name, &mode), c.ok) << c.arg;
        if (c.ok) {
            EXPECT_EQ(name, c.name) << c.arg;
            EXPECT_EQ(mode, c.mode) << c.arg;
        }
    }
}

TEST(DataSettings, MtuFromCgcontrdp) {
    const std::string v4 =
        "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"10.0.0.250\","
        "\"10.0.0.251\",\"\",\"\",0,0,0,1500\r\n";
    const std::string v6 =
        "+CGCONTRDP: "
        "1,5,\"internet\",\"32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2.255.255.255.255.255.255."
        "255.255.0.0.0.0.0.0.0.0\",\"\",\"2001:db8::53\",\"2001:db8::54\",\"\",\"\",0,0\r\n";
    EXPECT_EQ(kzmtu_from_cgcontrdp("\r\n" + v4 + "\r\nOK\r\n"), 1500);
    EXPECT_EQ(kzmtu_from_cgcontrdp("\r\n" + v4 + v6 + "\r\nOK\r\n"), 1500);  // IPv6 line skipped
    EXPECT_EQ(
        kzmtu_from_cgcontrdp("\r\n+CGCONTRDP: 1,5,\"apn\",\"10.0.0.2.255.0.0.0\"\r\n\r\nOK\r\n"),
        0);
    EXPECT_EQ(kzmtu_from_cgcontrdp("\r\n+CGCONTRDP: 1,5,\"apn\"\r\n\r\nOK\r\n"), 0);
    EXPECT_EQ(kzmtu_from_cgcontrdp("\r\n+CME ERROR: 50\r\n"), 0);
}

TEST(DataSettings, ApnMapBase) {
    EXPECT_EQ(apn_map_base("ims.mnc001.mcc001.gprs"), "ims");
    EXPECT_EQ(apn_map_base("web.MNC01.x.mnc02"), "web");
    EXPECT_EQ(apn_map_base("internet"), "internet");
    EXPECT_EQ(apn_map_base(".mnc001"), "");
}

class ErrFile : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        mkdir((root_ + "/var").c_str(), 0755);
        mkdir((root_ + "/var/run").c_str(), 0755);
    }
    void put(const std::string& text) { std::ofstream(root_ + "/var/run/kzrndiserr") << text; }
};

TEST_F(ErrFile, ReadDropsTheLastByte) {
    EXPECT_EQ(kzrndiserr_read(), "0");  // no file
    put("");
    EXPECT_EQ(kzrndiserr_read(), "0");
    put("2\n");
    EXPECT_EQ(kzrndiserr_read(), "2");
    put("5(33)\n");
    EXPECT_EQ(kzrndiserr_read(), "5(33)");
    put("123456789012\n");  // ten bytes at most
    EXPECT_EQ(kzrndiserr_read(), "123456789");
}

TEST_F(ErrFile, WrittenAsEchoLeavesIt) {
    ASSERT_TRUE(kzrndiserr_write("3"));
    std::ifstream in(root_ + "/var/run/kzrndiserr");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "3\n");
    EXPECT_EQ(kzrndiserr_read(), "3");
    ASSERT_TRUE(kzrndiserr_write("0"));
    EXPECT_EQ(kzrndiserr_read(), "0");
}

class FixedClock : public CmctlClock {
public:
    time_t t = 5000;
    void sleep_ms(int) override {}
    time_t now() override { return t; }
};

TEST(KzrndisState, ConnectDurationFollowsTheLinkState) {
    FixedClock clock;
    cmctl_set_clock(&clock);
    kzrndis_link_state = 0;
    EXPECT_EQ(get_kzrndis_connect_duration(), 0);
    kzrndis_start_time = 5000;
    kzrndis_link_state = 1;
    clock.t = 5042;
    EXPECT_EQ(get_kzrndis_connect_duration(), 42);
    kzrndis_stop_time = 5050;
    kzrndis_link_state = 2;
    clock.t = 9000;
    EXPECT_EQ(get_kzrndis_connect_duration(), 50);
    kzrndis_link_state = 0;
    cmctl_set_clock(nullptr);
    kzrndis_set_busy(1);
    EXPECT_EQ(kzrndis_get_busy(), 1);
    kzrndis_set_busy(0);
}

}  // namespace
