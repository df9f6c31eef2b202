// The SMS rows through the host port of a running hub, against the modem
// simulator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "modemsim/control.h"
#include "property.h"
#include "sms_pdu.h"

using kr_test::HubRun;

namespace {

class SmsSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        hub_.command("ATE0");
        ASSERT_TRUE(ctl_.clear_transcript());
    }
    std::string prop(const char* key, const char* value = nullptr) {
        setenv("DEVICE_ROOT", hub_.root().c_str(), 1);
        char out[PROPERTY_VALUE_MAX] = "";
        if (value) property_set(key, value);
        property_get(key, out, "absent");
        unsetenv("DEVICE_ROOT");
        return out;
    }
    // The SMS-SUBMIT bodies the hub sent after its prompts, without Ctrl-Z.
    std::vector<std::string> pdus() {
        std::vector<std::string> out;
        for (const auto& line : hub_.modem().commands()) {
            size_t n = line.size();
            if (n > 4 && line.compare(n - 4, 4, "\\x1a") == 0) out.push_back(line.substr(0, n - 4));
        }
        return out;
    }
    size_t sent_count(const std::string& prefix) {
        size_t n = 0;
        for (const auto& line : hub_.modem().commands()) n += line.rfind(prefix, 0) == 0;
        return n;
    }
    HubRun hub_;
    modemsim::Control ctl_{hub_.root()};
};

std::string hex_text(size_t digits) {
    std::string t;
    for (size_t i = 0; t.size() < digits; i++) {
        char b[5];
        snprintf(b, sizeof b, "%04x", static_cast<unsigned>(0x41 + i % 26));
        t += b;
    }
    return t.substr(0, digits);
}

TEST_F(SmsSystem, TestFormsFollowTheReadyState) {
    struct Case {
        const char* line;
        const char* ready;
        const char* not_ready;
    } cases[] = {
        {"AT+CMGF=?", "\r\n+CMGF: (0,1)\r\n\r\nOK\r\n", "\r\nERROR\r\n"},
        {"AT+CSDH=?", "\r\n+CSDH: (0,1)\r\n\r\nOK\r\n", "\r\nERROR\r\n"},
        {"AT+CGSMS=?", "\r\n+CGSMS: (0-3)\r\n\r\nOK\r\n", "\r\nERROR\r\n"},
        {"AT+CNMI=?", "\r\n+CNMI: (0-2),(0-3),(0-3),(0-2),(0-1)\r\n\r\nOK\r\n", "\r\nERROR\r\n"},
        {"AT+CPMS=?", "\r\n+CPMS: (\"ME\",\"SM\"),(\"ME\",\"SM\"),(\"ME\",\"SM\")\r\n\r\nOK\r\n",
         "\r\nERROR\r\n"},
        {"AT+SMMFULL=?", "\r\n+SMMFULL: (0,1)\r\n\r\nOK\r\n", "\r\n+SMMFULL: (0,1)\r\n\r\nOK\r\n"},
        {"AT+CSMS=?", "\r\n+CSMS: (0,1)\r\n\r\nOK\r\n", "\r\n+CSMS: (0,1)\r\n\r\nOK\r\n"},
    };
    for (const char* state : {"1", "0"}) {
        ASSERT_TRUE(ctl_.set_state("sms.ready", state));
        for (const auto& c : cases)
            EXPECT_EQ(hub_.command(c.line), *state == '1' ? c.ready : c.not_ready)
                << c.line << " ready " << state;
    }
    EXPECT_EQ(sent_count("AT+SMMFULL"), 0u);
    EXPECT_EQ(sent_count("AT+SMSREADY?"), 10u);
}

TEST_F(SmsSystem, CnmiGuardAndCscbRead) {
    struct Case {
        const char* line;
        bool to_modem;
    } cases[] = {
        {"AT+CNMI", false},          {"AT+CNMI=3,1,0,0,0", false}, {"AT+CNMI=x", false},
        {"AT+CNMI=2,1,0,0,0", true}, {"AT+CNMI=-1", true},
    };
    for (const auto& c : cases) {
        std::string r = hub_.command(c.line);
        EXPECT_EQ(sent_count(c.line) == 1, c.to_modem) << c.line << ": " << r;
        if (!c.to_modem) {
            EXPECT_EQ(r, "\r\nERROR\r\n") << c.line;
        }
    }
    EXPECT_NE(hub_.command("AT+CSCB=0,\"50\",\"1\"").find("OK"), std::string::npos);
    EXPECT_EQ(hub_.command("AT+CSCB?"), "\r\n+CSCB: 0,\"50\",\"1\"\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CSCB=?"), "\r\n+CSCB: (0,1)\r\n\r\nOK\r\n");
}

