// The PDP model: context definitions, authentication, secondary contexts, QoS,
// the active-cid list and the initial attach APN.
#include <gtest/gtest.h>

#include "control_exec.h"
#include "fake_io.h"

namespace modemsim {
namespace {

struct NoModemd : ModemdPeer {
    int modemd_send(const std::string&) override { return 0; }
    int modemd_clients() const override { return 0; }
};

class Pdp : public ::testing::Test {
protected:
    FakeIo io;
    Modem m{io};
    NoModemd modemd;
    std::string hub(const std::string& line) { return at(m, io, kHub, line); }
    std::string control(const std::string& line) { return run_control(m, modemd, line); }
};

constexpr const char* kOk = "\r\nOK\r\n";
constexpr const char* kBad = "\r\n+CME ERROR: 50\r\n";

TEST_F(Pdp, CgdcontTakesOneToTenParametersAndReadsEightFields) {
    struct Case {
        const char* set;
        const char* reply;
        const char* read;  // the context's read line afterwards ("" when undefined)
    } cases[] = {
        {"AT+CGDCONT=3,\"ip\"", kOk, "+CGDCONT: 3,\"IP\",\"\",\"\",0,0,0,0"},
        {"AT+CGDCONT=3,\"IPV6\",\"Internet\"", kOk,
         "+CGDCONT: 3,\"IPV6\",\"Internet\",\"\",0,0,0,0"},
        {"AT+CGDCONT=3,\"IPV4V6\",\"a\",\"10.1.1.1\",1,2,1,3", kOk,
         "+CGDCONT: 3,\"IPV4V6\",\"a\",\"10.1.1.1\",1,2,1,3"},
        // the hub's line for a cid alone: every field given
        {"AT+CGDCONT=3,\"IPV4V6\",,,0,0,0,0,0,0", kOk, "+CGDCONT: 3,\"IPV4V6\",\"\",\"\",0,0,0,0"},
        {"AT+CGDCONT=3,\"IP\",\"x\",\"\",3,4,1,4,2,1", kOk,
         "+CGDCONT: 3,\"IP\",\"x\",\"\",3,4,1,4"},
        {"AT+CGDCONT=3,\"IP\",\"x\",\"\",4", kBad, "+CGDCONT: 3,\"IP\",\"x\",\"\",3,4,1,4"},
        {"AT+CGDCONT=3,\"IP\",\"x\",\"\",0,5", kBad, "+CGDCONT: 3,\"IP\",\"x\",\"\",3,4,1,4"},
        {"AT+CGDCONT=3,\"IP\",\"x\",\"\",0,0,0,5", kBad, "+CGDCONT: 3,\"IP\",\"x\",\"\",3,4,1,4"},
        {"AT+CGDCONT=3,\"IP\",\"x\",\"\",0,0,0,0,0,0,0", kBad,
         "+CGDCONT: 3,\"IP\",\"x\",\"\",3,4,1,4"},
        {"AT+CGDCONT=3,\"PPP\"", kBad, "+CGDCONT: 3,\"IP\",\"x\",\"\",3,4,1,4"},
        {"AT+CGDCONT=3", kOk, ""},
        {"AT+CGDCONT=17,\"IP\"", kBad, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hub(c.set), c.reply) << c.set;
        std::string read = hub("AT+CGDCONT?");
        EXPECT_EQ(read, *c.read ? std::string("\r\n") + c.read + "\r\n\r\nOK\r\n" : kOk) << c.set;
    }
    std::string apn(101, 'a');
    EXPECT_EQ(hub("AT+CGDCONT=4,\"IP\",\"" + apn + "\""), kOk);
    EXPECT_NE(hub("AT+CGDCONT=?").find("(0-3),(0-4),(0,1),(0-4),(0-2),(0,1)"), std::string::npos);
}

TEST_F(Pdp, AuthenticationReadsInThePlatformsLayout) {
    hub("AT+CGDCONT=1,\"IP\",\"internet\"");
    hub("AT+CGDCONT=2,\"IP\",\"ims\"");
    // a defined cid without authentication is a line of its cid alone
    EXPECT_EQ(hub("AT+CGAUTH?"), "\r\n+CGAUTH: 1\r\n+CGAUTH: 2\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGAUTH=1,2,\"user\",\"secret\""), kOk);
    EXPECT_EQ(hub("AT+CGPCO=0,\"u5\",\"p5\",5,1"), kOk);  // a cid not defined yet
    EXPECT_EQ(hub("AT+CGAUTH?"),
              "\r\n+CGAUTH: \"user\",\"secret\",1,2\r\n+CGAUTH: 2\r\n"
              "+CGAUTH: \"u5\",\"p5\",5,1\r\n\r\nOK\r\n");
    // +CGPCO lines always have their five fields, empty texts without credentials
    EXPECT_EQ(hub("AT+CGPCO?"),
              "\r\n+CGPCO: 0,\"user\",\"secret\",1,2\r\n+CGPCO: 0,\"\",\"\",2,0\r\n"
              "+CGPCO: 0,\"u5\",\"p5\",5,1\r\n\r\nOK\r\n");
    // the hub's empty credentials keep the line whole while an auth type is set
    EXPECT_EQ(hub("AT+CGAUTH=2,3,\"\",\"\""), kOk);
    EXPECT_NE(hub("AT+CGAUTH?").find("+CGAUTH: \"\",\"\",2,3\r\n"), std::string::npos);
    EXPECT_EQ(hub("AT+CGAUTH=1"), kOk);  // the cid alone clears it
    EXPECT_EQ(hub("AT+CGPCO?").find("\"user\""), std::string::npos);

