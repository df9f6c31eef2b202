// Registration commands and URCs against a scripted modem: what the host sees
// of each modem URC in each of the hub's modes, the read forms, +COPS with its
// kept format, +CGEREP and +CGEV, +PSRAT.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "property.h"
#include "scripted_hub.h"
#include "zor_netreg.h"

namespace {

using Strings = std::vector<std::string>;

class Netreg : public ScriptedHub {
protected:
    void mode(const std::string& cmd, int m) {
        ASSERT_EQ(at("AT" + cmd + "=" + std::to_string(m)), kOk) << cmd << m;
        sent();
    }
};

TEST_F(Netreg, EachModemUrcReachesTheHostAsTheHubsModeSays) {
    const std::string loc = "\"1A2B\",\"0C0FFEE1\"";
    struct Case {
        const char* cmd;
        int mode;
        bool bravel;
        std::string urc;   // without its CR LF
        std::string host;  // "" for nothing
    } cases[] = {
        // mode 0: nothing at all
        {"+CREG", 0, false, "+CREG: 1", ""},
        {"+CREG", 0, false, "+CREG: 1," + loc + ",15", ""},
        {"+CGREG", 0, false, "+CGREG: 8", ""},
        {"+CEREG", 0, false, "+CEREG: 1," + loc + ",16", ""},
        // mode 1: the stat alone, whatever form the hub's channel gets
        {"+CREG", 1, false, "+CREG: 1," + loc + ",7", "\r\n+CREG: 1\r\n"},
        {"+CREG", 1, false, "+CREG: 5," + loc + ",7", "\r\n+CREG: 5\r\n"},
        {"+CREG", 1, false, "+CREG: 1", "\r\n+CREG: 1\r\n"},
        {"+CREG", 1, false, "+CREG: 2", "\r\n+CREG: 2\r\n"},
        {"+CREG", 1, false, "+CREG: 8", "\r\n+CREG: 0\r\n"},
        {"+CGREG", 1, false, "+CGREG: 1," + loc + ",16", "\r\n+CGREG: 1\r\n"},
        {"+CEREG", 1, false, "+CEREG: 5," + loc + ",16", "\r\n+CEREG: 5\r\n"},
        {"+CGREG", 1, false, "+CGREG: 2", "\r\n+CGREG: 2\r\n"},
        // mode 2: stat 8 as 0, AcT 15/16 rebuilt as 6/7, others unchanged
        {"+CREG", 2, false, "+CREG: 8," + loc + ",7", "\r\n+CREG: 0\r\n"},
        {"+CREG", 2, false, "+CREG: 1," + loc + ",15", "\r\n+CREG: 1," + loc + ",6\r\n"},
        {"+CREG", 2, false, "+CREG: 1," + loc + ",7", "\r\n+CREG: 1," + loc + ",7\r\n"},
        {"+CREG", 2, false, "+CREG: 2,,,16", "\r\n+CREG: 2,,,7\r\n"},
        {"+CREG", 2, false, "+CREG: 0", "\r\n+CREG: 0\r\n"},
        {"+CGREG", 2, false, "+CGREG: 5," + loc + ",16", "\r\n+CGREG: 5," + loc + ",7\r\n"},
        {"+CGREG", 2, false, "+CGREG: 1," + loc + ",150", "\r\n+CGREG: 1," + loc + ",150\r\n"},
        {"+CEREG", 2, false, "+CEREG: 1,\"1A2B\",\"01234567\",16",
         "\r\n+CEREG: 1,\"1A2B\",\"01234567\",7\r\n"},
        // mode 3: the cause fields go with a rebuild
        {"+CEREG", 3, false, "+CEREG: 1," + loc + ",15,0,5", "\r\n+CEREG: 1," + loc + ",6\r\n"},
        {"+CEREG", 3, false, "+CEREG: 3," + loc + ",7,0,5", "\r\n+CEREG: 3," + loc + ",7,0,5\r\n"},
        // a long line is cut at the buffer and still ends its line
        {"+CEREG", 2, false, "+CEREG: 1,\"" + std::string(130, 'A') + "\",\"1\",16",
         "\r\n+CEREG: 1,\"" + std::string(112, 'A') + "\r\n"},
        {"+CEREG", 2, false, "+CEREG: 1,\"" + std::string(130, 'A') + "\",\"1\",7",
         "\r\n+CEREG: 1,\"" + std::string(112, 'A') + "\r\n"},
        // BRAVEL keeps +CEREG's 16, nothing else
        {"+CEREG", 2, true, "+CEREG: 1," + loc + ",16", "\r\n+CEREG: 1," + loc + ",16\r\n"},
        {"+CEREG", 2, true, "+CEREG: 1," + loc + ",15", "\r\n+CEREG: 1," + loc + ",6\r\n"},
        {"+CGREG", 2, true, "+CGREG: 1," + loc + ",16", "\r\n+CGREG: 1," + loc + ",7\r\n"},
    };
    bool bravel = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " mode " + std::to_string(c.mode) + ": " + c.urc);
        if (c.bravel && !bravel) {
            ASSERT_EQ(property_set("ro.zor.customer_type", "BRAVEL"), 0);
            bravel = true;
        }
        ASSERT_EQ(c.bravel, bravel) << "BRAVEL rows come last";
        mode(c.cmd, c.mode);
        std::string host = urc(c.urc + "\r\n");
        EXPECT_EQ(host, c.host);
        EXPECT_LE(host.size(), 127u);
        EXPECT_TRUE(sent().empty());
        events();
    }
}

