// connman reply and modem reply parsers, on captured texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "connman_ctl.h"

namespace {

cmctl_reply capture(const std::string& text) {
    cmctl_reply r;
    std::memset(&r, 0, sizeof r);
    cmctl_capture_lines(text, &r);
    return r;
}

TEST(CmctlCapture, CutsLinesAt255AndStopsAt20) {
    std::string longline(300, 'a');
    cmctl_reply r = capture(longline + "\nnext\n");
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(std::strlen(r.lines[0]), 255u);
    EXPECT_STREQ(r.lines[1], std::string(45, 'a').append("\n").c_str());
    EXPECT_STREQ(r.lines[2], "next\n");
    std::string many;
    for (int i = 0; i < 30; i++) many += "line" + std::to_string(i) + "\n";
    r = capture(many);
    EXPECT_EQ(r.count, 20);
    EXPECT_STREQ(r.lines[19], "line19\n");
    EXPECT_EQ(capture("no newline").count, 1);
}

TEST(CmctlServiceId, LettersDigitsUnderscoresOnly) {
    EXPECT_TRUE(cmctl_valid_service_id("cellular_001010123456789_context1"));
    for (const char* bad : {"", "cellular_1 x", "cellular_$(reboot)", "a;b", "a-b", "a\nb", "é"})
        EXPECT_FALSE(cmctl_valid_service_id(bad)) << bad;
    EXPECT_FALSE(cmctl_valid_service_id(std::string(128, 'a').c_str()));
    EXPECT_TRUE(cmctl_valid_service_id(std::string(127, 'a').c_str()));
}

TEST(CmctlFindService, TakesTheRestOfTheFirstMatchingLine) {
    char out[CMCTL_SERVICE_SIZE];
    cmctl_reply r = capture(
        "*AO Gadget                   gadget_usb0\n"
        "*AR Kestrel Net              cellular_001010123456789_context1\r\n"
        "    Other                    cellular_2_context2\n");
    ASSERT_EQ(cmctl_parse_find_service(r, "cellular", out), 0);
    EXPECT_STREQ(out, "cellular_001010123456789_context1");
    ASSERT_EQ(cmctl_parse_find_context_service(r, 2, out), 0);
    EXPECT_STREQ(out, "cellular_2_context2");
    EXPECT_EQ(cmctl_parse_find_context_service(r, 3, out), -1);
    EXPECT_EQ(cmctl_parse_find_service(capture("*AO Gadget gadget_usb0\n"), "cellular", out), -1);
    // a remainder longer than the buffer is no service rather than a cut id
    r = capture("*AR x cellular_" + std::string(150, '1') + "\n");
    EXPECT_EQ(cmctl_parse_find_service(r, "cellular", out), -1);
    // a line over 255 characters is split: the id is taken from one piece only
    r = capture("*AR Kestrel" + std::string(250, ' ') + "cellular_1_context1\n");
    ASSERT_EQ(cmctl_parse_find_service(r, "cellular", out), 0);
    EXPECT_STREQ(out, "cellular_1_context1");
}

TEST(CmctlServiceState, StateLineWithinTheFirstFourLines) {
    struct Case {
        const char* text;
        int state;
    } cases[] = {
        {"/net/connman/service/x\n  Type = cellular\n  State = idle\n", 1},
        {"/p\n  State = association\n", 2},
        {"/p\n  State = configuration\n", 3},
        {"/p\n  State = ready\n", 4},
        {"  State = online\n", 5},
        {"/p\n  State = disconnect\n", 6},
        {"/p\n  State = failure\n", 7},
        {"/p\n  State = weird\n", 0},
        {"/p\na\nb\n  State = ready\n", 4},     // fourth line
        {"/p\na\nb\nc\n  State = ready\n", 0},  // fifth line: not looked at
        {"Error: service x not found\n", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmctl_parse_service_state(capture(c.text)), c.state) << c.text;
}

TEST(CmctlContextActive, LastActiveValueWins) {
    EXPECT_EQ(cmctl_parse_context_active(capture("/ril_0/context1\n  Active: 1\n")), 1);
    EXPECT_EQ(cmctl_parse_context_active(capture("Active: 1\nActive : 0\n")), 0);
    EXPECT_EQ(cmctl_parse_context_active(capture("Active 1\n")), 0);  // no colon
    EXPECT_EQ(cmctl_parse_context_active(capture("Active: x\n")), 0);
    EXPECT_EQ(cmctl_parse_context_active(capture("")), 0);
}

TEST(CmctlConnect, FirstLineOnly) {
    struct Case {
        const char* text;
        int state;
    } cases[] = {
        {"Connected cellular_1_context1\n", 1},
        {"Already connected\n", 1},
        {"Disconnected cellular_1_context1\n", 0},
        {"Not connected\n", 0},
        {"Error x: Input/output error\n", 0},
        {"\nConnected\n", 0},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmctl_parse_connect_state(capture(c.text)), c.state) << c.text;
}

TEST(CmctlServiceIpconfig, AddressesAndNameServers) {
    struct Case {
        const char* name;
        std::string text;
        const char *ipv4, *ipv6, *d4a, *d4b, *d6a, *d6b;
    } cases[] = {
        {"dual stack",
         "  IPv4 = [ Method=fixed, Address=10.0.0.2, Netmask=255.255.255.0 ]\n"
         "  IPv6 = [ Method=fixed, Address=2001:db8:0:1::2, PrefixLength=64 ]\n"
         "  Nameservers = [ 10.0.0.250, 10.0.0.251, 2001:db8::53, 2001:db8::54 ]\n",
         "10.0.0.2", "2001:db8:0:1::2", "10.0.0.250", "10.0.0.251", "2001:db8::53", "2001:db8::54"},
        {"no IPv4 line: nothing else is searched",
         "  IPv6 = [ Method=fixed, Address=2001:db8::2, PrefixLength=64 ]\n"
         "  Nameservers = [ 10.0.0.250 ]\n",
         "", "", "", "", "", ""},
        {"IPv6 of 2 and 40 characters are not taken",
         "  IPv4 = [  ]\n  IPv6 = [ Method=fixed, Address=::, PrefixLength=64 ]\n"
         "  IPv6 = [ Method=fixed, Address=" +
             std::string(40, 'f') + ", PrefixLength=64 ]\n",
         "", "", "", "", "", ""},
        {"IPv6 of 3 and 39 characters",
         "  IPv4 = [  ]\n  IPv6 = [ Method=fixed, Address=::1, PrefixLength=64 ]\n", "", "::1", "",
         "", "", ""},
        {"five servers: four are read, later ones go to the second slot",
         "  IPv4 = [ Method=dhcp, Address=192.168.1.2, Netmask=255.255.255.0 ]\n"
         "  Nameservers = [ 1.1.1.1, 2.2.2.2, 3.3.3.3, 4.4.4.4, 5.5.5.5 ]\n",
         "192.168.1.2", "", "1.1.1.1", "4.4.4.4", "", ""},
        {"empty list", "  IPv4 = [  ]\n  Nameservers = [  ]\n", "", "", "", "", "", ""},
        {"IPv4 text too long for an address",
         "  IPv4 = [ Method=fixed, Address=1234567890.123456, Netmask=x ]\n", "", "", "", "", "",
         ""},
        {"last entry ends at a blank",
         "  IPv4 = [ Method=fixed, Address=10.0.0.2, Netmask=x ]\n"
         "  Nameservers = [ 10.0.0.250 extra ]\n",
         "10.0.0.2", "", "10.0.0.250", "", "", ""},
    };
    for (const auto& c : cases) {
        cmctl_ipconfig ip;
        cmctl_parse_service_ipconfig(capture(c.text), &ip);
        EXPECT_STREQ(ip.ipv4, c.ipv4) << c.name;
        EXPECT_EQ(ip.has_ipv4, c.ipv4[0] ? 1 : 0) << c.name;
        EXPECT_STREQ(ip.ipv6, c.ipv6) << c.name;
        EXPECT_EQ(ip.has_ipv6, c.ipv6[0] ? 1 : 0) << c.name;
        EXPECT_STREQ(ip.ipv4_dns1, c.d4a) << c.name;
        EXPECT_STREQ(ip.ipv4_dns2, c.d4b) << c.name;
        EXPECT_STREQ(ip.ipv6_dns1, c.d6a) << c.name;
        EXPECT_STREQ(ip.ipv6_dns2, c.d6b) << c.name;
    }
}

TEST(CmctlServiceIpconfig, NameServersOnALineOver255AreSplitSafely) {
    std::string text =
        "  IPv4 = [ Method=fixed, Address=10.0.0.2, Netmask=x ]\n  Nameservers = [ " +
        std::string(250, ' ') + "9.9.9.9 ]\n";
    cmctl_ipconfig ip;
    cmctl_parse_service_ipconfig(capture(text), &ip);
    EXPECT_STREQ(ip.ipv4, "10.0.0.2");
    EXPECT_STREQ(ip.ipv4_dns1, "");  // the servers fell into the next piece
}

TEST(CmctlCgreg, SecondFieldAsStrictDecimal) {
    EXPECT_EQ(cmctl_parse_cgreg_stat("\r\n+CGREG: 0,1\r\n\r\nOK\r\n"), 1);
    EXPECT_EQ(cmctl_parse_cgreg_stat("\r\n+CGREG: 2,5,\"1A2B\",\"0C0FFEE1\",7\r\n\r\nOK\r\n"), 5);
    EXPECT_EQ(cmctl_parse_cgreg_stat("\r\n+CGREG: 0\r\n\r\nOK\r\n"), 0);
    EXPECT_EQ(cmctl_parse_cgreg_stat("\r\n+CGREG: 0,1x\r\n\r\nOK\r\n"), 0);
    EXPECT_EQ(cmctl_parse_cgreg_stat("\r\nERROR\r\n"), 0);
}

const char* kCgdcont =
    "\r\n+CGDCONT: 1,\"IP\",\"internet\",\"\",0,0\r\n"
    "+CGDCONT: 3,\"ipv4v6\",\"ims\",\"\",0,0\r\n"
    "+CGDCONT: 4,\"IPV6\",\"\",\"\",0,0\r\n\r\nOK\r\n";
const char* kCgauth =
    "\r\n+CGAUTH: 1\r\n"
    "+CGAUTH: \"user3\",\"secret3\",3,2\r\n"
    "+CGAUTH: \"\",\"pw\",4,9\r\n\r\nOK\r\n";

TEST(CmctlPdpContext, TakesTheLineOfTheCidNotThePosition) {
    cmctl_pdp_info info;
    std::string auth = kCgauth;
    ASSERT_EQ(cmctl_parse_pdp_context(kCgdcont, &auth, 3, &info), 0);
    EXPECT_EQ(info.cid, 3);
    EXPECT_EQ(info.pdp_type, CMCTL_PDP_IPV4V6);
    EXPECT_STREQ(info.apn, "ims");
    EXPECT_STREQ(info.username, "user3");
    EXPECT_STREQ(info.password, "secret3");
    EXPECT_EQ(info.auth_type, 2);
    // cid 2 is a gap: not the third line's context
    EXPECT_EQ(cmctl_parse_pdp_context(kCgdcont, &auth, 2, &info), -1);
    ASSERT_EQ(cmctl_parse_pdp_context(kCgdcont, &auth, 4, &info), 0);
    EXPECT_EQ(info.pdp_type, CMCTL_PDP_IPV6);
    EXPECT_STREQ(info.apn, "");
    EXPECT_STREQ(info.username, "");  // a user name is missing: no credentials
    EXPECT_STREQ(info.password, "");
    EXPECT_EQ(info.auth_type, 0);  // 9 is out of range
    ASSERT_EQ(cmctl_parse_pdp_context(kCgdcont, &auth, 1, &info), 0);
    EXPECT_EQ(info.pdp_type, CMCTL_PDP_IP);
    EXPECT_STREQ(info.username, "");
    ASSERT_EQ(cmctl_parse_pdp_context(kCgdcont, nullptr, 3, &info), 0);
    EXPECT_STREQ(info.username, "");
    EXPECT_EQ(cmctl_parse_pdp_context("\r\nERROR\r\n", nullptr, 1, &info), -1);
    EXPECT_EQ(cmctl_parse_pdp_context("\r\n+CGDCONT: 1\r\n\r\nOK\r\n", nullptr, 1, &info), -1);
}

TEST(CmctlPublish, ActiveCidTextFitsIn90OrIsNotMade) {
    cmctl_pdp_info info;
    std::memset(&info, 0, sizeof info);
    info.cid = 1;
    info.pdp_type = 2;
    info.auth_type = 1;
    std::strcpy(info.apn, "internet");
    std::string out;
    ASSERT_TRUE(cmctl_format_active_cid(info, out));
    EXPECT_EQ(out, "1,2,1,0,internet,end");
    std::strcpy(info.username, "u");
    std::strcpy(info.password, "p");
    ASSERT_TRUE(cmctl_format_active_cid(info, out));
    EXPECT_EQ(out, "1,2,1,1,internet,end");
    std::string apn(78, 'a');  // 12 + 78 = 90 characters
    std::strcpy(info.apn, apn.c_str());
    ASSERT_TRUE(cmctl_format_active_cid(info, out));
    EXPECT_EQ(out.size(), 90u);
    std::strcpy(info.apn, (apn + "b").c_str());
    EXPECT_FALSE(cmctl_format_active_cid(info, out));
}

}  // namespace

namespace {

class CountingClock : public CmctlClock {
public:
    int sleeps = 0, slept_ms = 0;
    void sleep_ms(int ms) override {
        sleeps++;
        slept_ms += ms;
    }
    time_t now() override { return 1000 + slept_ms / 1000; }
};

TEST(CmctlWaits, RegistrationWaitTriesFifteenTimes200MsApart) {
    CountingClock clock;
    cmctl_set_clock(&clock);
    int tries = 0;
    EXPECT_FALSE(cmctl_wait_registered([&] {
        tries++;
        return 2;
    }));
    EXPECT_EQ(tries, 15);
    EXPECT_EQ(clock.slept_ms, 3000);
    tries = 0;
    clock.slept_ms = 0;
    EXPECT_TRUE(cmctl_wait_registered([&] { return ++tries == 3 ? 5 : 0; }));
    EXPECT_EQ(tries, 3);
    EXPECT_EQ(clock.slept_ms, 400);
    EXPECT_TRUE(cmctl_wait_registered([] { return 1; }));
    cmctl_set_clock(nullptr);
}

}  // namespace
