// The SMS PDU codec against vectors laid out by hand from TS 23.040/23.038.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sms_pdu.h"

namespace {

// GSM 7-bit packing, written independently of the decoder's unpacking.
std::string pack7(const std::string& s) {
    std::vector<uint8_t> out((s.size() * 7 + 7) / 8, 0);
    for (size_t i = 0; i < s.size(); i++) {
        unsigned v = static_cast<unsigned char>(s[i]) & 0x7F;
        size_t bit = i * 7;
        out[bit / 8] |= static_cast<uint8_t>(v << (bit % 8));
        if (bit % 8 > 1) out[bit / 8 + 1] |= static_cast<uint8_t>(v >> (8 - bit % 8));
    }
    std::string hex;
    char b[3];
    for (uint8_t o : out) {
        snprintf(b, sizeof b, "%02X", o);
        hex += b;
    }
    return hex;
}

std::string build(const char* number, const std::string& text, const zor_sms_concat* c,
                  int* tpdu = nullptr) {
    zor_sms_submit_pdu pdu{};
    zor_sms_mr_counter.store(4);  // the PDU takes 05
    if (!zor_sms_submit_pdu_build(number, text.c_str(), static_cast<int>(text.size()), &pdu, c))
        return "refused";
    if (tpdu) *tpdu = pdu.tpdu_length;
    return pdu.pdu;
}

}  // namespace

TEST(SmsSubmitBuild, FieldsInOrder) {
    std::string full(268, 'a');
    zor_sms_concat seg{2, 1, 1, 7};
    struct Case {
        const char* number;
        std::string text;
        const zor_sms_concat* concat;
        std::string pdu;
    } cases[] = {
        {"+123", "0041", nullptr,
         "0011050391"
         "21f3"
         "0008a7020041"},
        {"555", "0041", nullptr,
         "0011050381"
         "55f5"
         "0008a7020041"},
        {"12345", "0041", nullptr,
         "0011050581"
         "2143f5"
         "0008a7020041"},
        {"*#pw+X", "0041", nullptr,
         "0011050681"
         "badcfe"
         "0008a7020041"},
        {"+123", full, &seg,
         "0051050391"
         "21f3"
         "0008a78c"
         "050003070201" +
             full},
        // the text goes in as given, case and all
        {"+123", "00E9", nullptr,
         "0011050391"
         "21f3"
         "0008a70200E9"},
        {"+12345678901234567890", "0041", nullptr,
         "0011051491"
         "21436587092143658709"
         "0008a7020041"},
    };
    for (const auto& c : cases) EXPECT_EQ(build(c.number, c.text, c.concat), c.pdu) << c.number;
    int tpdu = 0;
    build("+123", "0041", nullptr, &tpdu);
    EXPECT_EQ(tpdu, 12);
    build("+123", full, &seg, &tpdu);
    EXPECT_EQ(tpdu, 12 + 134 + 6 - 2);
}

TEST(SmsSubmitBuild, Refusals) {
    zor_sms_submit_pdu pdu{};
    EXPECT_EQ(build("+123456789012345678901", "0041", nullptr), "refused");  // 21 digits
    EXPECT_EQ(build("123456789012345678901", "0041", nullptr), "refused");
    EXPECT_EQ(build("+123", std::string(282, '0'), nullptr), "refused");
    EXPECT_EQ(zor_sms_submit_pdu_build(nullptr, "0041", 4, &pdu, nullptr), 0);
    EXPECT_EQ(zor_sms_submit_pdu_build("+1", nullptr, 4, &pdu, nullptr), 0);
    EXPECT_EQ(zor_sms_submit_pdu_build("+1", "0041", 4, nullptr, nullptr), 0);
    EXPECT_EQ(zor_sms_submit_pdu_build("+1", "0041", 8, &pdu, nullptr), 0);  // longer than text
    EXPECT_NE(build("+123", std::string(280, '0'), nullptr), "refused");
}

TEST(SmsSubmitBuild, MessageReferenceRepeats255ThenWraps) {
    zor_sms_submit_pdu pdu{};
    zor_sms_mr_counter.store(253);
    std::vector<std::string> mrs;
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(zor_sms_submit_pdu_build("1", "0041", 4, &pdu, nullptr), 1);
        mrs.push_back(std::string(pdu.pdu + 4, 2));
    }
    EXPECT_EQ(mrs, (std::vector<std::string>{"fe", "ff", "ff", "01"}));
}

TEST(SmsFragments, Ucs2Segments) {
    std::pair<int, int> cases[] = {{0, 1}, {280, 1}, {281, 2}, {536, 2}, {538, 3}, {804, 3}};
    for (auto [len, n] : cases)
        EXPECT_EQ(sms_fragments_compute(len, ZOR_SMS_ALPHABET_UCS2), n) << len;
}

