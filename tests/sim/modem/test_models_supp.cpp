// Supplementary services and the radio library's SMS commands in the
// simulator: call forwarding in both forms, call waiting per class, CLIR,
// COLP, COLR, barring passwords, ATD service strings, +CMGW, +CSCB and the
// vendor SMS switches, and USSD in each character set.
#include <gtest/gtest.h>

#include "fake_io.h"

namespace modemsim {
namespace {

class Supp : public ::testing::Test {
protected:
    FakeIo io;
    Modem m{io};
    std::string lte(const std::string& line) { return at(m, io, 1, line); }
    struct Case {
        const char* line;
        const char* reply;
    };
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) EXPECT_EQ(lte(c.line), c.reply) << c.line;
    }
};

TEST_F(Supp, CallForwardingBothForms) {
    run({
        {"AT+CCFCU=2,2,2,0,\"\",0", "\r\n+CCFCU: 0,7\r\n\r\nOK\r\n"},
        {"AT+CCFCU=0,1,2,145,\"\",1", "\r\n+CME ERROR: 3\r\n"},  // no number yet
        {"AT+CCFCU=2,3,2,145,\"+491234\",1,\"\",\"\",,20", "\r\nOK\r\n"},
        {"AT+CCFCU=2,2,2,0,\"\",0", "\r\n+CCFCU: 1,1,2,145,\"+491234\",\"\",,20\r\n\r\nOK\r\n"},
        {"AT+CCFC=2,2,\"\",129", "\r\n+CCFC: 1,1,\"+491234\",145,\"\",,20\r\n\r\nOK\r\n"},
        {"AT+CCFC=0,3,\"0301\",129,5", "\r\nOK\r\n"},  // classes 1 and 4
        {"AT+CCFC=0,2,\"\",129",
         "\r\n+CCFC: 1,1,\"0301\",129\r\n+CCFC: 1,4,\"0301\",129\r\n\r\nOK\r\n"},
        {"AT+CCFC=0,2,\"\",129,4", "\r\n+CCFC: 1,4,\"0301\",129\r\n\r\nOK\r\n"},
        {"AT+CCFC=0,0,\"\",129,1", "\r\nOK\r\n"},  // disabled, still registered
        {"AT+CCFC=0,2,\"\",129,1", "\r\n+CCFC: 0,1\r\n\r\nOK\r\n"},
        {"AT+CCFC=0,1,\"\",129,1", "\r\nOK\r\n"},
        {"AT+CCFC=0,2,\"\",129,1", "\r\n+CCFC: 1,1,\"0301\",129\r\n\r\nOK\r\n"},
        {"AT+CCFC=4,4", "\r\nOK\r\n"},  // erase all
        {"AT+CCFC=0,2", "\r\n+CCFC: 0,7\r\n\r\nOK\r\n"},
        {"AT+CCFC=2,2", "\r\n+CCFC: 0,7\r\n\r\nOK\r\n"},
        {"AT+CCFC=6,2", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CCFC=0,3,\"12;34\",129", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CCFCU=0,2,3,0,\"\",0", "\r\n+CME ERROR: 50\r\n"},
    });
}