TEST_F(SmsSystem, SendpduSegmentsAndReference) {
    EXPECT_EQ(prop("persist.sms.id"), "absent");
    struct Case {
        size_t digits;
        const char* stored_id;  // before; nullptr: as left by the case above
        std::vector<size_t> segment_digits;
        int reference;
        const char* id_after;
    } cases[] = {
        {536, nullptr, {268, 268}, 1, "2"},  // absent: reference 1
        {280, nullptr, {280}, 0, "1"},           {284, "7", {268, 16}, 7, "8"},
        {804, "255", {268, 268, 268}, 255, "1"}, {536, "99", {268, 268}, 99, "100"},
    };
    for (const auto& c : cases) {
        if (c.stored_id) prop("persist.sms.id", c.stored_id);
        ASSERT_TRUE(ctl_.clear_transcript());
        std::string text = hex_text(c.digits);
        EXPECT_EQ(hub_.command("AT+SENDPDU=" + text + ",+123"), "\r\nOK\r\n") << c.digits;
        auto sent = pdus();
        ASSERT_EQ(sent.size(), c.segment_digits.size()) << c.digits;
        std::string joined;
        for (size_t i = 0; i < sent.size(); i++) {
            const std::string& p = sent[i];
            bool header = c.segment_digits.size() > 1;
            EXPECT_EQ(p.substr(0, 2), "00");
            EXPECT_EQ(p.substr(2, 2), header ? "51" : "11");
            EXPECT_EQ(p.substr(6, 8), "039121f3");
            size_t data = 22;
            if (header) {
                char h[64];
                snprintf(h, sizeof h, "050003%02x%02zx%02zx", c.reference, sent.size(), i + 1);
                EXPECT_EQ(p.substr(22, 12), h);
                data += 12;
            }
            EXPECT_EQ(p.size() - data, c.segment_digits[i]);
            joined += p.substr(data);
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(sent_count("AT+CMGF=0"), 1u);
        EXPECT_EQ(prop("persist.sms.id"), c.id_after) << c.digits;
    }
}

// A character beyond the basic plane is a surrogate pair, two units: a
// segment never ends between them, since a receiver decodes each segment
// alone. The segment then ends one unit earlier, and the count of segments
// in every header is that of the segments sent.
TEST_F(SmsSystem, SendpduNeverCutsASurrogatePairBetweenSegments) {
    auto units = [](const char* unit, int n) {
        std::string t;
        for (int i = 0; i < n; i++) t += unit;
        return t;
    };
    const std::string pair = "D83DDE00";  // U+1F600
    struct Case {
        std::string text;
        std::vector<std::string> segments;
    } cases[] = {
        {units("0061", 66) + pair + units("0062", 10),
         {units("0061", 66), pair + units("0062", 10)}},
        {units("0061", 66) + pair + units("0062", 66),
         {units("0061", 66), pair + units("0062", 65), units("0062", 1)}},
        {units("0061", 67) + pair + units("0062", 10),  // a whole segment before the pair
         {units("0061", 67), pair + units("0062", 10)}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ctl_.clear_transcript());
        EXPECT_EQ(hub_.command("AT+SENDPDU=" + c.text + ",+123"), "\r\nOK\r\n");
        auto sent = pdus();
        ASSERT_EQ(sent.size(), c.segments.size()) << c.text.size();
        for (size_t i = 0; i < sent.size(); i++) {
            EXPECT_EQ(sent[i].substr(30, 4), "0" + std::to_string(c.segments.size()) + "0" +
                                                 std::to_string(i + 1));  // total, sequence
            EXPECT_EQ(sent[i].substr(34), c.segments[i]) << i;
        }
    }
}

TEST_F(SmsSystem, SendpduRefusalsSendNothing) {
    prop("persist.sms.id", "7");
    ASSERT_TRUE(ctl_.clear_transcript());
    for (const std::string& bad : std::vector<std::string>{
             "AT+SENDPDU=0041", "AT+SENDPDU=0041,+123,1", "AT+SENDPDU=00G1,+123",
             "AT+SENDPDU=004,+123", "AT+SENDPDU=" + hex_text(281) + ",+123", "AT+SENDPDU=,+123",
             "AT+SENDPDU=0041,+123456789012345678901", "AT+SENDPDU=0041,", "AT+SENDPDU",
             "AT+SENDPDU?", "AT+SENDPDU=?"}) {
        EXPECT_EQ(hub_.command(bad), "\r\nERROR\r\n") << bad;
    }
    EXPECT_TRUE(hub_.modem().commands().empty());
    EXPECT_EQ(prop("persist.sms.id"), "7");
}

TEST_F(SmsSystem, SendpduMiddleSegmentWithoutPromptSendsTheRest) {
    prop("persist.sms.id", "7");
    // the second AT+CMGS gets no prompt (rules: the one added last is used
    // first; the prompt's blank is written \x20 so that it is not trimmed)
    ASSERT_TRUE(ctl_.command("rule add AT+CMGS=* => >\\x20").ok);
    ASSERT_TRUE(ctl_.command("rule add times=1 AT+CMGS=* => +CMS ERROR: 500").ok);
    ASSERT_TRUE(ctl_.command("rule add times=1 AT+CMGS=* => >\\x20").ok);
    EXPECT_EQ(hub_.command("AT+SENDPDU=" + hex_text(804) + ",+123"), "\r\nERROR\r\n");
    auto sent = pdus();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].substr(22, 12), "050003070301");
    EXPECT_EQ(sent[1].substr(22, 12), "050003070303");
    EXPECT_EQ(prop("persist.sms.id"), "8");
}

