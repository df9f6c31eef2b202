// Texts that anyone on the network chooses (a message's text and sender)
// reach the host as the data of their line, on every road: the host port and
// the local socket, a message delivered at once and one stored and read
// later. And the hub hears the registration URCs its rows act on whatever
// report modes the host set.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "modemsim/control.h"
#include "sock_client.h"

using kr_test::HubRun;
using kr_test::SockClient;

namespace {

struct NetworkText {
    const char* name;
    const char* sim;  // as the simulator's control line takes it (escapes)
    const char* te;   // as the modem prints it in IRA
};

// The texts that look like lines of the modem, and a few plain ones.
const NetworkText kTexts[] = {
    {"RING", "RING", "RING"},
    {"NO CARRIER", "NO CARRIER", "NO CARRIER"},
    {"OK", "OK", "OK"},
    {"ERROR", "ERROR", "ERROR"},
    {"+CMT", "+CMT: \"+1\",,\"26/12/17,15:00:00+00\"", "+CMT: \"+1\",,\"26/12/17,15:00:00+00\""},
    {"+CTZV", "+CTZV: \"20/01/01,00:00:00+00,0\"", "+CTZV: \"20/01/01,00:00:00+00,0\""},
    {"^DSCI", "^DSCI: 7,1,0,0,0,5550000,129", "^DSCI: 7,1,0,0,0,5550000,129"},
    {"+ECIND", "+ECIND: 3,1,34", "+ECIND: 3,1,34"},
    {"+CREG", "+CREG: 5", "+CREG: 5"},
    {"+CMGR", "+CMGR: \"REC READ\",\"+1\",,\"x\"", "+CMGR: \"REC READ\",\"+1\",,\"x\""},
    {"quotes", "say \"hi\", \"OK\"", "say \"hi\", \"OK\""},
    {"non-ASCII",
     "Gr\xc3\xbc\xc3\x9f"
     "e",
     "Gr??e"},
    {"CR LF inside", "a\\r\\nOK\\r\\nRING\\r\\nb", "a\r\nOK\r\nRING\r\nb"},
    {"NUL", "a\\x00b", "a@b"},  // the GSM alphabet's '@'
    {"plain", "see you at 8", "see you at 8"},
};

// The text-mode header fields that +CSDH=1 adds, <length> last; none at 0.
std::string header_tail(int csdh, const NetworkText& t) {
    return csdh ? ",145,4,0,0,\"\",129," + std::to_string(std::strlen(t.te)) : "";
}

constexpr char kFrom[] = "+4930444";

// How often `needle` stands in `hay` outside the text `inside`.
size_t occurrences_outside(std::string hay, const std::string& inside, const std::string& needle) {
    for (size_t p = hay.find(inside); p != std::string::npos; p = hay.find(inside))
        hay.erase(p, inside.size());
    return kr_test::occurrences(hay, needle);
}

// Each test runs with the host at +CSDH=0 (the default) and at 1: the hub's
// channel reads every text by its length whatever the host set.
class NetworkTexts : public ::testing::TestWithParam<int> {
protected:
    int csdh() const { return GetParam(); }
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_TRUE(hub_.settle()) << hub_.transcript();
        ASSERT_TRUE(sock_.ok());
        ASSERT_EQ(hub_.command("AT+CTZU=1"), "\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+CSDH=" + std::to_string(csdh())), "\r\nOK\r\n");
        hub_.modem().clear();
    }
    // Everything the host and the socket get up to a marker URC. A marker
    // that comes while the last command's end still runs is held back and
    // follows it without the blank line in front; once it is out, that end
    // has run, and a URC after it comes with its blank line.
    std::string host_until_mark() {
        const std::string mark = "+ZZMARK: " + std::to_string(++marks_);
        hub_.modem().inject(mark);
        std::string got = hub_.read_until(mark + "\r\n");
        EXPECT_NE(got, "") << hub_.transcript();
        return kr_test::before_urc(got, mark + "\r\n");
    }
    std::vector<std::string> socket_until_mark() {
        std::vector<std::string> frames;
        const std::string mark = "+ZZMARK: " + std::to_string(marks_);
        for (std::string f = sock_.read_urc(); f.rfind(mark, 0) != 0; f = sock_.read_urc()) {
            if (f.empty()) {
                ADD_FAILURE() << "no marker on the socket";
                break;
            }
            frames.push_back(f);
        }
        return frames;
    }
    // Nothing came after the last reply, on either road; and its command's
    // end has run, so that a URC from now on comes with its blank line.
    void nothing_after_the_reply() {
        EXPECT_EQ(host_until_mark(), "");
        EXPECT_EQ(socket_until_mark(), std::vector<std::string>{});
    }
    std::string store(const std::string& pdu, const std::string& text,
                      const std::string& from = kFrom) {
        auto r = ctl_.command("sms store " + from + " 26/12/17,15:00:00+00 " + pdu + " " + text);
        EXPECT_TRUE(r.ok) << r.value;
        return r.value;
    }
    HubRun hub_;
    modemsim::Control ctl_{hub_.root()};
    SockClient sock_{hub_.root()};
    int marks_ = 0;
};