TEST_F(Supp, WaitingIdentificationAndBarring) {
    run({
        {"AT+CCWA=1,2", "\r\n+CCWA: 0,7\r\n\r\nOK\r\n"},
        {"AT+CCWA=1,1,1", "\r\nOK\r\n"},
        {"AT+CCWA=1,1,4", "\r\nOK\r\n"},
        {"AT+CCWA=1,2", "\r\n+CCWA: 1,1\r\n+CCWA: 1,4\r\n\r\nOK\r\n"},
        {"AT+CCWA=1,0,1", "\r\nOK\r\n"},
        {"AT+CCWA=1,2,1", "\r\n+CCWA: 0,1\r\n\r\nOK\r\n"},
        {"AT+CCWA?", "\r\n+CCWA: 1\r\n\r\nOK\r\n"},
        {"AT+CLIR?", "\r\n+CLIR: 0,4\r\n\r\nOK\r\n"},
        {"AT+CLIR=2", "\r\nOK\r\n"},
        {"AT+CLIR?", "\r\n+CLIR: 2,4\r\n\r\nOK\r\n"},
        {"AT+CLIR=3", "\r\n+CME ERROR: 50\r\n"},
        {"AT+COLP=1", "\r\nOK\r\n"},
        {"AT+COLP?", "\r\n+COLP: 1,1\r\n\r\nOK\r\n"},
        {"AT+COLR?", "\r\n+COLR: 0,1\r\n\r\nOK\r\n"},
        {"AT+CPWD=\"AB\",\"1111\",\"1234\"", "\r\n+CME ERROR: 16\r\n"},
        {"AT+CPWD=\"AB\",\"0000\",\"12\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CPWD=\"AB\",\"0000\",\"1234\"", "\r\nOK\r\n"},
        {"AT+CPWD=\"XX\",\"1234\",\"0000\"", "\r\n+CME ERROR: 4\r\n"},
        // service strings, ahead of the call model
        {"ATD*33*0000#", "\r\n+CME ERROR: 16\r\n"},
        {"ATD*33*1234#", "\r\nOK\r\n"},
        {"ATD**03*330*1234*4321*4321#", "\r\nOK\r\n"},
        {"ATD**03*330*1234*5555*5555#", "\r\n+CME ERROR: 16\r\n"},
        {"ATD**03*330*4321*5555*6666#", "\r\n+CME ERROR: 50\r\n"},
        {"ATD**21*+4930#", "\r\nOK\r\n"},
        {"AT+CCFC=0,2,\"\",129,1", "\r\n+CCFC: 1,1,\"+4930\",145\r\n\r\nOK\r\n"},
        {"ATD#21#", "\r\nOK\r\n"},
        {"AT+CCFC=0,2,\"\",129,1", "\r\n+CCFC: 0,1\r\n\r\nOK\r\n"},
        {"ATD*43#", "\r\nOK\r\n"},
        {"AT+CCWA=1,2,1", "\r\n+CCWA: 1,1\r\n\r\nOK\r\n"},
        {"ATD*100#", "\r\nOK\r\n"},
    });
    EXPECT_EQ(m.state().get("cb.password"), "4321");
}

