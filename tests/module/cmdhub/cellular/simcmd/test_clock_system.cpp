// SIM identity, the clock and its zone, +CTZV, signal, SIM access and the
// settings the hub keeps, at the host port of a real hub.
#include <string>
#include <vector>

#include "sim_hub.h"

using simcmd_test::HubSetup;
using simcmd_test::SimHub;

namespace {

using Cmds = std::vector<std::string>;

class Clock : public SimHub {
protected:
    // The time part of "+CCLK: "<time><zone>"" (a second may pass between
    // set and read: the seconds are cut).
    static std::string minute_and_zone(const std::string& reply) {
        size_t q = reply.find('"');
        size_t end = reply.find('"', q + 1);
        if (q == std::string::npos || end == std::string::npos) return reply;
        std::string t = reply.substr(q + 1, end - q - 1);
        return t.size() >= 17 ? t.substr(0, 14) + t.substr(17) : t;
    }
};

TEST_F(Clock, SetAndReadWithTheHubsZone) {
    EXPECT_EQ(at("AT+CCLK?").substr(0, 10), "\r\n+CCLK: \"");
    EXPECT_NE(at("AT+CCLK?").find("+00\"\r\n\r\nOK"), std::string::npos);  // none stored yet
    sent();
    struct Case {
        const char* set;
        const char* to_modem;  // nullptr: ERROR, nothing sent
        const char* read;      // minute and zone read back after it
    } cases[] = {
        {"AT+CCLK=\"24/12/11,10:32:54+32\"", "AT+CCLK=\"24/12/11,10:32:54\"", "24/12/11,10:32+32"},
        {"AT+CCLK=\"24/12/11,10:32:54-20\"", "AT+CCLK=\"24/12/11,10:32:54\"", "24/12/11,10:32-20"},
        {"AT+CCLK=\"24/12/11,10:32:54+97\"", nullptr, "24/12/11,10:32-20"},
        {"AT+CCLK=\"24/12/11,10:32:54+\"", nullptr, "24/12/11,10:32-20"},
        {"AT+CCLK=\"24/12/11,10:32:54+3x\"", nullptr, "24/12/11,10:32-20"},
        {"AT+CCLK=\"24/12/11,10:32:54+100\"", nullptr, "24/12/11,10:32-20"},  // 23 characters
        {"AT+CCLK=\"24/12/11,10:32\"", nullptr, "24/12/11,10:32-20"},         // 16 characters
        {"AT+CCLK=\"25/01/02,03:04:05\"", "AT+CCLK=\"25/01/02,03:04:05\"", "25/01/02,03:04-20"},
        {"AT+CCLK=\"25/01/02,03:04:05+00\"", "AT+CCLK=\"25/01/02,03:04:05\"", "25/01/02,03:04+00"},
        {"AT+CCLK=\"25/01/02,03:04:05+8\"", "AT+CCLK=\"25/01/02,03:04:05\"", "25/01/02,03:04+8"},
        {"AT+CCLK=\"25/13/02,03:04:05+32\"", "AT+CCLK=\"25/13/02,03:04:05\"", "25/01/02,03:04+8"},
        {"AT+CCLK=\"24/12/11,10:32:54+32\",1", nullptr, "25/01/02,03:04+8"},
        {"AT+CCLK=24/12/11,10:32:54+32", nullptr, "25/01/02,03:04+8"},
        {"AT+CCLK", nullptr, "25/01/02,03:04+8"},
    };
    for (const auto& c : cases) {
        std::string r = at(c.set);
        if (c.to_modem && std::string(c.set).find("25/13") == std::string::npos) {
            EXPECT_EQ(r, "\r\nOK\r\n") << c.set;
            EXPECT_EQ(sent(), Cmds{c.to_modem}) << c.set;
        } else if (c.to_modem) {
            EXPECT_EQ(r, "\r\nERROR\r\n") << c.set;  // the modem refuses month 13
            EXPECT_EQ(sent(), Cmds{c.to_modem}) << c.set;
        } else {
            EXPECT_EQ(r, "\r\nERROR\r\n") << c.set;
            EXPECT_TRUE(sent().empty()) << c.set;
        }
        std::string read = at("AT+CCLK?");
        EXPECT_EQ(read.substr(0, 10), "\r\n+CCLK: \"") << read;
        EXPECT_EQ(minute_and_zone(read), c.read) << c.set << " " << read;
        EXPECT_EQ(sent(), Cmds{"AT+CCLK?"});
    }
    EXPECT_EQ(at("AT+CCLK=?"), "\r\nOK\r\n");
}

TEST_F(Clock, TimeZoneSwitches) {
    EXPECT_EQ(at("AT+CTZU=?"), "\r\n+CTZU: (0,1)\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CTZR=?"), "\r\n+CTZR: (0-2)\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CTZU=1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CTZR=2"), "\r\nOK\r\n");
    for (const char* bad : {"AT+CTZU=2", "AT+CTZR=3", "AT+CTZU", "AT+CTZR=1,1"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(at("AT+CTZU?"), "\r\n+CTZU: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CTZR?"), "\r\n+CTZR: 2\r\n\r\nOK\r\n");
    EXPECT_TRUE(sent().empty());
}