TEST_F(Netreg, UrcsKeepTheRegisteredFlagsAndHeldUrcsFollowTheReply) {
    struct Case {
        const char* urc;
        int cs, eps;
    } cases[] = {
        {"+CREG: 5\r\n", 1, 0},   {"+CEREG: 1,\"1\",\"2\",7\r\n", 1, 1},
        {"+CREG: 2\r\n", 0, 1},   {"+CGREG: 0\r\n", 0, 1},
        {"+CEREG: 10\r\n", 0, 0}, {"+CREG: 1\r\n", 1, 0},
    };
    for (const auto& c : cases) {
        urc(c.urc);
        EXPECT_EQ(zor_cs_registered_get(), c.cs) << c.urc;
        EXPECT_EQ(zor_eps_registered_get(), c.eps) << c.urc;
    }
    // no fields: the row leaves the URC to the ordinary road
    EXPECT_EQ(zor_at_urc_creg("+CREG\r\n", nullptr, 0), 0);
    EXPECT_EQ(zor_at_urc_cgev("+CGEV\r\n", nullptr, 0), 0);
    // while a command runs the rebuilt URC waits for its reply
    mode("+CEREG", 2);
    zor_at_urc_buffer_begin();
    EXPECT_EQ(urc("+CEREG: 1,\"1\",\"2\",16\r\n"), "");
    zor_at_urc_buffer_end_unless_pending();
    EXPECT_EQ(take(), "\r\n+CEREG: 1,\"1\",\"2\",7\r\n");
}

TEST_F(Netreg, PacketRegistrationLostOrBackMovesTheDataSessionsInEveryMode) {
    const Strings lost = {"vlan_pdn_mark_restart", "zor_at_cfun_vlan_deal"};
    const Strings back = {"zor_at_cgreg_rec_rndis_deal"};
    for (int m : {0, 1, 2}) {
        mode("+CGREG", m);
        SCOPED_TRACE(m);
        urc("+CGREG: 0\r\n");
        EXPECT_EQ(events(), lost);
        urc("+CGREG: 8,\"1A2B\",\"0C0FFEE1\",7\r\n");
        EXPECT_EQ(events(), lost);
        urc("+CGREG: 1,\"1A2B\",\"0C0FFEE1\",7\r\n");
        EXPECT_EQ(events(), back);
        urc("+CGREG: 5\r\n");
        EXPECT_TRUE(events().empty());
    }
    urc("+CREG: 0\r\n");
    urc("+CEREG: 0\r\n");
    EXPECT_TRUE(events().empty());
}