TEST_F(Supp, SmsWriteBroadcastAndSwitches) {
    // An SMS-SUBMIT of 13 octets behind the default service centre.
    EXPECT_EQ(lte("AT+CMGW=13,3"), "\r\n> ");
    std::string body = "000100088121436587000002E834\x1a";
    m.input(1, body.data(), body.size());
    EXPECT_EQ(io.take(1), "\r\n+CMGW: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(lte("AT+CMGR=1"), "\r\n+CMGR: 3,,13\r\n000100088121436587000002E834\r\n\r\nOK\r\n");
    EXPECT_EQ(lte("AT+CMGW=12"), "\r\n> ");
    m.input(1, body.data(), body.size());
    EXPECT_EQ(io.take(1), "\r\n+CMS ERROR: 304\r\n") << "a length that does not match";
    EXPECT_EQ(lte("AT"), "\r\nOK\r\n");
    run({
        {"AT+CSCB=0,\"0,50-60\",\"0-255\"", "\r\nOK\r\n"},
        {"AT+CSCB?", "\r\n+CSCB:0,\"0,50-60\",\"0-255\"\r\n\r\nOK\r\n"},
        {"AT+CSCB=1", "\r\nOK\r\n"},
        {"AT+CSCB?", "\r\n+CSCB:1,\"0,50-60\",\"0-255\"\r\n\r\nOK\r\n"},
        {"AT+CSCB=0,\"1;2\",\"\"", "\r\n+CMS ERROR: 305\r\n"},
        {"AT+CSCB=?", "\r\n+CSCB: (0,1)\r\n\r\nOK\r\n"},
        {"AT+SPSMSFULL=1", "\r\nOK\r\n"},
        {"AT+SPSMSFULL=2", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CASIMS=1", "\r\nOK\r\n"},
        {"AT+SPPWS=1,1,2,1", "\r\nOK\r\n"},
        {"AT+SPPWS=1,1", "\r\n+CME ERROR: 50\r\n"},
        {"AT+PSISMSC=\"sip:+4915200000@ims.example\"", "\r\nOK\r\n"},
        {"AT+PSISMSC?", "\r\n+PSISMSC: \"sip:+4915200000@ims.example\"\r\n\r\nOK\r\n"},
        {"AT+PSISMSC=12", "\r\n+CME ERROR: 50\r\n"},
    });
    EXPECT_EQ(m.state().get("sms.full"), "1");
    EXPECT_EQ(m.state().get("casims"), "1");
    EXPECT_EQ(m.state().get("sppws"), "1,1,2,1");
}

// The request and the network's answer in the asking channel's +CSCS set: IRA
// and GSM as text, UCS2 four hex digits a code unit, HEX the scheme's codes in hex.
TEST_F(Supp, UssdFollowsTheCharacterSet) {
    struct Case {
        const char* set;
        const char* request;
        const char* dcs;     // ussd.dcs of the answer
        const char* answer;  // "" for a refused request
        const char* reply = "Hi {x}";
    } cases[] = {
        {"IRA", "*100#", "15", "Hi {x}"},
        {"IRA", "*100#", "72", "Hi {x}"},
        {"GSM", "*100#", "15", "Hi \x1b(x\x1b)"},
        {"UCS2", "002A0031003000300023", "15", "004800690020007B0078007D"},
        {"UCS2", "002A0031003000300023", "72", "004800690020007B0078007D"},
        {"HEX", "2A31303023", "15", "4869201B28781B29"},  // '{' is the escape and 0x28
        {"HEX", "2A31303023", "72", "004800690020007B0078007D"},
        // beyond the basic plane: a surrogate pair, in UCS2 and in HEX alike
        {"UCS2", "002A0031003000300023", "72", "00480069D83DDE00", "Hi\xF0\x9F\x98\x80"},
        {"HEX", "2A31303023", "72", "00480069D83DDE00", "Hi\xF0\x9F\x98\x80"},
        {"UCS2", "*100#", "15", ""},
        {"UCS2", "002A003", "15", ""},
        {"HEX", "*100#", "15", ""},
        {"HEX", "2A3", "15", ""},
        {"HEX", "AA", "15", ""},  // no 7-bit code
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.request + " " + c.dcs);
        m.state().set("lte1.cscs", c.set);
        m.state().set("ussd.dcs", c.dcs);
        ASSERT_TRUE(m.state().set("ussd.reply", c.reply));
        std::string line = std::string("AT+CUSD=1,\"") + c.request + "\",15";
        if (!*c.answer) {
            EXPECT_EQ(lte(line), "\r\n+CME ERROR: 50\r\n");
            continue;
        }
        EXPECT_EQ(lte(line), "\r\nOK\r\n");
        io.advance(m, 100);
        EXPECT_EQ(io.take(kLte0),
                  std::string("\r\n+CUSD: 0,\"") + c.answer + "\"," + c.dcs + "\r\n");
    }
    // the asking channel's set as it stands when the answer comes, on every URC channel
    m.state().set("ussd.reply", "Hi {x}");
    m.state().set("lte1.cscs", "HEX");
    m.state().set("lte0.cscs", "UCS2");
    m.state().set("ussd.dcs", "15");
    io.take(kHub);
    EXPECT_EQ(lte("AT+CUSD=1,\"2A31303023\",15"), "\r\nOK\r\n");
    EXPECT_EQ(lte("AT+CSCS=\"IRA\""), "\r\nOK\r\n");
    io.advance(m, 100);
    EXPECT_EQ(io.take(kLte0), "\r\n+CUSD: 0,\"Hi {x}\",15\r\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CUSD: 0,\"Hi {x}\",15\r\n");
}

}  // namespace
}  // namespace modemsim
