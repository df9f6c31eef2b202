// The SIM family's codecs: USIM FCP templates to SIM GET RESPONSE answers,
// base64, the card's answer lines and the white list's network codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/ril_sim_file.h"

namespace {

std::vector<unsigned char> bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The template on a buffer of exactly its length, so that a read past it shows.
std::string convert(const std::vector<unsigned char>& fcp) {
    std::vector<unsigned char> exact(fcp);
    char out[31];
    const char* r = convertUsimToSim(exact.data(), static_cast<int>(exact.size()), out);
    return r ? r : "<none>";
}

// TS 102 221 11.1.1.3 templates: descriptor 82, identifier 83, life cycle 8A,
// security 8B, size 80, SFI 88. Answers as TS 51.011 9.2.1 (size in bytes 3-4,
// type 04 in byte 7, structure in 14, record length in 15).
const char kTransparent[] =
    "6217"
    "82024121"
    "83026F46"
    "8A0105"
    "8B036F0601"
    "80020011"
    "880100";
const char kLinearFixed[] =
    "621A"
    "82054221001C02"
    "83026F40"
    "8A0105"
    "8B036F0601"
    "80020038"
    "880100";
const char kCyclic[] =
    "621A"
    "82054621000303"
    "83026F39"
    "8A0105"
    "8B036F0601"
    "80020009"
    "880100";

TEST(ConvertUsimToSim, TemplatesOfTheThreeStructures) {
    struct Case {
        const char* name;
        std::string fcp;
        const char* answer;
    } cases[] = {
        {"transparent", kTransparent, "000000110000040000000000000000"},
        {"linear fixed", kLinearFixed, "00000038000004000000000000011C"},
        {"cyclic", kCyclic, "000000090000040000000000000303"},
        // the identifier first: a transparent file still converts
        {"transparent, descriptor at 6",
         "6217"
         "83026F46"
         "82024121"
         "8A0105"
         "8B036F0601"
         "80020011"
         "880100",
         "000000110000040000000000000000"},
        // a linear fixed file needs its descriptor at 2
        {"linear fixed, descriptor at 6",
         "621A"
         "83026F40"
         "82054221001C02"
         "8A0105"
         "8B036F0601"
         "80020038"
         "880100",
         "<none>"},
        {"linear fixed, short descriptor",
         "6218"
         "820342210083026F408A01058B036F060180020038880100",
         "<none>"},
        {"no size tag",
         "6213"
         "82024121"
         "83026F46"
         "8A0105"
         "8B036F0601"
         "880100",
         "<none>"},
        {"empty", "", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convert(bytes(c.fcp)), c.answer);
    }
}

TEST(ConvertUsimToSim, TruncatedTemplatesAreNotConverted) {
    for (const char* t : {kTransparent, kLinearFixed, kCyclic}) {
        std::vector<unsigned char> full = bytes(t);
        std::string whole = convert(full);
        // the size field ends at byte 22 (transparent) or 25
        size_t size_end = full.size() - 3;
        for (size_t n = 1; n < full.size(); ++n) {
            SCOPED_TRACE(std::string(t) + " cut to " + std::to_string(n));
            std::vector<unsigned char> cut(full.begin(), full.begin() + n);
            EXPECT_EQ(convert(cut), n < size_end ? "<none>" : whole);
        }
    }
}

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        int n = static_cast<int>(std::strlen(c.plain));
        char coded[16];
        base64_encode(reinterpret_cast<const unsigned char*>(c.plain), coded, n);
        EXPECT_STREQ(coded, c.coded);
        unsigned char plain[16];
        ASSERT_EQ(base64_decode(c.coded, plain), n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), n), c.plain);
    }
    unsigned char out[16];
    for (const char* bad : {"Zm9v!A==", "Zg=a", "Zg===", "Z===", "Zm8"}) {
        SCOPED_TRACE(bad);
        EXPECT_LT(base64_decode(bad, out), 0) << "not base64";
    }
}

TEST(CardAnswers, ApduAndOpenChannelLines) {
    struct Apdu {
        const char* line;
        bool ok;
        int sw1, sw2;
        const char* data;
    } apdus[] = {
        {"+CSIM: 4,\"9000\"", true, 0x90, 0, ""},
        {"+CSIM: 8,\"01029120\"", true, 0x91, 0x20, "0102"},
        {"+CGLA: 6,\"AB6A82\"", true, 0x6A, 0x82, "AB"},
        {"+CSIM: 2,\"90\"", false, 0, 0, ""},
        {"+CSIM: 4,\"90G0\"", false, 0, 0, ""},
        {"+CSIM: 4", false, 0, 0, ""},
    };
    for (const auto& a : apdus) {
        SCOPED_TRACE(a.line);
        int sw1 = -1, sw2 = -1;
        std::string data;
        ASSERT_EQ(kestrel::parse_apdu_reply(a.line, &sw1, &sw2, &data), a.ok);
        if (!a.ok) continue;
        EXPECT_EQ(sw1, a.sw1);
        EXPECT_EQ(sw2, a.sw2);
        EXPECT_EQ(data, a.data);
    }
    struct Open {
        const char* line;
        bool both;
        bool ok;
        std::vector<int> ints;
    } opens[] = {
        {"+SPCCHO: 1", false, true, {1, 0x90, 0}},
        {"+SPCCHO: 1", true, false, {}},
        {"+SPCCHO: 2,\"9000\",\"6203\"", true, true, {2, 0x62, 0x03, 0x90, 0}},
        {"+SPCCHO: 2,\"6A82\"", false, true, {2, 0x6A, 0x82}},
        {"+SPCCHO: 2,\"6A82\"", true, false, {}},
        {"+SPCCHO: 2,\"90\"", false, false, {}},
        {"+SPCCHO: x", false, false, {}},
    };
    for (const auto& o : opens) {
        SCOPED_TRACE(o.line);
        std::vector<int> ints;
        ASSERT_EQ(kestrel::parse_open_channel_reply(o.line, o.both, &ints), o.ok);
        if (o.ok) {
            EXPECT_EQ(ints, o.ints);
        }
    }
    // at most 258 select-response bytes
    std::vector<int> ints;
    std::string big = "+SPCCHO: 1,\"9000\",\"" + std::string(259 * 2, 'A') + "\"";
    EXPECT_FALSE(kestrel::parse_open_channel_reply(big.c_str(), false, &ints));
    big = "+SPCCHO: 1,\"9000\",\"" + std::string(258 * 2, 'A') + "\"";
    ASSERT_TRUE(kestrel::parse_open_channel_reply(big.c_str(), false, &ints));
    EXPECT_EQ(ints.size(), 261u);
}

TEST(WhiteList, NetworkCodesArePaddedToTheirLengths) {
    struct Case {
        const char *mcc, *mnc;
        int mnc_len;
        const char* code;
    } cases[] = {
        {"01", "1", 2, "00101"},   {"1", "1", 3, "001001"}, {"310", "260", 3, "310260"},
        {"262", "01", 2, "26201"}, {"262", "1", 4, "2621"},
    };
    for (const auto& c : cases) {
        char out[16];
        padWhiteListEntry(out, c.mcc, c.mnc, c.mnc_len);
        EXPECT_STREQ(out, c.code) << c.mcc << "/" << c.mnc << "/" << c.mnc_len;
    }
}

}  // namespace