// A message delivered at once (+CNMI mt 2): its text is the +CMT's, in text
// and in PDU mode, on the host port and on the socket.
TEST_P(NetworkTexts, DeliveredTextIsTheCmtsData) {
    EXPECT_EQ(ctl_.command("state get hub.csdh").value, "1") << "the channel's own";
    ASSERT_EQ(hub_.command("AT+CNMI=2,2,0,0,0"), "\r\nOK\r\n");
    nothing_after_the_reply();
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.name);
        const std::regex header("\r\n\\+CMT: \"\\+4930444\",,\"[0-9/,:+]+\"" +
                                header_tail(csdh(), t) + "\r\n");
        ASSERT_TRUE(ctl_.command(std::string("sms deliver ") + kFrom + " " + t.sim).ok);
        std::string host = host_until_mark();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(host, m, header)) << host;
        EXPECT_EQ(m.position(0), 0) << host;
        EXPECT_EQ(host.substr(m.length(0)), std::string(t.te) + "\r\n") << host;
        auto frames = socket_until_mark();
        ASSERT_EQ(frames.size(), 1u) << frames.back();
        EXPECT_EQ("\r\n" + frames[0], host);
    }
    // none of them acted as the URC it looks like
    auto cmds = hub_.modem().commands();
    for (const auto& c : cmds) EXPECT_EQ(c.rfind("AT+CCLK", 0), std::string::npos) << c;
    EXPECT_EQ(hub_.transcript().find("+SIM"), std::string::npos);

    ASSERT_EQ(hub_.command("AT+CMGF=0"), "\r\nOK\r\n");
    nothing_after_the_reply();
    ASSERT_TRUE(ctl_.command(std::string("sms deliver ") + kFrom + " RING").ok);
    std::string host = host_until_mark();
    EXPECT_TRUE(std::regex_match(host, std::regex("\r\n\\+CMT: ,[0-9]+\r\n[0-9A-F]+\r\n"))) << host;
    EXPECT_EQ(socket_until_mark().size(), 1u);
}

// A status report in text mode is one line: the URC after it is no part of
// it and reaches its own row.
TEST_P(NetworkTexts, TextModeStatusReportIsOneLine) {
    ASSERT_EQ(hub_.command("AT+CNMI=2,2,0,1,0"), "\r\nOK\r\n");
    ASSERT_EQ(hub_.command("AT+CREG=1"), "\r\nOK\r\n");
    host_until_mark();
    const std::string cds =
        "+CDS: 6,1,\"+4930444\",145,\"26/12/17,15:00:00+00\",\"26/12/17,15:00:05+00\",0";
    hub_.modem().inject(cds);
    ASSERT_TRUE(ctl_.command("state set reg.cs 5").ok);
    EXPECT_EQ(host_until_mark(), "\r\n" + cds + "\r\n\r\n+CREG: 5\r\n");
}