    const char* bad[] = {
        "AT+CGAUTH=1,4",
        "AT+CGAUTH=0,1",
        "AT+CGAUTH=1,1,\"a\",\"b\",1",
        "AT+CGPCO=1,\"u\",\"p\",1,1",
        "AT+CGPCO=0,\"u\",\"p\",1",
        "AT+CGPCO=0,\"u\",\"p\",1,4",
        "AT+CGPCO=0,\"u\",\"p\",17,1",
    };
    for (const char* b : bad) EXPECT_EQ(hub(b), kBad) << b;
    EXPECT_EQ(hub("AT+CGAUTH=1,1,\"" + std::string(65, 'u') + "\""), kBad);
}

TEST_F(Pdp, SecondaryContextsQosAndActiveCids) {
    hub("AT+CGDCONT=1,\"IP\",\"internet\"");
    hub("AT+CGDCONT=2,\"IPV6\",\"ims\"");
    EXPECT_EQ(hub("AT+CGDSCONT=?"), "\r\n+CGDSCONT: (1-16),(1,2),(0-3),(0-4),(0,1)\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGDSCONT=3,1,1,2"), kOk);
    EXPECT_EQ(hub("AT+CGDSCONT?"), "\r\n+CGDSCONT: 3,1,1,2,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGDSCONT=4,9"), kBad);  // no such primary
    EXPECT_EQ(hub("AT+CGDSCONT=2,1"), kBad);  // 2 is a primary itself
    EXPECT_EQ(hub("AT+CGDCONT=3,\"IP\""), "\r\n+CME ERROR: 3\r\n");
    EXPECT_EQ(hub("AT+CGDSCONT=3"), kOk);
    EXPECT_EQ(hub("AT+CGDSCONT?"), kOk);

    EXPECT_EQ(hub("AT+CGEQOS=1,66"), kOk);
    EXPECT_EQ(hub("AT+CGEQOS=2,1,100,50,200,100"), kOk);
    EXPECT_EQ(hub("AT+CGEQOS?"), "\r\n+CGEQOS: 1,66\r\n+CGEQOS: 2,1,100,50,200,100\r\n\r\nOK\r\n");
    for (const char* b : {"AT+CGEQOS=1,10", "AT+CGEQOS=1,255", "AT+CGEQOS=17", "AT+CGEQOS=1,1,100"})
        EXPECT_EQ(hub(b), kBad) << b;

    EXPECT_EQ(hub("AT+CGCONTRDP=?"), "\r\n+CGCONTRDP: ()\r\n\r\nOK\r\n");
    hub("AT+CGACT=1,1,2");
    EXPECT_EQ(hub("AT+CGCONTRDP=?"), "\r\n+CGCONTRDP: (1,2)\r\n\r\nOK\r\n");
    hub("AT+CGACT=0,1");
    EXPECT_EQ(hub("AT+CGCONTRDP=?"), "\r\n+CGCONTRDP: (2)\r\n\r\nOK\r\n");
}