TEST(SmsDcs, CodingGroups) {
    struct Case {
        uint8_t dcs, alphabet;
        bool compressed;
    } cases[] = {
        {0x00, 0, false}, {0x04, 1, false}, {0x08, 2, false}, {0x0C, 0, false},
        {0x24, 1, true},  {0x48, 2, false}, {0x6C, 0, true},  {0x80, 0, false},
        {0xA8, 0, false}, {0xB4, 0, false}, {0xC8, 0, false}, {0xD4, 0, false},
        {0xE0, 2, false}, {0xF4, 1, false}, {0xFC, 0, false}, {0xF0, 0, false},
    };
    for (const auto& c : cases) {
        bool compressed = !c.compressed;
        EXPECT_EQ(zor_sms_dcs_alphabet(c.dcs, &compressed), c.alphabet) << int(c.dcs);
        EXPECT_EQ(compressed, c.compressed) << int(c.dcs);
    }
}

TEST(SmsScts, Format) {
    struct Case {
        uint8_t scts[7];
        const char* text;
    } cases[] = {
        {{0x42, 0x21, 0x11, 0x01, 0x23, 0x45, 0x8A}, "24/12/11,10:32:54-28"},
        {{0x42, 0x21, 0x11, 0x01, 0x23, 0x45, 0x02}, "24/12/11,10:32:54+20"},
        {{0x00, 0x21, 0x11, 0x01, 0x23, 0x45, 0x8A}, ""},
        // digits above 9 would run past the field: nothing is written
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ""},
        {{0x42, 0x21, 0x11, 0x01, 0x2C, 0x45, 0x8A}, ""},
    };
    for (const auto& c : cases) {
        char out[25];
        zor_sms_scts_format(c.scts, out, sizeof out);
        EXPECT_STREQ(out, c.text);
    }
}

namespace {

const char* kScts = "42211101234580";  // 24/12/11,10:32:54+08

std::string deliver(const std::string& fo, const std::string& oa, const std::string& dcs,
                    const std::string& udl_ud, const std::string& sc = "00") {
    return sc + fo + oa + "00" + dcs + kScts + udl_ud;
}

}  // namespace