TEST_F(Netreg, UtranRegistrationChecksTheDataCardASecondLater) {
    struct Case {
        const char* urc;
        const char* cereg;  // the modem's AT+CEREG? reply, null: no check is due
        Strings sent;
    } cases[] = {
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",6\r\n",
         "+CEREG: 0,2\r\nOK\r\n",
         {"AT+CEREG?", "AT+SPSWDATA"}},
        {"+CREG: 5,\"1A2B\",\"0C0FFEE1\",15\r\n",
         "+CEREG: 0,5\r\nOK\r\n",
         {"AT+CEREG?", "AT+SPSWDATA"}},
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",6\r\n", "+CEREG: 0,1\r\nOK\r\n", {"AT+CEREG?"}},
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",6\r\n", "+CEREG: 0\r\nOK\r\n", {"AT+CEREG?"}},
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",6\r\n", "ERROR\r\n", {"AT+CEREG?"}},
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",7\r\n", nullptr, {}},
        {"+CREG: 6\r\n", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.urc);
        urc("+CREG: 2\r\n");  // searching: each case registers anew
        if (c.cereg) reply("AT+CEREG?", c.cereg);
        urc(c.urc);
        step(0);  // the idle procedure asks for the check
        advance_us(990000);
        EXPECT_TRUE(sent().empty()) << "not before the second is up";
        advance_us(10000);
        EXPECT_EQ(sent(), c.sent);
    }
    // another cell of the same registration, or the same stat again, asks
    // for no second check; a new stat on UTRAN does
    reply("AT+CEREG?", "+CEREG: 0,2\r\nOK\r\n");
    struct Step {
        const char* urc;
        size_t checks;
    } steps[] = {
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",6\r\n", 1},  {"+CREG: 1,\"1A2B\",\"0C0FFEE2\",6\r\n", 0},
        {"+CREG: 1,\"1A2C\",\"0C0FFEE2\",15\r\n", 0}, {"+CREG: 5,\"1A2C\",\"0C0FFEE2\",6\r\n", 1},
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",7\r\n", 0},  {"+CREG: 1,\"1A2B\",\"0C0FFEE1\",6\r\n", 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.urc);
        urc(s.urc);
        step(0);
        advance_us(1000000);
        Strings cmds = sent();
        EXPECT_EQ(static_cast<size_t>(std::count(cmds.begin(), cmds.end(), "AT+SPSWDATA")),
                  s.checks);
    }
}

TEST_F(Netreg, ReadFormsShowTheHubsModeAndTheFieldsThereAre) {
    const std::string loc = "\"1A2B\",\"0C0FFEE1\"";
    struct Case {
        const char* cmd;
        int mode;
        std::string modem;  // AT<cmd>? reply
        std::string host;
    } cases[] = {
        {"+CREG", 0, "+CREG: 2,1," + loc + ",7\r\nOK\r\n", info("+CREG: 0,1")},
        {"+CREG", 1, "+CREG: 0,5\r\nOK\r\n", info("+CREG: 1,5")},
        {"+CREG", 1, "+CREG: 0,8\r\nOK\r\n", info("+CREG: 1,0")},
        {"+CREG", 2, "+CREG: 0,1," + loc + ",16\r\nOK\r\n", info("+CREG: 2,1," + loc + ",16")},
        {"+CREG", 2, "+CREG: 0,1\r\nOK\r\n", info("+CREG: 2,1")},
        {"+CREG", 2, "+CREG: 2,8," + loc + ",7\r\nOK\r\n", info("+CREG: 2,0")},
        {"+CGREG", 2, "+CGREG: 0,1," + loc + ",16\r\nOK\r\n", info("+CGREG: 2,1," + loc + ",7")},
        {"+CGREG", 2, "+CGREG: 0,1," + loc + ",15\r\nOK\r\n", info("+CGREG: 2,1," + loc + ",6")},
        {"+CGREG", 2, "+CGREG: 0,2\r\nOK\r\n", info("+CGREG: 2,2,,,")},
        {"+CEREG", 3, "+CEREG: 0,1," + loc + ",16\r\nOK\r\n", info("+CEREG: 3,1," + loc + ",16")},
        {"+CEREG", 2, "+CEREG: 0,4\r\nOK\r\n", info("+CEREG: 2,4,,,")},
        {"+CEREG", 2, "+CEREG: 0,8\r\nOK\r\n", info("+CEREG: 2,0")},
        {"+CEREG", 2, "+CEREG: 0\r\nOK\r\n", kError},
        {"+CEREG", 2, "+CME ERROR: 3\r\n", kError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.modem);
        mode(c.cmd, c.mode);
        reply(std::string("AT") + c.cmd + "?", c.modem);
        EXPECT_EQ(at(std::string("AT") + c.cmd + "?"), c.host);
        EXPECT_EQ(sent(), Strings{std::string("AT") + c.cmd + "?"});
    }
}

