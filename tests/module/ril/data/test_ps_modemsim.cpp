// Context activation through the PS service against the modem simulator: the
// address query, the recorded interface steps and the published properties.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/modem_state.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_pdp.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"
#include "property.h"

using rtest::eventually;

extern "C" int s_psOpened[1];

namespace {

modemsim::TestRig* g_rig = nullptr;

// Waits cost nothing; a hook may change the world at the n-th wait.
class CountingClock : public kestrel::RilClock {
public:
    std::atomic<int> sleeps{0};
    std::atomic<long> slept_ms{0};
    void sleep_ms(int ms) override {
        ++sleeps;
        slept_ms += ms;
    }
    int64_t now_ms() override { return slept_ms.load(); }
};

void on_unsolicited(int, const char*, const char*) {}

std::string prop(const std::string& key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), v, "<unset>");
    return v;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class PsModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rig = new modemsim::TestRig;
        ASSERT_TRUE(g_rig->ok()) << g_rig->error();
        setenv("DEVICE_ROOT", g_rig->root().c_str(), 1);
        rtest::open_library_channels(*g_rig, on_unsolicited);
        if (HasFatalFailure()) return;
        s_isLTE = 1;
        // The library's address format, on one channel for all four.
        ASSERT_EQ(at_send_command(s_ATChannels[0], "AT+CGPIAF=1", nullptr), 0);
    }
    static void TearDownTestSuite() {
        delete g_rig;
        g_rig = nullptr;
    }
    void SetUp() override {
        kestrel::ril_set_clock(&clock_);
        ps_service_init();
        std::filesystem::remove(log_path());
        std::filesystem::create_directories(g_rig->path("/proc/net"));
        write_inet6("");
        g_rig->control().clear_transcript();
    }
    void TearDown() override { kestrel::ril_set_clock(nullptr); }

    static std::string log_path() { return g_rig->path("/run/rild/ifc.log"); }
    static void write_inet6(const std::string& text) {
        std::ofstream(g_rig->path("/proc/net/if_inet6")) << text;
    }
    // Defines the context, activates it on channel 1 and hands the reply on.
    int activate(int cid, const char* type, const char* apn, int fallback = 0) {
        char cmd[128];
        std::snprintf(cmd, sizeof cmd, "AT+CGDCONT=%d,\"%s\",\"%s\"", cid, type, apn);
        EXPECT_EQ(at_send_command(s_ATChannels[1], cmd, nullptr), 0);
        std::snprintf(cmd, sizeof cmd, "AT+CGDATA=\"M-ETHER\",%d", cid);
        EXPECT_EQ(cgdata_set_cmd_req(cmd), 0);
        AtResponseRecord* r = nullptr;
        EXPECT_EQ(at_send_command(s_ATChannels[1], cmd, &r), 0);
        EXPECT_STREQ(r->finalResponse, "CONNECT");
        int ret = cgdata_set_cmd_rsp(r, cid - 1, fallback, 1);
        success_ = r->success;
        final_ = r->finalResponse;
        at_response_free(r);
        return ret;
    }
    bool sent(const std::string& pattern) {
        for (const auto& l : g_rig->control().transcript("lte1"))
            if (modemsim::wildcard_match(pattern, l.text)) return true;
        return false;
    }
    CountingClock clock_;
    int success_ = -1;
    std::string final_;
};