// A stored message read with AT+CMGR (host and socket) and with AT+RECVPDU:
// the body is the reply's, nothing follows the OK, and the message is gone
// only after a whole read.
TEST_P(NetworkTexts, StoredTextIsTheReadsBody) {
    const std::string pdu = "0004039121F30000622171510000000141";  // from +123, "A"
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.name);
        const std::string head =
            "\r\n+CMGR: \"REC UNREAD\",\"+4930444\",,\"26/12/17,15:00:00+00\"" +
            header_tail(csdh(), t) + "\r\n";
        const std::string read = head + t.te + "\r\n\r\nOK\r\n";
        std::string i = store(pdu, t.sim);
        // (a body such as OK ends the reply for a reader that does not know
        // +CMGR: the whole reply is waited for)
        hub_.send("AT+CMGR=" + i + "\r\n");
        EXPECT_EQ(hub_.read_until(read), read);
        EXPECT_EQ(host_until_mark(), "") << "nothing after the reply";
        std::string j = store(pdu, t.sim);
        EXPECT_EQ(sock_.call("AT+CMGR=" + j), read);

        // the text is the line's last field: its line ends are blanks there
        std::string flat = t.te;
        for (char& c : flat)
            if (c == '\r' || c == '\n') c = ' ';
        const std::string recv =
            "\r\n+RECVPDU: 26/12/17,15:00:00+00,+123,0,0," + flat + "\r\n\r\nOK\r\n";
        ASSERT_EQ(hub_.command("AT+CMGF=0"), "\r\nOK\r\n");  // +RECVPDU reads the PDU first
        hub_.modem().clear();
        EXPECT_EQ(hub_.command("AT+RECVPDU=" + i), recv);
        EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + i));
        EXPECT_EQ(sock_.call("AT+RECVPDU=" + j), recv);
        EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + j));
        EXPECT_EQ(host_until_mark(), "");
        EXPECT_EQ(hub_.command("AT+CSDH?"),
                  "\r\n+CSDH: " + std::to_string(csdh()) + "\r\n\r\nOK\r\n")
            << "the host's";
        ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
    }
}

// A list of stored messages (AT+CMGL): each text, an empty one too, is its
// message's, and the reply ends at its own OK on both roads.
TEST_P(NetworkTexts, ListedTextsAreTheListsBodies) {
    const std::string pdu = "0004039121F30000622171510000000141";
    const NetworkText list[] = {
        {"hello", "hello", "hello"}, {"OK", "OK", "OK"},
        {"RING", "RING", "RING"},    {"empty", "", ""},
        {"OK", "OK", "OK"},          {"CR LF", "a\\r\\nOK\\r\\nb", "a\r\nOK\r\nb"}};
    std::string want = "\r\n";
    for (const auto& t : list) {
        std::string i = store(pdu, t.sim);
        want += "+CMGL: " + i + ",\"REC UNREAD\",\"+4930444\",,\"26/12/17,15:00:00+00\"" +
                (csdh() ? ",145," + std::to_string(std::strlen(t.te)) : "") + "\r\n" + t.te +
                "\r\n";
    }
    want += "\r\nOK\r\n";
    hub_.send("AT+CMGL=\"ALL\"\r\n");
    EXPECT_EQ(hub_.read_until(want), want);
    EXPECT_EQ(host_until_mark(), "") << "nothing after the reply";
    // the list read them all
    EXPECT_EQ(sock_.call("AT+CMGL=\"ALL\""),
              std::regex_replace(want, std::regex("UNREAD"), "READ"));
    EXPECT_EQ(host_until_mark(), "");
}

// Under the GSM character set the modem gives '@' as 0x00, which the modem
// library's lines (C strings) cannot carry: the host gets '@' as 0x40, and the
// line and its final result whole.
TEST_P(NetworkTexts, GsmAtSignKeepsTheLineWhole) {
    ASSERT_EQ(hub_.command("AT+CSCS=\"GSM\""), "\r\nOK\r\n");
    ASSERT_EQ(hub_.command("AT+CNMI=2,2,0,0,0"), "\r\nOK\r\n");
    nothing_after_the_reply();
    const NetworkText t = {"GSM @", "me@x.de", "me@x.de"};
    const std::string tail = header_tail(csdh(), t);
    ASSERT_TRUE(ctl_.command(std::string("sms deliver ") + kFrom + " " + t.sim).ok);
    std::string host = host_until_mark();
    EXPECT_TRUE(std::regex_match(host, std::regex("\r\n\\+CMT: \"\\+4930444\",,\"[0-9/,:+]+\"" +
                                                  tail + "\r\nme@x\\.de\r\n")))
        << host;
    const std::string pdu = "0004039121F30000622171510000000141";
    std::string i = store(pdu, t.sim);
    const std::string read = "\r\n+CMGR: \"REC UNREAD\",\"+4930444\",,\"26/12/17,15:00:00+00\"" +
                             tail + "\r\nme@x.de\r\n\r\nOK\r\n";
    hub_.send("AT+CMGR=" + i + "\r\n");
    EXPECT_EQ(hub_.read_until(read), read);
    std::string j = store(pdu, t.sim);
    EXPECT_EQ(sock_.call("AT+CMGR=" + j), read);
}

