// The PDP read-backs through the host port of a running hub, against the modem
// simulator (which sends the +CGCONTRDP texts unquoted).
#include <gtest/gtest.h>

#include <string>

#include "hub_fixture.h"
#include "modemsim/control.h"

using kr_test::HubRun;

namespace {

const std::string kV6Dotted1 = "32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2";

class PdpReadbackSystem : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub_.started()) << hub_.log(); }
    std::string at(const std::string& line) { return hub_.command(line); }
    // Context 1 goes to the telephony daemon: the hub takes it once it has found
    // the oFono modem, and the modem holds it once the hand-over has completed.
    void define_context1(const std::string& type) {
        modemsim::Control ctl(hub_.root());
        ASSERT_TRUE(ctl.wait_for_line("ofono", "ofono_modem_init *", kr_test::kEventWaitMs));
        const kr_test::LogMark mark = hub_.log_mark();
        ASSERT_TRUE(has(at("AT+CGDCONT=1,\"" + type + "\",\"internet\""), "\r\nOK\r\n"));
        ASSERT_TRUE(hub_.wait_log("set init apn success", mark)) << hub_.log();
    }
    static bool has(const std::string& r, const std::string& text) {
        return r.find(text) != std::string::npos;
    }
    HubRun hub_;
};

TEST_F(PdpReadbackSystem, CgdcontReadShowsTheAssignedAddresses) {
    define_context1("IPV4V6");
    ASSERT_TRUE(has(at("AT+CGACT=1,1"), "\r\nOK\r\n"));
    std::string r = at("AT+CGDCONT?");
    const std::string entry = "\"IPV4V6\",\"internet\",\"10.0.0.2," + kV6Dotted1 + "\",0,0,0,0\r\n";
    EXPECT_TRUE(has(r, "+CGDCONT: 0," + entry + "+CGDCONT: 1," + entry)) << r;
    EXPECT_TRUE(has(r, "\r\nOK\r\n")) << r;

    // +CGPIAF=1,1,0,0: colon-hex without leading zeros and a prefix length
    ASSERT_TRUE(has(at("AT+CGPIAF=1,1,0,0"), "OK"));
    r = at("AT+CGCONTRDP");
    EXPECT_TRUE(has(r,
                    "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\","
                    "\"10.0.0.250\",\"10.0.0.251\",\"\",\"\",0\r\n"))
        << r;
    EXPECT_TRUE(has(r,
                    "+CGCONTRDP: 1,5,\"internet\",\"2001:db8:0:1:0:0:0:2/64\",\"\","
                    "\"2001:db8:0:0:0:0:0:53\",\"2001:db8:0:0:0:0:0:54\",\"\",\"\",0\r\n"))
        << r;
    // (the start-up replay defines 2 to 10; 11 stays undefined)
    r = at("AT+CGPADDR=1,11");
    EXPECT_TRUE(has(r,
                    "+CGPADDR: 1,\"10.0.0.2\",\"2001:db8:0:1:0:0:0:2\"\r\n"
                    "+CGPADDR: 11\r\n"))  // no such context
        << r;
}

TEST_F(PdpReadbackSystem, CgpaddrForms) {
    define_context1("IP");
    at("AT+CGACT=1,1");
    std::string r = at("AT+CGPADDR");
    EXPECT_TRUE(has(r, "+CGPADDR: 1,\"10.0.0.2\"\r\n")) << r;
    size_t entries = 0;
    for (size_t p = r.find("+CGPADDR: "); p != std::string::npos; p = r.find("+CGPADDR: ", p + 1))
        ++entries;
    EXPECT_EQ(entries, 11u) << r;
    EXPECT_TRUE(has(r, "+CGPADDR: 11")) << r;
    EXPECT_TRUE(has(r, "\r\nOK\r\n")) << r;
    for (const char* bad : {"AT+CGPADDR=0", "AT+CGPADDR=12", "AT+CGPADDR=1,x"})
        EXPECT_TRUE(has(at(bad), "\r\nERROR\r\n")) << bad;
}

TEST_F(PdpReadbackSystem, CgcontrdpListsTheActiveContexts) {
    define_context1("IP");
    at("AT+CGDCONT=2,\"IPV6\",\"ims\"");
    at("AT+CGDCONT=5,\"IP\",\"off\"");
    at("AT+CGACT=1,1");
    at("AT+CGACT=1,2");
    std::string r = at("AT+CGCONTRDP");
    EXPECT_TRUE(has(r, "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\"")) << r;
    EXPECT_TRUE(has(r,
                    "+CGCONTRDP: 2,6,\"ims\",\"32.1.13.184.0.0.0.2.0.0.0.0.0.0.0.2.255.255.255."
                    "255.255.255.255.255.0.0.0.0.0.0.0.0\",\"\""))
        << r;
    r = at("AT+CGCONTRDP=5");  // not active
    EXPECT_TRUE(has(r, "\r\nOK\r\n")) << r;
    EXPECT_FALSE(has(r, "+CGCONTRDP: ")) << r;
    EXPECT_TRUE(has(at("AT+CGCONTRDP=1,2"), "\r\nERROR\r\n"));
    hub_.modem().clear();
    EXPECT_TRUE(has(at("AT+CGCONTRDP=1a"), "\r\nERROR\r\n"));
    EXPECT_FALSE(hub_.modem().wait_command("AT+CGCONTRDP=1a*", 200));

    r = at("AT+KZDNS=?");
    EXPECT_TRUE(has(r, "+KZDNS: (1,2)")) << r;
    r = at("AT+KZDNS=1");
    EXPECT_TRUE(has(r, "+KZDNS: 1,\"10.0.0.250\",\"10.0.0.251\"\r\n")) << r;
    EXPECT_TRUE(has(r, "\r\nOK\r\n")) << r;
    r = at("AT+KZDNS?");
    EXPECT_TRUE(has(r,
                    "+KZDNS: 2,\"2001:0db8:0000:0000:0000:0000:0000:0053\","
                    "\"2001:0db8:0000:0000:0000:0000:0000:0054\""))
        << r;
    EXPECT_TRUE(has(at("AT+KZDNS=5"), "\r\nERROR\r\n"));
    EXPECT_TRUE(has(at("AT+KZDNS"), "\r\nERROR\r\n"));
}

