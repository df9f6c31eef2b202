// The PS service's parsers and record keeping, without a modem.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device_root_test.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_pdp.h"
#include "property.h"

namespace {

AtResponseRecord* reply(const std::vector<std::string>& lines, const char* final_line = "OK") {
    AtResponseRecord* r = at_response_new();
    for (const auto& l : lines) reWriteIntermediate(r, l.c_str());
    reverseNewIntermediates(r);
    r->finalResponse = strdup(final_line);
    r->success = isFinalResponseSuccess(final_line);
    return r;
}

std::vector<std::string> lines_of(const AtResponseRecord* r) {
    std::vector<std::string> out;
    for (auto* p = r->p_intermediates; p; p = p->p_next) out.push_back(p->line);
    return out;
}

std::string prop(const std::string& key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), v, "<unset>");
    return v;
}

class PsService : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        ps_service_init();
        std::filesystem::create_directories(root_ + "/proc/sys/net/ipv6/conf/veth0");
        std::filesystem::create_directories(root_ + "/var/run");
    }
    std::string file(const std::string& rel) {
        std::ifstream f(root_ + rel);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // cgcontrdp_set_cmd_rsp over one reply.
    void contrdp(const std::vector<std::string>& lines) {
        AtResponseRecord* r = reply(lines);
        EXPECT_EQ(cgcontrdp_set_cmd_rsp(r), 0);
        at_response_free(r);
    }
};

