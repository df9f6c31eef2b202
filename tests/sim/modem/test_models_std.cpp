// The standard commands outside AT clients probe: their set, read and test
// forms, the errors of refused forms, and what the settings change.
#include <gtest/gtest.h>

#include "engine_test.h"

namespace modemsim {
namespace {

constexpr int kLte1 = 1;
const char* const kOk = "\r\nOK\r\n";

class Std : public EngineTest {
protected:
    static std::string info(const std::string& line) { return "\r\n" + line + "\r\n\r\nOK\r\n"; }
};

// UCS2 hex of a text of ASCII digits and '+'.
std::string ucs2_digits(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '+' ? "002B" : std::string("003") + c;
    return out;
}

struct Exchange {
    const char* line;
    std::string reply;
};

// In order, on one modem: a set form is seen in the read form that follows.
TEST_F(Std, ReadAndTestFormsAnswerWithTheirInformationLine) {
    const Exchange cases[] = {
        {"AT+GCAP", info("+GCAP: +CGSM,+CLTE")},
        {"ATI0", "\r\nKestrel\r\nKR-LTE1\r\nRevision: KR-LTE1_V1.0.0\r\n\r\nOK\r\n"},
        {"AT+CGSN=?", info("+CGSN: (0,1)")},
        {"AT+GSN=?", kOk},
        {"AT+CSCS?", info("+CSCS: \"IRA\"")},
        {"AT+CSCS=?", info("+CSCS: (\"IRA\",\"GSM\",\"UCS2\",\"HEX\")")},
        {"AT+CSCS=\"UCS2\";+CSCS?", info("+CSCS: \"UCS2\"")},
        {"AT+CMUT?", info("+CMUT: 0")},
        {"AT+CMUT=?", info("+CMUT: (0,1)")},
        {"AT+CMUT=1;+CMUT?", info("+CMUT: 1")},
        {"AT+VGR?", info("+VGR: 5")},
        {"AT+VGR=8;+VGR?", info("+VGR: 8")},
        {"AT+SSAM?", info("+SSAM: 128")},
        {"AT+SSAM=64;+SSAM?", info("+SSAM: 64")},
        {"AT+KZSDMUT=?", info("+KZSDMUT: (0,1)")},
        {"AT+KZSDMUT=1;+KZSDMUT?", info("+KZSDMUT: 1")},
        {"AT+CMOD?", info("+CMOD: 0")},
        {"AT+CMOD=?", info("+CMOD: (0)")},
        {"AT+CMOD=0", kOk},
        {"AT+WS46?", info("+WS46: 25")},
        {"AT+WS46=?", info("+WS46: (12,22,25,28,29,30,31)")},
        {"AT+WS46=28;+WS46?", info("+WS46: 28")},
        {"AT+CIND=?",
         info("+CIND: (\"battchg\",(0-5)),(\"signal\",(0-5)),(\"service\",(0,1)),(\"call\",(0,1)),"
              "(\"roam\",(0,1)),(\"smsfull\",(0,1)),(\"message\",(0,1))")},
        {"AT+CIND?", info("+CIND: 0,3,1,0,0,0,0")},
        {"AT+CMER=?", info("+CMER: (0,3),(0),(0),(0-2),(0)")},
        {"AT+CMER?", info("+CMER: 0,0,0,0,0")},
        {"AT+CMER=3,0,0,1;+CMER?", info("+CMER: 3,0,0,1,0")},
        {"AT+CPAS", info("+CPAS: 0")},
        {"AT+CPAS=?", info("+CPAS: (0-5)")},
        {"AT+CFUN=?", info("+CFUN: (0,1,4),(0,1)")},
        {"AT+CNUM", info("+CNUM: \"\",\"" + ucs2_digits("+10000000017") + "\",145")},
        {"AT+CSCS=\"IRA\";+CNUM", info("+CNUM: \"\",\"+10000000017\",145")},
        {"AT+CLCK=?",
         info("+CLCK: (\"SC\",\"AO\",\"OI\",\"OX\",\"AI\",\"IR\",\"AB\",\"AG\",\"AC\",\"FD\","
              "\"PN\")")},
        {"AT+CLCK=\"SC\",2", info("+CLCK: 1")},
        {"AT+CLCK=\"AO\",2", info("+CLCK: 0,7")},
        {"AT+CPWD=?",
         info("+CPWD: (\"SC\",8),(\"P2\",8),(\"AO\",4),(\"OI\",4),(\"OX\",4),(\"AI\",4),"
              "(\"IR\",4),(\"AB\",4),(\"AG\",4),(\"AC\",4)")},
        {"AT+CPOL?", info("+CPOL: 1,2,\"00101\"")},
        {"AT+CPOL=?", info("+CPOL: (1-8),(2)")},
        {"AT+CPOL=,2,\"00102\";+CPOL=1;+CPOL?", info("+CPOL: 2,2,\"00102\"")},
        {"AT+CBC", info("+CBC: 2,0")},
        {"AT+CBC=?", info("+CBC: (0-3),(0-100)")},
        {"AT+CCLK=?", kOk},
        {"AT+CSMS?", info("+CSMS: 0,1,1,1")},
        {"AT+CSMS=?", info("+CSMS: (0,1)")},
        {"AT+CSMS=1", info("+CSMS: 1,1,1")},
        {"AT+CSMS?", info("+CSMS: 1,1,1,1")},
        {"AT+CPMS=?", info("+CPMS: (\"ME\",\"SM\"),(\"ME\",\"SM\"),(\"ME\",\"SM\")")},
        {"AT+CNMI=?", info("+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)")},
        {"AT+CNMI?", info("+CNMI: 2,1,0,0,0")},
        {"AT+CNMI=1,2,2;+CNMI?", info("+CNMI: 1,2,2,0,0")},
        {"AT+CSMP?", info("+CSMP: 17,167,0,0")},
        {"AT+CSMP=,169,,8;+CSMP?", info("+CSMP: 17,169,0,8")},
        {"AT+CSMP=?", kOk},
        {"AT+CSCA=\"+4912345\",145;+CSCA?", info("+CSCA: \"+4912345\",145")},
        {"ATS3?", info("013")},
        {"ATS7=30;S7?", info("030")},
        {"ATX3&C0&D1", kOk},
        {"AT+VTD=?", info("+VTD: (0-255)")},
        {"AT+VTD=1;+VTD?", info("+VTD: 1")},
        {"AT+CMUX=0,0,5,127", kOk},
        {"AT+CNMA=?", info("+CNMA: (0-2)")},
        {"AT+CNMA;+CNMA=0", kOk},
    };
    for (const auto& c : cases) EXPECT_EQ(hub(c.line), c.reply) << c.line;
    EXPECT_EQ(m.state().get("hub.x"), "3");
    EXPECT_EQ(m.state().get("hub.amp_d"), "1");
    // ATZ brings the channel's own settings back, not the modem's
    EXPECT_EQ(hub("ATZ"), kOk);
    EXPECT_EQ(hub("ATS7?"), info("060"));
    EXPECT_EQ(hub("AT+CMER?;+CSCS?"), "\r\n+CMER: 0,0,0,0,0\r\n+CSCS: \"IRA\"\r\n\r\nOK\r\n");
    EXPECT_EQ(m.state().get("hub.x"), "4");
    EXPECT_EQ(hub("AT+CMUT?"), info("+CMUT: 1"));
}

TEST_F(Std, RefusedFormsGetAnErrorNeverABareOk) {
    const Exchange cases[] = {
        {"AT+NOSUCH?", "\r\nERROR\r\n"},
        {"AT+CSCS=?1", "\r\nERROR\r\n"},  // a malformed test form
        {"AT+CPAS?", "\r\nERROR\r\n"},
        {"AT+GCAP?", "\r\nERROR\r\n"},
        {"AT+CLAC?", "\r\nERROR\r\n"},
        {"ATI1", "\r\nERROR\r\n"},
        {"ATX5", "\r\nERROR\r\n"},
        {"AT&D3", "\r\nERROR\r\n"},
        {"ATS3=200", "\r\nERROR\r\n"},
        {"ATS7=0", "\r\nERROR\r\n"},
        {"ATZ1", "\r\nERROR\r\n"},
        {"AT+CSCS", "\r\nERROR\r\n"},
        {"AT+CSCS=\"8859-1\"", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CSCS=", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CMUT=2", "\r\n+CME ERROR: 50\r\n"},
        {"AT+VGR=9", "\r\n+CME ERROR: 50\r\n"},
        {"AT+SSAM=256", "\r\n+CME ERROR: 50\r\n"},
        {"AT+KZSDMUT=2", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CMOD=1", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CMOD=4", "\r\n+CME ERROR: 50\r\n"},
        {"AT+WS46=13", "\r\n+CME ERROR: 4\r\n"},
        {"AT+WS46=\"25\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CIND=1,1", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CMER=1", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CMER=3,0,0,3", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CMER=3,1", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CFUN=1,2", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CLCK=\"XX\",2", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CLCK=\"SC\",3,\"1234\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CLCK=\"SC\",1", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CLCK=\"AO\",1,\"1234\"", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CPWD=\"SC\",\"1234\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CPWD=\"SC\",\"1234\",\"12\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CPWD=\"SC\",\"1234\",\"4321\"", "\r\n+CME ERROR: 3\r\n"},  // the lock is off
        {"AT+CPOL=9,2,\"00101\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CPOL=1,0,\"Kestrel\"", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CPOL=1,2,\"0A101\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CCLK=\"26/13/01,00:00:00+00\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CCLK=\"26/01/01,00:00:00+99\"", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CCLK=26", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CSMS=2", "\r\n+CMS ERROR: 303\r\n"},
        {"AT+CSMP=256", "\r\n+CMS ERROR: 305\r\n"},
        {"AT+CNMI=2,1,1", "\r\n+CMS ERROR: 305\r\n"},
        {"AT+CNMI=4", "\r\n+CMS ERROR: 305\r\n"},
        {"AT+CSCA=\"+49\",x", "\r\n+CMS ERROR: 305\r\n"},
        {"AT+CNMA=9", "\r\n+CMS ERROR: 304\r\n"},
        {"AT+CMUX=1", "\r\n+CME ERROR: 50\r\n"},
        {"AT+CMUX=0,0,6", "\r\n+CME ERROR: 50\r\n"},
        {"AT+VTD=256", "\r\n+CME ERROR: 50\r\n"},
    };
    m.state().set("sim.pin_enabled", "0");  // the card's PIN lock off
    for (const auto& c : cases) EXPECT_EQ(hub(c.line), c.reply) << c.line;
    // nothing refused changed a setting
    EXPECT_EQ(hub("AT+CMUT?;+CMOD?;+WS46?;+CSMS?"),
              "\r\n+CMUT: 0\r\n+CMOD: 0\r\n+WS46: 25\r\n+CSMS: 0,1,1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(m.state().get("sim.pin_left"), "3");
    hub("AT+CMEE=2");
    EXPECT_EQ(hub("AT+CSCS=\"PCCP437\""), "\r\n+CME ERROR: operation not supported\r\n");
    EXPECT_EQ(hub("AT+CSMS=2"), "\r\n+CMS ERROR: operation not supported\r\n");
}

TEST_F(Std, CharacterSetConvertsTheTextsOfLaterReplies) {
    hub("AT+CMGF=1");
    m.deliver_sms("+4915", "Caf\xc3\xa9 @ 5\xe2\x82\xac");
    hub("AT+CSCS=\"UCS2\"");
    std::string r = hub("AT+CMGR=1");
    EXPECT_NE(r.find(",\"" + ucs2_digits("+4915") + "\","), std::string::npos) << r;
    EXPECT_NE(r.find("\r\n00430061006600E90020004000200035"
                     "20AC\r\n"),
              std::string::npos)
        << r;
    EXPECT_EQ(hub("AT+CSCA?"), info("+CSCA: \"" + ucs2_digits("+10000000000") + "\",145"));
    EXPECT_EQ(hub("AT+COPS?"),
              info("+COPS: 0,0,\"004B00650073007400720065006C0020004E00650074\",7"));
    EXPECT_EQ(hub("AT+CSCA=\"002B0034\";+CSCA?"), info("+CSCA: \"002B0034\",145"));
    EXPECT_EQ(m.state().get("sms.smsc"), "+4");
    EXPECT_EQ(hub("AT+CSCA=\"002B003\""), "\r\n+CMS ERROR: 305\r\n");
    EXPECT_EQ(hub("AT+CMGS=\"002G\""), "\r\n+CMS ERROR: 305\r\n");
    // the text of a message is in the set too
    EXPECT_EQ(hub("AT+CMGS=\"002B0031\""), "\r\n> ");
    EXPECT_EQ(hub("00480069\x1a"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CMGS=\"002B0031\""), "\r\n> ");
    EXPECT_EQ(hub("0048006\x1a"), "\r\n+CMS ERROR: 305\r\n");
    // GSM: the default alphabet, with its escapes; IRA shows what it lacks as '?'
    hub("AT+CSCS=\"GSM\"");
    EXPECT_NE(hub("AT+CMGR=1").find(std::string("\r\nCaf\x05 \x00 5\x1b\x65\r\n", 14)),
              std::string::npos);
    hub("AT+CSCS=\"IRA\"");
    EXPECT_NE(hub("AT+CMGR=1").find("\r\nCaf? @ 5?\r\n"), std::string::npos);
    // HEX (what the radio library asks for): the bytes of the text
    hub("AT+CSCS=\"HEX\"");
    EXPECT_NE(hub("AT+CMGR=1").find("\r\n436166C3A920402035E282AC\r\n"), std::string::npos);
    EXPECT_EQ(hub("AT+CSCA=\"2B3132\";+CSCA?"), info("+CSCA: \"2B3132\",145"));
    EXPECT_EQ(hub("AT+CSCA=\"2B3\""), "\r\n+CMS ERROR: 305\r\n");
    // each channel has its own set
    at(kLte1, "AT+CMGF=1");
    hub("AT+CSCS=\"UCS2\"");
    EXPECT_NE(at(kLte1, "AT+CMGR=1").find("\"+4915\""), std::string::npos);
}

// UCS2 is four hex digits a UTF-16 code unit: a character beyond the basic
// plane is its surrogate pair both ways, and half a pair is no text.
TEST_F(Std, Ucs2TextsBeyondTheBasicPlaneAreSurrogatePairs) {
    hub("AT+CMGF=1");
    m.deliver_sms("+4915", "a\xF0\x9F\x98\x80");
    hub("AT+CSCS=\"UCS2\"");
    std::string r = hub("AT+CMGL=\"ALL\"");
    EXPECT_NE(r.find("\r\n0061D83DDE00\r\n"), std::string::npos) << r;
    EXPECT_EQ(hub("AT+CMGS=\"002B0031\""), "\r\n> ");
    EXPECT_EQ(hub("D83DDE000021\x1a"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    for (const char* half : {"D83D\x1a", "DE00D83D\x1a", "D83D0041\x1a", "0041DE00\x1a"}) {
        EXPECT_EQ(hub("AT+CMGS=\"002B0031\""), "\r\n> ");
        EXPECT_EQ(hub(half), "\r\n+CMS ERROR: 305\r\n") << printable(half);
    }
    // a stored message's text, written in UCS2, reads back in another set
    EXPECT_EQ(hub("AT+CMGW=\"002B0031\""), "\r\n> ");
    EXPECT_EQ(hub("0048D83DDE00\x1a"), "\r\n+CMGW: 2\r\n\r\nOK\r\n");
    hub("AT+CSCS=\"HEX\"");
    EXPECT_NE(hub("AT+CMGR=2").find("\r\n48F09F9880\r\n"), std::string::npos);
}

TEST_F(Std, ResultCodeFormatFollowsVAndQ) {
    const Exchange cases[] = {
        {"ATV0", "0\r"},      {"AT+CGMI", "Kestrel\r\n0\r"},
        {"AT+NOSUCH", "4\r"}, {"AT+CMUT=5", "+CME ERROR: 50\r\n"},
        {"ATQ1", ""},         {"AT+CGMM", "KR-LTE1\r\n"},
        {"ATV1", ""},         {"AT+CGMM", "\r\nKR-LTE1\r\n"},
        {"AT+NOSUCH", ""},    {"ATQ0", kOk},
    };
    for (const auto& c : cases) EXPECT_EQ(hub(c.line), c.reply) << c.line;
    // other channels keep the verbose form
    EXPECT_EQ(at(kLte1, "AT"), kOk);
}

TEST_F(Std, IndicatorEventsFollowChangesOnTheChannelsThatAskedForThem) {
    hub("AT+CMER=3,0,0,1");
    io.take(kLte0);
    set("signal.rssi", "31");
    EXPECT_EQ(io.take(kHub), "\r\n+CIEV: 2,5\r\n");
    set("reg.cs", "0");
    set("reg.eps", "5");
    EXPECT_EQ(io.take(kHub), "\r\n+CIEV: 5,1\r\n");
    m.deliver_sms("+4915", "hi");
    m.settle();
    EXPECT_NE(io.take(kHub).find("\r\n+CIEV: 7,1\r\n"), std::string::npos);
    EXPECT_EQ(hub("AT+CIND?"), info("+CIND: 0,5,1,0,1,0,1"));
    EXPECT_EQ(io.take(kLte1), "");
    hub("AT+CMER=0");
    set("signal.rssi", "99");
    EXPECT_EQ(io.take(kHub), "");
}

TEST_F(Std, SimLockAndPinChange) {
    EXPECT_EQ(hub("AT+CLCK=\"SC\",1,\"0000\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(m.state().get("sim.pin_left"), "2");
    EXPECT_EQ(hub("AT+CLCK=\"SC\",1,\"1234\""), kOk);
    EXPECT_EQ(m.state().get("sim.pin_left"), "3");
    EXPECT_EQ(hub("AT+CLCK=\"SC\",2"), info("+CLCK: 1"));
    EXPECT_EQ(hub("AT+CPWD=\"SC\",\"1234\",\"4321\""), kOk);
    EXPECT_EQ(m.state().get("sim.pin"), "4321");
    EXPECT_EQ(hub("AT+CLCK=\"SC\",0,\"1234\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(hub("AT+CPWD=\"P2\",\"1234\",\"4321\""), "\r\n+CME ERROR: 16\r\n");
    set("sim.lock", "SIM PIN");
    EXPECT_EQ(hub("AT+CLCK=\"SC\",2"), "\r\n+CME ERROR: 11\r\n");
}

TEST_F(Std, ClockKeepsWhatWasSet) {
    EXPECT_EQ(hub("AT+CCLK=\"30/01/02,03:04:05+08\""), kOk);
    std::string r = hub("AT+CCLK?");  // a second may have passed
    EXPECT_EQ(r.substr(0, 26), "\r\n+CCLK: \"30/01/02,03:04:0") << r;
    // the time as set, without its zone: the module's modem does not show it
    EXPECT_EQ(r.size(), 36u) << r;
    EXPECT_EQ(r.substr(r.size() - 9), "\"\r\n\r\nOK\r\n") << r;
    EXPECT_EQ(m.state().get("cclk.tz"), "8");
}

TEST_F(Std, ClacListsEveryCommandOnce) {
    std::string r = hub("AT+CLAC");
    for (const char* name : {"\r\nAT+CGMI\r\n", "\r\nAT+CSCS\r\n", "\r\nAT&F\r\n", "\r\nATS3\r\n",
                             "\r\nAT+CMGS\r\n", "\r\nAT+CLAC\r\n"})
        EXPECT_NE(r.find(name), std::string::npos) << name;
    EXPECT_EQ(r.find("\r\nAT+CSCS\r\n"), r.rfind("\r\nAT+CSCS\r\n"));
}

}  // namespace
}  // namespace modemsim