TEST_F(PdpReadbackSystem, CgactSetAndReadAndCgqmin) {
    define_context1("IP");
    hub_.modem().clear();
    EXPECT_TRUE(has(at("AT+CGACT=1,1"), "\r\nOK\r\n"));
    EXPECT_TRUE(hub_.modem().wait_command("AT+CGACT=1,1"));
    hub_.modem().on("AT+CGACT=1,3", {"CONNECT"});
    EXPECT_TRUE(has(at("AT+CGACT=1,3"), "\r\nOK\r\n"));
    hub_.modem().on("AT+CGACT=0,4", {"+CME ERROR: 50"});
    EXPECT_TRUE(has(at("AT+CGACT=0,4"), "\r\nERROR\r\n"));
    size_t before = hub_.modem().commands().size();
    for (const char* bad : {"AT+CGACT=2,1", "AT+CGACT=1,12", "AT+CGACT=1", "AT+CGACT"})
        EXPECT_TRUE(has(at(bad), "\r\nERROR\r\n")) << bad;
    EXPECT_EQ(hub_.modem().commands().size(), before);

    std::string r = at("AT+CGACT?");
    EXPECT_TRUE(has(r, "+CGACT: 0,1\r\n+CGACT: 1,1\r\n")) << r;
    hub_.modem().on("AT+CGACT?", {"OK"});
    // no context: an empty list, as a 27.007 client expects it
    EXPECT_EQ(at("AT+CGACT?"), "AT+CGACT?\r\r\nOK\r\n");

    EXPECT_EQ(at("AT+CGQMIN?").find("+CGQMIN: "), std::string::npos);
    EXPECT_TRUE(has(at("AT+CGQMIN=1,1,2,3,4,5"), "\r\nOK\r\n"));
    r = at("AT+CGQMIN?");
    EXPECT_TRUE(has(r, "+CGQMIN: 0,1,2,3,4,5\r\n+CGQMIN: 1,1,2,3,4,5\r\n\r\nOK\r\n")) << r;
    EXPECT_TRUE(has(at("AT+CGQMIN=?"), "+CGQMIN: \"IP\"")) << r;
}

// Odd modem shapes by rule: a line that stops after field 3, compressed IPv6
// text, a modem error.
TEST_F(PdpReadbackSystem, OddModemLines) {
    define_context1("IPV4V6");
    at("AT+CGACT=1,1");
    hub_.modem().on("AT+CGCONTRDP=1",
                    {"+CGCONTRDP: 1,5,internet,10.0.0.2.255.255.255.0",
                     "+CGCONTRDP: 1,5,internet,2001:db8:0:1::2 ffff:ffff:ffff:ffff::", "OK"});
    std::string r = at("AT+CGCONTRDP=1");
    EXPECT_TRUE(has(r,
                    "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"\",\"\",\"\","
                    "\"\",\"\"\r\n+CGCONTRDP: 1,5,\"internet\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"))
        << r;
    // the compressed text empties both addresses
    r = at("AT+CGPADDR=1");
    EXPECT_TRUE(has(r, "+CGPADDR: 1,\"0.0.0.0\",\"0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\"\r\n")) << r;
    hub_.modem().on("AT+CGCONTRDP=1", {"+CME ERROR: 50"});
    r = at("AT+CGCONTRDP=1");
    EXPECT_TRUE(has(r, "\r\nOK\r\n")) << r;
    EXPECT_FALSE(has(r, "+CGCONTRDP: ")) << r;
    hub_.modem().on("AT+CGDCONT?", {"+CGDCONT: 1,\"IP\",\"internet\"", "OK"});
    EXPECT_TRUE(has(at("AT+CGDCONT?"), "\r\nERROR\r\n"));  // a line without its fields
    hub_.modem().on("AT+CGCONTRDP=?", {"ERROR"});
    EXPECT_TRUE(has(at("AT+CGCONTRDP"), "\r\nERROR\r\n"));
    r = at("AT+KZDNS?");
    EXPECT_TRUE(has(r, "\r\nOK\r\n")) << r;
    EXPECT_FALSE(has(r, "+KZDNS: ")) << r;
}

}  // namespace