TEST(SmsDecode, Deliveries) {
    std::string hdr_ud =
        "0A"
        "050003070201"
        "00480069";  // UCS2 "Hi" after the header
    struct Case {
        std::string pdu;
        uint8_t alphabet, coding, header;
        int length;
        const char* sender;
        std::string text;
    } cases[] = {
        // the classic TS 27.005 example with a service centre
        {"07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07", 0, 0, 0,
         12, "+31641600986", "How are you?"},
        {deliver("04",
                 "0391"
                 "21F3",
                 "08", "0400480069"),
         2, 1, 0, 4, "+123", "00480069"},
        {deliver("04",
                 "03A1"
                 "21F3",
                 "04", "02ABCD"),
         1, 1, 0, 2, "123", "abcd"},
        {deliver("04",
                 "0481"
                 "2143",
                 "00", "05" + pack7("hello")),
         0, 0, 0, 5, "1234", "hello"},
        {deliver("04",
                 "0E"
                 "D0" +
                     pack7("Kestrel8"),
                 "00", "02" + pack7("ok")),
         0, 0, 0, 2, "Kestrel8", "ok"},
        {deliver("04",
                 "14"
                 "D0" +
                     pack7("KestrelNews"),
                 "00", "01" + pack7("x")),
         0, 0, 0, 1, "KestrelNews", "x"},
        // control septets of a sender are blanks: they would split its line
        {deliver("04",
                 "14"
                 "D0" +
                     pack7("AB\r\nOK\r\n+CM"),
                 "00", "01" + pack7("x")),
         0, 0, 0, 1, "AB  OK  +CM", "x"},
        {deliver("04",
                 "0E"
                 "D0" +
                     pack7("a\tb\x1b"
                           "c\x7f"
                           "de"),
                 "00", "01" + pack7("x")),
         0, 0, 0, 1, "a b c de", "x"},
        {deliver("44",
                 "0391"
                 "21F3",
                 "08", hdr_ud),
         2, 1, 1, 10, "+123", "050003070201"},
        {deliver("44",
                 "0391"
                 "21F3",
                 "00", hdr_ud),
         0, 0, 1, 10, "+123", "050003070201"},
        // header length beyond the user data: no header, the octets as sent
        {deliver("44",
                 "0391"
                 "21F3",
                 "04",
                 "03"
                 "09AABB"),
         1, 1, 0, 3, "+123", "09aabb"},
        // MTI 3 is read as a DELIVER
        {deliver("07",
                 "0391"
                 "21F3",
                 "04", "0111"),
         1, 1, 0, 1, "+123", "11"},
        // a service centre of 11 octets is still skipped
        {deliver("04",
                 "0391"
                 "21F3",
                 "04", "0111", "0B" + std::string(22, '1')),
         1, 1, 0, 1, "+123", "11"},
        {deliver("04",
                 "0391"
                 "21F3",
                 "04", "00"),
         1, 1, 0, 0, "+123", ""},
        // digits past 9 as the builder writes them; the septets as they are
        {deliver("04",
                 "0691"
                 "A9CBED",
                 "00", "03" + pack7("a\x11\x02")),
         0, 0, 0, 3, "+9*#pw+", "a\x11\x02"},
        // "+" for the type 91 alone
        {deliver("04",
                 "0399"
                 "21F3",
                 "04", "0111"),
         1, 1, 0, 1, "123", "11"},
        // a SUBMIT is not parsed: an empty record
        {"0011050391"
         "21f3"
         "0008a7020041",
         0, 0, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        zor_sms_deliver_info info;
        ASSERT_EQ(sms_decode(c.pdu.c_str(), &info), 1) << c.pdu;
        EXPECT_EQ(info.alphabet, c.alphabet) << c.pdu;
        EXPECT_EQ(info.coding, c.coding) << c.pdu;
        EXPECT_EQ(info.header, c.header) << c.pdu;
        EXPECT_EQ(info.length, c.length) << c.pdu;
        EXPECT_STREQ(info.sender, c.sender) << c.pdu;
        EXPECT_EQ(info.text, c.text) << c.pdu;
    }
    zor_sms_deliver_info info;
    sms_decode(deliver("04",
                       "0391"
                       "21F3",
                       "08", "0400480069")
                   .c_str(),
               &info);
    EXPECT_STREQ(info.time_stamp, "24/12/11,10:32:54+08");
}

TEST(SmsDecode, LowerCaseHexIsTheSame) {
    std::string up = deliver("44",
                             "0391"
                             "21F3",
                             "08", "0A050003070201ABCDEF12");
    std::string low = up;
    for (auto& ch : low) ch = static_cast<char>(tolower(ch));
    zor_sms_deliver_info a, b;
    ASSERT_EQ(sms_decode(up.c_str(), &a), 1);
    ASSERT_EQ(sms_decode(low.c_str(), &b), 1);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

TEST(SmsDecode, Gsm7LengthBoundByKeptOctets) {
    // TP-UDL 255 septets, but only 140 octets (160 septets) can be kept
    std::string ud = pack7(std::string(160, 'a'));
    zor_sms_deliver_info info;
    ASSERT_EQ(sms_decode(deliver("04",
                                 "0391"
                                 "21F3",
                                 "00", "FF" + ud)
                             .c_str(),
                         &info),
              1);
    EXPECT_EQ(std::string(info.text), std::string(160, 'a'));
    EXPECT_EQ(info.length, 255);
}

TEST(SmsDecode, RefusedLeavesRecordCleared) {
    std::string good = deliver("04",
                               "0391"
                               "21F3",
                               "08", "0400480069");
    std::vector<std::string> bad = {
        good.substr(0, good.size() - 1),  // odd digit count
        "0G" + good.substr(2),            // not hex
        deliver("04",
                "0391"
                "21F3",
                "04", "0111", "0C" + std::string(24, '1')),  // SC 12
        good.substr(0, good.size() - 2),                     // user data cut short
        good.substr(0, 14),                                  // ends before the coding
        "0004",                                              // no address
        // an address of 21 digits, which a reader clamped to 20 would misplace every
        // later field by
        "0004"
        "1591"
        "2143658709214365870921"
        "0004"
        "42211101234501"
        "0111",
        "",
    };
    for (const auto& b : bad) {
        zor_sms_deliver_info info;
        memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(sms_decode(b.c_str(), &info), 0) << b;
        zor_sms_deliver_info zero{};
        memset(&zero, 0, sizeof zero);
        EXPECT_EQ(memcmp(&info, &zero, sizeof info), 0) << b;
    }
    EXPECT_EQ(sms_decode(good.c_str(), nullptr), 0);
}

TEST(SmsTextBody, BothFramings) {
    const std::string head = "+CMGR: \"REC UNREAD\",\"+123\",,\"24/12/11,10:32:54+08\"\r\n";
    struct Case {
        std::string reply;
        const char *body, *sender, *ts;
    } cases[] = {
        {"\r\n" + head + "Hello\r\n\r\nOK\r\n", "Hello", "+123", "24/12/11,10:32:54+08"},
        {head + "Hello\r\nOK\r\n", "Hello", "+123", "24/12/11,10:32:54+08"},
        {head + "one\r\nOK\r\ntwo\r\nOK\r\n", "one\r\nOK\r\ntwo", "+123", "24/12/11,10:32:54+08"},
        {head + "OK\r\n", "", "+123", "24/12/11,10:32:54+08"},
        {head + "Hello\r\n", "", "", ""},                          // no final OK
        {"+CMGR: \"REC UNREAD\"\r\nHello\r\nOK\r\n", "", "", ""},  // no sender field
        {"Hello\r\nOK\r\n", "", "", ""},
    };
    for (const auto& c : cases) {
        char body[300], sender[41], ts[25];
        zor_sms_text_body_extract(c.reply.c_str(), body, sizeof body, sender, sizeof sender, ts,
                                  sizeof ts);
        EXPECT_STREQ(body, c.body) << c.reply;
        EXPECT_STREQ(sender, c.sender) << c.reply;
        EXPECT_STREQ(ts, c.ts) << c.reply;
    }
    char small[4];
    zor_sms_text_body_extract((head + "Hello\r\nOK\r\n").c_str(), small, sizeof small, nullptr, 0,
                              nullptr, 0);
    EXPECT_STREQ(small, "Hel");
}