// An alphanumeric sender chooses its septets: CR and LF in it are blanks in
// the +RECVPDU line, on both roads; the message went only after that line.
TEST_P(NetworkTexts, AlphanumericSenderCannotSplitTheLine) {
    // sender "AB\r\nOK\r\n+CM", text "hello"
    const std::string pdu = "000414D0416143F15C3614AB611300006221715100000005E8329BFD06";
    const std::string line =
        "\r\n+RECVPDU: 26/12/17,15:00:00+00,AB  OK  +CM,0,0,hello\r\n\r\nOK\r\n";
    std::string i = store(pdu, "hello", "ABOK");
    EXPECT_EQ(hub_.command("AT+RECVPDU=" + i), line);
    EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + i));
    std::string j = store(pdu, "hello", "ABOK");
    EXPECT_EQ(sock_.call("AT+RECVPDU=" + j), line);
    EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + j));
    EXPECT_EQ(host_until_mark(), "");
}

// With the host's report modes at their default 0 the hub still hears every
// registration change: a new UTRAN registration asks for the data card, and
// the host, at 0, sees nothing; in mode 1 it gets the stat alone.
TEST_P(NetworkTexts, TheHubHearsRegistrationWhateverTheHostSet) {
    EXPECT_EQ(ctl_.command("state get creg.mode.hub").value, "2");
    EXPECT_EQ(ctl_.command("state get cereg.mode.hub").value, "2");
    ASSERT_TRUE(ctl_.command("state set reg.eps 2").ok);
    ASSERT_TRUE(ctl_.command("state set reg.cs 2").ok);
    ASSERT_TRUE(ctl_.command("state set reg.act 6").ok);
    hub_.modem().clear();
    ASSERT_TRUE(ctl_.command("state set reg.cs 1").ok);
    EXPECT_TRUE(hub_.modem().wait_command("AT+SPSWDATA")) << hub_.log();
    EXPECT_EQ(host_until_mark(), "");

    ASSERT_EQ(hub_.command("AT+CREG=1"), "\r\nOK\r\n");
    EXPECT_EQ(ctl_.command("state get creg.mode.hub").value, "2");
    ASSERT_TRUE(ctl_.command("state set reg.cs 5").ok);
    EXPECT_EQ(host_until_mark(), "\r\n+CREG: 5\r\n");
}

// The packet events likewise: the hub's channel hears them, and the host
// sees them once its own +CGEREP asks for them.
TEST_P(NetworkTexts, TheHubHearsPacketEventsWhateverTheHostSet) {
    EXPECT_EQ(ctl_.command("state get cgerep.mode.hub").value, "1");
    ASSERT_EQ(hub_.command("AT+CGDCONT=1,\"IP\",\"internet\""), "\r\nOK\r\n");
    host_until_mark();
    auto activated = ctl_.command("pdp activate 1");
    ASSERT_TRUE(activated.ok) << activated.value;
    EXPECT_EQ(host_until_mark(), "");
    ASSERT_EQ(hub_.command("AT+CGEREP=1"), "\r\nOK\r\n");
    EXPECT_EQ(ctl_.command("state get cgerep.mode.hub").value, "1") << "the host's stays the hub's";
    auto dropped = ctl_.command("pdp drop 1");
    ASSERT_TRUE(dropped.ok) << dropped.value;
    EXPECT_EQ(host_until_mark(), "\r\n+CGEV: ME PDN DEACT 1\r\n");
}