TEST_F(Pdp, CgdataConnectsAndSpipcontextListsTheContexts) {
    auto on = [&](int ch, const std::string& line) { return at(m, io, ch, line); };
    EXPECT_EQ(on(1, "AT+CGDATA=\"M-ETHER\",1"), kBad);  // not defined
    hub("AT+CGDCONT=1,\"IP\",\"internet\"");
    hub("AT+CGDCONT=2,\"IPV4V6\",\"ims\"");
    EXPECT_EQ(on(1, "AT+CGDATA=\"X25\",1"), kBad);
    EXPECT_EQ(on(1, "AT+CGDATA=\"M-ETHER\",1, 3"), kBad);  // undefined fallback
    EXPECT_EQ(on(1, "AT+CGDATA=\"M-ETHER\",1, 2"), "\r\n^ORIG: 1,2\r\n\r\nCONNECT\r\n");
    EXPECT_EQ(on(2, "AT+SPIPCONTEXT?"),
              "\r\n+SPIPCONTEXT: 1,1,\"internet\",1\r\n"
              "+SPIPCONTEXT: 2,0,\"ims\",3\r\n\r\nOK\r\n");
    EXPECT_EQ(on(2, "AT+SPIPV6PREFIX=2,\"2001:0DB8:0000:0002\""), kBad);  // not active
    EXPECT_EQ(on(1, "AT+CGDATA=\"PPP\",2"), "\r\n^ORIG: 2,2\r\n\r\nCONNECT\r\n");
    EXPECT_EQ(on(2, "AT+SPIPV6PREFIX=2,\"2001:0DB8:0000:0002\""), kOk);
}

// The radio library's channels share one address format; the hub's stays its own.
TEST_F(Pdp, CgpiafOfTheRadioChannelsGivesFullColonAddressesInCgcontrdp) {
    auto on = [&](int ch, const std::string& line) { return at(m, io, ch, line); };
    hub("AT+CGDCONT=2,\"IPV6\",\"ims\"");
    hub("AT+CGACT=1,2");
    EXPECT_EQ(on(0, "AT+CGPIAF=1"), kOk);
    EXPECT_EQ(on(3, "AT+CGPIAF?"), "\r\n+CGPIAF: 1,0,0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGPIAF?"), "\r\n+CGPIAF: 0,0,0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(on(2, "AT+CGCONTRDP=2"),
              "\r\n+CGCONTRDP: 2,6,ims,2001:0DB8:0000:0002:0000:0000:0000:0002 "
              "FFFF:FFFF:FFFF:FFFF:0000:0000:0000:0000,,2001:db8::53,2001:db8::54,,,0,0"
              "\r\n\r\nOK\r\n");
    EXPECT_EQ(on(1, "AT+CGPADDR=2"), "\r\n+CGPADDR: 2,\"2001:DB8:0:2:0:0:0:2\"\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGCONTRDP=2"),
              "\r\n+CGCONTRDP: 2,6,ims,32.1.13.184.0.0.0.2.0.0.0.0.0.0.0.2.255.255.255.255."
              "255.255.255.255.0.0.0.0.0.0.0.0,,2001:db8::53,2001:db8::54,,,0,0"
              "\r\n\r\nOK\r\n");
}

