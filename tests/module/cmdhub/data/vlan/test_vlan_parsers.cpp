// The VLAN LAN side's readers of outside texts and its generated files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device_root_test.h"
#include "property.h"
#include "vlan_lan.h"
#include "vlan_pdn.h"

namespace {

vlan_pdn_record blank() {
    vlan_pdn_record r;
    std::memset(&r, 0, sizeof r);
    return r;
}

TEST(VlanKzdns, Texts) {
    const char* v6a = "2001:0DB8:0000:0000:0000:0000:0000:0053";
    const char* v6b = "2001:0DB8:0000:0000:0000:0000:0000:0054";
    struct Case {
        std::string text;
        bool ok;
        const char *d41, *d42, *d61, *d62;
    } cases[] = {
        {"+KZDNS: 1,\"10.0.0.250\",\"10.0.0.251\"", true, "10.0.0.250", "10.0.0.251", "", ""},
        {"+KZDNS: 1,\"10.0.0.250," + std::string(v6a) + "\",\"10.0.0.251," + v6b + "\"", true,
         "10.0.0.250", "10.0.0.251", v6a, v6b},
        // one dual pair: three commas
        {"+KZDNS: 1,\"10.0.0.250," + std::string(v6a) + "\",\"10.0.0.251\"", true, "10.0.0.250",
         "10.0.0.251", v6a, ""},
        {"+KZDNS: 1,\"" + std::string(v6a) + "\",\"" + v6b + "\"", true, "", "", v6a, v6b},
        {"+KZDNS: 1,\"\",\"\"", true, "", "", "", ""},
        // an empty or odd first part ends its item
        {"+KZDNS: 1,\"x.y,10.0.0.9\",\"10.0.0.251\"", true, "10.0.0.251", "", "", ""},
        // no address literal ever reaches a file
        {"+KZDNS: 1,\"1.2.3.999\",\"10.0.0.251\"", true, "10.0.0.251", "", "", ""},
        {"+KZDNS: 1,\"10.0.0.250\"", false, "", "", "", ""},
        {"+KZDNS: 1,\"a\",\"b\",\"c\"", false, "", "", "", ""},
        {"+KZDNS: 1,\"1.1.1.1,2.2.2.2,3.3.3.3\",\"4.4.4.4,5.5.5.5\"", false, "", "", "", ""},
        {"", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vlan_pdn_record r = blank();
        std::strcpy(r.ipv4_dns1, "9.9.9.9");  // cleared by every parse
        EXPECT_EQ(vlan_kzdns_parse(c.text.c_str(), &r), c.ok);
        EXPECT_STREQ(r.ipv4_dns1, c.d41);
        EXPECT_STREQ(r.ipv4_dns2, c.d42);
        EXPECT_STREQ(r.ipv6_dns1, c.d61);
        EXPECT_STREQ(r.ipv6_dns2, c.d62);
    }
}

TEST(VlanIfInet6, Lines) {
    const std::string ll = "fe800000000000000000000000000001 03 40 20 80 seth_lte0\n";
    const std::string g0 = "20010db8000000010000000000000002 03 40 00 00 seth_lte0\n";
    const std::string g1 = "20010db8000000020000000000000002 04 40 00 00 seth_lte1\n";
    struct Case {
        std::string text;
        const char* ifname;
        const char* found;  // nullptr: none
    } cases[] = {
        {ll + g1 + g0, "seth_lte0", "2001:0db8:0000:0001:0000:0000:0000:0002"},
        {ll + g0, "seth_lte1", nullptr},
        {ll, "seth_lte0", nullptr},
        {g1, "seth_lte1", "2001:0db8:0000:0002:0000:0000:0000:0002"},
        {"20010db8 03 40 00 00 seth_lte0\n", "seth_lte0", nullptr},  // short address
        {"2001zz00000000010000000000000002 03 40 00 00 seth_lte0\n", "seth_lte0", nullptr},
        {"garbage\n\n" + g0, "seth_lte0", "2001:0db8:0000:0001:0000:0000:0000:0002"},
        {"", "seth_lte0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string a;
        EXPECT_EQ(vlan_if_inet6_find(c.text, c.ifname, &a), c.found != nullptr);
        if (c.found) {
            EXPECT_EQ(a, c.found);
        }
    }
}

TEST(VlanLinkLocal, FromAnyForm) {
    EXPECT_EQ(vlan_link_local_of("2001:0DB8:0000:0001:0000:0000:0000:0002"),
              "FE80::0000:0000:0000:0002");
    // the dotted form the modem gives
    EXPECT_EQ(vlan_link_local_of("32.1.13.184.0.0.0.1.0.17.34.51.68.85.102.119"),
              "FE80::0011:2233:4455:6677");
    EXPECT_EQ(vlan_link_local_of("2001:db8::1"), "FE80::0000:0000:0000:0001");
    EXPECT_EQ(vlan_link_local_of("nonsense"), "");
}

TEST(VlanResolvConf, PerType) {
    struct Case {
        const char* type;
        const char *d41, *d42, *d61, *d62;
        const char* text;  // nullptr: refused
    } cases[] = {
        {"IP", "10.0.0.250", "10.0.0.251", "", "", "nameserver 10.0.0.250\n"},
        {"IP", "", "10.0.0.251", "", "", "nameserver 10.0.0.251\n"},
        {"IP", "", "", "2001:db8::53", "", "nameserver 8.8.4.4\n"},
        {"IPV6", "10.0.0.250", "", "", "2001:db8::54", "nameserver 2001:db8::54\n"},
        {"IPV6", "", "", "", "", "nameserver 2001:db8::1\n"},
        {"IPV4V6", "10.0.0.250", "", "2001:db8::53", "",
         "nameserver 10.0.0.250\nnameserver 2001:db8::53\n"},
        {"IPV4V6", "1.2.3", "", "x", "", "nameserver 8.8.4.4\nnameserver 2001:db8::1\n"},
        {"PPP", "10.0.0.250", "", "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        vlan_pdn_record r = blank();
        std::strcpy(r.pdp_type, c.type);
        std::strcpy(r.ipv4_dns1, c.d41);
        std::strcpy(r.ipv4_dns2, c.d42);
        std::strcpy(r.ipv6_dns1, c.d61);
        std::strcpy(r.ipv6_dns2, c.d62);
        std::string out;
        EXPECT_EQ(vlan_resolv_conf_text(r, "8.8.4.4", "2001:db8::1", &out), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(out, c.text);
        }
    }
}

class VlanSettings : public DeviceRootTest {};

TEST_F(VlanSettings, DefaultServersAreCheckedSettings) {
    EXPECT_EQ(default_dns_ipv4(), "8.8.8.8");
    EXPECT_EQ(default_dns_ipv6(), "2001:4860:4860::8888");
    property_set("persist.zormpdn.default_dns_ipv4", "9.9.9.9");
    property_set("persist.zormpdn.default_dns_ipv6", "2620:fe::fe");
    EXPECT_EQ(default_dns_ipv4(), "9.9.9.9");
    EXPECT_EQ(default_dns_ipv6(), "2620:fe::fe");
    property_set("persist.zormpdn.default_dns_ipv4", "9.9.9.9\nnameserver 6.6.6.6");
    property_set("persist.zormpdn.default_dns_ipv6", "");
    EXPECT_EQ(default_dns_ipv4(), "8.8.8.8");
    EXPECT_EQ(default_dns_ipv6(), "2001:4860:4860::8888");
}

class VlanPassThrough : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        vlan_pdn_reset();
    }
    void TearDown() override {
        vlan_pdn_reset();
        DeviceRootTest::TearDown();
    }
};

TEST_F(VlanPassThrough, BridgeAddresses) {
    struct Case {
        const char* own;
        const char* other_bridge;  // another record's bridge address, or ""
        bool ok;
        const char *bridge, *dhcp;
    } cases[] = {
        {"10.20.3.7", "", true, "10.20.3.8", "10.20.3.7"},
        {"10.20.255.254", "", true, "10.20.0.1", "10.20.255.254"},
        {"10.20.3.7", "10.20.3.8", false, "", ""},  // a clash ends the search
        {"not an address", "", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own);
        vlan_pdn_reset();
        ASSERT_TRUE(vlan_pdn_map(1, 100));
        ASSERT_TRUE(vlan_pdn_map(2, 200));
        vlan_pdn_update(0, [&](vlan_pdn_record& r) { std::strcpy(r.ipv4_address, c.own); });
        vlan_pdn_update(1,
                        [&](vlan_pdn_record& r) { std::strcpy(r.bridge_address, c.other_bridge); });
        EXPECT_EQ(zor_set_br_addr_when_ippass_isset(0), c.ok);
        vlan_pdn_record r;
        ASSERT_TRUE(vlan_pdn_get(0, &r));
        EXPECT_STREQ(r.bridge_address, c.bridge);
        EXPECT_STREQ(r.dhcp_start, c.dhcp);
        EXPECT_STREQ(r.dhcp_end, c.dhcp);
    }
}

}  // namespace