TEST_F(PsModemsim, Ipv4ContextBringsItsInterfaceUpAndDown) {
    ASSERT_EQ(activate(1, "IP", "internet"), 0);
    EXPECT_EQ(success_, 1);
    EXPECT_TRUE(sent("AT+CGCONTRDP=1"));
    EXPECT_FALSE(sent("AT+SPIPV6PREFIX*"));
    EXPECT_EQ(pdp_info[0].state, PDP_STATE_ACTIVE);
    EXPECT_EQ(read_file(log_path()), "noarp veth0\nadd_address veth0 10.0.0.2/32\nenable veth0\n");
    EXPECT_EQ(prop("net.veth0.ip_type"), "1");
    EXPECT_EQ(prop("net.veth0.ip"), "10.0.0.2");
    EXPECT_EQ(prop("net.veth0.dns1"), "10.0.0.250");
    EXPECT_EQ(prop("sys.data.net.addr"), "veth0");
    EXPECT_EQ(prop("sys.data.activating.type"), "IPV4");
    EXPECT_EQ(prop("ril.gsps.eth.up"), "0");
    EXPECT_EQ(clock_.sleeps.load(), 0);

    cgact_deact_cmd_rsp(1);
    EXPECT_EQ(pdp_info[0].state, PDP_STATE_IDLE);
    EXPECT_EQ(read_file(log_path()),
              "noarp veth0\nadd_address veth0 10.0.0.2/32\nenable veth0\ndisable veth0\n"
              "clear_addresses veth0\n");
    EXPECT_EQ(prop("net.veth0.ip_type"), "0");
    EXPECT_EQ(prop("ril.gsps.eth.down"), "0");
    EXPECT_EQ(prop("ctl.stop"), "<unset>") << "no DHCPv6 client for an IPv4 context";
    cgact_deact_cmd_rsp(0);  // out of range: nothing
    cgact_deact_cmd_rsp(13);
}

// The modem writes the identifier in upper case, the kernel in lower case.
// The radio going off leaves no context active, and AT+SFUN=4 marks the PS side
// open, whatever line end the command carries.
TEST_F(PsModemsim, RadioCommandsReachThePsRecordsWithTheirLineEnd) {
    // the modem keeps its radio as it is
    int rule = g_rig->control().add_rule("AT+?FUN=*", {"OK"});
    ASSERT_GE(rule, 0);
    for (const char* cmd : {"AT+CFUN=0\r", "at+sfun=5\r\n"}) {
        pdp_info[0].state = PDP_STATE_ACTIVE;
        ASSERT_EQ(at_send_command(s_ATChannels[1], cmd, nullptr), 0) << cmd;
        EXPECT_EQ(pdp_info[0].state, PDP_STATE_IDLE) << cmd;
    }
    s_psOpened[0] = 0;
    ASSERT_EQ(at_send_command(s_ATChannels[1], "AT+SFUN=4\r", nullptr), 0);
    EXPECT_EQ(s_psOpened[0], 1);
    g_rig->control().remove_rule(rule);
}

TEST_F(PsModemsim, Ipv6GlobalAddressIsMatchedByItsIdentifierInAnyCase) {
    modemsim::RuleOptions once;
    once.times = 1;
    g_rig->control().add_rule(
        "AT+CGCONTRDP=2",
        {"+CGCONTRDP: 2,6,\"ims\",\"0000:0000:0000:0000:00AB:CDEF:0012:3456 "
         "FFFF:FFFF:FFFF:FFFF:0000:0000:0000:0000\",\"\",\"2001:db8::53\",\"2001:db8::54\"",
         "OK"},
        once);
    write_inet6(
        "fe8000000000000000abcdef00123456 03 40 20 80    veth1\n"
        "20010db8000000ff00abcdef00123457 03 40 00 00    veth1\n"
        "20010db8000000ff00abcdef00123456 03 40 00 00    veth2\n"
        "20010db8000000ff00abcdef00123456 03 40 00 00    veth1\n");
    ASSERT_EQ(activate(2, "IPV6", "ims"), 0);
    EXPECT_EQ(success_, 1);
    EXPECT_EQ(prop("net.veth1.ipv6_ip"), "2001:0db8:0000:00ff:00ab:cdef:0012:3456");
    EXPECT_EQ(prop("sys.data.ipv6.linklocal"), "FE80:0000:0000:0000:00AB:CDEF:0012:3456");
    EXPECT_EQ(read_file(log_path()),
              "noarp veth1\nadd_address veth1 FE80:0000:0000:0000:00AB:CDEF:0012:3456/64\n"
              "enable veth1\n");
    EXPECT_TRUE(sent("AT+SPIPV6PREFIX=2,\"2001:0db8:0000:00ff\""));
    EXPECT_EQ(clock_.sleeps.load(), 0);

    cgact_deact_cmd_rsp(2);
    EXPECT_EQ(prop("ctl.stop"), "dhcpcd_ipv6:veth1");
}

