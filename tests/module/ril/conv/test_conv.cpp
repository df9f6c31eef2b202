#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/ril_conv.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(RilConv, BinAndHex) {
    const unsigned char bin[] = {0x00, 0xAB, 0xFF};
    char hex[7] = "xxxxxx";
    convertBinToHex(bin, 3, hex);
    EXPECT_STREQ(hex, "00ABFF");
    char untouched[3] = "zz";
    convertBinToHex(bin, 0, untouched);
    convertBinToHex(nullptr, 3, untouched);
    EXPECT_STREQ(untouched, "zz");

    unsigned char out[3] = {};
    EXPECT_EQ(convertHexToBin("00abFF", 6, out), 0);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x00, 0xAB, 0xFF}));

    unsigned char odd[2] = {0x11, 0x11};
    EXPECT_EQ(convertHexToBin("ABC", 3, odd), -1) << "the terminator is read as a low digit";
    EXPECT_EQ(odd[0], 0xAB);
    unsigned char bad[2] = {0x11, 0x11};
    EXPECT_EQ(convertHexToBin("12G4", 4, bad), -1);
    EXPECT_EQ(bad[0], 0x12) << "bytes already written stay";
    EXPECT_EQ(bad[1], 0x11);
    EXPECT_EQ(convertHexToBin(nullptr, 2, bad), -1);
}

TEST(RilConv, HexCharAndHexStringToBytes) {
    struct Case {
        char c;
        int v;
    } cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15}, {'g', -1}, {' ', -1}, {'\0', -1}};
    for (const auto& c : cases) EXPECT_EQ(hexCharToInt(c.c), c.v) << c.c;

    unsigned char out[3] = {};
    hexStringToBytes("0aF0Z1", out);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xF0);
    EXPECT_EQ(out[2], 0xF1) << "a bad high digit gives 0xF0 or-ed with the low digit";
    hexStringToBytes("1Z", out);
    EXPECT_EQ(out[0], 0xFF) << "a bad low digit gives 0xFF";
}

TEST(RilConv, StringToHexEndsWithTerminator) {
    char out[8];
    const unsigned char abc[] = {'a', 'b', 'c'};
    char* end = convertStringToHex(out, abc, 3);
    EXPECT_STREQ(out, "616263");
    EXPECT_EQ(end, out + 6);
    EXPECT_EQ(*end, '\0');
    end = convertStringToHex(out, abc, 0);
    EXPECT_EQ(end, out);
    EXPECT_STREQ(out, "");
}

TEST(RilConv, Utf8PackageLengths) {
    struct Case {
        int cp;
        int n;
        Bytes bytes;
    } cases[] = {{0x41, 1, {0x41}},
                 {0xE9, 2, {0xC3, 0xA9}},
                 {0x20AC, 3, {0xE2, 0x82, 0xAC}},
                 {0x1F600, 4, {0xF0, 0x9F, 0x98, 0x80}}};
    for (const auto& c : cases) {
        EXPECT_EQ(utf8Package(nullptr, 0, c.cp), c.n);
        unsigned char buf[8] = {};
        EXPECT_EQ(utf8Package(buf, 2, c.cp), c.n);
        EXPECT_EQ(Bytes(buf + 2, buf + 2 + c.n), c.bytes) << std::hex << c.cp;
    }
}

Bytes gsm7(const Bytes& septets, size_t out_len) {
    unsigned char out[32] = {};
    convertGsm7ToUtf8(septets.data(), static_cast<int>(septets.size()), out);
    return Bytes(out, out + out_len);
}

TEST(RilConv, Gsm7ToUtf8) {
    EXPECT_EQ(gsm7({0x1B, 0x65}, 3), (Bytes{0xE2, 0x82, 0xAC}));
    EXPECT_EQ(gsm7({0x00}, 1), Bytes{'@'});
    EXPECT_EQ(gsm7({0x5D}, 2), (Bytes{0xC3, 0x91}));
    EXPECT_EQ(gsm7({0xC8, 0x1B, 0x3C}, 2), (Bytes{'H', '['})) << "top bit ignored";
    EXPECT_EQ(gsm7({'A', 0x1B}, 2), (Bytes{'A', 0})) << "a trailing escape emits nothing";
    EXPECT_EQ(gsm7({0x1B, 0x41, 'B'}, 2), (Bytes{'A', 'B'}))
        << "no extension: the default table's character";
    EXPECT_EQ(gsm7({0x1B, 0x1B, 'B'}, 2), (Bytes{' ', 'B'})) << "two escapes: a space";
}

