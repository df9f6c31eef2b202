// The SMS and supplementary-service families without a modem: the +CSCB
// builder and parser, the public-warning classes, the send error maps, the IMS
// retry rewrite, the indications with the +SPLWRN store, the call-forward
// commands and query lines, and the +CUSD answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/ril_sms.h"
#include "kestrel/ril_ss.h"

namespace {

struct Unsol {
    int id;
    std::string payload;
};
std::vector<Unsol> g_unsol;

std::string hex(const void* data, size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        unsigned char b = static_cast<const unsigned char*>(data)[i];
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

void on_unsol(int id, const void* data, size_t len) {
    std::string p;
    if (id == 1003 || id == 1004) {
        p = std::string(static_cast<const char*>(data), len);  // with its NUL
    } else if (id == 1005) {
        p = std::to_string(*static_cast<const int*>(data));
    } else if (id == 1006) {
        auto* const* v = static_cast<char* const*>(data);
        for (size_t i = 0; i < len / sizeof(char*); ++i) p += (i ? "|" : "") + std::string(v[i]);
    } else if (id == 1011) {
        const auto* n = static_cast<const RIL_SuppSvcNotification*>(data);
        p = std::to_string(n->notificationType) + "," + std::to_string(n->code) + "," +
            std::to_string(n->index) + "," + std::to_string(n->type) + "," +
            (n->number ? n->number : "null");
    } else if (data) {
        p = hex(data, len);
    }
    g_unsol.push_back({id, p});
}
void on_complete(RIL_Token, int, void*, size_t) {}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};

class SmsSsParsers : public ::testing::Test {
protected:
    void SetUp() override {
        s_rilEnv = &kEnv;
        g_unsol.clear();
        kestrel::pws_segment_store().reset();
        s_ussdRun[0] = 0;
        s_ussdError[0] = 0;
    }
    void TearDown() override { s_rilEnv = nullptr; }
};

using Entry = RIL_GSM_BroadcastSmsConfigInfo;

std::string cscb(std::vector<Entry> entries) {
    std::vector<const Entry*> p;
    for (const Entry& e : entries) p.push_back(&e);
    return kestrel::build_cscb_command(p.data(), static_cast<int>(p.size()));
}

TEST_F(SmsSsParsers, CscbBuilderReadsBack) {
    struct Case {
        std::vector<Entry> entries;
        const char* command;
        const char* reply;  // the modem's read form of what was set
        std::vector<Entry> back;
    } cases[] = {
        {{{0, 0, 0, 255, 1}, {50, 60, 0, 255, 1}},
         "AT+CSCB=0,\"0,50-60\",\"0-255,0-255\"",
         "+CSCB:0,\"0,50-60\",\"0-255,0-255\"",
         {{0, 0, 0, 255, 1}, {50, 60, 0, 255, 1}}},
        {{{4370, 4370, 1, 1, 1}},
         "AT+CSCB=0,\"4370\",\"1-1\"",
         "+CSCB: 0,\"4370\",\"1-1\"",
         {{4370, 4370, 1, 1, 1}}},
        // to 0xFFFF: only the from value
        {{{100, 0xFFFF, 0, 0xFFFF, 0}},
         "AT+CSCB=1,\"100\",\"0\"",
         "+CSCB:1,\"100\",\"0\"",
         {{100, 100, 0, 0, 0}}},
        // no entries: mode 0 and two empty lists
        {{}, "AT+CSCB=0,\"\",\"\"", "+CSCB:0,\"\",\"\"", {{0, 0, 0, 0, 1}}},
        // a first value left out still opens the list
        {{{0xFFFF, 7, 0, 1, 1}},
         "AT+CSCB=0,\"7\",\"0-1\"",
         "+CSCB:0,\"7\",\"0-1\"",
         {{7, 7, 0, 1, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(cscb(c.entries), c.command);
        std::vector<Entry> got;
        ASSERT_TRUE(kestrel::parse_cscb_reply(c.reply, got));
        ASSERT_EQ(got.size(), c.back.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fromServiceId, c.back[i].fromServiceId);
            EXPECT_EQ(got[i].toServiceId, c.back[i].toServiceId);
            EXPECT_EQ(got[i].fromCodeScheme, c.back[i].fromCodeScheme);
            EXPECT_EQ(got[i].toCodeScheme, c.back[i].toCodeScheme);
            EXPECT_EQ(got[i].selected, c.back[i].selected);
        }
    }
    std::vector<Entry> got;
    for (const char* bad : {"+CSCB:", "+CSCB: 0", "+CSCB: 0,\"1-x\",\"\"", "+CSCB: x,\"\",\"\""})
        EXPECT_FALSE(kestrel::parse_cscb_reply(bad, got)) << bad;
}

TEST_F(SmsSsParsers, PwsClasses) {
    struct Case {
        std::vector<Entry> entries;
        std::vector<std::string> commands;
    } cases[] = {
        {{{0x1100, 0x1107, 0, 0, 1}, {0x1112, 0x1112, 0, 0, 1}}, {"AT+SPPWS=1,1,2,1"}},
        {{{0x1112, 0x1900, 0, 0, 1}}, {"AT+SPPWS=2,2,2,1"}},
        {{{0x1100, 0x1102, 0, 0, 1}}, {"AT+SPPWS=1,1,2,2"}},
        {{{0x1103, 0x1103, 0, 0, 1}}, {"AT+SPPWS=2,2,1,2"}},
        {{{0x1103, 0x1103, 0, 0, 1}, {0x1112, 0x1112, 0, 0, 1}},
         {"AT+SPPWS=2,2,1,2", "AT+SPPWS=2,2,2,1"}},
        {{{0x1100, 0x1107, 0, 0, 0}}, {}},  // not accepting: no switch
        {{{0x1101, 0x1103, 0, 0, 1}}, {}},  // crosses the test id
        {{{50, 60, 0, 255, 1}}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<const Entry*> p;
        for (const Entry& e : c.entries) p.push_back(&e);
        EXPECT_EQ(kestrel::pws_commands(p.data(), static_cast<int>(p.size())), c.commands);
    }
}

TEST_F(SmsSsParsers, SendErrorMaps) {
    struct Case {
        const char* final_line;
        int sms;  // requests 25 and 26
        int ims;  // request 113
    } cases[] = {
        {"+CMS ERROR: 313", 10, 10}, {"+CMS ERROR: 128", 14, 2},  {"+CMS ERROR: 254", 14, 2},
        {"+CMS ERROR: 512", 14, 14}, {"+CMS ERROR: 514", 14, 2},  {"+CMS ERROR: 515", 14, 2},
        {"+CMS ERROR: 500", 2, 2},   {"+CME ERROR: 313", 10, 10}, {"ERROR", 2, 2},
        {"+CMS ERROR:", 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kestrel::sms_send_error(25, c.final_line), c.sms) << c.final_line;
        EXPECT_EQ(kestrel::sms_send_error(26, c.final_line), c.sms) << c.final_line;
        EXPECT_EQ(kestrel::sms_send_error(113, c.final_line), c.ims) << c.final_line;
    }
}

TEST_F(SmsSsParsers, RetryRewrite) {
    struct Case {
        const char* tpdu;
        int ref;
        const char* out;
    } cases[] = {
        {"0100098121436587F90000", 0x2A, "052A098121436587F90000"},   // SUBMIT: TP-RD, TP-MR
        {"3107098121436587F90000", 0x1FF, "35FF098121436587F90000"},  // low 8 bits of the ref
        {"0400098121436587F90000", 0x2A, "0400098121436587F90000"},   // not a SUBMIT
        {"01", 5, "01"},
    };
    for (const auto& c : cases) {
        std::string t = c.tpdu;
        kestrel::rewrite_retry_tpdu(t, c.ref);
        EXPECT_EQ(t, c.out) << c.tpdu;
    }
}

TEST_F(SmsSsParsers, SmsIndications) {
    struct Case {
        const char* line;
        const char* pdu;
        int taken;
        std::vector<int> ids;
        std::string payload;
    } cases[] = {
        {"+CMT: ,24", "0791", 1, {1003}, std::string("0791") + '\0'},
        {"+CMT: ,24", nullptr, 1, {}, ""},
        {"+CDS: 25", "0691", 1, {1004}, std::string("0691") + '\0'},
        {"+CDS: 25", nullptr, 1, {}, ""},
        {"+CMGR: 0,,24", "07AB", 1, {1003}, std::string("07AB") + '\0'},
        {"+CMGR: 0,,24", nullptr, 1, {}, ""},
        {"+CMTI: \"SM\",7", nullptr, 1, {1005}, "7"},
        {"+CMTI: \"ME\",7", nullptr, 1, {}, ""},
        {"+CMTI: \"SM\"", nullptr, 1, {}, ""},
        {"+CMTI:", nullptr, 1, {}, ""},
        {"+CBM: 88", "0011223344", 1, {1021}, "0011223344"},
        {"+CBM: 88", "00112", 1, {}, ""},
        {"+CBM: 88", "00ZZ", 1, {}, ""},
        {"^SMOF: 2", nullptr, 1, {1016}, ""},
        {"^SMOF: 1", nullptr, 1, {}, ""},
        {"+CREG: 1", nullptr, 0, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_unsol.clear();
        EXPECT_EQ(processSmsUnsolicited(0, c.line, c.pdu), c.taken);
        std::vector<int> ids;
        for (const auto& u : g_unsol) ids.push_back(u.id);
        EXPECT_EQ(ids, c.ids);
        if (!g_unsol.empty()) {
            EXPECT_EQ(g_unsol[0].payload, c.payload);
        }
    }
}

TEST_F(SmsSsParsers, SplwrnSegments) {
    auto line = [](int seg, int total, const char* hex) {
        return "+SPLWRN: " + std::to_string(seg) + "," + std::to_string(total) + ",0,\"" + hex +
               "\"";
    };
    auto feed = [&](const std::string& l) {
        EXPECT_EQ(processSmsUnsolicited(0, l.c_str(), nullptr), 1) << l;
    };
    // 2, 1, a repeat of 1, a segment 0, one of another total, 3: joined 1, 2, 3.
    feed(line(2, 3, "BBBB"));
    feed(line(1, 3, "AAAA"));
    feed(line(1, 3, "EEEE"));
    feed(line(0, 3, "EEEE"));
    feed(line(3, 4, "EEEE"));
    feed(line(4, 3, "EEEE"));
    EXPECT_TRUE(g_unsol.empty());
    EXPECT_EQ(kestrel::pws_segment_store().stored(), 2);
    feed(line(3, 3, "CC"));
    ASSERT_EQ(g_unsol.size(), 1u);
    EXPECT_EQ(g_unsol[0].id, 1021);
    EXPECT_EQ(g_unsol[0].payload, "AAAABBBBCC");
    EXPECT_EQ(kestrel::pws_segment_store().stored(), 0) << "released";
    // A total of 10 is dropped; a one-segment warning goes at once.
    g_unsol.clear();
    feed(line(1, 10, "AA"));
    EXPECT_EQ(kestrel::pws_segment_store().stored(), 0);
    feed(line(1, 1, "0102"));
    ASSERT_EQ(g_unsol.size(), 1u);
    EXPECT_EQ(g_unsol[0].payload, "0102");
    // Hex that does not convert is logged and dropped, the store emptied.
    g_unsol.clear();
    feed(line(1, 2, "0G"));
    feed(line(2, 2, "01"));
    EXPECT_TRUE(g_unsol.empty());
    EXPECT_EQ(kestrel::pws_segment_store().stored(), 0);
    feed("+SPLWRN: 1,2");  // does not parse
    EXPECT_EQ(kestrel::pws_segment_store().stored(), 0);
}

TEST_F(SmsSsParsers, CallForwardCommands) {
    struct Case {
        int status, cls, time;
        const char* ccfcu;
        const char* ccfc;
    } cases[] = {
        {2, 0, 0, "AT+CCFCU=2,2,2,145,\"+491234\",0", "AT+CCFC=2,2,\"+491234\",129"},
        {2, 1, 20, "AT+CCFCU=2,2,2,145,\"+491234\",1", "AT+CCFC=2,2,\"+491234\",129,1"},
        {3, 1, 20, "AT+CCFCU=2,3,2,145,\"+491234\",1,\"rs\",\"\",,20",
         "AT+CCFC=2,3,\"+491234\",145,1,\"\",,20"},
        {3, 0, 20, "AT+CCFCU=2,3,2,145,\"+491234\",0,\"\",\"\",,20",
         "AT+CCFC=2,3,\"+491234\",145,,\"\",,20"},
        {3, 1, 0, "AT+CCFCU=2,3,2,145,\"+491234\",1,\"rs\"", "AT+CCFC=2,3,\"+491234\",145,1"},
        {1, 4, 20, "AT+CCFCU=2,1,2,145,\"+491234\",4,\"rs\"", "AT+CCFC=2,1,\"+491234\",145,4"},
        {0, 0, 0, "AT+CCFCU=2,0,2,145,\"+491234\",0", "AT+CCFC=2,0,\"+491234\",145"},
    };
    for (const auto& c : cases) {
        kestrel::CallForwardArgs a;
        a.status = c.status;
        a.reason = 2;
        a.toa = 145;
        a.number = "+491234";
        a.serviceClass = c.cls;
        a.ruleset = "rs";
        a.timeSeconds = c.time;
        EXPECT_EQ(kestrel::build_call_forward_command(true, a), c.ccfcu);
        EXPECT_EQ(kestrel::build_call_forward_command(false, a), c.ccfc);
    }
}

TEST_F(SmsSsParsers, CallForwardQueryLines) {
    struct Case {
        const char* line;
        bool ccfcu, extended, taken;
        int status, cls, type, toa, time;
        const char* number;
        const char* ruleset;
    } cases[] = {
        {"+CCFCU: 1,1,2,145,\"+491234\"", true, false, true, 1, 1, 0, 145, 0, "+491234", nullptr},
        {"+CCFCU: 1,1,2,145,\"+491234\",\"\",0,20", true, false, true, 1, 1, 0, 145, 20, "+491234",
         nullptr},
        {"+CCFCU: 1,1,1,145,\"+49\",\"\",0,25,\"rs\"", true, true, true, 1, 1, 1, 145, 25, "+49",
         "rs"},
        {"+CCFCU: 1,1,1,145,\"+49\",\"\",0,x", true, true, true, 1, 1, 1, 145, 0, "+49", nullptr},
        {"+CCFCU: 0,7", true, false, true, 0, 7, 0, 0, 0, nullptr, nullptr},
        {"+CCFCU: 1,1,2", true, false, false, 0, 0, 0, 0, 0, nullptr, nullptr},
        {"+CCFCU: x,1", true, false, false, 0, 0, 0, 0, 0, nullptr, nullptr},
        {"+CCFC: 1,1,\"+491234\",145", false, false, true, 1, 1, 0, 145, 0, "+491234", nullptr},
        {"+CCFC: 1,1,\"voicemail\",129", false, false, true, 1, 1, 0, 129, 0, nullptr, nullptr},
        {"+CCFC: 1,1,\"0301\",129,,,30", false, false, true, 1, 1, 0, 129, 30, "0301", nullptr},
        {"+CCFC: 1,1,\"0301\",x", false, false, false, 0, 0, 0, 0, 0, nullptr, nullptr},
        {"+CCFC: 1,1,\"0301\",129,,,x", false, false, false, 0, 0, 0, 0, 0, nullptr, nullptr},
        {"+CCFC: 1", false, false, false, 0, 0, 0, 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> buf(c.line, c.line + std::strlen(c.line) + 1);
        RIL_CallForwardInfoUri rec;
        ASSERT_EQ(kestrel::parse_call_forward_line(buf.data(), c.ccfcu, c.extended, rec), c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(rec.status, c.status);
        EXPECT_EQ(rec.serviceClass, c.cls);
        EXPECT_EQ(rec.serviceType, c.type);
        EXPECT_EQ(rec.toa, c.toa);
        EXPECT_EQ(rec.timeSeconds, c.time);
        EXPECT_STREQ(rec.number, c.number);
        EXPECT_STREQ(rec.ruleset, c.ruleset);
    }
}

TEST_F(SmsSsParsers, UssdAnswers) {
    struct Case {
        const char* line;
        std::string payload;  // empty: nothing reported
    } cases[] = {
        // type 2 is reported as 0; GSM 7-bit a septet a byte
        {"+CUSD: 2,\"48656C6C6F\",15", "0|Hello|15"},
        {"+CUSD: 0,\"48656C6C6F\",15", "0|Hello|15"},
        {"+CUSD: 1,\"48656C6C6F\",15", "1|Hello|15"},
        // an escape: the euro sign of the extension table
        {"+CUSD: 0,\"311B65\",15", "0|1\xE2\x82\xAC|15"},
        // UCS-2
        {"+CUSD: 0,\"00480069002004100431\",72", "0|Hi \xD0\x90\xD0\xB1|72"},
        {"+CUSD: 0,\"\",15", "0||15"},
        {"+CUSD: 0,\"4142\",8", "0||8"},  // another scheme: no text
        {"+CUSD: 0,\"4G42\",15", "0||15"},
        {"+CUSD: 2", "2"},
        {"+CUSD: 0,\"4142\"", ""},  // no scheme
        {"+CUSD:", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_unsol.clear();
        s_ussdRun[0] = 1;
        EXPECT_EQ(processSSUnsolicited(0, c.line), 1);
        EXPECT_EQ(s_ussdRun[0], 0) << "the transaction ended";
        if (c.payload.empty()) {
            EXPECT_TRUE(g_unsol.empty());
            continue;
        }
        ASSERT_EQ(g_unsol.size(), 1u);
        EXPECT_EQ(g_unsol[0].id, 1006);
        EXPECT_EQ(g_unsol[0].payload, c.payload);
    }
    // After a refusal the next answer without text is "4", once.
    g_unsol.clear();
    s_ussdError[0] = 1;
    processSSUnsolicited(0, "+CUSD: 2");
    processSSUnsolicited(0, "+CUSD: 2");
    ASSERT_EQ(g_unsol.size(), 2u);
    EXPECT_EQ(g_unsol[0].payload, "4");
    EXPECT_EQ(g_unsol[1].payload, "2");
    EXPECT_EQ(s_ussdError[0], 0);
}

TEST_F(SmsSsParsers, UssdTextBounds) {
    // Beyond 2048 hex characters the text is cut at 1024 bytes, and the UTF-8
    // form stays within 1023 bytes without a split character.
    std::string longGsm(3000, '4');
    std::string text = kestrel::decode_ussd_text(longGsm.c_str(), "15");
    EXPECT_EQ(text, std::string(1023, 'D'));
    std::string euros;
    for (int i = 0; i < 600; ++i) euros += "20AC";  // 2400 hex: cut to 512 units
    text = kestrel::decode_ussd_text(euros.c_str(), "72");
    EXPECT_EQ(text.size(), 1023u / 3 * 3);
    EXPECT_EQ(text.substr(0, 3), "\xE2\x82\xAC");
}

TEST_F(SmsSsParsers, Notifications) {
    EXPECT_EQ(processSSUnsolicited(0, "+CSSI: 4"), 1);
    EXPECT_EQ(processSSUnsolicited(0, "+CSSU: 2,0"), 1);
    EXPECT_EQ(processSSUnsolicited(0, "+CSSU: x"), 1);
    EXPECT_EQ(processSSUnsolicited(0, "+CMT: ,20"), 0);
    ASSERT_EQ(g_unsol.size(), 2u);
    EXPECT_EQ(g_unsol[0].id, 1011);
    EXPECT_EQ(g_unsol[0].payload, "0,4,0,0,null");
    EXPECT_EQ(g_unsol[1].payload, "1,2,0,0,null");
}

}  // namespace
