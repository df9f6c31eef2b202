#include <gtest/gtest.h>

#include "control_exec.h"
#include "diag_channel.h"
#include "fake_io.h"

namespace modemsim {
namespace {

struct FakeModemd : ModemdPeer {
    std::vector<std::string> sent;
    int modemd_send(const std::string& t) override {
        sent.push_back(t);
        return 1;
    }
    int modemd_clients() const override { return 1; }
};

class ControlLanguage : public ::testing::Test {
protected:
    FakeIo io;
    Modem m{io};
    FakeModemd modemd;
    std::string run(const std::string& line) { return run_control(m, modemd, line); }
};

TEST_F(ControlLanguage, AnswersOneLineOrABlock) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"ping", "OK\n"},
        {"", "ERR empty command\n"},
        {"bogus", "ERR unknown command\n"},
        {"state get cfun", "OK 1\n"},
        {"state get nosuch", "ERR unknown key\n"},
        {"state set nosuch 1", "ERR unknown key\n"},
        {"state set oper.long Other Net", "OK\n"},
        {"state set cfun 9", "ERR bad value\n"},
        {"state set sim.lock FOO", "ERR bad value\n"},
        {"state set reg.ci XYZ", "ERR bad value\n"},
        {"state set urc.channels lte0,tty9", "ERR bad value\n"},
        {"state set urc.channels hub", "OK\n"},
        {"state get cfun", "OK 1\n"},
        {"state get oper.long", "OK Other Net\n"},
        {"inject lte9 RING", "ERR unknown channel\n"},
        {"inject hub", "ERR missing text\n"},
        {"inject hub bad\\q", "ERR bad escape\n"},
        {"rule add AT+CSQ", "ERR missing reply lines\n"},
        {"rule add noreply AT+CSQ => OK", "ERR noreply takes no reply lines\n"},
        {"rule add delay=x AT => OK", "ERR bad delay\n"},
        {"rule add chan=lte7 AT => OK", "ERR unknown channel\n"},
        {"rule add => OK", "ERR missing pattern\n"},
        {"rule del 99", "ERR no such rule\n"},
        {"rule release 99", "ERR nothing held\n"},
        {"rule add hold noreply AT+CSQ", "ERR hold takes neither noreply nor delay\n"},
        {"rule add delay=5 hold AT+CSQ => OK", "ERR hold takes neither noreply nor delay\n"},
        {"transcript lte5", "ERR unknown channel\n"},
        {"call hangup", "ERR no such call\n"},
        {"call incoming 12x", "ERR call refused\n"},
        {"sms deliver abc hi", "ERR bad address\n"},
        {"modemd send Modem Assert", "OK 1\n"},
        {"modemd clients", "OK 1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;
    EXPECT_EQ(modemd.sent, std::vector<std::string>{"Modem Assert"});
}

// State texts are UTF-8, so operator names, USSD answers and the like may be
// in any script; bytes that are no UTF-8 are refused and change nothing.
TEST_F(ControlLanguage, StateTextTakesUtf8) {
    struct Case {
        const char* text;
        bool taken;
    } cases[] = {
        {"Saldo \xC3\xA9", true},                                         // é
        {"\xD0\x93\xD1\x80\xC3\xBC\xC3\x9F\xC3\xA9 \xE2\x82\xAC", true},  // Cyrillic, ü, €
        {"\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x99\x82", true},              // CJK, an emoji
        {"cut \xC3", false},
        {"stray \x80", false},
        {"overlong \xC0\xAF", false},
        {"surrogate \xED\xA0\x80", false},
        {"beyond \xF4\x90\x80\x80", false},
        {"quote \"", false},
        {"delete \x7f", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(std::string("state set oper.long ") + c.text),
                  c.taken ? "OK\n" : "ERR bad value\n")
            << c.text;
        if (c.taken) {
            EXPECT_EQ(run("state get oper.long"), std::string("OK ") + c.text + "\n");
        }
    }
    // what was taken last stands, and reaches the channels in their character set
    at(m, io, kHub, "AT+CSCS=\"UCS2\"");
    // (a character beyond the basic plane as its surrogate pair)
    EXPECT_EQ(at(m, io, kHub, "AT+COPS?"),
              "\r\n+COPS: 0,0,\"65E5672C0020D83DDE42\",7\r\n\r\nOK\r\n");
}

// The network answers a USSD request by its code, decoded from the asking
// channel's character set and the request's scheme as a module decodes it:
// *100# is the balance (`ussd.reply`), a code it does not know gets its error
// answer. The control socket shows the last request as the network got it.
TEST_F(ControlLanguage, UssdIsAnsweredByItsCode) {
    EXPECT_EQ(run("ussd last"), "OK\n");
    ASSERT_EQ(run("state set ussd.reply Saldo 5 \xE2\x82\xAC"), "OK\n");
    const std::string ucs2 = "002A0031003000300023";  // *100#
    struct Case {
        const char* set;
        std::string request;
        const char* dcs;
        const char* network_got;
        const char* answer;
    } cases[] = {
        {"IRA", "*100#", "15", "*100#", "+CUSD: 0,\"Saldo 5 ?\",15"},
        {"GSM", "*100#", "15", "*100#",
         "+CUSD: 0,\"Saldo 5 \x1b"
         "e\",15"},
        {"UCS2", ucs2, "15", "*100#", "+CUSD: 0,\"00530061006C0064006F00200035002020AC\",15"},
        {"HEX", "2A31303023", "15", "*100#", "+CUSD: 0,\"53616C646F2035201B65\",15"},
        {"HEX", ucs2, "72", "*100#", "+CUSD: 0,\"53616C646F2035201B65\",15"},
        {"HEX", ucs2, "17", "*100#", "+CUSD: 0,\"53616C646F2035201B65\",15"},  // UCS2, language
        {"HEX", "2A31303023", "68", "*100#", "+CUSD: 0,\"53616C646F2035201B65\",15"},  // 8-bit
        // hex on a port in IRA is a code no network knows
        {"IRA", "2A31303023", "15", "2A31303023", "+CUSD: 4"},
        {"IRA", "*123#", "15", "*123#", "+CUSD: 4"},
        {"HEX", "2A3132330A23", "15", "*123\\x0a#", "+CUSD: 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.request + " " + c.dcs);
        ASSERT_TRUE(m.state().set("lte1.cscs", c.set));
        EXPECT_EQ(at(m, io, 1, "AT+CUSD=1,\"" + c.request + "\"," + c.dcs), "\r\nOK\r\n");
        io.advance(m, 100);
        EXPECT_EQ(io.take(kLte0), "\r\n" + std::string(c.answer) + "\r\n");
        EXPECT_EQ(run("ussd last"), std::string("OK ") + c.network_got + "\n");
    }
    // a refused request is no request
    EXPECT_EQ(at(m, io, 1, "AT+CUSD=1,\"2A3\",15"), "\r\n+CME ERROR: 50\r\n");
    EXPECT_EQ(run("ussd last"), "OK *123\\x0a#\n");
    EXPECT_EQ(run("ussd"), "ERR usage: ussd last\n");
}

TEST_F(ControlLanguage, RulesAreAddedListedAndRemoved) {
    EXPECT_EQ(run("rule add chan=hub delay=20 times=2 AT+CSQ => +CSQ: 1,2 | OK"), "OK 1\n");
    EXPECT_EQ(run("rule add noreply AT+CGACT=1,*"), "OK 2\n");
    EXPECT_EQ(run("rule add times=1 hold AT+CGEQREQ=* => OK"), "OK 3\n");
    EXPECT_EQ(run("rule list"),
              "OK\n1 chan=hub delay=20 times=2 AT+CSQ => +CSQ: 1,2 | OK\n2 noreply AT+CGACT=1,*\n"
              "3 times=1 hold AT+CGEQREQ=* => OK\n.\n");
    EXPECT_EQ(run("rule del 1"), "OK\n");
    EXPECT_EQ(run("rule clear"), "OK\n");
    EXPECT_EQ(run("rule list"), "OK\n.\n");
}

TEST_F(ControlLanguage, InjectFramesEachLine) {
    EXPECT_EQ(run("inject hub +CMT: ,3\\n0011AA"), "OK\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CMT: ,3\r\n0011AA\r\n");
    EXPECT_EQ(run("inject urc RING"), "OK\n");
    EXPECT_EQ(io.take(kLte0), "\r\nRING\r\n");
    EXPECT_EQ(io.take(kHub), "\r\nRING\r\n");
    EXPECT_EQ(run("write lte2 \\r\\n> "), "OK\n");
    EXPECT_EQ(io.take(2), "\r\n> ");
}

TEST_F(ControlLanguage, TranscriptByChannelAndCleared) {
    at(m, io, kHub, "AT+CGMI");
    at(m, io, 1, ".AT");
    std::string t = run("transcript");
    EXPECT_NE(t.find(" hub AT+CGMI\n"), std::string::npos) << t;
    EXPECT_NE(t.find(" lte1 .AT\n"), std::string::npos) << t;
    std::string only = run("transcript lte1");
    EXPECT_EQ(only.find(" hub "), std::string::npos) << only;
    EXPECT_EQ(run("transcript clear"), "OK\n");
    EXPECT_EQ(run("transcript"), "OK\n.\n");
}

TEST_F(ControlLanguage, StateChangeSendsUrcs) {
    at(m, io, kHub, "AT+CEREG=1");
    EXPECT_EQ(run("state set reg.eps 0"), "OK\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CEREG: 0\r\n");
    EXPECT_EQ(run("call incoming +4912345"), "OK 1\n");
    EXPECT_NE(io.take(kHub).find("RING"), std::string::npos);
    EXPECT_EQ(run("call list"), "OK\n1 1 4 +4912345\n.\n");
    EXPECT_EQ(run("call hangup 1 17"), "OK\n");
    EXPECT_EQ(io.take(kHub),
              "\r\n^DSCI: 1,1,6,0,0,+4912345,145,0,17\r\n\r\n^CEND: 1,0,104,17\r\n"
              "\r\nNO CARRIER\r\n");
    EXPECT_EQ(run("sms deliver +4912345 Hello\\nthere"), "OK 1\n");
    EXPECT_EQ(m.sms[1].text, "Hello\nthere");
}

TEST_F(ControlLanguage, PdpContextsComeUpFromOutside) {
    at(m, io, kHub, "AT+CGDCONT=2,\"IPV4V6\",\"web\"");
    EXPECT_EQ(run("pdp list"), "OK\n2 IPV4V6 0 web - -\n.\n");
    EXPECT_EQ(run("pdp activate 2"), "OK\n");
    EXPECT_EQ(run("pdp list"),
              "OK\n2 IPV4V6 1 web 10.0.0.3 32.1.13.184.0.0.0.2.0.0.0.0.0.0.0.2\n.\n");
    EXPECT_EQ(run("pdp activate 4"), "ERR no such context\n");
    EXPECT_EQ(run("pdp activate x"), "ERR bad cid\n");
    EXPECT_EQ(run("pdp deactivate 2"), "OK\n");
    ASSERT_TRUE(m.state().set("sim.lock", "SIM PIN"));
    m.settle();
    EXPECT_EQ(run("pdp activate 2"), "ERR not attached\n");
}

// The modem-control daemon's "Modem Reset" and "Modem Assert" report a modem
// that restarted: every channel is back in its start state (out of SMS text
// entry, its settings as at start, no reply still due), and no call or data
// context outlived it. Other reports change nothing.
TEST(ModemdReport, ResetAndAssertRestartTheModem) {
    constexpr int kLte1 = 1, kLte2 = 2;
    for (const char* report : {"Modem Reset", "Modem Assert", "Modem Alive"}) {
        SCOPED_TRACE(report);
        const bool restarts = std::string(report) != "Modem Alive";
        FakeIo io;
        Modem m{io};
        FakeModemd modemd;
        ASSERT_EQ(at(m, io, kHub, "AT+CMGF=1;+CRC=1;+CLIP=1"), "\r\nOK\r\n");
        ASSERT_EQ(at(m, io, kHub, "AT+CMGS=\"+4912345\""), "\r\n> ");
        m.input(kHub, "half a text", 11);
        ASSERT_EQ(at(m, io, kLte1, "ATE1;+CMEE=2;+CSCS=\"UCS2\""), "\r\nOK\r\n");
        ASSERT_EQ(at(m, io, kLte1, "AT+CRC=1;+CLIP=1;+CCWA=1"),
                  "AT+CRC=1;+CLIP=1;+CCWA=1\r\r\nOK\r\n");
        ASSERT_EQ(run_control(m, modemd, "rule add chan=lte2 delay=500 AT+CSQ => +CSQ: 1,2 | OK"),
                  "OK 1\n");
        ASSERT_EQ(at(m, io, kLte2, "AT+CSQ"), "");  // its reply is due later
        ASSERT_EQ(m.incoming_call("+4977"), 1);
        at(m, io, kLte1, "AT+CGDCONT=1,\"IP\",\"web\";+CGACT=1,1");
        ASSERT_TRUE(m.pdp[1].active);
        for (int ch = 0; ch < kAtChannelCount; ch++) io.take(ch);

        EXPECT_EQ(run_control(m, modemd, std::string("modemd send ") + report), "OK 1\n");
        EXPECT_EQ(modemd.sent, std::vector<std::string>{report});
        io.advance(m, 5000);
        if (!restarts) {
            EXPECT_EQ(at(m, io, kHub, "AT"), "\r\n> ") << "still a line of the message";
            EXPECT_EQ(io.take(kLte2), "\r\n+CSQ: 1,2\r\n\r\nOK\r\n");
            EXPECT_EQ(m.calls.size(), 1u);
            continue;
        }
        for (int ch = 0; ch < kAtChannelCount; ch++)
            EXPECT_EQ(io.take(ch), "") << "the restart itself says nothing on " << ch;
        EXPECT_EQ(at(m, io, kHub, "AT+CMGF?;+CRC?;+CLIP?"),
                  "\r\n+CMGF: 0\r\n+CRC: 0\r\n+CLIP: 0,1\r\n\r\nOK\r\n");
        EXPECT_EQ(
            at(m, io, kLte1, "AT+CMEE?;+CSCS?;+CRC?;+CLIP?;+CCWA?"),
            "\r\n+CMEE: 1\r\n+CSCS: \"IRA\"\r\n+CRC: 0\r\n+CLIP: 0,1\r\n+CCWA: 0\r\n\r\nOK\r\n");
        EXPECT_EQ(at(m, io, kLte2, "AT"), "\r\nOK\r\n");
        io.advance(m, 1000);
        EXPECT_EQ(io.take(kLte2), "") << "no reply to a command of before";
        EXPECT_TRUE(m.calls.empty());
        EXPECT_FALSE(m.pdp[1].active);
        EXPECT_EQ(at(m, io, kLte1, "AT+CGACT?"), "\r\n+CGACT: 1,0\r\n\r\nOK\r\n");
        EXPECT_EQ(run_control(m, modemd, "rule list"),
                  "OK\n1 chan=lte2 delay=500 AT+CSQ => +CSQ: 1,2 | OK\n.\n")
            << "the test's rules stay";
    }
}

TEST_F(ControlLanguage, DiagChannelStoreAndFaults) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"diag set 0x1F 01027E", "OK\n"},
        {"diag set 12345 00", "ERR bad id\n"},
        {"diag set 5 0", "ERR bad data\n"},
        {"diag set 5 zz", "ERR bad data\n"},
        {"diag set 6", "OK\n"},
        {"diag get 001f", "OK 01027E\n"},
        {"diag get 6", "OK\n"},
        {"diag get 7", "ERR no such item\n"},
        {"diag list", "OK\n0006\n001F 01027E\n.\n"},
        {"diag del 6", "OK\n"},
        {"diag fault bogus", "ERR unknown fault\n"},
        {"diag fault split=0", "ERR bad split\n"},
        {"diag fault silent times=x", "ERR bad option\n"},
        {"diag fault split=3 times=1", "OK\n"},
        {"diag", "ERR usage: diag set|get|del|clear|list|written|fault ...\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << c.line;

    // a read request: the split reply comes in two parts, the rest 20 ms later
    const std::string request("\x7E\x03\x00\x00\x00\x0A\x00\x0D\x00\x1F\x00\x7E", 12);
    m.diag().input(request.data(), request.size());
    EXPECT_EQ(io.take(kDiagChannel), std::string("\x7E\x03\x00", 3));
    io.advance(m, 20);
    EXPECT_EQ(io.take(kDiagChannel),
              std::string("\x00\x00\x0D\x00\x0D\x00\x1F\x00\x01\x02\x7D\x5E\x7E", 13));
    // a write (escaped data, noise before the flag) is stored, listed and acknowledged
    const std::string write("\x55\x7E\x03\x00\x00\x00\x0C\x00\x0D\x01\x20\x00\x7D\x5D\x09\x7E", 16);
    m.diag().input(write.data(), write.size());
    EXPECT_EQ(io.take(kDiagChannel),
              std::string("\x7E\x03\x00\x00\x00\x0A\x00\x0D\x01\x20\x00\x7E", 12));
    EXPECT_EQ(run("diag written"), "OK\n0020 7D09\n.\n");
    EXPECT_EQ(run("diag get 20"), "OK 7D09\n");
    bool seen = false;
    for (const auto& e : m.transcript(kDiagChannel)) seen |= e.text == "write 0020 7D09";
    EXPECT_TRUE(seen);
    EXPECT_EQ(run("diag clear"), "OK\n");
    EXPECT_EQ(run("diag written"), "OK\n.\n");
}

}  // namespace
}  // namespace modemsim
