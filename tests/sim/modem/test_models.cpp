#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "control_exec.h"
#include "engine_test.h"

namespace modemsim {
namespace {

constexpr int kLte1 = 1, kLte2 = 2;

class Engine : public EngineTest {};

TEST_F(Engine, AnswersInTheModemsFormat) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"AT", "\r\nOK\r\n"},
        {"at+cgmi", "\r\nKestrel\r\n\r\nOK\r\n"},
        {"AT+CGMI;+CGMM", "\r\nKestrel\r\nKR-LTE1\r\n\r\nOK\r\n"},
        {"AT+CGSN=1", "\r\n+CGSN: \"860000000000017\"\r\n\r\nOK\r\n"},
        {"AT+NOSUCH", "\r\nERROR\r\n"},
        {"AT+CGMI;+NOSUCH;+CGMM", "\r\nKestrel\r\n\r\nERROR\r\n"},
        {"hello", ""},  // no AT prefix: no command line, no answer
        {"AT+CFUN=7", "\r\n+CME ERROR: 4\r\n"},
        {"AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
        {"AT+CESQ", "\r\n+CESQ: 99,99,255,255,20,50\r\n\r\nOK\r\n"},
        {"AT+COPS?", "\r\n+COPS: 0,0,\"Kestrel Net\",7\r\n\r\nOK\r\n"},
        {"AT+COPS=3,2;+COPS?", "\r\n+COPS: 0,2,\"00101\",7\r\n\r\nOK\r\n"},
        {"AT+CMUX=0", "\r\nOK\r\n"},
        {"ATE0Q0V1", "\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(hub(c.line), c.reply) << c.line;
}

TEST_F(Engine, ErrorFormatFollowsCmeeOfEachChannel) {
    set("sim.present", "0");
    EXPECT_EQ(at(kLte1, "AT+CPIN?"), "\r\n+CME ERROR: 10\r\n");
    at(kHub, "AT+CMEE=2");
    EXPECT_EQ(hub("AT+CPIN?"), "\r\n+CME ERROR: SIM not inserted\r\n");
    at(kHub, "AT+CMEE=0");
    EXPECT_EQ(hub("AT+CPIN?"), "\r\nERROR\r\n");
    EXPECT_EQ(at(kLte1, "AT+CPIN?"), "\r\n+CME ERROR: 10\r\n");
    EXPECT_EQ(hub("AT+CMEE?"), "\r\n+CMEE: 0\r\n\r\nOK\r\n");
}

TEST_F(Engine, EchoIsOffUntilAsked) {
    EXPECT_EQ(hub("AT"), "\r\nOK\r\n");
    hub("ATE1");
    EXPECT_EQ(hub("AT+CGMI"), "AT+CGMI\r\r\nKestrel\r\n\r\nOK\r\n");
}

TEST_F(Engine, PinEntryUnlocksAndRegistrationUrcsFollow) {
    set("sim.lock", "SIM PIN");
    hub("AT+CREG=2");
    hub("AT+CEREG=1");
    // the radio library's channels ask for their own
    at(kLte1, "AT+CREG=2");
    at(kLte1, "AT+CEREG=1");
    EXPECT_EQ(hub("AT+CPIN?"), "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CREG?"), "\r\n+CREG: 2,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CIMI"), "\r\n+CME ERROR: 11\r\n");
    EXPECT_EQ(hub("AT+CPIN=\"0000\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(hub("AT+CPINR=\"SIM PIN\""), "\r\n+CPINR: SIM PIN,2,3\r\n\r\nOK\r\n");
    io.take(kLte0);
    // the reply comes first, then the URCs of the new state, on the URC channels
    EXPECT_EQ(hub("AT+CPIN=\"1234\""),
              "\r\nOK\r\n\r\n+CREG: 1,\"1A2B\",\"0C0FFEE1\",7\r\n\r\n+CEREG: 1\r\n");
    EXPECT_EQ(io.take(kLte0), "\r\n+CREG: 1,\"1A2B\",\"0C0FFEE1\",7\r\n\r\n+CEREG: 1\r\n");
    EXPECT_EQ(io.take(kLte1), "");
    EXPECT_EQ(m.state().get("sim.pin_left"), "3");
    EXPECT_EQ(hub("AT+CPIN?"), "\r\n+CPIN: READY\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CPIN=\"1234\""), "\r\n+CME ERROR: 3\r\n");

    // a cell change while registered is reported in mode 2 only
    set("reg.ci", "0000BEEF");
    EXPECT_EQ(io.take(kHub), "\r\n+CREG: 1,\"1A2B\",\"0000BEEF\",7\r\n");
    set("reg.eps", "5");
    EXPECT_EQ(io.take(kHub), "\r\n+CEREG: 5\r\n");
}

