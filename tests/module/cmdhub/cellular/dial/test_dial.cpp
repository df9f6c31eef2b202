// Dialling, the cell and PLMN locks and the supplementary-service fronts
// against a scripted modem: what reaches the modem, connman and the
// properties for each input.
#include <gtest/gtest.h>

#include "dial_rig.h"

namespace {

class Dial : public DialRig {};

TEST_F(Dial, AtdSwitchesTheRadioOnAndDialsEmergencyNumbersInTheModemsForm) {
    ASSERT_EQ(at("AT+KZECC=2,\"112\""), kOk);
    struct Case {
        const char* line;
        int kzfmode, wdisable;
        const char* cfun;  // reply to AT+CFUN?
        const char* sfun;  // reply to AT+SFUN=2
        const char* dial;  // reply to the dial command
        std::string host;
        Strings modem, calls;
    } cases[] = {
        {"ATD112;", 1, 0, "+CFUN: 1\r\nOK\r\n", "OK\r\n", "OK\r\n", kError, {}, {}},
        {"ATD112;",
         0,
         0,
         "+CFUN: 1\r\nOK\r\n",
         "OK\r\n",
         "OK\r\n",
         kOk,
         {"AT+CFUN?", "ATD112@,#"},
         {}},
        {"ATD112;",
         1,
         1,
         "+CFUN: 0\r\nOK\r\n",
         "OK\r\n",
         "OK\r\n",
         kOk,
         {"AT+CFUN?", "AT+SFUN=2", "ATD112@,#"},
         {"connmanctl setonline 1"}},
        {"ATD112;",
         0,
         1,
         "+CFUN: 0\r\nOK\r\n",
         "+CME ERROR: 3\r\n",
         "OK\r\n",
         "\r\n+CME ERROR: 3\r\n",
         {"AT+CFUN?", "AT+SFUN=2"},
         {}},
        {"ATD112;", 0, 1, "ERROR\r\n", "OK\r\n", "OK\r\n", kOk, {"AT+CFUN?", "ATD112@,#"}, {}},
        // a data call and an ordinary number go as typed
        {"ATD112", 0, 1, "+CFUN: 1\r\nOK\r\n", "OK\r\n", "OK\r\n", kOk, {"AT+CFUN?", "ATD112"}, {}},
        {"ATD1120;",
         0,
         1,
         "+CFUN: 1\r\nOK\r\n",
         "OK\r\n",
         "OK\r\n",
         kOk,
         {"AT+CFUN?", "ATD1120;"},
         {}},
        {"ATD1120;",
         0,
         1,
         "+CFUN: 1\r\nOK\r\n",
         "OK\r\n",
         "NO CARRIER\r\n",
         kError,
         {"AT+CFUN?", "ATD1120;"},
         {}},
        // no dial string: the modem has it
        {"ATD", 1, 0, "+CFUN: 1\r\nOK\r\n", "OK\r\n", "OK\r\n", "->modem", {"ATD"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " kzfmode " + std::to_string(c.kzfmode) + " wdisable " +
                     std::to_string(c.wdisable) + " cfun " + c.cfun);
        property_set("persist.zor_gpio.kzfmode", c.kzfmode ? "1" : "0");
        wdisable(c.wdisable);
        reply("AT+CFUN?", c.cfun);
        reply("AT+SFUN=2", c.sfun);
        reply("ATD112@,#", c.dial);
        reply("ATD1120;", c.dial);
        argv();
        sent();
        EXPECT_EQ(at(c.line), c.host);
        EXPECT_EQ(sent(), c.modem);
        EXPECT_EQ(argv(), c.calls);
    }
}

TEST_F(Dial, AtdlAnswersNoCarrierWhenRefused) {
    EXPECT_EQ(at("ATDL"), kOk);
    EXPECT_EQ(sent(), Strings{"ATDL"});
    reply("ATDL", "ERROR\r\n");
    EXPECT_EQ(at("ATDL"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(at("ATDL?"), "->modem");
}

TEST_F(Dial, CellLockRestartsTheRadioAndRefusesAPciAbove503) {
    struct Case {
        const char* line;
        const char* lock;  // the modem's reply to the lock
        const char* off;   // to AT+SFUN=5
        std::string host;
        Strings modem;
    } cases[] = {
        {"AT+KZCELLLOCK=1", "OK\r\n", "OK\r\n", kOk, {}},
        {"AT+KZCELLLOCK=1,0,100,1300,504", "OK\r\n", "OK\r\n", kError, {}},
        {"AT+KZCELLLOCK=1,0,100,1300,503",
         "OK\r\n",
         "OK\r\n",
         kOk,
         {"AT+KZCELLLOCK=1,0,100,1300,503", "AT+SFUN=5", "AT+SFUN=4"}},
        // a frequency lock carries no PCI to check
        {"AT+KZCELLLOCK=1,1,100,1300,504",
         "OK\r\n",
         "ERROR\r\n",
         kOk,
         {"AT+KZCELLLOCK=1,1,100,1300,504", "AT+SFUN=5"}},
        {"AT+KZCELLLOCK=0", "+CME ERROR: 50\r\n", "OK\r\n", kError, {"AT+KZCELLLOCK=0"}},
        {"AT+KZCELLLOCK?", "OK\r\n", "OK\r\n", "->modem", {"AT+KZCELLLOCK?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        reply(c.line, c.lock);
        reply("AT+SFUN=5", c.off);
        sent();
        EXPECT_EQ(at(c.line), c.host);
        EXPECT_EQ(sent(), c.modem);
    }
}

TEST_F(Dial, PlmnLockIsKeptOnlyWhereTheBuildAsksAndOnlyAsALock) {
    EXPECT_EQ(at("AT+KZPLMNLOCK=?"), info("+KZPLMNLOCK: (0,1)"));
    EXPECT_EQ(at("AT+KZPLMNLOCK=1,\"46001\""), kOk);
    EXPECT_EQ(sent(), (Strings{"AT+KZPLMNLOCK=1,\"46001\"", "AT+SFUN=5", "AT+SFUN=4"}));
    EXPECT_EQ(prop("persist.zor.plmnlock"), "(unset)") << "plmnpers 0 keeps nothing";

    property_set("persist.zor.plmnpers", "1");
    EXPECT_EQ(at("AT+KZPLMNLOCK=1,\"46001\",\"46011\""), kOk);
    EXPECT_EQ(prop("persist.zor.plmnlock"), "1,\"46001\",\"46011\"\r\n");
    sent();
    // a chained command is the host's own next command, never part of the lock
    EXPECT_NE(at("AT+KZPLMNLOCK=0;+UTPROC?").find("\r\n+UTPROC: 0\r\n\r\nOK\r\n"),
              std::string::npos);
    EXPECT_EQ(sent(), (Strings{"AT+KZPLMNLOCK=0", "AT+SFUN=5", "AT+SFUN=4"}));
    EXPECT_EQ(prop("persist.zor.plmnlock"), "0\r\n");
    for (const char* bad :
         {"AT+KZPLMNLOCK=1,abc", "AT+KZPLMNLOCK=1,\"46001\"x", "AT+KZPLMNLOCK=1,\"\""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(at(bad), kOk) << "the modem judges the lock itself";
        EXPECT_EQ(prop("persist.zor.plmnlock"), "0\r\n");
    }
    reply("AT+KZPLMNLOCK=1,\"46002\"", "+CME ERROR: 50\r\n");
    sent();
    EXPECT_EQ(at("AT+KZPLMNLOCK=1,\"46002\""), kError);
    EXPECT_EQ(sent(), Strings{"AT+KZPLMNLOCK=1,\"46002\""});
    EXPECT_EQ(prop("persist.zor.plmnlock"), "0\r\n");
    EXPECT_EQ(at("AT+KZPLMNLOCK?"), "->modem");
}

TEST_F(Dial, PlmnLockReplaySendsOneLockOrNothing) {
    customer("VASKO");
    property_set("persist.zor.plmnlock", "1,\"46001\"\r\n");
    for (int start = 0; start < 2; start++) {
        sent();
        zor_plmnlock_replay(0);
        EXPECT_EQ(sent(), (Strings{"AT+KZPLMNLOCK=1,\"46001\"", "AT+SFUN=5", "AT+SFUN=4"}));
        EXPECT_EQ(prop("persist.zor.plmnlock"), "1,\"46001\"\r\n") << "unchanged over starts";
    }
    for (const char* stored : {"1,\"46001\"\r\n;+SYSCMD=reboot\r\n", "1;+SYSCMD=reboot", ""}) {
        SCOPED_TRACE(stored);
        property_set("persist.zor.plmnlock", stored);
        sent();
        zor_plmnlock_replay(0);
        EXPECT_TRUE(sent().empty());
    }
    EXPECT_TRUE(argv().empty());
}

TEST(PlmnLockParams, OnlyNumbersAndQuotedDigitStrings) {
    for (const char* ok : {"0", "1,\"46001\"", "1,\"46001\",\"460011\"", "1,2,,3"})
        EXPECT_TRUE(zor_plmnlock_params_valid(ok)) << ok;
    for (const char* bad :
         {"", "1,\"46001", "1,\"\"", "1,\"4600a\"", "1;+SYSCMD=x", "1 ", "1,4\"60\"", "1,\"46\"0"})
        EXPECT_FALSE(zor_plmnlock_params_valid(bad)) << bad;
}

// +CGCONTRDP=1 with the IPv4 line and, when given, the IPv6 line (dotted form).
const char kV4[] =
    "+CGCONTRDP: 1,5,ims,10.0.0.2.255.255.255.0,10.0.0.1,10.0.0.250,10.0.0.251,,,0,0,0,1500";
const char kV6Addr[] =
    "32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2.255.255.255.255.255.255.255.255.0.0.0.0.0.0.0.0";
std::string rdp(bool dual, bool quoted = false) {
    std::string v6 = quoted ? std::string("\"") + kV6Addr + "\"" : kV6Addr;
    std::string text = std::string(kV4) + "\r\n";
    if (dual) text += "+CGCONTRDP: 1,5,ims," + v6 + ",,2001:db8::53,2001:db8::54\r\n";
    return text + "OK\r\n";
}
const std::string kV6Cut = std::string(kV6Addr).substr(0, 39);

TEST_F(Dial, XcapAddressFollowsTheDataAddressBeforeUtQueries) {
    urc("+CIREGU: 1,0");
    EXPECT_EQ(ims_reg_state.load(), 1);
    EXPECT_EQ(at("AT+CCFC=0,2"), "->modem");
    EXPECT_EQ(sent(), Strings{"AT+CCFC=0,2"}) << "no check before +UTPROC=1";
    ASSERT_EQ(at("AT+UTPROC=1"), kOk);
    EXPECT_EQ(at("AT+UTPROC?"), info("+UTPROC: 0"));

    const std::string set6 = "AT+XCAPIP=1,\"10.0.0.2,[" + kV6Cut + "]\"";
    const std::string none = "+XCAPIP: 0\r\nOK\r\n";
    const std::string v6 = "+XCAPIP: 1,10.0.0.2,[" + kV6Cut + "]\r\nOK\r\n";
    struct Case {
        const char* line;
        std::string xcap;  // reply to AT+XCAPIP?
        std::string contexts;
        Strings modem;
    } cases[] = {
        {"AT+CCFC=0,2",
         none,
         rdp(true),
         {"AT+XCAPIP?", "AT+CGCONTRDP=1", "AT+CGCONTRDP=1", set6, "AT+CCFC=0,2"}},
        // a quoted IPv6 text goes in without its quotes
        {"AT+CLIP?",
         none,
         rdp(true, true),
         {"AT+XCAPIP?", "AT+CGCONTRDP=1", "AT+CGCONTRDP=1", set6, "AT+CLIP?"}},
        // no IPv6 line any more: the bracket and the quote are still closed
        {"AT+CLIR?",
         v6,
         rdp(false),
         {"AT+XCAPIP?", "AT+CGCONTRDP=1", "AT+CGCONTRDP=1", "AT+XCAPIP=1,\"10.0.0.2,[]\"",
          "AT+CLIR?"}},
        // in sync: asked, not set (neither side has an IPv6 address in the second)
        {"AT+CCFC=1,2", v6, rdp(true), {"AT+XCAPIP?", "AT+CGCONTRDP=1", "AT+CCFC=1,2"}},
        {"AT+CCFC=1,2", none, rdp(false), {"AT+XCAPIP?", "AT+CGCONTRDP=1", "AT+CCFC=1,2"}},
        // the set form of +CLIP does not ask the network
        {"AT+CLIP=1", none, rdp(true), {"AT+CLIP=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + (" " + c.xcap));
        reply("AT+XCAPIP?", c.xcap);
        reply("AT+CGCONTRDP=1", c.contexts);
        sent();
        EXPECT_EQ(at(c.line), "->modem");
        EXPECT_EQ(sent(), c.modem);
    }
    reply("AT+CGCONTRDP=1", rdp(true));
    // a modem that refuses the query five times: forwarded all the same
    reply("AT+XCAPIP?", "ERROR\r\n");
    sent();
    EXPECT_EQ(at("AT+CCFC=0,2"), "->modem");
    EXPECT_EQ(sent(), (Strings{"AT+XCAPIP?", "AT+XCAPIP?", "AT+XCAPIP?", "AT+XCAPIP?", "AT+XCAPIP?",
                               "AT+CGCONTRDP=1", "AT+XCAPIP=1,\"10.0.0.2,[" + kV6Cut + "]\"",
                               "AT+CCFC=0,2"}));
    EXPECT_EQ(at("AT+UTPROC=2"), kError);
    EXPECT_EQ(at("AT+UTPROC=x"), kError);
    EXPECT_EQ(ut_proc_enable.load(), 1);
    EXPECT_EQ(at("AT+UTPROC=0,1"), kOk);
    EXPECT_EQ(ut_proc_enable.load(), 1);
    EXPECT_EQ(at("AT+UTPROC=0"), kOk);
    sent();
    EXPECT_EQ(at("AT+CCFC=0,2"), "->modem");
    EXPECT_EQ(sent(), Strings{"AT+CCFC=0,2"});
}

TEST_F(Dial, CsconAndCeerReplyShapes) {
    struct Case {
        const char* line;
        const char* modem;  // reply to the hub's query
        std::string host;
    } cases[] = {
        {"AT+CSCON?", "+CSCON: 0,1\r\nOK\r\n", info("+CSCON: 0,1")},
        {"AT+CSCON?", "+CSCON: 1,1,7,3\r\nOK\r\n", info("+CSCON: 1,1,7")},
        {"AT+CSCON?", "OK\r\n", info("+CSCON: 0,0")},
        {"AT+CSCON?", "ERROR\r\n", info("+CSCON: 0,0")},
        {"AT+CEER", "+CEER: 1,16,Normal call clearing\r\nOK\r\n",
         info("+CEER: 1,16,\"Normal call clearing\"")},
        {"AT+CEER", "+CEER: No cause\r\nOK\r\n", info("+CEER: \"No cause\"")},
        {"AT+CEER", "+CEER: 1,16\r\nOK\r\n", "->modem"},
        {"AT+CEER", "ERROR\r\n", kError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.modem);
        reply(c.line, c.modem);
        EXPECT_EQ(at(c.line), c.host);
    }
    sent();
    EXPECT_EQ(at("AT+CSCON=?"), info("+CSCON: (0-3)"));
    EXPECT_EQ(at("AT+CSCON=1"), "->modem");
    for (const char* bad : {"AT+CSCON=4", "AT+CSCON", "AT+CSCON=1,1"})
        EXPECT_EQ(at(bad), kError) << bad;
    EXPECT_EQ(sent(), Strings{"AT+CSCON=1"});
    EXPECT_EQ(at("AT+CEER=?"), "->modem");
}

TEST_F(Dial, SmallFronts) {
    EXPECT_EQ(at("AT+CMOD=?"), info("+CMOD: (0-3)"));
    EXPECT_EQ(at("AT+CMOD?"), "->modem");
    sent();
    for (const char* bad : {"AT+CMOD=4", "AT+CMOD", "AT+CMOD=x", "AT+CMOD=0,1"})
        EXPECT_EQ(at(bad), kError) << bad;
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(at("AT+CMOD=0"), kOk);
    reply("AT+CMOD=1", "+CME ERROR: 4\r\n");
    EXPECT_EQ(at("AT+CMOD=1"), kError);
    EXPECT_EQ(sent(), (Strings{"AT+CMOD=0", "AT+CMOD=1"}));
    EXPECT_EQ(at("AT+CLCK=?"),
              info("+CLCK: (\"PS\",\"SC\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\","
                   "\"AG\",\"AC\",\"PN\",\"FD\",\"PU\",\"PP\",\"PC\")"));
    EXPECT_EQ(at("AT+CLCK?"), kError);
    EXPECT_EQ(at("AT+CLCK=\"SC\",2"), "->modem");
    EXPECT_EQ(at("AT+CLIP=?"), info("+CLIP: (0,1)"));
    EXPECT_EQ(at("AT+CLIR=?"), info("+CLIR: (0-2)"));
    EXPECT_EQ(at("AT+CPAS=?"), info("+CPAS: (0,3,4)"));
    EXPECT_EQ(at("AT+CPAS"), "->modem");
    EXPECT_EQ(at("AT+KZMCSCQI=?"), kOk);
    EXPECT_EQ(at("AT+KZMCSCQI"), "->modem");
    EXPECT_EQ(at("AT+UTPROC=?"), info("+UTPROC: (0,1)"));
}

}  // namespace