TEST(PsAddressText, ClassifiesConvertsAndMeasures) {
    struct Case {
        const char* field;
        int type;
        const char* address;
        int netmask;
    } cases[] = {
        {"10.1.2.3.255.255.255.0", 1, "10.1.2.3", 24},
        {"10.1.2.3.255.255.0.0", 1, "10.1.2.3", 16},
        {"10.1.2.3.255.255.255.255", 1, "10.1.2.3", 32},
        {"10.1.2.3.0.0.0.0", 1, "10.1.2.3", 0},
        {"10.1.2.3.255.0.255.0", 1, "10.1.2.3", 16},  // holes in the mask
        {"10.1.2.3.255.255.x.0", 1, "10.1.2.3", 16},
        {"2001:0DB8:0000:0001:0000:0000:0000:0002 FFFF:FFFF:FFFF:FFFF:0000:0000:0000:0000", 2,
         "2001:0DB8:0000:0001:0000:0000:0000:0002", 16},
        {"32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2.255.255.255.255.255.255.255.255.0.0.0.0.0.0.0.0", 2,
         "32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2", 16},
        {"1.2.3.4.5.6.7.8.9", 2, "", 16},  // eight to fifteen dots
        {"10.1.2.3", 0, "", 16},
        {"", 0, "", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        char out[PS_ADDR_TEXT_MAX];
        EXPECT_EQ(readIPAddr(c.field, out), c.type);
        EXPECT_STREQ(out, c.address);
        EXPECT_EQ(calc_netmask_len(c.field), c.netmask);
    }
    EXPECT_EQ(calc_netmask_len(nullptr), 16);
    // A longer address than the output holds is cut, not overrun.
    std::string longer(200, '1');
    longer += " mask";
    char out[PS_ADDR_TEXT_MAX];
    EXPECT_EQ(readIPAddr(longer.c_str(), out), 2);
    EXPECT_EQ(std::strlen(out), PS_ADDR_TEXT_MAX - 1u);
}

TEST(PsAddressText, NeighbourAddressForEveryPrefix) {
    struct Case {
        const char* real;
        int prefix;
        int ret;
        const char* neighbour;
    } cases[] = {
        {"10.1.2.3", 24, 0, "10.1.2.4"},
        {"10.1.2.254", 24, 0, "10.1.2.1"},  // last host: the first one instead
        {"10.1.2.253", 24, 0, "10.1.2.254"},
        {"10.1.2.5", 30, 0, "10.1.2.6"},
        {"10.1.2.6", 30, 0, "10.1.2.5"},
        {"10.1.2.3", 32, 0, "10.1.2.4"},
        {"10.1.2.3", 0, 0, "10.1.2.4"},
        {"255.255.255.254", 0, 0, "0.0.0.1"},
        {"10.1.2.3", 33, -1, ""},
        {"10.1.2.3", -1, -1, ""},
        {"10.1.2", 24, -1, ""},
        {"fe80::1", 24, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.real << "/" << c.prefix);
        char out[16] = "";
        EXPECT_EQ(zor_ConvertIPV4(c.real, out, c.prefix), c.ret);
        if (c.ret == 0) {
            EXPECT_STREQ(out, c.neighbour);
        }
    }
}

TEST_F(PsService, Ipv4LineStoresRecordAndProperties) {
    contrdp(
        {"+CGCONTRDP: 1,5,\"internet\",\"10.1.2.3.255.255.255.0\",\"10.1.2.1\",\"10.1.2.53\","
         "\"10.1.2.54\""});
    const PdpInfo& rec = pdp_info[0];
    EXPECT_STREQ(rec.ipladdr, "10.1.2.3");
    EXPECT_STREQ(rec.dns1, "10.1.2.53");
    EXPECT_STREQ(rec.dns2, "10.1.2.54");
    EXPECT_EQ(rec.ipType, IPV4_TYPE);
    EXPECT_EQ(rec.state, PDP_STATE_ACTIVE);
    EXPECT_EQ(prop("net.veth0.ip_type"), "1");
    EXPECT_EQ(prop("net.veth0.ip"), "10.1.2.3");
    EXPECT_EQ(prop("net.veth0.dns1"), "10.1.2.53");
    EXPECT_EQ(prop("net.veth0.dns2"), "10.1.2.54");
    EXPECT_EQ(prop("net.zorpublic.realip"), "<unset>");
    EXPECT_EQ(file("/proc/sys/net/ipv6/conf/veth0/disable_ipv6"), "1\n");
}

TEST_F(PsService, PassThroughGivesTheModuleTheNeighbourAddress) {
    struct Case {
        const char* field;
        const char* iface;
    } cases[] = {{"10.1.2.3.255.255.255.0", "10.1.2.4"}, {"10.1.2.254.255.255.255.0", "10.1.2.1"}};
    ASSERT_EQ(property_set("persist.zorpublicip.used", "1"), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        contrdp({std::string("+CGCONTRDP: 1,5,\"internet\",\"") + c.field +
                 "\",\"10.1.2.1\",\"10.1.2.53\",\"10.1.2.54\""});
        std::string real(c.field, std::strlen(c.field) - std::strlen(".255.255.255.0"));
        EXPECT_EQ(prop("net.zorpublic.realip"), real);
        EXPECT_EQ(prop("net.zorpublic.netmask"), "24");
        EXPECT_EQ(prop("net.veth0.ip"), c.iface);
        EXPECT_STREQ(pdp_info[0].ipladdr, c.iface);
    }
}

TEST_F(PsService, BothFamiliesMakeIpv4v6AndAZeroPrefixBecomesLinkLocal) {
    contrdp(
        {"+CGCONTRDP: 1,5,\"internet\",\"10.1.2.3.255.255.255.0\",\"10.1.2.1\",\"10.1.2.53\","
         "\"10.1.2.54\"",
         "+CGCONTRDP: 1,5,\"internet\",\"0000:0000:0000:0000:1A2B:3C4D:5E6F:7081 "
         "FFFF:FFFF:FFFF:FFFF:0000:0000:0000:0000\",\"\",\"2001:DB8::53\",\"2001:DB8::54\""});
    const PdpInfo& rec = pdp_info[0];
    EXPECT_EQ(rec.ipType, IPV4V6_TYPE);
    EXPECT_EQ(prop("net.veth0.ip_type"), "3");
    EXPECT_STREQ(rec.ipv6laddr, "FE80:0000:0000:0000:1A2B:3C4D:5E6F:7081");
    EXPECT_EQ(prop("net.veth0.ipv6_ip"), "FE80:0000:0000:0000:1A2B:3C4D:5E6F:7081");
    EXPECT_EQ(prop("net.veth0.ipv6_dns1"), "2001:DB8::53");
    EXPECT_STREQ(rec.ipladdr, "10.1.2.3");
    EXPECT_EQ(file("/proc/sys/net/ipv6/conf/veth0/disable_ipv6"), "0\n");
}

TEST_F(PsService, BadLinesAreSkippedAndAnUnknownAddressKeepsTheOldOne) {
    contrdp({"+CGCONTRDP: 2,6,\"internet\",\"10.1.2.3.255.255.255.0\",\"\",\"1.1.1.1\",\"\""});
    PdpInfo before[MAX_PDP_INFO];
    std::memcpy(before, pdp_info, sizeof before);
    contrdp({
        "+CGCONTRDP: x,5,\"internet\",\"10.9.9.9.255.255.255.0\"",
        "+CGCONTRDP: 0,5,\"internet\",\"10.9.9.9.255.255.255.0\"",
        "+CGCONTRDP: 12,5,\"internet\",\"10.9.9.9.255.255.255.0\"",
        "+CGCONTRDP: 2,,\"internet\",\"10.9.9.9.255.255.255.0\"",
        "+CGCONTRDP: 2,5",
        "+CGCONTRDP",
        "+CGDCONT: 2,5,\"internet\",\"10.9.9.9.255.255.255.0\"",
    });
    EXPECT_EQ(std::memcmp(before, pdp_info, sizeof before), 0);
    contrdp({"+CGCONTRDP: 2,6,\"internet\",\"10.9.9.9\",\"\",\"8.8.8.8\",\"\""});
    EXPECT_STREQ(pdp_info[1].ipladdr, "10.1.2.3");
    EXPECT_STREQ(pdp_info[1].dns1, "1.1.1.1");
    EXPECT_EQ(pdp_info[1].state, PDP_STATE_ACTIVE);
    // Over-long texts are cut to their fields.
    std::string dns(40, '9');
    contrdp({"+CGCONTRDP: 2,6,\"internet\",\"10.1.2.3.255.255.255.0\",\"\",\"" + dns + "\",\"\""});
    EXPECT_EQ(std::string(pdp_info[1].dns1), dns.substr(0, 15));
    EXPECT_EQ(cgcontrdp_set_cmd_rsp(nullptr), -1);
}

TEST_F(PsService, CgdcontSetKeepsStaticDnsAndReadShowsIt) {
    char out[PS_CGDCONT_CMD_MAX];
    ASSERT_EQ(cgdcont_set_cmd_req("AT+CGDCONT=1,\"IP\",\"apn\",\"\",0,0,\"1.1.1.1\"", out), 0);
    EXPECT_STREQ(out, "AT+CGDCONT=1,\"IP\",\"apn\",\"\",0,0\r");
    EXPECT_STREQ(pdp_info[0].staticDns1, "1.1.1.1");
    EXPECT_STREQ(pdp_info[0].staticDns2, "0.0.0.0");
    EXPECT_EQ(pdp_info[0].staticDnsSet, 1);
    ASSERT_EQ(cgdcont_set_cmd_req("AT+CGDCONT=2,IPV6,ims", out), 0);
    EXPECT_STREQ(out, "AT+CGDCONT=2,\"IPV6\",\"ims\",\"\",,\r");
    // an APN of 100 characters (the library's limit) with the longest type is
    // rebuilt whole
    const std::string apn(100, 'a');
    const std::string full = "AT+CGDCONT=12,\"IPV4V6\",\"" + apn + "\",\"\",0,0";
    ASSERT_EQ(cgdcont_set_cmd_req(full.c_str(), out), 0);
    EXPECT_EQ(std::string(out), full + "\r");
    EXPECT_EQ(pdp_info[1].staticDnsSet, 0);
    contrdp(
        {"+CGCONTRDP: 1,5,\"apn\",\"10.1.2.3.255.255.255.0\",\"\",\"10.1.2.53\",\"10.1.2.54\""});
    AtResponseRecord* r = reply({"+CGDCONT: 1,\"IP\",\"apn\",\"\",0,0,0,0",
                                 "+CGDCONT: 2,\"IPV6\",\"ims\",\"\",0,0,0,0",
                                 "+CGDCONT: 13,\"IP\",\"x\"", "+CGDCONT: 3"});
    AtResponseRecord* rewritten = nullptr;
    ASSERT_EQ(cgdcont_read_cmd_rsp(r, &rewritten), 0);
    EXPECT_EQ(lines_of(rewritten),
              (std::vector<std::string>{
                  "+CGDCONT:1,\"IP\",\"apn\",\"10.1.2.3\",0,0,\"1.1.1.1\",\"0.0.0.0\"\r",
                  "+CGDCONT:2,\"IPV6\",\"ims\",\"0.0.0.0\",0,0,\"0.0.0.0\",\"0.0.0.0\"\r",
                  "+CGDCONT: 13,\"IP\",\"x\"", "+CGDCONT: 3"}));
    EXPECT_STREQ(rewritten->finalResponse, "OK");
    at_response_free(rewritten);
    pdp_info[0].staticDnsSet = 0;  // what a later successful activation does
    ASSERT_EQ(cgdcont_read_cmd_rsp(r, &rewritten), 0);
    EXPECT_EQ(lines_of(rewritten)[0],
              "+CGDCONT:1,\"IP\",\"apn\",\"10.1.2.3\",0,0,\"10.1.2.53\",\"10.1.2.54\"\r");
    at_response_free(rewritten);
    EXPECT_EQ(cgdcont_read_cmd_rsp(r, nullptr), 0);
    EXPECT_EQ(cgdcont_read_cmd_rsp(nullptr, nullptr), -1);
    at_response_free(r);
}

TEST_F(PsService, MalformedCommandTextsStoreNothing) {
    PdpInfo before[MAX_PDP_INFO];
    std::memcpy(before, pdp_info, sizeof before);
    char out[PS_CGDCONT_CMD_MAX] = "untouched";
    for (const char* bad :
         {"AT+CGDCONT", "AT+CGDCONT=", "AT+CGDCONT=x,\"IP\"", "AT+CGDCONT=1,\"IP,\"apn\"",
          "AT+CGDCONT=1,\"IP\"x,\"apn\"", "AT+CGDCONT=1,\"IP\",\"a\rb\",\"\",0,0,\"1.1.1.1\"",
          "AT+CGDCONT=1,IP,a,,0,0,1.1.1.1,2.2.2.2,9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cgdcont_set_cmd_req(bad, out), -1);
    }
    EXPECT_STREQ(out, "untouched");
    for (const char* bad :
         {"", "AT+CGDATA", "AT+CGDATA=\"M-ETHER\"", "AT+CGDATA=\"M-ETHER\",x",
          "AT+CGDATA=\"M-ETHER\",0", "AT+CGDATA=\"M-ETHER\",13", "AT+CGDATA=\"M-ETHER,1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cgdata_set_cmd_req(bad), -1);
    }
    EXPECT_EQ(cgdata_set_cmd_req(nullptr), -1);
    EXPECT_EQ(std::memcmp(before, pdp_info, sizeof before), 0);
    ASSERT_EQ(cgdata_set_cmd_req("AT+CGDATA=\"M-ETHER\",3, 4"), 0);
    EXPECT_EQ(pdp_info[2].state, PDP_STATE_ACTING);
    EXPECT_EQ(pdp_info[2].cid, 3);
    EXPECT_EQ(pdp_info[2].errorCause, -1);
}

TEST_F(PsService, RejectedActivationWritesTheCodeAndFailuresSayError) {
    ASSERT_EQ(cgdata_set_cmd_req("AT+CGDATA=\"M-ETHER\",1"), 0);
    AtResponseRecord* r = reply({}, "+CME ERROR: 33");
    EXPECT_EQ(cgdata_set_cmd_rsp(r, 0, 0, 1), 0);
    EXPECT_EQ(file("/var/run/kzrndiserr"), "5(33)\n");
    EXPECT_EQ(pdp_info[0].state, PDP_STATE_IDLE);
    EXPECT_EQ(pdp_info[0].errorCause, 33);
    at_response_free(r);
    // A final line that is neither CONNECT nor an error is a failure in both ways.
    r = reply({}, "OK");
    EXPECT_EQ(cgdata_set_cmd_rsp(r, 0, 0, 1), -1);
    EXPECT_STREQ(r->finalResponse, "ERROR");
    EXPECT_EQ(r->success, 0);
    for (int bad : {-1, 12}) EXPECT_EQ(cgdata_set_cmd_rsp(r, bad, 0, 1), -1);
    EXPECT_EQ(cgdata_set_cmd_rsp(nullptr, 0, 0, 1), -1);
    at_response_free(r);
}

TEST_F(PsService, RadioOffPutsEveryRecordBackToIdle) {
    for (auto& rec : pdp_info) rec.state = PDP_STATE_ACTIVE;
    ps_service_init();
    for (const auto& rec : pdp_info) EXPECT_EQ(rec.state, PDP_STATE_IDLE);
    EXPECT_STREQ(pdp_info[3].ipladdr, "");
}

bool has_noarp(const char* name) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr {};
    std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
    bool set = ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & IFF_NOARP);
    close(s);
    return set;
}

// With a device root the flag is only recorded: the build host's loopback keeps its flags.
TEST_F(PsService, NoarpIsRecordedNotSetOnTheBuildHost) {
    unsetenv("KR_IFC_REAL");
    bool before = has_noarp("lo");
    EXPECT_EQ(ifc_set_noarp("lo"), 0);
    EXPECT_EQ(has_noarp("lo"), before);
    EXPECT_EQ(ifc_set_noarp("bad/name"), -1);
    EXPECT_EQ(ifc_set_noarp(""), -1);
    EXPECT_EQ(file("/run/rild/ifc.log"), "noarp lo\n");
}

TEST_F(PsService, InterfacePrefixMustBeAnInterfaceName) {
    char eth[16];
    ps_eth_prefix(eth);
    EXPECT_STREQ(eth, "veth");
    ASSERT_EQ(property_set("ro.vendor.modem.eth", "../x"), 0);
    ps_eth_prefix(eth);
    EXPECT_STREQ(eth, "veth");
    contrdp({"+CGCONTRDP: 1,5,\"internet\",\"10.1.2.3.255.255.255.0\",\"\",\"\",\"\""});
    EXPECT_EQ(prop("net.veth0.ip"), "10.1.2.3");
}

// The module's modem sends the texts without quotes.
TEST_F(PsService, UnquotedFieldsReadAsQuotedOnes) {
    contrdp(
        {"+CGCONTRDP: 1,5,internet,10.1.2.3.255.255.255.0,10.1.2.1,10.1.2.53,10.1.2.54,,,0,0,0,"
         "1500",
         "+CGCONTRDP: 1,5,internet,0000:0000:0000:0000:1A2B:3C4D:5E6F:7081 "
         "FFFF:FFFF:FFFF:FFFF:0000:0000:0000:0000,,2001:DB8::53,2001:DB8::54,,,0,0"});
    const PdpInfo& rec = pdp_info[0];
    EXPECT_EQ(rec.ipType, IPV4V6_TYPE);
    EXPECT_STREQ(rec.ipladdr, "10.1.2.3");
    EXPECT_STREQ(rec.dns1, "10.1.2.53");
    EXPECT_STREQ(rec.ipv6laddr, "FE80:0000:0000:0000:1A2B:3C4D:5E6F:7081");
    EXPECT_EQ(prop("net.veth0.ipv6_dns1"), "2001:DB8::53");
}

}  // namespace