// The radio library's channels and the hub's keep report modes of their own:
// each URC channel gets a change in the form its client asked for, and the
// read form shows the asking channel's.
TEST_F(Engine, RegistrationReportModesAreEachClientsOwn) {
    EXPECT_EQ(at(kLte1, "AT+CEREG=2"), "\r\nOK\r\n");
    EXPECT_EQ(at(kLte2, "AT+CREG=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CEREG=1;+CREG=2"), "\r\nOK\r\n");
    EXPECT_EQ(at(kLte2, "AT+CEREG?"), "\r\n+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",7\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CEREG?"), "\r\n+CEREG: 1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(at(kLte1, "AT+CREG?"), "\r\n+CREG: 1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(m.state().get("cereg.mode"), "2");
    EXPECT_EQ(m.state().get("cereg.mode.hub"), "1");
    io.take(kLte0);
    set("reg.eps", "2");
    EXPECT_EQ(io.take(kLte0), "\r\n+CEREG: 2\r\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CEREG: 2\r\n");
    set("reg.eps", "1");
    EXPECT_EQ(io.take(kLte0), "\r\n+CEREG: 1,\"1A2B\",\"0C0FFEE1\",7\r\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CEREG: 1\r\n");
    // a new cell: only where mode 2 asked for it
    set("reg.ci", "0000BEEF");
    EXPECT_EQ(io.take(kLte0), "\r\n+CEREG: 1,\"1A2B\",\"0000BEEF\",7\r\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CREG: 1,\"1A2B\",\"0000BEEF\",7\r\n");
    // the radio off: the hub's short forms, the library's as it asked
    EXPECT_EQ(hub("AT+CEREG=0"), "\r\nOK\r\n");
    set("cfun", "4");
    EXPECT_EQ(io.take(kLte0), "\r\n+CREG: 0\r\n\r\n+CEREG: 0\r\n");
    EXPECT_EQ(io.take(kHub), "\r\n+CREG: 0\r\n");
}

TEST_F(Engine, ThreeWrongPinsNeedThePuk) {
    set("sim.lock", "SIM PIN");
    for (int i = 0; i < 3; i++) EXPECT_EQ(hub("AT+CPIN=\"9999\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(hub("AT+CPIN?"), "\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CPIN=\"1234\""), "\r\n+CME ERROR: 50\r\n");  // a PUK needs a new PIN
    EXPECT_EQ(hub("AT+CPIN=\"00000000\",\"4321\""), "\r\n+CME ERROR: 16\r\n");
    EXPECT_EQ(m.state().get("sim.puk_left"), "9");
    EXPECT_EQ(hub("AT+CPIN=\"12345678\",\"4321\""), "\r\nOK\r\n");
    EXPECT_EQ(m.state().get("sim.pin"), "4321");
    EXPECT_EQ(m.state().get("sim.puk_left"), "10");
}

TEST_F(Engine, RadioOffDropsRegistrationAndContexts) {
    hub("AT+CGREG=1");
    hub("AT+CGEREP=1");
    EXPECT_EQ(hub("AT+CGDCONT=1,\"IP\",\"internet\""), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGACT=1,1"), "\r\nOK\r\n\r\n+CGEV: ME PDN ACT 1\r\n");
    EXPECT_EQ(hub("AT+CGPADDR=1"), "\r\n+CGPADDR: 1,\"10.0.0.2\"\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGACT?"), "\r\n+CGACT: 1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(at(kLte1, "AT+SFUN=5"), "\r\nOK\r\n");
    EXPECT_EQ(io.take(kHub),
              "\r\n+CGREG: 0\r\n\r\n+CGEV: NW PDN DEACT 1\r\n"
              "\r\n^CEND: 1,0,104,36,2\r\n");
    EXPECT_EQ(hub("AT+CGPADDR=1"), "\r\n+CGPADDR: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGACT=1,1"), "\r\n+CME ERROR: 30\r\n");
    EXPECT_EQ(hub("AT+CSQ"), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CFUN?"), "\r\n+CFUN: 4\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGACT=1,2"), "\r\n+CME ERROR: 50\r\n");  // undefined cid
}

TEST_F(Engine, Ipv6AddressesFollowCgpiaf) {
    hub("AT+CGDCONT=2,\"IPV4V6\",\"ims\"");
    hub("AT+CGACT=1,2");
    EXPECT_EQ(hub("AT+CGPADDR=2"),
              "\r\n+CGPADDR: 2,\"10.0.0.3\",\"32.1.13.184.0.0.0.2.0.0.0.0.0.0.0.2\"\r\n\r\nOK\r\n");
    hub("AT+CGPIAF=1,0,0,0");
    hub("AT+CGACT=0,2;+CGACT=1,2");
    EXPECT_EQ(hub("AT+CGPADDR=2"),
              "\r\n+CGPADDR: 2,\"10.0.0.3\",\"2001:DB8:0:2:0:0:0:2\"\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGDCONT=2"), "\r\n+CME ERROR: 3\r\n");  // active: cannot be removed
}

TEST_F(Engine, SmsTextPromptSendsOnCtrlZAndCancelsOnEsc) {
    hub("AT+CMGF=1");
    EXPECT_EQ(hub("AT+CMGS=\"+4912345\""), "\r\n> ");
    std::string body = "Hello\rworld\x1a";
    m.input(kHub, body.data(), body.size());
    EXPECT_EQ(io.take(kHub), "\r\n> \r\n+CMGS: 1\r\n\r\nOK\r\n");
    // the channel takes commands again
    EXPECT_EQ(hub("AT"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CMGS=\"+4912345\""), "\r\n> ");
    std::string esc = "never mind\x1b";
    m.input(kHub, esc.data(), esc.size());
    EXPECT_EQ(io.take(kHub), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CMGS=\"+4912345\""), "\r\n> ");
    m.input(kHub, "\x1a", 1);
    EXPECT_EQ(io.take(kHub), "\r\n+CMGS: 2\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CMGS=4912345"), "\r\n+CMS ERROR: 305\r\n");  // address must be quoted
    auto t = m.transcript(kHub);
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[2].text, "Hello\\x0aworld\\x1a");
}

TEST_F(Engine, SmsPduModeChecksThePdu) {
    // SMSC default, SMS-SUBMIT to +4912345 "hi" in GSM 7-bit
    const std::string pdu = "0001000791942143F5000002E834";
    EXPECT_EQ(at(kLte1, "AT+CMGS=" + std::to_string(pdu.size() / 2 - 1)), "\r\n> ");
    std::string in = pdu + "\x1a";
    m.input(kLte1, in.data(), in.size());
    EXPECT_EQ(io.take(kLte1), "\r\n+CMGS: 1\r\n\r\nOK\r\n");

    struct Bad {
        const char* pdu;
        int length;
    } bad[] = {
        {"0001000791942143F5000002E834", 10},  // length does not match
        {"0001000791942143F5000003E834", 13},  // user data shorter than its length
        {"0004000791942143F5000002E834", 13},  // a DELIVER, not a SUBMIT
        {"00G1000791942143F5000002E834", 13},  // not hexadecimal
    };
    for (const auto& b : bad) {
        EXPECT_EQ(at(kLte1, "AT+CMGS=" + std::to_string(b.length)), "\r\n> ") << b.pdu;
        std::string body = std::string(b.pdu) + "\x1a";
        m.input(kLte1, body.data(), body.size());
        EXPECT_EQ(io.take(kLte1), "\r\n+CMS ERROR: 304\r\n") << b.pdu;
    }
    EXPECT_EQ(at(kLte1, "AT+CMGS=200"), "\r\n+CMS ERROR: 304\r\n");
}

TEST_F(Engine, SmsStoreReadsListsAndDeletes) {
    EXPECT_EQ(m.deliver_sms("+4912345", "hi"), 1);
    m.flush_urcs();
    EXPECT_EQ(io.take(kHub), "\r\n+CMTI: \"SM\",1\r\n");
    EXPECT_EQ(m.deliver_sms("+4954321", "second"), 2);
    std::string scts = m.sms[1].scts;
    // PDU mode: the deliver PDU as the modem stores it
    std::string r = hub("AT+CMGR=1");
    EXPECT_EQ(r.rfind("\r\n+CMGR: 0,,19\r\n0791", 0), 0u) << r;
    EXPECT_NE(r.find("040791942143F50000"), std::string::npos) << r;
    EXPECT_NE(r.find("02E834\r\n\r\nOK\r\n"), std::string::npos) << r;
    hub("AT+CMGF=1");
    EXPECT_EQ(hub("AT+CMGR=1"),
              "\r\n+CMGR: \"REC READ\",\"+4912345\",,\"" + scts + "\"\r\nhi\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CMGL"),
              "\r\n+CMGL: 2,\"REC UNREAD\",\"+4954321\",,\"" + scts + "\"\r\nsecond\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CMGL"), "\r\nOK\r\n");  // listing read them
    EXPECT_EQ(hub("AT+CMGD=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CMGR=1"), "\r\n+CMS ERROR: 321\r\n");
    EXPECT_EQ(hub("AT+CMGD=1"), "\r\n+CMS ERROR: 321\r\n");
    EXPECT_EQ(hub("AT+CMGL=\"BOGUS\""), "\r\n+CMS ERROR: 305\r\n");
    EXPECT_EQ(hub("AT+CMGD=0,4"), "\r\nOK\r\n");
    EXPECT_TRUE(m.sms.empty());
    set("sms.capacity", "1");
    EXPECT_EQ(m.deliver_sms("+1", "a"), 1);
    EXPECT_EQ(m.deliver_sms("+1", "b"), -1);
}