TEST_F(PsModemsim, Ipv4v6WithoutGlobalAddressFallsBackToIpv4) {
    write_inet6("fe800000000000000000000000000002 03 40 20 80    veth2\n");
    ASSERT_EQ(activate(3, "IPV4V6", "both"), 0);
    EXPECT_EQ(success_, 1);
    EXPECT_EQ(pdp_info[2].ipType, IPV4_TYPE);
    EXPECT_EQ(clock_.sleeps.load(), 119);
    EXPECT_EQ(clock_.slept_ms.load(), 11900);
    EXPECT_EQ(read_file(log_path()),
              "noarp veth2\nadd_address veth2 2001:0DB8:0000:0003:0000:0000:0000:0002/64\n"
              "enable veth2\nnoarp veth2\nadd_address veth2 10.0.0.4/32\nenable veth2\n");
    EXPECT_EQ(prop("net.veth2.ip"), "10.0.0.4");
}

TEST_F(PsModemsim, Ipv6OnlyWithoutGlobalAddressFailsTheReply) {
    ASSERT_EQ(activate(4, "IPV6", "v6only"), -1);
    EXPECT_EQ(success_, 0);
    EXPECT_EQ(final_, "ERROR");
    EXPECT_EQ(clock_.sleeps.load(), 119);
}

TEST_F(PsModemsim, ActivePdnQueryFillsListedRowsOnly) {
    for (auto& p : s_PDN) p = {-1, "", ""};
    s_PDN[1] = {2, "IP", "kept"};
    modemsim::RuleOptions once;
    once.times = 1;
    g_rig->control().add_rule("AT+SPIPCONTEXT?",
                              {"+SPIPCONTEXT: 1,1,\"internet\",1", "+SPIPCONTEXT: 3,1,\"ims\",3",
                               "+SPIPCONTEXT: 0,1,\"zero\",1", "+SPIPCONTEXT: 7,1,\"seven\",1",
                               "+SPIPCONTEXT: x,1,\"x\",1", "+SPIPCONTEXT: 5,0,\"off\",2",
                               "+SPIPCONTEXT: 6,1,\"six\",z", "OK"},
                              once);
    queryActivePDNContexts(2);
    EXPECT_EQ(s_activePDN, 3);
    struct Row {
        int cid;
        const char* iptype;
        const char* apn;
    } want[] = {{1, "IP", "internet"}, {2, "IP", "kept"},   {3, "IPV4V6", "ims"},
                {-1, "", ""},          {-1, "IPV6", "off"}, {-1, "", "six"}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s_PDN[i].cid, want[i].cid);
        EXPECT_STREQ(s_PDN[i].iptype, want[i].iptype);
        EXPECT_STREQ(s_PDN[i].apn, want[i].apn);
    }
    g_rig->control().add_rule("AT+SPIPCONTEXT?", {"ERROR"}, once);
    queryActivePDNContexts(2);
    EXPECT_EQ(s_activePDN, 0);
    EXPECT_EQ(s_PDN[0].cid, 1) << "a failed query keeps the rows";
    // The model's own answer.
    ASSERT_EQ(at_send_command(s_ATChannels[2], "AT+CGDCONT=1,\"IP\",\"internet\"", nullptr), 0);
    queryActivePDNContexts(2);
    EXPECT_STREQ(s_PDN[0].apn, "internet");
}

}  // namespace