// A host's Z or &F resets the channel to the modem's defaults; the hub sets
// what its own rows need again before the host has its answer.
TEST_P(NetworkTexts, AResetOfTheChannelLeavesTheHubsSettings) {
    for (const char* reset : {"ATZ", "AT&F"}) {
        SCOPED_TRACE(reset);
        EXPECT_NE(hub_.command(reset).find("\r\nOK\r\n"), std::string::npos);
        EXPECT_EQ(ctl_.command("state get creg.mode.hub").value, "2");
        EXPECT_EQ(ctl_.command("state get cereg.mode.hub").value, "2");
        EXPECT_EQ(ctl_.command("state get cgerep.mode.hub").value, "1");
        EXPECT_EQ(ctl_.command("state get hub.csdh").value, "1");
        hub_.command("ATE0");  // the reset brought the echo back
    }
}

// A status report read in text mode (+CMGR, an entry of +CMGL) is its
// header alone: the reply ends at its own OK on both roads, and the entry
// before it in a list keeps its text.
TEST_P(NetworkTexts, AStatusReportReadIsItsHeaderAlone) {
    const std::string report =
        "+CMGR: \"REC UNREAD\",6,12,\"+4930444\",145,\"26/12/17,15:00:00+00\",\"26/12/17,"
        "15:00:05+00\",0";
    hub_.modem().on("AT+CMGR=52", {report, "OK"});
    const std::string read = "\r\n" + report + "\r\n\r\nOK\r\n";
    EXPECT_EQ(hub_.command("AT+CMGR=52"), read);
    EXPECT_EQ(sock_.call("AT+CMGR=52"), read);
    const std::string text = "+CMGL: 1,\"REC READ\",\"+4930444\",,\"26/12/17,15:00:00+00\"";
    const std::string listed =
        "+CMGL: 2,\"REC UNREAD\",6,12,\"+4930444\",145,\"26/12/17,15:00:00+00\",\"26/12/17,"
        "15:00:05+00\",0";
    hub_.modem().on("AT+CMGL=*", {text, "hello", listed, "OK"});
    const std::string list = "\r\n" + text + "\r\nhello\r\n" + listed + "\r\n\r\nOK\r\n";
    EXPECT_EQ(hub_.command("AT+CMGL=\"ALL\""), list);
    EXPECT_EQ(sock_.call("AT+CMGL=\"ALL\""), list);
    EXPECT_EQ(host_until_mark(), "");
}

// A text-mode cell broadcast's page (93 characters of the GSM alphabet,
// padding included) is its data whatever it holds: a page with the lines of
// a final result and of URCs in it, coming while a command runs, neither
// ends the command nor acts as those URCs, on the host port and the socket.
TEST_P(NetworkTexts, ACellBroadcastsPageIsItsData) {
    std::string page = "x\r\nOK\r\nRING\r\n+CMTI: \"SM\",5";
    page.resize(93, '\r');
    std::string escaped;
    for (char c : page) escaped += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    const std::string cbm = "+CBM: 1,50,0,1,1\r\n" + page + "\r\n";
    hub_.modem().on("AT+ZZHELD", {"OK"}, 1500);
    hub_.send("AT+ZZHELD\r\n");
    ASSERT_TRUE(hub_.modem().wait_command("AT+ZZHELD"));
    ASSERT_TRUE(ctl_.command("write hub \\r\\n+CBM: 1,50,0,1,1\\r\\n" + escaped + "\\r\\n").ok);
    // the command's own OK first (a line the modem sends during a command
    // is its reply's: the marker comes after it)
    EXPECT_EQ(hub_.read_until("OK\r\n"), "\r\nOK\r\n");
    const std::string host = host_until_mark();
    EXPECT_NE(host.find(cbm), std::string::npos) << host;
    EXPECT_EQ(occurrences_outside(host, cbm, "RING"), 0u) << host;
    const auto frames = socket_until_mark();
    ASSERT_EQ(frames.size(), 1u) << ::testing::PrintToString(frames);
    EXPECT_EQ(frames[0], cbm);
    for (const auto& c : hub_.modem().commands()) EXPECT_EQ(c.find("CLCC"), std::string::npos) << c;
}