TEST(RilConv, Ucs2AndLatin1ToUtf8) {
    const unsigned char ucs2[] = {0x00, 0x41, 0x04, 0x10};
    unsigned char out[8] = {};
    convertUcs2ToUtf8(ucs2, 2, out);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x41, 0xD0, 0x90}));
    const unsigned char latin[] = {0xE9, 'a'};
    unsigned char out2[8] = {};
    convertUcsToUtf8(latin, 2, out2);
    EXPECT_EQ(Bytes(out2, out2 + 3), (Bytes{0xC3, 0xA9, 'a'}));
}

// Beyond the basic plane a character is a high and a low surrogate: one
// four-byte UTF-8 form. A surrogate without its partner is U+FFFD.
TEST(RilConv, Ucs2SurrogatePairsAndLoneSurrogates) {
    const Bytes kPair = {0xF0, 0x9F, 0x98, 0x80};  // U+1F600
    const Bytes kReplacement = {0xEF, 0xBF, 0xBD};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* name;
        Bytes ucs2;
        Bytes utf8;
    } cases[] = {
        {"pair", {0xD8, 0x3D, 0xDE, 0x00}, kPair},
        {"pair between texts",
         {0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0x42},
         cat({{0x41}, kPair, {0x42}})},
        {"highest pair", {0xDB, 0xFF, 0xDF, 0xFF}, {0xF4, 0x8F, 0xBF, 0xBF}},  // U+10FFFF
        {"two pairs", {0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x3D, 0xDE, 0x00}, cat({kPair, kPair})},
        {"high at the end", {0x00, 0x41, 0xD8, 0x3D}, cat({{0x41}, kReplacement})},
        {"high before a letter", {0xD8, 0x3D, 0x00, 0x41}, cat({kReplacement, {0x41}})},
        {"two highs", {0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}, cat({kReplacement, kPair})},
        {"low alone", {0xDE, 0x00, 0x00, 0x41}, cat({kReplacement, {0x41}})},
        {"low before high", {0xDE, 0x00, 0xD8, 0x3D}, cat({kReplacement, kReplacement})},
        {"just below and above", {0xD7, 0xFF, 0xE0, 0x00}, {0xED, 0x9F, 0xBF, 0xEE, 0x80, 0x80}},
    };
    for (const auto& c : cases) {
        // sized as callers size it: three bytes a unit
        Bytes out(3 * c.ucs2.size() / 2 + 1, 0xAA);
        convertUcs2ToUtf8(c.ucs2.data(), static_cast<int>(c.ucs2.size() / 2), out.data());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + c.utf8.size()), c.utf8) << c.name;
        EXPECT_EQ(out[c.utf8.size()], 0xAA) << c.name << ": nothing written past the text";
    }
    // the unit count ends the text, even inside a pair
    const unsigned char cut[] = {0xD8, 0x3D, 0xDE, 0x00};
    Bytes out(8, 0xAA);
    convertUcs2ToUtf8(cut, 1, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), cat({kReplacement, {0xAA}}));
}

TEST(RilConv, BcdSwapAndStrlen) {
    char out[7] = {};
    convertBCDToString("214365", 6, out);
    EXPECT_STREQ(out, "123456");
    char odd[4] = "???";
    convertBCDToString("21F", 3, odd);
    EXPECT_EQ(std::string(odd, 2), "12") << "a lone last digit is not swapped with what follows";
    EXPECT_EQ(emNStrlen(nullptr), 0);
    EXPECT_EQ(emNStrlen("abc"), 3);
}

}  // namespace