TEST_F(Netreg, SetFormsStoreOnlyWhatTheModemTook) {
    EXPECT_EQ(at("AT+CREG=?"), info("+CREG: (0-2)"));
    EXPECT_EQ(at("AT+CGREG=?"), info("+CGREG: (0-2)"));
    EXPECT_EQ(at("AT+CEREG=?"), info("+CEREG: (0-3)"));
    EXPECT_EQ(at("AT+CREG=2"), kOk);
    EXPECT_EQ(sent(), Strings{"AT+CREG=2"});
    reply("AT+CREG?", "+CREG: 0,1\r\nOK\r\n");
    reply("AT+CEREG?", "+CEREG: 0,1\r\nOK\r\n");
    // the hub's channel gets the long form for the host's 1 as well
    reply("AT+CREG=2", "+CME ERROR: 3\r\n");
    reply("AT+CREG=-1", "+CME ERROR: 50\r\n");
    for (const char* bad : {"AT+CREG=3", "AT+CREG=x", "AT+CREG=1,2", "AT+CREG", "AT+CREG=1",
                            "AT+CREG=-1", "AT+CEREG=4"}) {
        EXPECT_EQ(at(bad), kError) << bad;
        EXPECT_EQ(at("AT+CREG?"), info("+CREG: 2,1")) << bad;
        EXPECT_EQ(at("AT+CEREG?"), info("+CEREG: 0,1")) << bad;
    }
    Strings cmds = sent();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT+CREG=2"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT+CREG=1"), 0);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT+CREG=-1"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT+CREG=3"), 0);
    EXPECT_EQ(at("AT+CREG=0"), kOk);
    EXPECT_TRUE(sent().empty()) << "0 stays in the hub";
    EXPECT_EQ(at("AT+CEREG=3"), kOk);
    EXPECT_EQ(sent(), Strings{"AT+CEREG=3"});
    EXPECT_EQ(at("AT+CEREG=1"), kOk);
    EXPECT_EQ(sent(), Strings{"AT+CEREG=2"});
    EXPECT_EQ(at("AT+CEREG?"), info("+CEREG: 1,1"));
}

TEST_F(Netreg, CopsKeepsTheFormatAndAnswersDeregisteredItself) {
    reply("AT+CEREG?", "+CEREG: 0,2\r\nOK\r\n");
    reply("AT+CREG?", "+CREG: 0,0\r\nOK\r\n");
    EXPECT_EQ(at("AT+COPS?"), info("+COPS: 2"));
    EXPECT_EQ(sent(), (Strings{"AT+CEREG?", "AT+CREG?"}));

    reply("AT+CEREG?", "+CEREG: 0,5\r\nOK\r\n");
    reply("AT+COPS?", "+COPS: 0,0,\"Kestrel Net\",16\r\nOK\r\n");
    EXPECT_EQ(at("AT+COPS?"), info("+COPS: 0,0,\"Kestrel Net\",7"));
    EXPECT_EQ(sent(), (Strings{"AT+CEREG?", "AT+CREG?", "AT+COPS=3,0", "AT+COPS?"}));
    reply("AT+COPS?", "+COPS: 1\r\nOK\r\n");
    EXPECT_EQ(at("AT+COPS?"), info("+COPS: 1"));
    reply("AT+COPS?", "OK\r\n");
    EXPECT_EQ(at("AT+COPS?"), kError);
    reply("AT+COPS?", "+CME ERROR: 30\r\n");
    EXPECT_EQ(at("AT+COPS?"), kError);
    reply("AT+COPS?", "+COPS: 0,2,\"00101\",2\r\nOK\r\n");
    sent();

    // which set stores which format, and when
    struct Case {
        const char* line;
        const char* modem;  // reply to the hub's own set, null when the line is passed on
        std::string host;
        int format;  // the format the next read asks with
    } cases[] = {
        {"AT+COPS=0,2", "+CME ERROR: 30\r\n", kError, 2},
        {"AT+COPS=3,1", "+CME ERROR: 3\r\n", kError, 2},
        {"AT+COPS=3,1", "OK\r\n", kOk, 1},
        {"AT+COPS=0,0", "OK\r\n", kOk, 0},
        {"AT+COPS=0,1", "OK\r\n", kOk, 1},
        {"AT+COPS=1,2", "OK\r\n", kOk, 1},
        {"AT+COPS=0,0", "ERROR\r\n", kError, 1},
        {"AT+COPS=1,2,\"00101\"", nullptr, "->modem", 2},
        {"AT+COPS=4,0,\"00101\"", nullptr, "->modem", 2},
        {"AT+COPS=3,0,\"x\"", nullptr, "->modem", 0},
        {"AT+COPS=0", nullptr, "->modem", 0},
        {"AT+COPS=x,1", nullptr, "->modem", 0},
        {"AT+COPS", nullptr, "->modem", 0},
        {"AT+COPS=?", nullptr, "->modem", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.modem) reply(std::string(c.line), c.modem);
        EXPECT_EQ(at(c.line), c.host);
        EXPECT_EQ(sent(), Strings{c.line});  // the hub's own set, or the line passed on
        EXPECT_EQ(at("AT+COPS?"), info("+COPS: 0,2,\"00101\",2"));
        Strings read = sent();
        ASSERT_EQ(read.size(), 4u);
        EXPECT_EQ(read[2], "AT+COPS=3," + std::to_string(c.format));
    }
}