// A page the modem writes shorter than a page's room (or in hex digits, in
// UCS2) ends at its line end: it comes whole, and a command sent next and
// the URC after it are as ever, on the host port and the socket.
TEST_P(NetworkTexts, AShortCellBroadcastPageEndsAtItsLineEnd) {
    const struct {
        const char* name;
        std::string header, page;
    } pages[] = {
        {"GSM alphabet", "+CBM: 24,4370,1,1,1", "Hello"},
        {"UCS2", "+CBM: 24,4370,72,1,1", "00480065006C006C006F"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        const std::string cbm = p.header + "\r\n" + p.page + "\r\n";
        hub_.modem().inject(p.header + "\n" + p.page);
        hub_.send("AT+GCAP\r\n");
        std::string host = hub_.read_until("OK\r\n");  // the page may come before it
        EXPECT_NE(host.find("+GCAP:"), std::string::npos) << host;
        hub_.modem().inject("+CMTI: \"SM\",3");
        host += host_until_mark();
        EXPECT_NE(host.find("\r\n" + cbm), std::string::npos) << host;
        EXPECT_NE(host.find("\r\n+CMTI: \"SM\",3\r\n"), std::string::npos) << host;
        const auto frames = socket_until_mark();
        ASSERT_EQ(frames.size(), 2u) << ::testing::PrintToString(frames);
        EXPECT_EQ(frames[0], cbm);
        EXPECT_EQ(frames[1], "+CMTI: \"SM\",3\r\n");
    }
}

// A command sent while a +CMT's text is still due: the text that comes next
// is the URC's (here "OK", which must not end the command), the command's
// reply after it is its own, on the host port and the socket.
TEST_P(NetworkTexts, ATextDueWhenACommandGoesIsItsUrcs) {
    ASSERT_EQ(hub_.command("AT+CNMI=2,2,0,0,0"), "\r\nOK\r\n");
    const std::string stamp = ",,\"26/12/17,15:00:00+00\"";
    const std::string cmt = "+CMT: \"+4930444\"" + stamp +
                            (csdh() ? ",145,4,0,0,\"+4930000\",145,2" : "") + "\r\nOK\r\n";
    hub_.modem().silent("AT+GCAP");
    ASSERT_TRUE(ctl_.command("write hub \\r\\n+CMT: \"+4930444\"" + stamp +
                             ",145,4,0,0,\"+4930000\",145,2\\r\\n")
                    .ok);
    hub_.send("AT+GCAP\r\n");
    ASSERT_TRUE(hub_.modem().wait_command("AT+GCAP"));
    ASSERT_TRUE(ctl_.command("write hub OK\\r\\n").ok);
    ASSERT_TRUE(ctl_.command("write hub \\r\\n+GCAP: +CGSM\\r\\n\\r\\nOK\\r\\n").ok);
    std::string host = hub_.read_until("+GCAP: +CGSM\r\n\r\nOK\r\n");
    host += host_until_mark();
    EXPECT_NE(host.find("\r\n" + cmt), std::string::npos) << host;
    EXPECT_EQ(kr_test::occurrences(host, "+GCAP"), 1u) << host;
    const auto frames = socket_until_mark();
    ASSERT_EQ(frames.size(), 1u) << ::testing::PrintToString(frames);
    EXPECT_EQ(frames[0], cmt);
}

// A modem the modem daemon restarted comes back at its defaults; the hub
// sets its channel's settings again as after a Z or &F, so that texts are
// read whole and the registration reports come, on the host port and the
// socket. The host sets its own modes again (the modem forgot them); the
// report mode the hub keeps for the host is still the host's.
TEST_P(NetworkTexts, AModemRestartLeavesTheHubsSettings) {
    ASSERT_EQ(hub_.command("AT+CREG=1"), "\r\nOK\r\n");
    const std::string pdu = "0004039121F30000622171510000000141";
    const NetworkText t = kTexts[12];  // CR LF inside
    ASSERT_STREQ(t.name, "CR LF inside");
    for (const char* report : {"Modem Assert", "Modem Reset"}) {
        SCOPED_TRACE(report);
        hub_.modem().clear();
        auto sent = ctl_.command(std::string("modemd send ") + report);
        ASSERT_TRUE(sent.ok) << sent.value;
        ASSERT_TRUE(hub_.modem().wait_command("AT+CSDH=1")) << hub_.log();
        ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+CNMI=2,2,0,0,0"), "\r\nOK\r\n");
        host_until_mark();
        socket_until_mark();

        ASSERT_TRUE(ctl_.command(std::string("sms deliver ") + kFrom + " " + t.sim).ok);
        const std::string host = host_until_mark();
        EXPECT_TRUE(std::regex_match(
            host, std::regex("\r\n\\+CMT: \"\\+4930444\",,\"[0-9/,:+]+\"" + header_tail(csdh(), t) +
                             "\r\na\r\nOK\r\nRING\r\nb\r\n")))
            << host;
        auto frames = socket_until_mark();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ("\r\n" + frames[0], host);

        const std::string i = store(pdu, t.sim);
        const std::string read =
            "\r\n+CMGR: \"REC UNREAD\",\"+4930444\",,\"26/12/17,15:00:00+00\"" +
            header_tail(csdh(), t) + "\r\n" + t.te + "\r\n\r\nOK\r\n";
        hub_.send("AT+CMGR=" + i + "\r\n");
        EXPECT_EQ(hub_.read_until(read), read);
        EXPECT_EQ(host_until_mark(), "") << "nothing after the reply";
        const std::string j = store(pdu, t.sim);
        EXPECT_EQ(sock_.call("AT+CMGR=" + j), read);

        ASSERT_TRUE(ctl_.command("state set reg.cs 0").ok);
        EXPECT_EQ(host_until_mark(), "\r\n+CREG: 0\r\n");
        ASSERT_TRUE(ctl_.command("state set reg.cs 1").ok);
        EXPECT_EQ(host_until_mark(), "\r\n+CREG: 1\r\n");
        ASSERT_EQ(hub_.command("AT+CMGD=" + i), "\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+CMGD=" + j), "\r\nOK\r\n");
    }
}

