// The one text codec: a table of texts through every form it converts (GSM
// 7-bit with the extension table, UCS-2 with pairs and lone surrogates, 8-bit
// data as hex), the receiver's rules of TS 23.038, and the SMS-DELIVER fields of
// TS 23.040. The expected forms are written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text_codec.h"

namespace codec_test {

std::string utf8_of_gsm7(const std::string& codes) {
    std::string out;
    common::gsm7_decode(reinterpret_cast<const unsigned char*>(codes.data()), codes.size(),
                        [&](uint32_t ch) { common::utf8_append(out, ch); });
    return out;
}

// Packing written apart from the codec's unpacking: septet i from bit 7i on.
std::string pack_septets(const std::string& codes) {
    std::string out((codes.size() * 7 + 7) / 8, '\0');
    for (size_t i = 0; i < codes.size(); ++i) {
        unsigned v = static_cast<unsigned char>(codes[i]) & 0x7F;
        size_t bit = i * 7;
        out[bit / 8] = char(out[bit / 8] | (v << (bit % 8)));
        if (bit % 8 > 1) out[bit / 8 + 1] = char(out[bit / 8 + 1] | (v >> (8 - bit % 8)));
    }
    return out;
}

std::u16string units_of(const std::string& hex) {
    std::string b;
    EXPECT_TRUE(common::hex_bytes(hex, b)) << hex;
    std::u16string u;
    for (size_t i = 0; i + 1 < b.size(); i += 2)
        u += char16_t(unsigned(static_cast<unsigned char>(b[i])) << 8 |
                      static_cast<unsigned char>(b[i + 1]));
    return u;
}

const auto* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Every text in each form that holds it: UTF-8, the default alphabet's codes
// (none where it has no code for a character) and UCS-2 (UTF-16) units.
TEST(TextCodec, TextsThroughEveryForm) {
    const struct {
        const char* name;
        std::string utf8;
        bool gsm;
        std::string codes;
        std::string ucs2;
    } cases[] = {
        {"empty", "", true, "", ""},
        {"plain", "Hello, 42!", true, "Hello, 42!", "00480065006C006C006F002C0020003400320021"},
        {"at sign is code 0", "a@b", true, std::string("a\0b", 3), "006100400062"},
        {"default table's own",
         "\u00a3$\u00a5\u00e8\u00c7\n\u00d8\r\u00c5\u0394_\u03a6\u00c6\u00df", true,
         "\x01\x02\x03\x04\x09\x0a\x0b\x0d\x0e\x10\x11\x12\x1c\x1e",
         "00A3002400A500E800C7000A00D8000D00C50394005F03A600C600DF"},
        {"default table's top", "\u00a1\u00c4\u00d1\u00a7\u00bf\u00e4\u00fc\u00e0", true,
         "\x40\x5b\x5d\x5f\x60\x7b\x7e\x7f", "00A100C400D100A700BF00E400FC00E0"},
        {"every extension character", "\f^{}\\[~]|\u20ac", true,
         "\x1b\x0a\x1b\x14\x1b\x28\x1b\x29\x1b\x2f\x1b\x3c\x1b\x3d\x1b\x3e\x1b\x40\x1b\x65",
         "000C005E007B007D005C005B007E005D007C20AC"},
        {"euro amid text", "5\u20ac ok", true, "5\x1b\x65 ok", "003520AC0020006F006B"},
        {"Cyrillic", "\u041f\u0440\u0438", false, "", "041F04400438"},
        {"CJK", "\u4f60\u597d", false, "", "4F60597D"},
        {"a pair", "\U0001F600", false, "", "D83DDE00"},
        {"pairs amid text", "a\U0001F44D\U0001F389b", false, "", "0061D83DDC4DD83CDF890062"},
        {"highest pair", "\U0010FFFF", false, "", "DBFFDFFF"},
        {"below and above the surrogates", "\ud7ff\ue000", false, "", "D7FFE000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string units;
        ASSERT_TRUE(common::utf8_to_utf16(c.utf8, units));
        EXPECT_EQ(units, units_of(c.ucs2));
        EXPECT_EQ(common::utf16_to_utf8(units), c.utf8);
        std::string codes;
        bool all = true;
        common::utf8_decode(c.utf8, [&](uint32_t cp) {
            unsigned char code[2];
            int n = common::gsm7_encode(cp, code);
            all = all && n > 0;
            codes.append(reinterpret_cast<const char*>(code), size_t(n));
        });
        EXPECT_EQ(all, c.gsm);
        if (!c.gsm) continue;
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(utf8_of_gsm7(c.codes), c.utf8);
        // packed into septets and back, after 0 to 7 septets (a header and its fill bits)
        for (size_t skip = 0; skip < 8; ++skip) {
            std::string packed = pack_septets(std::string(skip, 'x') + c.codes);
            std::string back(c.codes.size(), '\x7f');
            ASSERT_TRUE(common::gsm7_unpack(bytes(packed), packed.size(), skip, c.codes.size(),
                                            reinterpret_cast<unsigned char*>(back.data())));
            EXPECT_EQ(back, c.codes) << skip;
        }
    }
}

// A receiver of the default alphabet (TS 23.038 6.2.1.1): an escape before a
// code the extension table lacks stands for nothing, the code shows as the
// default table's character; two escapes, kept for a further table, show as a
// space; an escape that ends the text gives nothing.
TEST(TextCodec, Gsm7ReceiverRules) {
    const struct {
        std::string codes;
        std::string utf8;
    } cases[] = {
        {"\x1b"
         "A",
         "A"},
        {std::string("\x1b\x00", 2), "@"},
        {"\x1b\x0d"
         "x",
         "\rx"},
        {"\x1b\x1b"
         "B",
         " B"},
        {"\x1b\x1b\x1b\x65", " \u20ac"},
        {"A\x1b", "A"},
        {"\x1b", ""},
        {"\xc8\x9b\x3c", "H["},  // the top bit is no part of a code
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_of_gsm7(c.codes), c.utf8) << c.codes.size();
    EXPECT_EQ(common::gsm7_escaped(0x65), 0x20AC);
    EXPECT_EQ(common::gsm7_escaped(0x41), u'A');
    EXPECT_EQ(common::gsm7_escaped(0x1B), u' ');
    unsigned char code[2];
    EXPECT_EQ(common::gsm7_encode(0x1B, code), 0) << "the escape is no character";
    EXPECT_EQ(common::gsm7_encode(u'`', code), 0);
    EXPECT_EQ(common::gsm7_encode(0x1F600, code), 0);
}

TEST(TextCodec, Utf16LoneSurrogatesAndUtf8Refusals) {
    const std::string kRep = "\ufffd";
    const struct {
        const char* name;
        std::string ucs2;
        std::string utf8;
    } lone[] = {
        {"high at the end", "0041D83D", "A" + kRep},
        {"high before a letter", "D83D0041", kRep + "A"},
        {"two highs, then a low", "D83DD83DDE00", kRep + "\U0001F600"},
        {"low alone", "DE000041", kRep + "A"},
        {"low before high", "DE00D83D", kRep + kRep},
    };
    for (const auto& c : lone) EXPECT_EQ(common::utf16_to_utf8(units_of(c.ucs2)), c.utf8) << c.name;

    const struct {
        const char* name;
        std::string utf8;
    } bad[] = {
        {"stray continuation", "a\x80"},
        {"cut two-byte form", "\xc3"},
        {"cut three-byte form", "\xe2\x82"},
        {"overlong slash", "\xc0\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"five-byte lead", "\xf8\x88\x80\x80\x80"},
        {"letter in place of a continuation",
         "\xc3"
         "A"},
    };
    for (const auto& c : bad) {
        std::u16string units = u"kept";
        EXPECT_FALSE(common::utf8_to_utf16(c.utf8, units)) << c.name;
        EXPECT_EQ(units, u"kept") << c.name;
    }
    unsigned char b[4];
    EXPECT_EQ(common::utf8_encode(0x7F, nullptr), 1);
    EXPECT_EQ(common::utf8_encode(0x80, b), 2);
    EXPECT_EQ(common::utf8_encode(0xFFFF, b), 3);
    EXPECT_EQ(common::utf8_encode(0x10000, b), 4);
}

// 8-bit data travels as its hex digits: either case in, upper case out (lower
// where the hub writes PDUs); anything but an even count of digits is refused.
TEST(TextCodec, EightBitDataAsHex) {
    const struct {
        std::string hex;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"DEAD01", true, "\xde\xad\x01"},
        {"dEaD01", true, "\xde\xad\x01"},
        {"00FF7f80", true, std::string("\x00\xff\x7f\x80", 4)},
        {"ABC", false, ""},
        {"0G", false, ""},
        {"0 ", false, ""},
        {"-1", false, ""},
    };
    for (const auto& c : cases) {
        std::string out = "kept";
        EXPECT_EQ(common::hex_bytes(c.hex, out), c.ok) << c.hex;
        EXPECT_EQ(out, c.ok ? c.bytes : "kept") << c.hex;
    }
    EXPECT_EQ(common::hex_text(std::string("\x00\xab\xff", 3)), "00ABFF");
    EXPECT_EQ(common::hex_text(std::string("\x00\xab\xff", 3), true), "00abff");
    for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_GE(common::hex_value(c), 0) << c;
    for (char c : std::string("gG/:@`\0 ", 8)) EXPECT_EQ(common::hex_value(c), -1) << int(c);
}

TEST(TextCodec, SeptetsTheOctetsDoNotCarryAreRefused) {
    std::string packed = pack_septets("abcdefgh");  // 8 septets in 7 octets
    ASSERT_EQ(packed.size(), 7u);
    EXPECT_EQ(common::gsm7_septets_in(7), 8u);
    unsigned char out[9] = {};
    EXPECT_TRUE(common::gsm7_unpack(bytes(packed), 7, 0, 8, out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "abcdefgh");
    EXPECT_TRUE(common::gsm7_unpack(bytes(packed), 7, 7, 1, out));
    EXPECT_EQ(out[0], 'h');
    unsigned char untouched[9] = {};
    EXPECT_FALSE(common::gsm7_unpack(bytes(packed), 6, 0, 7, untouched));
    EXPECT_FALSE(common::gsm7_unpack(bytes(packed), 7, 1, 8, untouched));
    EXPECT_EQ(untouched[0], 0);
    EXPECT_TRUE(common::gsm7_unpack(bytes(packed), 0, 0, 0, untouched));
}

// Addresses, time stamps and coding schemes as an SMS-DELIVER carries them.
TEST(TextCodec, SmsDeliverFields) {
    const struct {
        std::string octets;
        unsigned count;
        const char* digits;
    } numbers[] = {
        {"\x21\xf3", 3, "123"},
        {"\x21\x43", 4, "1234"},
        {"\xa9\xcb\xed", 6, "9*#abc"},  // TS 24.008's digits past 9
        {"\x21\x3f\x45", 6, "12"},      // the filler ends the number
        {"\x21", 4, "12"},              // no more than the octets there are
    };
    for (const auto& n : numbers) {
        char out[32];
        common::semi_octet_digits(bytes(n.octets), n.octets.size(), n.count, out, sizeof out);
        EXPECT_STREQ(out, n.digits) << n.digits;
    }
    char swapped[8] = "???????";
    common::swap_digit_pairs("214365F", 7, swapped);
    EXPECT_STREQ(swapped, "123456?") << "the last of an odd count is not written";
    char cut[3];
    common::semi_octet_digits(bytes(std::string("\x21\x43")), 2, 4, cut, sizeof cut);
    EXPECT_STREQ(cut, "12");

    std::string alnum = pack_septets(std::string("Ke\0\x11x", 5));
    const struct {
        unsigned count, type;
        std::string octets;
        const char* text;
    } senders[] = {
        {3, 0x91, "\x21\xf3", "+123"},
        {3, 0x99, "\x21\xf3", "+123"},  // international in any numbering plan
        {3, 0x81, "\x21\xf3", "123"},
        {3, 0xA1, "\x21\xf3", "123"},
        {10, 0xD0, alnum, "Ke@_x"},  // alphanumeric, in the default alphabet
        {10, 0x50, alnum, "Ke@_x"},
    };
    for (const auto& s : senders) {
        char out[41];
        common::sms_address_text(s.count, s.type, bytes(s.octets), out, sizeof out);
        EXPECT_STREQ(out, s.text) << s.type;
    }
    char small[5];
    common::sms_address_text(8, 0xD0, bytes(pack_septets("\x1b\x65\x1b\x65")), small, sizeof small);
    EXPECT_STREQ(small, "\u20ac") << "cut before a character that does not fit";

    const struct {
        std::string scts;
        const char* text;
    } stamps[] = {
        {"\x42\x21\x11\x01\x23\x45\x8a", "24/12/11,10:32:54-28"},
        {"\x42\x21\x11\x01\x23\x45\x02", "24/12/11,10:32:54+20"},
        {std::string("\x00\x10\x10\x00\x00\x00\x00", 7), "00/01/01,00:00:00+00"},
        {"\x42\x21\x11\x01\x2c\x45\x8a", nullptr},
        {"\x42\x21\x11\x01\x23\x45\xa0", nullptr},
    };
    for (const auto& s : stamps) {
        char out[common::kSctsTextSize] = "none";
        EXPECT_EQ(common::scts_text(bytes(s.scts), out), s.text != nullptr);
        EXPECT_STREQ(out, s.text ? s.text : "none");
    }

    using A = common::SmsAlphabet;
    const struct {
        unsigned dcs;
        A alphabet;
        bool compressed;
    } schemes[] = {
        {0x00, A::Gsm7, false},  {0x04, A::Data8, false}, {0x08, A::Ucs2, false},
        {0x0C, A::Gsm7, false},  {0x24, A::Data8, true},  {0x48, A::Ucs2, false},
        {0x80, A::Gsm7, false},  {0xC8, A::Gsm7, false},  {0xD8, A::Gsm7, false},
        {0xE0, A::Ucs2, false},  {0xF0, A::Gsm7, false},  {0xF4, A::Data8, false},
        {0xF7, A::Data8, false}, {0xF8, A::Gsm7, false},  {0xFC, A::Gsm7, false},  // bit 3 reserved
    };
    for (const auto& s : schemes) {
        bool compressed = !s.compressed;
        EXPECT_EQ(common::sms_alphabet(uint8_t(s.dcs), &compressed), s.alphabet) << s.dcs;
        EXPECT_EQ(compressed, s.compressed) << s.dcs;
    }
    EXPECT_EQ(common::sms_ud_octets(160, A::Gsm7, false), 140u);
    EXPECT_EQ(common::sms_ud_octets(10, A::Gsm7, true), 10u);
    EXPECT_EQ(common::sms_ud_octets(140, A::Ucs2, false), 140u);

    for (unsigned mti : {0u, 3u}) EXPECT_TRUE(common::sms_is_deliver(0x04 | mti)) << mti;
    for (unsigned mti : {1u, 2u}) EXPECT_FALSE(common::sms_is_deliver(0x04 | mti)) << mti;

    // first octet, address 3 digits of type 91, PID, DCS, SCTS, UDL 2, two octets
    std::string tpdu = std::string("\x44\x03\x91\x21\xf3\x00\x08", 7) +
                       "\x42\x21\x11\x01\x23\x45\x8a" + "\x02" + "AB";
    common::SmsDeliverFields f;
    ASSERT_TRUE(common::sms_deliver_fields(bytes(tpdu), tpdu.size(), f));
    EXPECT_EQ(f.first & common::kSmsUdhi, common::kSmsUdhi);
    EXPECT_EQ(f.oa_digits, 3u);
    EXPECT_EQ(f.oa_type, 0x91u);
    EXPECT_EQ(f.dcs, 0x08u);
    EXPECT_EQ(f.scts[6], 0x8a);
    EXPECT_EQ(f.udl, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.ud), f.ud_octets), "AB");
    EXPECT_TRUE(common::sms_deliver_fields(bytes(tpdu), tpdu.size() - 2, f));
    EXPECT_EQ(f.ud_octets, 0u);
    EXPECT_FALSE(common::sms_deliver_fields(bytes(tpdu), tpdu.size() - 3, f)) << "no TP-UDL";
    std::string long_address = tpdu;
    long_address[1] = 21;  // past the 20 semi-octets an address may have
    EXPECT_FALSE(common::sms_deliver_fields(bytes(long_address), long_address.size(), f));
}

}  // namespace codec_test