// +CTZV: the host's report of a changed zone, every second URC unhandled.
TEST_F(Clock, CtzvReportsByCtzrAndSkipsEverySecond) {
    ASSERT_EQ(at("AT+CURCMODE=1,\"+CTZV\""), "\r\nOK\r\n");  // the unhandled one shows
    ASSERT_EQ(at("AT+CTZR=1"), "\r\nOK\r\n");
    hub_.modem().inject("+CTZV: \"24/12/11,10:32:54+32,0\"");
    EXPECT_NE(hub_.read_until("\r\n+CTZV: +32\r\n"), "");
    hub_.modem().inject("+CTZV: \"24/12/11,10:32:54-20,0\"");  // passes unhandled
    EXPECT_NE(hub_.read_until("+CTZV: \"24/12/11,10:32:54-20,0\"\r\n"), "");
    hub_.modem().inject("+CTZV: \"24/12/11,10:32:54+22,1\"");
    EXPECT_NE(hub_.read_until("\r\n+CTZV: +22\r\n"), "") << hub_.transcript();

    // a zone equal to the stored one is no news
    ASSERT_EQ(at("AT+CCLK=\"24/12/11,10:32:54+32\""), "\r\nOK\r\n");
    hub_.modem().inject("+CTZV: \"24/12/11,10:32:54+32,0\"");  // unhandled (skip)
    EXPECT_NE(hub_.read_until("+CTZV: \"24/12/11,10:32:54+32,0\"\r\n"), "");
    hub_.modem().inject("+CTZV: \"24/12/11,10:32:54+32,0\"");  // handled, same zone
    hub_.modem().inject("+CTZV: \"24/12/11,10:32:54+08,0\"");  // unhandled
    EXPECT_NE(hub_.read_until("+CTZV: \"24/12/11,10:32:54+08,0\"\r\n"), "");
    EXPECT_EQ(hub_.transcript().find("\r\n+CTZV: +32\r\n", 0),
              hub_.transcript().rfind("\r\n+CTZV: +32\r\n"));

    ASSERT_EQ(at("AT+CTZR=2"), "\r\nOK\r\n");
    hub_.modem().inject("+CTZV: \"24/12/31,20:00:00+22,1\"");
    EXPECT_NE(hub_.read_until("\r\n+CTZE: +22,1,\"25/01/01,01:30:00\"\r\n"), "")
        << hub_.transcript();
    ASSERT_EQ(at("AT+CTZR=0"), "\r\nOK\r\n");
    hub_.modem().inject("+CTZV: \"24/12/31,20:00:00-04,0\"");  // unhandled
    hub_.modem().inject("+CTZV: \"24/12/31,20:00:00-08,0\"");  // handled, no report
    hub_.modem().inject("+CTZV: \"24/12/31,20:00:00-12,0\"");  // unhandled
    EXPECT_NE(hub_.read_until("+CTZV: \"24/12/31,20:00:00-12,0\"\r\n"), "");
    EXPECT_EQ(hub_.transcript().find("-08"), std::string::npos);
    // a short form: zone and daylight-saving value, no date to make a local time of
    ASSERT_EQ(at("AT+CTZR=2"), "\r\nOK\r\n");
    hub_.modem().inject("+CTZV: \"12:00+8,1\"");
    EXPECT_NE(hub_.read_until("\r\n+CTZE: +8,1,\"\"\r\n"), "") << hub_.transcript();
    EXPECT_TRUE(sent().size() == 1);  // the +CCLK set alone: no sync without +CTZU
}