// The host's own Z or &F brings what the hub keeps of the host's settings
// back to their start values, as a module's reset does its own; a socket
// client's reset is no host's. A value the hub does not keep is the modem's
// to answer.
TEST_P(NetworkTexts, TheHostsResetResetsTheHostsValues) {
    const std::string reads =
        "\r\n+CREG: 0,1\r\n\r\nOK\r\n"
        "\r\n+CSDH: 0\r\n\r\nOK\r\n"
        "\r\n+CGEREP: 0,0\r\n\r\nOK\r\n"
        "\r\n+CMEE: 0\r\n\r\nOK\r\n";
    auto read_all = [&] {
        return hub_.command("AT+CREG?") + hub_.command("AT+CSDH?") + hub_.command("AT+CGEREP?") +
               hub_.command("AT+CMEE?");
    };
    auto set_all = [&] {
        for (const char* set : {"AT+CREG=2", "AT+CSDH=1", "AT+CGEREP=1", "AT+CMEE=2"})
            ASSERT_EQ(hub_.command(set), "\r\nOK\r\n") << set;
    };
    for (const char* reset : {"ATZ", "AT&F"}) {
        SCOPED_TRACE(reset);
        set_all();
        EXPECT_NE(sock_.call(reset).find("OK"), std::string::npos);
        EXPECT_NE(read_all(), reads) << "a client's reset";
        EXPECT_NE(hub_.command(reset).find("\r\nOK\r\n"), std::string::npos);
        hub_.command("ATE0");  // the reset brought the echo back
        EXPECT_EQ(read_all(), reads);
        // the hub's channel keeps what its rows need
        EXPECT_EQ(ctl_.command("state get creg.mode.hub").value, "2");
        EXPECT_EQ(ctl_.command("state get hub.csdh").value, "1");
    }
    ASSERT_EQ(hub_.command("AT+CMEE=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CSDH=2"), "\r\n+CMS ERROR: 305\r\n");
    EXPECT_EQ(ctl_.command("state get hub.csdh").value, "1");
}

INSTANTIATE_TEST_SUITE_P(Csdh, NetworkTexts, ::testing::Values(0, 1),
                         [](const auto& info) { return "csdh" + std::to_string(info.param); });

}  // namespace