// A message with a concatenation header, stored with its text-mode rendering.
const char kDeliver[] = "0044039121F30008422111012345800A05000307020100480069";

TEST_F(SmsSystem, RecvpduReadsAndDeletes) {
    auto stored =
        ctl_.command(std::string("sms store +123 24/12/11,10:32:54+08 ") + kDeliver + " Hi");
    ASSERT_TRUE(stored.ok) << stored.value;
    EXPECT_EQ(hub_.command("AT+RECVPDU=" + stored.value),
              "\r\n+RECVPDU: 24/12/11,10:32:54+08,+123,1,1,050003070201Hi\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + stored.value));
    EXPECT_NE(hub_.command("AT+CMGR=" + stored.value).find("ERROR"), std::string::npos);
    // the modem is left in PDU mode
    EXPECT_EQ(hub_.command("AT+CMGF?"), "\r\n+CMGF: 0\r\n\r\nOK\r\n");
    // an address of 21 digits does not decode: no time stamp or sender read from
    // the wrong place, the body as ever, and the message is gone
    stored = ctl_.command(
        "sms store +123 24/12/11,10:32:54+08 "
        "00041591214365870921436587092100044221110123450101 Hi");
    ASSERT_TRUE(stored.ok) << stored.value;
    EXPECT_EQ(hub_.command("AT+RECVPDU=" + stored.value), "\r\n+RECVPDU: ,,0,0,Hi\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command("AT+CMGD=" + stored.value));
}

TEST_F(SmsSystem, RecvpduFailuresDeleteNothing) {
    auto stored =
        ctl_.command(std::string("sms store +123 24/12/11,10:32:54+08 ") + kDeliver + " Hi");
    ASSERT_TRUE(stored.ok) << stored.value;
    // the host had set text mode: the PDU read still happens in PDU mode
    hub_.command("AT+CMGF=1");
    ctl_.add_rule("AT+CMGF=1", {"ERROR"}, {});
    EXPECT_EQ(hub_.command("AT+RECVPDU=" + stored.value), "\r\nERROR\r\n");
    ctl_.clear_rules();
    // the text-mode read fails: PDU mode is restored
    modemsim::RuleOptions once;
    once.times = 1;
    ctl_.add_rule("AT+CMGR=*", {"+CMS ERROR: 321"}, once);  // the second read
    ctl_.add_rule("AT+CMGR=*", {"+CMGR: 0,,26", kDeliver, "OK"}, once);
    ASSERT_TRUE(ctl_.clear_transcript());
    EXPECT_EQ(hub_.command("AT+RECVPDU=" + stored.value), "\r\nERROR\r\n");
    auto sent = hub_.modem().commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "AT+CMGF=0");
    for (const std::string bad : {"AT+RECVPDU=5", "AT+RECVPDU=", "AT+RECVPDU=x", "AT+RECVPDU",
                                  "AT+RECVPDU=1,2", "AT+RECVPDU?", "AT+RECVPDU=?"})
        EXPECT_EQ(hub_.command(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(sent_count("AT+CMGD"), 0u);
    // the message is still there
    EXPECT_NE(hub_.command("AT+CMGR=" + stored.value).find("OK"), std::string::npos);
}

}  // namespace