TEST_F(Clock, CtzuSetsTheModemsClockToTheLocalTime) {
    ASSERT_EQ(at("AT+CTZU=1"), "\r\nOK\r\n");
    struct Case {
        const char* urc_field;
        const char* to_modem;
        const char* zone;
    } cases[] = {
        {"\"24/12/31,23:30:00+08,0\"", "AT+CCLK=\"25/01/01,01:30:00\"", "+08"},
        {"\"24/03/01,01:00:00-20,0\"", "AT+CCLK=\"24/02/29,20:00:00\"", "-20"},
        {"\"24/12/11,10:32:54+22,1\"", "AT+CCLK=\"24/12/11,16:02:54\"", "+22"},
    };
    for (const auto& c : cases) {
        sent();
        hub_.modem().inject(std::string("+CTZV: ") + c.urc_field);
        ASSERT_TRUE(hub_.modem().wait_command(c.to_modem)) << c.urc_field;
        EXPECT_EQ(sent(), Cmds{c.to_modem});
        std::string read = at("AT+CCLK?");
        EXPECT_NE(read.find(std::string(c.zone) + "\"\r\n"), std::string::npos) << read;
        hub_.modem().inject("+CTZV: \"24/12/11,10:32:54+40,0\"");  // the skipped one
        EXPECT_EQ(at("AT"), "\r\nOK\r\n");
    }
    EXPECT_EQ(count_sent("AT+CCLK=\"24/12/11,12:32:54\""), 0u);  // skipped ones never sync
}

// The clock sync stores each new zone while the URC is still being handled:
// every change must still be reported.
TEST_F(Clock, EveryZoneChangeIsReportedWhileTheClockFollows) {
    ASSERT_EQ(at("AT+CURCMODE=1,\"+CTZV\""), "\r\nOK\r\n");  // the skipped one shows
    ASSERT_EQ(at("AT+CTZU=1"), "\r\nOK\r\n");
    ASSERT_EQ(at("AT+CTZR=1"), "\r\nOK\r\n");
    for (const char* zone :
         {"+08", "-20", "+22", "+04", "-12", "+32", "+00", "-04", "+16", "+40"}) {
        std::string urc = std::string("+CTZV: \"24/12/11,10:32:54") + zone + ",0\"";
        hub_.modem().inject(urc);  // handled
        hub_.modem().inject(urc);  // skipped: passes on as it came, after the report
        std::string seen = hub_.read_until(urc + "\r\n");
        EXPECT_NE(seen.find(std::string("\r\n+CTZV: ") + zone + "\r\n"), std::string::npos)
            << zone << ": " << seen;
    }
}

class Identity : public SimHub {
protected:
    Identity() : SimHub(HubSetup{}) {}
};

