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

// The text-mode header fields that +CSDH=1 adds, <length> last.
std::string header_tail(const NetworkText& t) {
    return ",145,4,0,0,\"\",129," + std::to_string(std::strlen(t.te));
}

constexpr char kFrom[] = "+4930444";

class NetworkTexts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_TRUE(hub_.settle()) << hub_.transcript();
        ASSERT_TRUE(sock_.ok());
        ASSERT_EQ(hub_.command("AT+CTZU=1"), "\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
        // the text's length in each header: its line ends are the text's
        ASSERT_EQ(hub_.command("AT+CSDH=1"), "\r\nOK\r\n");
        hub_.modem().clear();
    }
    // Everything the host and the socket get up to a marker URC.
    std::string host_until_mark() {
        const std::string mark = "+ZZMARK: " + std::to_string(++marks_);
        hub_.modem().inject(mark);
        std::string got = hub_.read_until(mark + "\r\n");
        EXPECT_NE(got, "") << hub_.transcript();
        return got.substr(0, got.size() - mark.size() - 4);  // "\r\n" mark "\r\n"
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
TEST_F(NetworkTexts, DeliveredTextIsTheCmtsData) {
    ASSERT_EQ(hub_.command("AT+CNMI=2,2,0,0,0"), "\r\nOK\r\n");
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.name);
        const std::regex header("\r\n\\+CMT: \"\\+4930444\",,\"[0-9/,:+]+\"" + header_tail(t) +
                                "\r\n");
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
    ASSERT_TRUE(ctl_.command(std::string("sms deliver ") + kFrom + " RING").ok);
    std::string host = host_until_mark();
    EXPECT_TRUE(std::regex_match(host, std::regex("\r\n\\+CMT: ,[0-9]+\r\n[0-9A-F]+\r\n"))) << host;
    EXPECT_EQ(socket_until_mark().size(), 1u);
}

// A stored message read with AT+CMGR (host and socket) and with AT+RECVPDU:
// the body is the reply's, nothing follows the OK, and the message is gone
// only after a whole read.
TEST_F(NetworkTexts, StoredTextIsTheReadsBody) {
    const std::string pdu = "0004039121F30000622171510000000141";  // from +123, "A"
    for (const auto& t : kTexts) {
        SCOPED_TRACE(t.name);
        const std::string head =
            "\r\n+CMGR: \"REC UNREAD\",\"+4930444\",,\"26/12/17,15:00:00+00\"" + header_tail(t) +
            "\r\n";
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
        ASSERT_EQ(hub_.command("AT+CSDH=0"), "\r\nOK\r\n");  // and sets the length road itself
        hub_.modem().clear();
        EXPECT_EQ(hub_.command("AT+RECVPDU=" + i), recv);
        EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + i));
        EXPECT_EQ(sock_.call("AT+RECVPDU=" + j), recv);
        EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + j));
        EXPECT_EQ(host_until_mark(), "");
        EXPECT_EQ(hub_.command("AT+CSDH?"), "\r\n+CSDH: 0\r\n\r\nOK\r\n") << "the host's again";
        ASSERT_EQ(hub_.command("AT+CMGF=1"), "\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+CSDH=1"), "\r\nOK\r\n");
    }
}

// An alphanumeric sender chooses its septets: CR and LF in it are blanks in
// the +RECVPDU line, on both roads; the message went only after that line.
TEST_F(NetworkTexts, AlphanumericSenderCannotSplitTheLine) {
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
TEST_F(NetworkTexts, TheHubHearsRegistrationWhateverTheHostSet) {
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
TEST_F(NetworkTexts, TheHubHearsPacketEventsWhateverTheHostSet) {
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

}  // namespace