TEST_F(Netreg, CgerepIsKeptByTheHubAndGatesCgev) {
    EXPECT_EQ(at("AT+CGEREP=?"), info("+CGEREP: (0-2),(0,1)"));
    EXPECT_EQ(at("AT+CGEREP?"), info("+CGEREP: 0,0"));
    EXPECT_EQ(at("AT+CGEREP=2,1"), kOk);
    EXPECT_EQ(at("AT+CGEREP?"), info("+CGEREP: 2,1"));
    for (const char* bad : {"AT+CGEREP=3", "AT+CGEREP=1,2", "AT+CGEREP=a", "AT+CGEREP=1,x",
                            "AT+CGEREP=1,0,0", "AT+CGEREP=-1"}) {
        EXPECT_EQ(at(bad), kError) << bad;
        EXPECT_EQ(at("AT+CGEREP?"), info("+CGEREP: 2,1")) << bad;
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(at("AT+CGEREP"), "->modem");
    EXPECT_EQ(sent(), Strings{"AT+CGEREP"});
    EXPECT_EQ(at("AT+CGEREP=1"), kOk);  // bfr stays
    EXPECT_EQ(at("AT+CGEREP?"), info("+CGEREP: 1,1"));
    EXPECT_TRUE(sent().empty());

    // +CGEV only with mode 1, rewritten as mobile-initiated
    EXPECT_EQ(urc("+CGEV:NW DETACH\r\n"), "\r\n+CGEV: ME DETACH\r\n");
    EXPECT_EQ(urc("+CGEV: NW PDN DEACT 1\r\n"), "\r\n+CGEV: ME PDN DEACT 1\r\n");
    EXPECT_EQ(urc("+CGEV: ME PDN ACT 1\r\n"), "\r\n+CGEV: ME PDN ACT 1\r\n");
    for (const char* other : {"AT+CGEREP=0", "AT+CGEREP=2"}) {
        ASSERT_EQ(at(other), kOk);
        EXPECT_EQ(urc("+CGEV: NW DETACH\r\n"), "") << other;
    }
    // the 127-character edge, the CR LF in front and behind counted
    ASSERT_EQ(at("AT+CGEREP=1,0"), kOk);
    auto line = [](size_t total) {  // "\r\n" + line of that total length
        std::string head = "+CGEV:NW X ";
        return head + std::string(total - 4 - head.size(), 'y') + "\r\n";
    };
    std::string below = line(126), at_edge = line(127), over = line(200);
    std::string got = urc(below);
    EXPECT_EQ(got, "\r\n+CGEV: ME X " + below.substr(11));
    EXPECT_EQ(got.size(), 127u);
    EXPECT_EQ(urc(at_edge), "\r\n" + at_edge);
    got = urc(over);
    EXPECT_EQ(got, "\r\n" + over.substr(0, 123) + "\r\n");
}

TEST(CgevRewrite, BlanksAfterColonsAndNwAsMe) {
    struct Case {
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {"\r\n+CGEV:NW DETACH\r\n", 128, "\r\n+CGEV: ME DETACH\r\n"},
        {"+CGEV: NW MODIFY 1:2:3", 128, "+CGEV: ME MODIFY 1: 2: 3"},
        {"a::b", 128, "a: : b"},
        {"NWNW N W", 128, "MEME N W"},
        {"x:y", 3, "x:"},  // cut to the buffer
        {"", 128, ""},
    };
    for (const auto& c : cases) {
        char buf[256];
        std::snprintf(buf, sizeof buf, "%s", c.in);
        zor_at_urc_cgev_rewrite(buf, c.size);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST_F(Netreg, PsratNamesTheTechnologyAndTheLteDuplex) {
    auto cell = [](const char* band) {
        return std::string(
                   "LTE service cell:\r\n+KZCCINFO: "
                   "4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-10,") +
               band + ",20\r\nOK\r\n";
    };
    struct Case {
        std::string cops, kzccinfo, text;
    } cases[] = {
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", cell("41"), "TDD LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", cell("33"), "TDD LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", cell("3"), "FDD LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", cell("28"), "FDD LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", cell("30"), "LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", cell("45"), "LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", cell("x"), "LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", "+KZCCINFO: 1,2,3,4,5,6,7,8,41\r\nOK\r\n", "LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", "ERROR\r\n", "LTE"},
        {"+COPS: 0,0,\"K\",7\r\nOK\r\n", "LTE service cell:\r\nOK\r\n", "LTE"},
        {"+COPS: 0,0,\"K\",2\r\nOK\r\n", "", "WCDMA"},
        {"+COPS: 0,0,\"K\",6\r\nOK\r\n", "", "WCDMA"},
        {"+COPS: 0,0,\"K\",4\r\nOK\r\n", "", "HSDPA"},
        {"+COPS: 0,0,\"K\",5\r\nOK\r\n", "", "HSUPA"},
        {"+COPS: 0,0,\"K\",0\r\nOK\r\n", "", "NONE"},
        // E-UTRAN as the modem reports it: 15 reads as 6, 16 as 7
        {"+COPS: 0,0,\"K\",15\r\nOK\r\n", "", "WCDMA"},
        {"+COPS: 0,0,\"K\",16\r\nOK\r\n", cell("3"), "FDD LTE"},
        {"+COPS: 0\r\nOK\r\n", "", "NONE"},
        {"ERROR\r\n", "", "NONE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cops + c.kzccinfo);
        reply("AT+COPS?", c.cops);
        reply("AT+KZCCINFO?", c.kzccinfo);
        EXPECT_EQ(at("AT+PSRAT?"), info("+PSRAT: " + c.text));
        Strings want = {"AT+COPS?"};
        if (!c.kzccinfo.empty()) want.push_back("AT+KZCCINFO?");
        EXPECT_EQ(sent(), want);
    }
    EXPECT_EQ(at("AT+PSRAT"), info("+PSRAT: NONE"));
    EXPECT_EQ(at("AT+PSRAT=?"), kOk);
    sent();
    EXPECT_EQ(at("AT+PSRAT=1"), kError);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Netreg, StartUpPrimesTheFlagsAndTheStateQueriesReadTheStat) {
    reply("AT+CEREG?", "+CEREG: 0,5\r\nOK\r\n");
    reply("AT+CREG?", "+CREG: 2,1,\"1\",\"2\",7\r\nOK\r\n");
    zor_network_status_init();
    EXPECT_EQ(zor_eps_registered_get(), 1);
    EXPECT_EQ(zor_cs_registered_get(), 1);
    int stat = -1;
    EXPECT_EQ(zor_creg_state_get(&stat), 1);
    EXPECT_EQ(stat, 1);
    // a failed query leaves its flag; a reply without stat stops the priming
    reply("AT+CEREG?", "ERROR\r\n");
    reply("AT+CREG?", "+CREG: 0,3\r\nOK\r\n");
    zor_network_status_init();
    EXPECT_EQ(zor_eps_registered_get(), 1);
    EXPECT_EQ(zor_cs_registered_get(), 0);
    reply("AT+CEREG?", "+CEREG: 0\r\nOK\r\n");
    reply("AT+CREG?", "+CREG: 0,1\r\nOK\r\n");
    zor_network_status_init();
    EXPECT_EQ(zor_cs_registered_get(), 0);
    EXPECT_EQ(zor_cereg_state_get(&stat), 0);
    EXPECT_EQ(stat, 1);
}

}  // namespace