// With +CNMI's <mt> 2 a message is passed on, not stored, to each URC channel
// in that channel's +CMGF format (27.005 3.4.1): the length and the PDU, or
// the sender and time stamp, then the text, in the channel's character set.
TEST_F(Engine, PassedOnMessageTakesEachChannelsFormat) {
    const std::string euro = "\xE2\x82\xAC", grin = "\xF0\x9F\x98\x80";
    set("cnmi.mt", "2");
    hub("AT+CMGF=1");
    io.take(kLte0);
    const std::string head =
        "\r\n\\+CMT: \"([^\"]*)\",,\"(\\d\\d/\\d\\d/\\d\\d,\\d\\d:\\d\\d:\\d\\d\\+00)\"\r\n";
    struct Case {
        const char* cscs;
        std::string text;
        std::string sender, shown;  // as the channel's set gives them
    } cases[] = {
        {"IRA", "direct text " + euro, "+4930444", "direct text ?"},
        {"GSM", "direct text " + euro, "+4930444", "direct text \x1b\x65"},
        {"UCS2", "a" + grin, "002B0034003900330030003400340034", "0061D83DDE00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cscs);
        hub(std::string("AT+CSCS=\"") + c.cscs + "\"");
        EXPECT_EQ(m.deliver_sms("+4930444", c.text), 0);
        m.flush_urcs();
        std::smatch got;
        const std::string hub_out = io.take(kHub);
        ASSERT_TRUE(std::regex_match(hub_out, got, std::regex(head + "([^\r]*)\r\n"))) << hub_out;
        EXPECT_EQ(got[1], c.sender);
        EXPECT_EQ(got[3], c.shown);
        // the radio library's channel is in PDU mode: the same message as a PDU
        const std::string pdu = sms_deliver_pdu("+4930444", c.text, got[2]);
        const int tpdu = int(pdu.size() / 2) - 1 - std::stoi(pdu.substr(0, 2), nullptr, 16);
        EXPECT_EQ(io.take(kLte0), "\r\n+CMT: ," + std::to_string(tpdu) + "\r\n" + pdu + "\r\n");
    }
    // a long text: each part with its own text
    hub("AT+CSCS=\"IRA\"");
    EXPECT_EQ(m.deliver_sms("+4930444", std::string(150, 'a') + std::string(20, 'b')), 0);
    m.flush_urcs();
    const std::string two = io.take(kHub);
    const std::regex part(head + "([ab]*)\r\n");
    std::vector<std::string> texts;
    for (auto it = std::sregex_iterator(two.begin(), two.end(), part); it != std::sregex_iterator();
         ++it)
        texts.push_back((*it)[3]);
    EXPECT_EQ(texts,
              (std::vector<std::string>{std::string(150, 'a') + "bbb", std::string(17, 'b')}))
        << two;
    EXPECT_TRUE(m.sms.empty());
}

// An incoming message in GSM 7-bit with its extension table where the text
// fits the alphabet, else UCS-2; cut to what one message holds.
TEST_F(Engine, DeliveredTextPicksItsAlphabet) {
    const std::string euro = "\xE2\x82\xAC", zhe = "\xD0\x96";
    auto times = [](const std::string& t, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += t;
        return out;
    };
    struct Case {
        std::string text;
        const char* dcs;
        std::string user_data;  // length, then the data
        std::string kept;       // the text the message holds
    } cases[] = {
        {"hi", "00", "02E834", "hi"},
        {"\xC3\xA4\xC3\xB6", "00", "027B3E", "\xC3\xA4\xC3\xB6"},  // "äö" are in the alphabet
        {"[" + euro, "00", "041BDEA60C", "[" + euro},              // two escapes
        {"\xD0\x9F\xD1\x80\xD0\xB8", "08", "06041F04400438", "\xD0\x9F\xD1\x80\xD0\xB8"},
        {"a" + zhe, "08", "0400610416", "a" + zhe},
        {times("a", 161), "00", "", times("a", 160)},
        {times(euro, 81), "00", "", times(euro, 80)},  // 160 septets
        {times(zhe, 71), "08", "", times(zhe, 70)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string kept;
        std::string pdu = sms_deliver_pdu("+4915", c.text, "26/12/16,10:00:00+00", &kept);
        size_t p = pdu.find("62216101000000");  // the time stamp, after PID and DCS
        ASSERT_NE(p, std::string::npos) << pdu;
        EXPECT_EQ(pdu.substr(p - 2, 2), c.dcs);
        if (!c.user_data.empty()) {
            EXPECT_EQ(pdu.substr(p + 14), c.user_data);
        }
        EXPECT_EQ(kept, c.kept);
    }
    // what the store keeps and the +CMTI that announces it
    EXPECT_EQ(m.deliver_sms("+4915", "a" + zhe), 1);
    m.flush_urcs();
    EXPECT_EQ(io.take(kHub), "\r\n+CMTI: \"SM\",1\r\n");
    EXPECT_NE(hub("AT+CMGR=1").find("049194510008"), std::string::npos);
    hub("AT+CMGF=1");
    hub("AT+CSCS=\"UCS2\"");
    EXPECT_NE(hub("AT+CMGR=1").find("\r\n00610416\r\n"), std::string::npos);
}

// A text longer than one message arrives as a network sends it: concatenated
// parts, each with its header and its own index, an escape or a surrogate pair
// never cut apart; a character beyond the basic plane is a surrogate pair.
TEST_F(Engine, LongTextArrivesInConcatenatedParts) {
    const std::string zhe = "\xD0\x96", grin = "\xF0\x9F\x98\x80", euro = "\xE2\x82\xAC";
    auto times = [](const std::string& t, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += t;
        return out;
    };
    hub("AT+CMGF=0");
    // One message: the pair D83D DE00 whole.
    EXPECT_EQ(m.deliver_sms("+4915", "a" + grin), 1);
    EXPECT_NE(hub("AT+CMGR=1").find("060061D83DDE00\r\n"), std::string::npos);
    hub("AT+CMGD=0,4");
    struct Case {
        std::string text;
        std::vector<std::string> parts;  // the text of each part
        std::vector<std::string> heads;  // first octet .. UDL and header of each part
    } cases[] = {
        // 152 septets then a two-septet euro: the escape goes with its code.
        {times("a", 152) + euro + times("b", 10),
         {times("a", 152), euro + times("b", 10)},
         {"9F050003", "13050003"}},
        // 66 units then a pair: the pair opens the second part.
        {times(zhe, 66) + grin + times(zhe, 5),
         {times(zhe, 66), grin + times(zhe, 5)},
         {"8A050003", "14050003"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        io.take(kHub);
        int first = m.deliver_sms("+4915", c.text);
        ASSERT_GT(first, 0);
        m.flush_urcs();
        EXPECT_EQ(io.take(kHub), "\r\n+CMTI: \"SM\"," + std::to_string(first) +
                                     "\r\n\r\n+CMTI: \"SM\"," + std::to_string(first + 1) + "\r\n");
        unsigned ref = m.sms_concat_ref;
        char tail[48];
        for (size_t i = 0; i < c.parts.size(); i++) {
            const SmsMessage& part = m.sms.at(first + int(i));
            EXPECT_EQ(part.text, c.parts[i]);
            // first octet 44: a DELIVER with a user-data header
            EXPECT_EQ(part.pdu.substr(16, 2), "44") << part.pdu;
            snprintf(tail, sizeof tail, "%02X02%02zu", ref, i + 1);
            EXPECT_NE(part.pdu.find(c.heads[i] + tail), std::string::npos) << part.pdu;
        }
        hub("AT+CMGD=0,4");
    }
    // A long message needs room for all its parts.
    set("sms.capacity", "1");
    EXPECT_EQ(m.deliver_sms("+4915", times("a", 161)), -1);
    EXPECT_TRUE(m.sms.empty());
}

TEST_F(Engine, DialledCallProgressesWithDsci) {
    EXPECT_EQ(at(kLte1, "ATD+4912345;"), "\r\nOK\r\n");
    EXPECT_EQ(io.take(kLte0), "\r\n^DSCI: 1,0,2,0,0,+4912345,145\r\n");
    io.advance(m, 50);
    EXPECT_EQ(io.take(kLte0), "\r\n^DSCI: 1,0,3,0,0,+4912345,145\r\n");
    // it rings about two seconds, long enough for a client that polls +CLCC
    io.advance(m, 1999);
    EXPECT_EQ(io.take(kLte0), "");
    EXPECT_EQ(at(kLte1, "AT+CLCC"), "\r\n+CLCC: 1,0,3,0,0,\"+4912345\",145\r\n\r\nOK\r\n");
    io.advance(m, 1);
    EXPECT_EQ(io.take(kLte0), "\r\n^DSCI: 1,0,0,0,0,+4912345,145\r\n");
    EXPECT_EQ(at(kLte1, "AT+CLCC"), "\r\n+CLCC: 1,0,0,0,0,\"+4912345\",145\r\n\r\nOK\r\n");
    EXPECT_EQ(at(kLte1, "AT+CLCCS"),
              "\r\n+CLCCS: 1,0,0,0,\"\",0,6,0,2,145,\"+4912345\"\r\n\r\nOK\r\n");
    EXPECT_EQ(at(kLte1, "ATH"), "\r\nOK\r\n");
    EXPECT_EQ(io.take(kLte0),
              "\r\n^DSCI: 1,0,6,0,0,+4912345,145,0,16\r\n"
              "\r\n^CEND: 1,0,104,16\r\n");
    EXPECT_EQ(at(kLte1, "AT+CLCC"), "\r\nOK\r\n");
}

// V.250's dial modifiers are taken and ignored; the packet domain's dial-up
// finds no PPP server on the module.
TEST_F(Engine, DialModifiersAndDialUp) {
    struct Case {
        const char* line;
        const char* reply;
        const char* number;  // the call made, "" for none
    } cases[] = {
        {"ATDT+4912345;", "\r\nOK\r\n", "+4912345"},
        {"ATDP5551234;", "\r\nOK\r\n", "5551234"},
        {"ATDt+49,123W4!5@p;", "\r\nOK\r\n", "+4912345"},
        {"ATD=T0301;", "\r\nOK\r\n", "0301"},
        {"ATD112@,#;", "\r\nOK\r\n", "112"},  // the emergency form keeps its suffix
        {"ATD*99#", "\r\nNO CARRIER\r\n", ""},
        {"ATD*99***1#", "\r\nNO CARRIER\r\n", ""},
        {"ATDT*99#", "\r\nNO CARRIER\r\n", ""},
        {"ATDT*43#", "\r\nOK\r\n", ""},  // a service string still
        {"ATDT12X;", "\r\nERROR\r\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(at(kLte1, c.line), c.reply);
        if (*c.number) {
            ASSERT_EQ(m.calls.size(), 1u);
            EXPECT_EQ(m.calls[0].number, c.number);
        } else {
            EXPECT_TRUE(m.calls.empty());
        }
        at(kLte1, "ATH");
    }
    EXPECT_EQ(m.state().get("ccwa.classes"), "1");
}

// A/ runs the last command line again at once, without a line end (V.250 6.2.2).
TEST_F(Engine, RepeatLastCommandLine) {
    auto repeat = [&](int ch, const char* text = "A/") {
        m.input(ch, text, 2);
        return io.take(ch);
    };
    EXPECT_EQ(repeat(kHub), "\r\nERROR\r\n");  // nothing to repeat yet
    EXPECT_EQ(hub("AT+CMEE=1;+CREG?"), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(repeat(kHub), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    EXPECT_EQ(repeat(kHub, "a/"), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    // the CR some clients send after it is no second line
    EXPECT_EQ(at(kHub, "A/"), "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    // per channel; an echo shows A/ as typed; a rule answers the repeated line
    EXPECT_EQ(repeat(kLte1), "\r\nERROR\r\n");
    EXPECT_EQ(hub("ATE1"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CSQ"), "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    Rule r;
    r.pattern = "AT+CSQ";
    r.lines = {"+CSQ: 5,99", "OK"};
    m.add_rule(r);
    EXPECT_EQ(repeat(kHub), "A/\r\n+CSQ: 5,99\r\n\r\nOK\r\n");
    auto t = m.transcript(kHub);
    EXPECT_EQ(t.back().text, "A/");
    // "A" then other text is an ordinary line
    EXPECT_EQ(hub("ATE0"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(hub("AT"), "\r\nOK\r\n");
    EXPECT_EQ(repeat(kHub), "\r\nOK\r\n");
}

TEST_F(Engine, IncomingCallRingsAndIsAnswered) {
    hub("AT+CLIP=1");
    EXPECT_EQ(m.incoming_call("5551234"), 1);
    EXPECT_EQ(io.take(kHub),
              "\r\n^DSCI: 1,1,4,0,0,5551234,129\r\n\r\nRING\r\n\r\n+CLIP: \"5551234\",129\r\n");
    EXPECT_EQ(hub("ATA"), "\r\nOK\r\n\r\n^DSCI: 1,1,0,0,0,5551234,129\r\n");
    // a second call waits; +CHLD=2 holds the first and takes it
    hub("AT+CCWA=1");
    EXPECT_EQ(m.incoming_call("5559999"), 2);
    EXPECT_EQ(io.take(kHub),
              "\r\n^DSCI: 2,1,5,0,0,5559999,129\r\n\r\n+CCWA: \"5559999\",129,1\r\n");
    EXPECT_EQ(hub("AT+CHLD=2"),
              "\r\nOK\r\n\r\n^DSCI: 1,1,1,0,0,5551234,129\r\n\r\n^DSCI: "
              "2,1,0,0,0,5559999,129\r\n");
    EXPECT_EQ(hub("AT+CHLD=3"),
              "\r\nOK\r\n\r\n^DSCI: 1,1,0,0,1,5551234,129\r\n\r\n^DSCI: "
              "2,1,0,0,1,5559999,129\r\n");
    // the far end hangs up: released with its cause, then NO CARRIER
    m.call_release(2, 17, true);
    m.flush_urcs();
    EXPECT_EQ(io.take(kHub),
              "\r\n^DSCI: 2,1,6,0,1,5559999,129,0,17\r\n"
              "\r\n^CEND: 2,0,104,17\r\n\r\nNO CARRIER\r\n");
    EXPECT_EQ(hub("AT+CHLD=7"), "\r\n+CME ERROR: 50\r\n");
    EXPECT_EQ(hub("AT+CHLD=71"),
              "\r\nOK\r\n\r\n^DSCI: 1,1,6,0,0,5551234,129,0,16\r\n"
              "\r\n^CEND: 1,0,104,16\r\n");
    EXPECT_EQ(hub("ATA"), "\r\nNO CARRIER\r\n");
}

// +CRC, +CLIP and +CCWA are each client's own, as the report modes are: the
// radio library's channels share theirs, the hub's keeps its own, and each
// URC channel gets a call's ring, its number and a waiting call in the form
// its client set.
TEST_F(Engine, CallReportFormsAreEachClientsOwn) {
    EXPECT_EQ(at(3, "AT+CRC=1;+CLIP=1;+CCWA=1"), "\r\nOK\r\n");
    EXPECT_EQ(at(kLte0, "AT+CRC?;+CLIP?;+CCWA?"),
              "\r\n+CRC: 1\r\n+CLIP: 1,1\r\n+CCWA: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CRC?;+CLIP?;+CCWA?"), "\r\n+CRC: 0\r\n+CLIP: 0,1\r\n+CCWA: 0\r\n\r\nOK\r\n");
    ASSERT_EQ(m.incoming_call("5551234"), 1);
    const std::string incoming = "\r\n^DSCI: 1,1,4,0,0,5551234,129\r\n";
    EXPECT_EQ(io.take(kLte0), incoming + "\r\n+CRING: VOICE\r\n\r\n+CLIP: \"5551234\",129\r\n");
    EXPECT_EQ(io.take(kHub), incoming + "\r\nRING\r\n");
    ASSERT_EQ(hub("ATA"), "\r\nOK\r\n\r\n^DSCI: 1,1,0,0,0,5551234,129\r\n");
    io.take(kLte0);
    ASSERT_EQ(m.incoming_call("5559999"), 2);
    EXPECT_EQ(io.take(kLte0),
              "\r\n^DSCI: 2,1,5,0,0,5559999,129\r\n\r\n+CCWA: \"5559999\",129,1\r\n");
    EXPECT_EQ(io.take(kHub), "\r\n^DSCI: 2,1,5,0,0,5559999,129\r\n");
    // the other way round
    m.call_release(2, 16, true);
    m.call_release(1, 16, true);
    m.flush_urcs();
    ASSERT_TRUE(m.calls.empty());
    EXPECT_EQ(at(kLte1, "AT+CRC=0;+CLIP=0;+CCWA=0"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CRC=1;+CLIP=1"), "\r\nOK\r\n");
    io.take(kLte0);
    io.take(kHub);
    ASSERT_EQ(m.incoming_call("5551234"), 1);
    EXPECT_EQ(io.take(kLte0), incoming + "\r\nRING\r\n");
    EXPECT_EQ(io.take(kHub), incoming + "\r\n+CRING: VOICE\r\n\r\n+CLIP: \"5551234\",129\r\n");
}

// A call from the network rings again every few seconds (27.007 RING, +CRING,
// +CLIP) until it is answered, rejected or ended; ^DSCI comes with each change
// only. Voice and video calls alike; tests may shorten the period.
TEST_F(Engine, IncomingCallRingsUntilItIsNoLongerIncoming) {
    const std::string ring = "\r\nRING\r\n", clip = "\r\n+CLIP: \"5551234\",129\r\n";
    struct Case {
        const char* type;
        const char* setup;   // on the hub channel before the call
        const char* period;  // "" keeps the start value
        std::string rings;
        const char* end;  // AT command on the hub, or "far end"
        const char* end_dsci;
    } cases[] = {
        {"0", "AT", "", ring, "ATA", "1,1,0,0,0"},
        {"0", "AT+CLIP=1", "200", ring + clip, "AT+CHLD=0", "1,1,6,0,0"},
        {"0", "AT+CRC=1;+CLIP=1", "", "\r\n+CRING: VOICE\r\n" + clip, "far end", "1,1,6,0,0"},
        {"1", "AT+CLIP=1", "", ring + clip, "ATA", "1,1,0,1,0"},
        {"3", "AT", "1500", ring, "ATH", "1,1,6,3,0"},
    };
    for (const auto& c : cases) {
        FakeIo io;
        Modem m{io};
        SCOPED_TRACE(std::string(c.type) + " " + c.setup + " " + c.end);
        ASSERT_TRUE(m.state().set("call.type", c.type));
        if (*c.period) {
            ASSERT_TRUE(m.state().set("call.ring_ms", c.period));
        }
        const long every = m.state().get_int("call.ring_ms");
        if (!*c.period) {
            EXPECT_GE(every, 1000);  // every few seconds
            EXPECT_LE(every, 10000);
        }
        ASSERT_EQ(modemsim::at(m, io, kHub, c.setup), "\r\nOK\r\n");
        ASSERT_EQ(m.incoming_call("5551234"), 1);
        EXPECT_EQ(io.take(kHub),
                  "\r\n^DSCI: 1,1,4," + std::string(c.type) + ",0,5551234,129\r\n" + c.rings);
        for (int n = 0; n < 3; n++) {
            io.advance(m, static_cast<int>(every) - 1);
            EXPECT_EQ(io.take(kHub), "") << n;
            io.advance(m, 1);
            EXPECT_EQ(io.take(kHub), c.rings) << n;
        }
        std::string ended;
        if (std::string(c.end) == "far end") {
            m.call_release(1, 16, true);
            m.flush_urcs();
            ended = io.take(kHub);
        } else {
            ended = modemsim::at(m, io, kHub, c.end);
        }
        EXPECT_NE(ended.find("^DSCI: " + std::string(c.end_dsci)), std::string::npos) << ended;
        io.advance(m, static_cast<int>(every) * 3);
        EXPECT_EQ(io.take(kHub), "") << "no RING once it stops being incoming";
    }
}

// A waiting call whose line clears (the call in progress ends and none is
// held) alerts as an incoming call, as a network presents it: ^DSCI 4, RING
// and +CLIP, again every ring period, and ATA answers it. Beside a held call
// it goes on waiting; +CHLD=1 takes it up at once; the radio's end ends it.
TEST_F(Engine, WaitingCallAlertsOnceTheCallInProgressEnds) {
    struct NoModemd : ModemdPeer {
        int modemd_send(const std::string&) override { return 0; }
        int modemd_clients() const override { return 0; }
    } modemd;
    const std::string released =
        "\r\n^DSCI: 1,1,6,0,0,5551234,129,0,16\r\n\r\n^CEND: 1,0,104,16\r\n";
    const std::string ring = "\r\nRING\r\n\r\n+CLIP: \"5559999\",129\r\n";
    const std::string alert = "\r\n^DSCI: 2,1,4,0,0,5559999,129\r\n" + ring;
    const struct {
        const char* end;  // an AT command on the hub channel, or a control line
        std::string out;
    } cases[] = {
        {"AT+CHLD=11", "\r\nOK\r\n" + released + alert},
        {"AT+CHLD=8", "\r\nOK\r\n" + released + alert},
        {"call hangup 1", released + "\r\nNO CARRIER\r\n" + alert},
        {"AT+CHLD=1", "\r\nOK\r\n" + released + "\r\n^DSCI: 2,1,0,0,0,5559999,129\r\n"},
        {"state set cfun 0",
         "\r\n^DSCI: 1,1,6,0,0,5551234,129,0,16\r\n\r\n^CEND: 1,0,104,16\r\n\r\nNO CARRIER\r\n"
         "\r\n^DSCI: 2,1,6,0,0,5559999,129,0,16\r\n\r\n^CEND: 2,0,104,16\r\n\r\nNO CARRIER\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        FakeIo io;
        Modem m{io};
        ASSERT_EQ(modemsim::at(m, io, kHub, "AT+CLIP=1;+CCWA=1"), "\r\nOK\r\n");
        ASSERT_EQ(m.incoming_call("5551234"), 1);
        ASSERT_NE(modemsim::at(m, io, kHub, "ATA").find("^DSCI: 1,1,0"), std::string::npos);
        ASSERT_EQ(m.incoming_call("5559999"), 2);
        ASSERT_EQ(io.take(kHub),
                  "\r\n^DSCI: 2,1,5,0,0,5559999,129\r\n\r\n+CCWA: \"5559999\",129,1\r\n");
        if (std::string(c.end).rfind("AT", 0) == 0) {
            EXPECT_EQ(modemsim::at(m, io, kHub, c.end), c.out);
        } else {
            ASSERT_EQ(run_control(m, modemd, c.end).rfind("OK", 0), 0u);
            m.flush_urcs();
            EXPECT_EQ(io.take(kHub), c.out);
        }
        const bool alerts = c.out.find("RING") != std::string::npos;
        io.advance(m, static_cast<int>(m.state().get_int("call.ring_ms")));
        EXPECT_EQ(io.take(kHub), alerts ? ring : "");
        if (!alerts) continue;
        EXPECT_EQ(modemsim::at(m, io, kHub, "AT+CLCC"),
                  "\r\n+CLCC: 2,1,4,0,0,\"5559999\",129\r\n\r\nOK\r\n");
        EXPECT_EQ(modemsim::at(m, io, kHub, "ATA"),
                  "\r\nOK\r\n\r\n^DSCI: 2,1,0,0,0,5559999,129\r\n");
        io.advance(m, static_cast<int>(m.state().get_int("call.ring_ms")) * 2);
        EXPECT_EQ(io.take(kHub), "");
    }

    // beside a held call the waiting one waits on, until the held call ends too
    EXPECT_EQ(m.incoming_call("5551234"), 1);
    hub("ATA");
    hub("ATD123;");
    m.remote_answer(2);
    hub("AT+CCWA=1");
    EXPECT_EQ(m.incoming_call("5559999"), 3);
    io.take(kHub);
    EXPECT_EQ(hub("AT+CHLD=12"),
              "\r\nOK\r\n\r\n^DSCI: 2,0,6,0,0,123,129,0,16\r\n\r\n^CEND: 2,0,104,16\r\n");
    EXPECT_EQ(hub("AT+CHLD=11"),
              "\r\nOK\r\n" + released + "\r\n^DSCI: 3,1,4,0,0,5559999,129\r\n\r\nRING\r\n");
}

// The platform's +CHLD=6 ends every call, +CHLD=8 all but the incoming one;
// tones go through +KZVTS while a call is active; +CSTA keeps 129 or 145.
TEST_F(Engine, PlatformCallCommands) {
    EXPECT_EQ(hub("AT+KZVTS=\"5\",1"), "\r\n+CME ERROR: 3\r\n");  // no active call
    EXPECT_EQ(m.incoming_call("5551234"), 1);
    hub("ATA");
    EXPECT_EQ(hub("AT+KZVTS=\"5\",1"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+KZVTS=#,0,3"), "\r\nOK\r\n");
    EXPECT_EQ(m.state().get("kzvts"), "#");
    for (const char* bad :
         {"AT+KZVTS=\"55\",1", "AT+KZVTS=E,1", "AT+KZVTS=5,2", "AT+KZVTS=5,1,11", "AT+KZVTS=5"})
        EXPECT_EQ(hub(bad), "\r\n+CME ERROR: 50\r\n") << bad;
    EXPECT_EQ(m.incoming_call("5559999"), 2);  // waiting
    io.take(kHub);
    // the waiting call left alone alerts as incoming
    EXPECT_EQ(hub("AT+CHLD=8"),
              "\r\nOK\r\n\r\n^DSCI: 1,1,6,0,0,5551234,129,0,16\r\n"
              "\r\n^CEND: 1,0,104,16\r\n\r\n^DSCI: 2,1,4,0,0,5559999,129\r\n\r\nRING\r\n");
    ASSERT_EQ(m.calls.size(), 1u);
    EXPECT_EQ(m.calls[0].id, 2);
    EXPECT_EQ(hub("AT+CHLD=6"),
              "\r\nOK\r\n\r\n^DSCI: 2,1,6,0,0,5559999,129,0,16\r\n"
              "\r\n^CEND: 2,0,104,16\r\n");
    EXPECT_TRUE(m.calls.empty());
    EXPECT_EQ(hub("AT+CHLD=61"), "\r\n+CME ERROR: 50\r\n");
    EXPECT_EQ(hub("AT+CSTA?"), "\r\n+CSTA: 129\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CSTA=145"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CSTA=128"), "\r\n+CME ERROR: 50\r\n");
    EXPECT_EQ(hub("AT+CSTA?"), "\r\n+CSTA: 145\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+VTD=3"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+VTD?"), "\r\n+VTD: 3\r\n\r\nOK\r\n");
}

TEST_F(Engine, NoCallWithoutService) {
    set("reg.cs", "0");
    set("reg.eps", "0");
    EXPECT_EQ(hub("ATD123;"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(hub("ATD12a;"), "\r\nERROR\r\n");
    EXPECT_EQ(m.incoming_call("123"), 1);  // registration is not checked for the network's side
    set("cfun", "0");
    EXPECT_TRUE(m.calls.empty());
    // an emergency call needs the radio only
    set("cfun", "1");
    set("sim.present", "0");
    EXPECT_EQ(hub("ATD555;"), "\r\nNO CARRIER\r\n");
    EXPECT_EQ(hub("ATD112@,#;"), "\r\nOK\r\n\r\n^DSCI: 1,0,2,0,0,112,129\r\n");
    EXPECT_EQ(m.calls.size(), 1u);
}

TEST_F(Engine, RulesOverrideDelayAndSilence) {
    Rule r;
    r.pattern = "AT+CSQ";
    r.lines = {"+CSQ: 5,99", "OK"};
    int id = m.add_rule(r);
    EXPECT_EQ(hub("at+csq"), "\r\n+CSQ: 5,99\r\n\r\nOK\r\n");
    // a later rule wins over an earlier one, on its channel only
    Rule other;
    other.pattern = "AT+CSQ*";
    other.channel = kLte2;
    other.lines = {"+CME ERROR: 100"};
    m.add_rule(other);
    EXPECT_EQ(at(kLte2, "AT+CSQ"), "\r\n+CME ERROR: 100\r\n");
    EXPECT_EQ(hub("AT+CSQ"), "\r\n+CSQ: 5,99\r\n\r\nOK\r\n");
    EXPECT_TRUE(m.remove_rule(id));
    EXPECT_EQ(hub("AT+CSQ"), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");

    Rule silent;
    silent.pattern = "AT+COPS=?";
    silent.noreply = true;
    silent.times = 1;
    m.add_rule(silent);
    EXPECT_EQ(hub("AT+COPS=?"), "");
    EXPECT_NE(hub("AT+COPS=?").find("Kestrel"), std::string::npos);  // used up

    Rule slow;
    slow.pattern = "AT+CGMI";
    slow.delay_ms = 300;
    slow.lines = {"Slow Inc", "OK"};
    m.add_rule(slow);
    EXPECT_EQ(hub("AT+CGMI"), "");
    // the channel is busy: the next command waits its turn, another channel does not
    EXPECT_EQ(hub("AT+CGMM"), "");
    EXPECT_EQ(at(kLte1, "AT+CGMM"), "\r\nKR-LTE1\r\n\r\nOK\r\n");
    io.advance(m, 299);
    EXPECT_EQ(io.take(kHub), "");
    io.advance(m, 1);
    EXPECT_EQ(io.take(kHub), "\r\nSlow Inc\r\n\r\nOK\r\n\r\nKR-LTE1\r\n\r\nOK\r\n");

    // a held reply waits for its release however long, used up or not
    Rule held;
    held.pattern = "AT+CGMR";
    held.hold = true;
    held.times = 1;
    held.lines = {"Held 1.0", "OK"};
    int heldId = m.add_rule(held);
    EXPECT_EQ(hub("AT+CGMR"), "");
    EXPECT_EQ(hub("AT+CGMM"), "");
    EXPECT_EQ(at(kLte1, "AT+CGMM"), "\r\nKR-LTE1\r\n\r\nOK\r\n");
    io.advance(m, 3600000);
    EXPECT_EQ(io.take(kHub), "");
    EXPECT_FALSE(m.release_rule(heldId + 1));
    EXPECT_TRUE(m.release_rule(heldId));
    EXPECT_EQ(io.take(kHub), "\r\nHeld 1.0\r\n\r\nOK\r\n\r\nKR-LTE1\r\n\r\nOK\r\n");
    EXPECT_FALSE(m.release_rule(heldId)) << "released once";
}

TEST_F(Engine, RulesSeeTheSmsBodyAndMayPromptThemselves) {
    // the model prompts, a rule answers the body
    Rule fail;
    fail.pattern = "*\x1a";
    fail.lines = {"+CMS ERROR: 500"};
    fail.times = 1;
    m.add_rule(fail);
    EXPECT_EQ(at(kLte1, "AT+CMGS=13"), "\r\n> ");
    std::string body = "0001000791942143F5000002E834\x1a";
    m.input(kLte1, body.data(), body.size());
    EXPECT_EQ(io.take(kLte1), "\r\n+CMS ERROR: 500\r\n");
    // a rule prompts; the body then goes to the rules, else gets OK
    Rule prompt;
    prompt.pattern = "AT+SNVM=1*";
    prompt.lines = {"> "};
    m.add_rule(prompt);
    EXPECT_EQ(at(kLte1, "AT+SNVM=1,2"), "\r\n> ");
    m.input(kLte1, "00AA\x1a", 5);
    EXPECT_EQ(io.take(kLte1), "\r\nOK\r\n");
    EXPECT_EQ(at(kLte1, "AT"), "\r\nOK\r\n");
}

TEST_F(Engine, SmsBodyLineEndsAndOverflow) {
    hub("AT+CMGF=1");
    std::string cmd = "AT+CMGS=\"+1\"\r\n";
    m.input(kHub, cmd.data(), cmd.size());
    std::string body = "a\r\nb\x1a";
    m.input(kHub, body.data(), body.size());
    EXPECT_EQ(io.take(kHub), "\r\n> \r\n> \r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(m.transcript(kHub).back().text, "a\\x0ab\\x1a");
    // a body past the buffer is refused once it ends, and the channel goes on
    EXPECT_EQ(hub("AT+CMGS=\"+1\""), "\r\n> ");
    std::string big(5000, 'x');
    big += "\x1a";
    m.input(kHub, big.data(), big.size());
    EXPECT_EQ(io.take(kHub), "\r\n+CMS ERROR: 305\r\n");
    EXPECT_EQ(hub("AT"), "\r\nOK\r\n");
}

TEST_F(Engine, OverlongLineIsAnErrorAndStateSurvives) {
    hub("AT+CGDCONT=1,\"IP\",\"keep\"");
    std::string junk(5000, 'A');
    m.input(kHub, junk.data(), junk.size());
    EXPECT_EQ(io.take(kHub), "\r\nERROR\r\n");
    m.input(kHub, "\r", 1);
    EXPECT_EQ(hub("AT+CGDCONT?"), "\r\n+CGDCONT: 1,\"IP\",\"keep\",\"\",0,0,0,0\r\n\r\nOK\r\n");
}

TEST_F(Engine, CgcontrdpListsActiveContextsPerFamily) {
    hub("AT+CGDCONT=1,\"IP\",\"internet\";+CGDCONT=3,\"IPV4V6\",\"ims.mnc001.mcc001.gprs\"");
    EXPECT_EQ(hub("AT+CGCONTRDP=1"), "\r\n+CME ERROR: 50\r\n");  // not active
    hub("AT+CGACT=1,1;+CGACT=1,3");
    // the module's modem sends the texts without quotes
    EXPECT_EQ(hub("AT+CGCONTRDP=1"),
              "\r\n+CGCONTRDP: 1,5,internet,10.0.0.2.255.255.255.0,10.0.0.1,"
              "10.0.0.250,10.0.0.251,,,0,0,0,1500\r\n\r\nOK\r\n");
    const std::string v4 = "+CGCONTRDP: 3,7,ims.mnc001.mcc001.gprs,10.0.0.4.255.255.255.0";
    const std::string v6 =
        "+CGCONTRDP: 3,7,ims.mnc001.mcc001.gprs,32.1.13.184.0.0.0.3.0.0.0.0.0.0.0.2.255.255.255."
        "255.255.255.255.255.0.0.0.0.0.0.0.0,,2001:db8::53,2001:db8::54,,";
    std::string both = hub("AT+CGCONTRDP=3");
    EXPECT_NE(both.find(v6 + ",0,0\r\n"), std::string::npos) << both;
    EXPECT_LT(both.find(v4), both.find(v6));
    m.state().set_int("cgcontrdp.ipv6_first", 1);
    m.state().set_int("cgcontrdp.short", 1);
    both = hub("AT+CGCONTRDP=3");
    EXPECT_NE(both.find(v6 + "\r\n"), std::string::npos) << both;
    EXPECT_NE(both.find(v4 + ",10.0.0.1,10.0.0.250,10.0.0.251,,\r\n"), std::string::npos) << both;
    EXPECT_LT(both.find(v6), both.find(v4));
    m.state().set_int("cgcontrdp.quoted", 1);
    EXPECT_EQ(hub("AT+CGCONTRDP=1"),
              "\r\n+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\","
              "\"10.0.0.250\",\"10.0.0.251\",\"\",\"\"\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGCONTRDP=1,2"), "\r\n+CME ERROR: 50\r\n");
}

TEST_F(Engine, CgqminKeepsProfilesOfSixFields) {
    EXPECT_EQ(hub("AT+CGQMIN?"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGQMIN=2,1,2,3,4,5"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGQMIN=1,0,0,0,0,0"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGQMIN?"), "\r\n+CGQMIN: 1,0,0,0,0,0\r\n+CGQMIN: 2,1,2,3,4,5\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGQMIN=1,4,0,0,0,0"), "\r\n+CME ERROR: 50\r\n");
    EXPECT_EQ(hub("AT+CGQMIN=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGQMIN?"), "\r\n+CGQMIN: 2,1,2,3,4,5\r\n\r\nOK\r\n");
    EXPECT_NE(hub("AT+CGQMIN=?").find("+CGQMIN: \"IPV4V6\",(0-3)"), std::string::npos);
}

TEST_F(Engine, SvnAndTheBandsTheModemHas) {
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"AT+SGMR=0,0,2", "\r\n+SGMR: 03\r\n\r\nOK\r\n"},
        {"AT+SGMR=0,0,1", "\r\n+CME ERROR: 4\r\n"},
        {"AT+SGMR?", "\r\n+CME ERROR: 4\r\n"},
        {"AT+SPFDDBAND=0,1", "\r\n+SPFDDBAND: 0,1,1\r\n\r\nOK\r\n"},
        {"AT+SPFDDBAND=0,2", "\r\n+SPFDDBAND: 0,2,0\r\n\r\nOK\r\n"},
        {"AT+SPFDDBAND=0,33", "\r\n+CME ERROR: 50\r\n"},
        // bands 1,3,5,7,8 in bitmap 0, 20 and 28 in 1, 38, 40 and 41 in 2
        {"AT+SPLBAND=0", "\r\n+SPLBAND: 0,416,2056,213,0\r\n\r\nOK\r\n"},
        {"AT+SPLBAND=1", "\r\n+CME ERROR: 50\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(hub(c.line), c.reply) << c.line;
    set("id.svn", "12");
    set("band.wcdma", "");
    set("band.lte", "66");
    EXPECT_EQ(hub("AT+SGMR=0,0,2"), "\r\n+SGMR: 12\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+SPFDDBAND=0,1"), "\r\n+SPFDDBAND: 0,1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+SPLBAND=0"), "\r\n+SPLBAND: 0,0,0,0,2\r\n\r\nOK\r\n");
}

TEST_F(Engine, ImeiWriteTakesTheSwappedOctets) {
    EXPECT_EQ(hub("AT+SPIMEI?"), "\r\n+SPIMEI: 860000000000017\r\n\r\nOK\r\n");
    // 355 000 111 222 333 as "0" and the digits, each pair swapped
    EXPECT_EQ(hub("AT+SGMR=0,1,1,\"3055001121223333\""), "\r\nOK\r\n");
    EXPECT_EQ(hub("AT+SPIMEI?"), "\r\n+SPIMEI: 355001112223333\r\n\r\nOK\r\n");
    EXPECT_EQ(hub("AT+CGSN"), "\r\n355001112223333\r\n\r\nOK\r\n");
    for (const char* bad :
         {"AT+SGMR=0,1,1,\"305500112122333\"", "AT+SGMR=0,1,1,\"3155001121223333\"",
          "AT+SGMR=0,1,1,\"30550011212233A3\"", "AT+SGMR=0,1,1"})
        EXPECT_EQ(hub(bad), "\r\n+CME ERROR: 4\r\n") << bad;
    // the SVN write form takes no IMEI
    EXPECT_EQ(hub("AT+SGMR=0,1,2,\"3055001121223333\""), "\r\n+CME ERROR: 50\r\n");
    EXPECT_EQ(hub("AT+SPIMEI?"), "\r\n+SPIMEI: 355001112223333\r\n\r\nOK\r\n");
}

}  // namespace
}  // namespace modemsim