// The number is in the port's character set, its one plus sign too.
TEST_F(Identity, CnumKeepsOnePlusInTheCharacterSet) {
    const struct {
        const char* cscs;
        const char* number;  // sim.msisdn
        const char* shown;
    } cases[] = {
        {"IRA", "+4930", "\"+4930\",145"},
        {"GSM", "+4930", "\"+4930\",145"},
        {"UCS2", "+4930", "\"002B0034003900330030\",145"},
        {"HEX", "+4930", "\"2B34393330\",145"},
        {"UCS2", "04930", "\"00300034003900330030\",129"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(set_state("sim.msisdn", c.number));
        ASSERT_EQ(at(std::string("AT+CSCS=\"") + c.cscs + "\""), "\r\nOK\r\n") << c.cscs;
        EXPECT_EQ(at("AT+CNUM"), std::string("\r\n+CNUM: ,") + c.shown + "\r\n\r\nOK\r\n")
            << c.cscs;
    }
    // A modem that leaves the plus out of an international number: the hub
    // puts it in, encoded as the rest.
    const struct {
        const char* cscs;
        const char* given;
        const char* shown;
    } bare[] = {
        {"UCS2", "00340039", "\"002B00340039\",145"},
        {"HEX", "3439", "\"2B3439\",145"},
        {"IRA", "49", "\"+49\",145"},
    };
    for (const auto& c : bare) {
        ASSERT_EQ(at(std::string("AT+CSCS=\"") + c.cscs + "\""), "\r\nOK\r\n") << c.cscs;
        hub_.modem().on("AT+CNUM", {std::string("+CNUM: \"\",\"") + c.given + "\",145", "OK"});
        EXPECT_EQ(at("AT+CNUM"), std::string("\r\n+CNUM: ,") + c.shown + "\r\n\r\nOK\r\n")
            << c.cscs;
    }
    // A modem that does not say its set, or names one the hub does not offer:
    // no plus goes before a number that may be encoded; 145 says the rest.
    ASSERT_EQ(at("AT+CSCS=\"UCS2\""), "\r\nOK\r\n");
    const struct {
        std::vector<std::string> cscs;  // the modem's reply to AT+CSCS?
        const char* given;
    } unknown[] = {
        {{"ERROR"}, "00340039"},
        {{"+CME ERROR: 4"}, "49"},
        {{"+CSCS: \"UTF-16\"", "OK"}, "00340039"},
    };
    for (const auto& c : unknown) {
        SCOPED_TRACE(c.cscs[0] + " / " + c.given);
        hub_.modem().on("AT+CSCS?", c.cscs);
        hub_.modem().on("AT+CNUM", {std::string("+CNUM: \"\",\"") + c.given + "\",145", "OK"});
        EXPECT_EQ(at("AT+CNUM"), std::string("\r\n+CNUM: ,\"") + c.given + "\",145\r\n\r\nOK\r\n");
    }
}

TEST_F(Identity, IccidCcidCnumCfsn) {
    EXPECT_EQ(at("AT+ICCID"), "\r\n+ICCID: 89860000000000000017\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+ICCID?"), "\r\n+ICCID: 89860000000000000017\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CCID?"), "\r\n+CCID: 89860000000000000017\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+ICCID=?"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+ICCID=1"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+CCID=1"), "\r\nERROR\r\n");
    hub_.modem().on("AT+CCID", {"+CCID: \"8986000000000000001F\"", "OK"});
    EXPECT_EQ(at("AT+CCID"), "\r\n+CCID: 8986000000000000001F\r\n\r\nOK\r\n");

    hub_.modem().on("AT+CNUM", {"+CNUM: \"\",\"123456\",145", "+CNUM: \"Voice\",\"0456\",129",
                                "+CNUM: \"\",\"+4930\",145", "OK"});
    EXPECT_EQ(at("AT+CNUM"),
              "\r\n+CNUM: ,\"+123456\",145\r\n+CNUM: \"Voice\",\"0456\",129\r\n"
              "+CNUM: ,\"+4930\",145\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CNUM=?"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CNUM=1"), "\r\nERROR\r\n");
    hub_.modem().on("AT+CNUM", {"ERROR"});
    EXPECT_EQ(at("AT+CNUM"), "\r\nOK\r\n");
    ASSERT_TRUE(set_state("sim.present", "0"));
    EXPECT_NE(hub_.read_until("+SIM DROP\r\n"), "");
    sent();
    EXPECT_EQ(at("AT+CNUM"), "\r\nERROR\r\n");
    EXPECT_EQ(sent(), Cmds{"AT+CPIN?"});

    EXPECT_EQ(at("AT+CFSN?"), "\r\n+CFSN: \"\"\r\n\r\nOK\r\n");  // no device
    hub_.write_file("dev/ubi0_miscdata", "SN0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(at("AT+CFSN"), "\r\n+CFSN: \"SN0123456789ABCDEFGHIJKLMNOP\"\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CFSN=?"), "\r\nERROR\r\n");
}