TEST_F(Pdp, InitialApnReattachesWithUrcsEndingInRegistered) {
    hub("AT+CEREG=1");
    hub("AT+CGEREP=1");
    hub("AT+CGDCONT=1,\"IP\",\"internet\"");
    hub("AT+CGACT=1,1");
    io.take(kHub);
    EXPECT_EQ(control("initapn set internet,user,pw,0,1"), "OK 0\n");
    EXPECT_EQ(io.take(kHub),
              "\r\n+CGEV: NW DETACH\r\n\r\n+CEREG: 2\r\n\r\n+CGEV: NW PDN DEACT 1\r\n"
              "\r\n^CEND: 1,0,104,36,2\r\n");
    EXPECT_EQ(hub("AT+CEREG?"), "\r\n+CEREG: 1,2\r\n\r\nOK\r\n");
    io.advance(m, 200);
    EXPECT_EQ(io.take(kHub), "\r\n+CEREG: 1\r\n");
    EXPECT_EQ(control("initapn get"), "OK internet,user,pw,0,1\n");

    // an error the test set refuses the APN and changes nothing
    EXPECT_EQ(control("state set initapn.error 30"), "OK\n");
    EXPECT_EQ(control("initapn set ,,,,"), "OK 30\n");
    EXPECT_EQ(io.take(kHub), "");
    EXPECT_EQ(control("initapn get"), "OK internet,user,pw,0,1\n");
    EXPECT_EQ(control("state set initapn.error 0"), "OK\n");
    // with the radio off it is only kept
    hub("AT+SFUN=5");
    io.take(kHub);
    EXPECT_EQ(control("initapn set ,,,,"), "OK 0\n");
    EXPECT_EQ(io.take(kHub), "");
    EXPECT_EQ(control("initapn get"), "OK ,,,,\n");
    EXPECT_EQ(control("initapn set a\\nb"), "ERR bad text\n");
}

// The vendor commands of the radio library's misc and data families keep what
// they set; a refused form changes nothing.
TEST_F(Pdp, MiscVendorCommandsKeepTheirState) {
    struct Case {
        const char* line;
        const char* reply;
        const char* key;
        const char* value;
    } cases[] = {
        {"AT+SPCLB=1", kOk, "spclb.mode", "1"},
        {"AT+SPCLB=x", kBad, "spclb.mode", "1"},
        {"AT+SPOPRCAP=1,1,7", kOk, "spoprcap", "7"},
        {"AT+SPOPRCAP=1,2,8", kBad, "spoprcap", "7"},
        {"AT+SPIMEI=0,\"860000000000025\"", kOk, "id.imei", "860000000000025"},
        {"AT+SPIMEI=0,\"86000000000002x\"", kBad, "id.imei", "860000000000025"},
        {"AT+SBAND=1,13,8", kOk, "sband", "8"},
        {"AT+SBAND=1,13,15", kBad, "sband", "8"},
        {"AT+CCED=1,8", kOk, "cced", "1,8"},
        {"AT+CSUEPOLISY=2,4,0A0B,0", kOk, "csuepolisy", "2,4"},
        {"AT+SGMR=0,1,2,\"12\"", kOk, "id.svn", "12"},
        {"AT+SGMR=0,1,2,\"123\"", kBad, "id.svn", "12"},
        {"AT+SPFDDBAND=1,0,1", kOk, "band.wcdma.select", "1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hub(c.line), c.reply) << c.line;
        EXPECT_EQ(m.state().get(c.key), c.value) << c.line;
    }
    EXPECT_EQ(hub("AT+SGMR=0,0,2"), "\r\n+SGMR: 12\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+SPCLB?"), "\r\n+SPCLB: 3,1650,1\r\n\r\nOK\r\n");
    // an NV item: the prompt, then its body up to Ctrl-Z
    EXPECT_EQ(hub("AT+SNVM=1,2160"), "\r\n> ");
    std::string body = "0102AB\x1a";
    m.input(kHub, body.data(), body.size());
    EXPECT_EQ(io.take(kHub), "\r\nOK\r\n");
    EXPECT_EQ(m.state().get("snvm.pdu"), "0102AB");
}

// The QoS of an active bearer, and the network's end of a context beside its
// +CGEV line.
TEST_F(Pdp, QosReadBackAndNetworkDrop) {
    hub("AT+CGEREP=1");
    hub("AT+CGDCONT=1,\"IP\",\"internet\"");
    EXPECT_EQ(hub("AT+CGEQOSRDP=1"), kOk);  // not active
    hub("AT+CGACT=1,1");
    m.state().set("qos.qci", "2");
    EXPECT_EQ(hub("AT+CGEQOSRDP=1"), "\r\n+CGEQOSRDP: 1,2,0,0,0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGEQOSRDP=9"), kBad);
    io.take(kHub);
    EXPECT_EQ(control("pdp drop 1"), "OK\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CGEV: NW PDN DEACT 1\r\n\r\n^CEND: 1,0,104,36,2\r\n");
    EXPECT_FALSE(m.pdp[1].active);
    EXPECT_EQ(control("pdp drop 1"), "ERR not active\n");
}

}  // namespace
}  // namespace modemsim