TEST_F(Identity, SettingsKeptByTheHub) {
    EXPECT_EQ(at("AT+WS46=?"), "\r\n+WS46: (12,22,25,28-31)\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+WS46=28"), "\r\nOK\r\n");
    for (const char* bad : {"AT+WS46=13", "AT+WS46=2x", "AT+WS46=", "AT+WS46=25,1", "AT+WS46"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(at("AT+WS46?"), "\r\n+WS46: 28\r\n\r\nOK\r\n");

    EXPECT_EQ(at("AT+BIPOPENCH=1"), "\r\nOK\r\n");
    for (const char* bad : {"AT+BIPOPENCH=2", "AT+BIPOPENCH?", "AT+BIPOPENCH=1,1", "AT+BIPOPENCH"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(simcmd_test::get_prop(hub_.root(), "persist.zor.bipopench"), "1");

    EXPECT_EQ(at("AT+KZECC=?"), "\r\n+KZECC: (1-5),15\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZECC?"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZECC=1,\"112\""), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZECC=4,\"1234567890123\""), "\r\nOK\r\n");  // 13 characters
    for (const char* bad :
         {"AT+KZECC=6,\"112\"", "AT+KZECC=0,\"112\"", "AT+KZECC=2,\"12345678901234\"",
          "AT+KZECC=2,112", "AT+KZECC=2", "AT+KZECC=2,\"1\",3"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(at("AT+KZECC=1,\"911\""), "\r\nOK\r\n");  // replaces the slot
    EXPECT_EQ(at("AT+KZECC?"),
              "\r\n+KZECC: 1,\"911\"\r\n+KZECC: 4,\"1234567890123\"\r\n\r\nOK\r\n");

    EXPECT_EQ(at("AT+CCWA=?"), "\r\n+CCWA: (0,1)\r\n\r\nOK\r\n");
    sent();
    EXPECT_EQ(at("AT+CCWA=1"), "\r\nOK\r\n");
    EXPECT_EQ(sent(), Cmds{"AT+CCWA=1"});
}

TEST_F(Identity, KzdivForms) {
    EXPECT_EQ(at("AT+KZDIV=?"), "\r\n+KZDIV: (0-1),(0-3)\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZDIV?"), "\r\n+KZDIV: 1,3\r\n\r\nOK\r\n");
    sent();
    struct Case {
        const char* cmd;
        const char* to_modem;  // nullptr: ERROR, nothing sent
        const char* read;
    } cases[] = {
        {"AT+KZDIV=0", "AT+SPDUALRFSEL=,0", "+KZDIV: 0,3"},
        {"AT+KZDIV=1,2", "AT+SPDUALRFSEL=,1", "+KZDIV: 1,2"},
        {"AT+KZDIV=0,1,0", "AT+SPDUALRFSEL=,0", "+KZDIV: 0,1"},
        {"AT+KZDIV=0,3,1", "AT+SPDUALRFSEL=1,", "+KZDIV: 0,3"},
        {"AT+KZDIV=1,0,2", "AT+SPDUALRFSEL=0,1", "+KZDIV: 1,0"},
        {"AT+KZDIV=1,1,3", nullptr, "+KZDIV: 1,0"},
        {"AT+KZDIV=2", nullptr, "+KZDIV: 1,0"},
        {"AT+KZDIV=1,4", nullptr, "+KZDIV: 1,0"},
        {"AT+KZDIV=1,1,1,1", nullptr, "+KZDIV: 1,0"},
        {"AT+KZDIV", nullptr, "+KZDIV: 1,0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.cmd), c.to_modem ? "\r\nOK\r\n" : "\r\nERROR\r\n") << c.cmd;
        EXPECT_EQ(sent(), c.to_modem ? Cmds{c.to_modem} : Cmds{}) << c.cmd;
        EXPECT_EQ(at("AT+KZDIV?"), std::string("\r\n") + c.read + "\r\n\r\nOK\r\n") << c.cmd;
        sent();
    }
    hub_.modem().on("AT+SPDUALRFSEL=*", {"+CME ERROR: 3"});
    EXPECT_EQ(at("AT+KZDIV=0,2"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZDIV?"), "\r\n+KZDIV: 1,0\r\n\r\nOK\r\n");  // nothing stored
}

TEST_F(Identity, CsqFromTheLteReport) {
    EXPECT_EQ(at("AT+CSQ=?"), "\r\n+CSQ: (0-31,99),(0-7,99)\r\n\r\nOK\r\n");
    sent();
    EXPECT_EQ(at("AT+CSQ"), "\r\n+CSQ: 25,99\r\n\r\nOK\r\n");  // rsrp 50, rsrq 20, 50 blocks
    EXPECT_EQ(sent(), (Cmds{"AT+CESQ", "AT+KZBANDWIDTH?"}));
    ASSERT_TRUE(set_state("signal.bandwidth", "7"));
    EXPECT_EQ(at("AT+CSQ"), "\r\n+CSQ: 16,99\r\n\r\nOK\r\n");
    ASSERT_TRUE(set_state("signal.rsrq", "255"));
    EXPECT_EQ(at("AT+CSQ"), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");  // quality unknown
    ASSERT_TRUE(set_state("signal.rsrp", "255"));
    sent();
    EXPECT_EQ(at("AT+CSQ"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");  // the modem's own +CSQ
    EXPECT_EQ(sent(), (Cmds{"AT+CESQ", "AT+CSQ"}));
    ASSERT_TRUE(set_state("signal.rsrp", "50"));
    hub_.modem().on("AT+KZBANDWIDTH?", {"ERROR"});
    EXPECT_EQ(at("AT+CSQ"), "\r\nERROR\r\n");
    hub_.modem().on("AT+CESQ", {"+CESQ: 99,99,255,255,20", "OK"});
    EXPECT_EQ(at("AT+CSQ"), "\r\nERROR\r\n");  // five values
    hub_.modem().on("AT+CESQ", {"ERROR"});
    sent();
    EXPECT_EQ(at("AT+CSQ"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");  // the line went to the modem
    EXPECT_EQ(sent(), (Cmds{"AT+CESQ", "AT+CSQ"}));
}

TEST_F(Identity, CrsmAddsThePathOnStatusZero) {
    const std::string data = "98684000000000000071";
    struct Case {
        const char* usim;
        const char* cmd;
        Cmds to_modem;
        std::string reply;
    } cases[] = {
        {"1",
         "AT+CRSM=176,28589,0,0,4",
         {"AT+CRSM=176,28589,0,0,4", "AT+EUICC?", "AT+CRSM=176,28589,0,0,4,0,\"3F007FFF\""},
         "\r\n+CRSM: 144,0,\"" + data + "\"\r\n\r\nOK\r\n"},
        {"0",
         "AT+CRSM=176,28589,0,0,4",
         {"AT+CRSM=176,28589,0,0,4", "AT+EUICC?", "AT+CRSM=176,28589,0,0,4,0,\"3F007F20\""},
         "\r\n+CRSM: 144,0,\"" + data + "\"\r\n\r\nOK\r\n"},
        {"1",
         "AT+CRSM=176,12258,0,0,10",
         {"AT+CRSM=176,12258,0,0,10", "AT+EUICC?", "AT+CRSM=176,12258,0,0,10,0,\"3F00\""},
         "\r\n+CRSM: 144,0,\"" + data + "\"\r\n\r\nOK\r\n"},
        {"1",
         "AT+CRSM=176,28589,0,0",
         {"AT+CRSM=176,28589,0,0"},
         "\r\n+CME ERROR: 50\r\n"},  // passed through
        {"1",
         "AT+CRSM=176,20272,0,0,4",
         {"AT+CRSM=176,20272,0,0,4", "AT+EUICC?"},
         "\r\n+CRSM: 0,0\r\n\r\nOK\r\n"},
    };
    ASSERT_EQ(at("AT+CMEE=1"), "\r\nOK\r\n");  // the host reads the modem's error
    for (const auto& c : cases) {
        ASSERT_TRUE(set_state("sim.usim", c.usim));
        sent();
        EXPECT_EQ(at(c.cmd), c.reply) << c.cmd;
        EXPECT_EQ(sent(), c.to_modem) << c.cmd;
    }
    // the longest UPDATE BINARY goes whole; a longer line is refused
    std::string bytes255(510, 'A');
    std::string update = "AT+CRSM=214,28589,0,0,255,\"" + bytes255 + "\"";
    sent();
    EXPECT_EQ(at(update), "\r\n+CRSM: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(sent(), (Cmds{update, "AT+EUICC?"}));
    std::string longer = "AT+CRSM=214,28589,0,0,255,\"" + std::string(1000, 'A') + "\"";
    EXPECT_EQ(at(longer), "\r\nERROR\r\n");
    EXPECT_TRUE(sent().empty());
    sent();
    EXPECT_EQ(at("AT+CRSM=?"), "\r\nOK\r\n");  // forwarded
    EXPECT_EQ(sent(), Cmds{"AT+CRSM=?"});
}

}  // namespace
