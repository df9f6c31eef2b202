#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "ipv6_forms.h"

namespace {

std::string format_address(const char* text, int form) {
    char out[IPV6_TEXT_SIZE];
    std::memset(out, 'x', sizeof out);
    int ok = ip_address_format(text, form, out, sizeof out);
    std::string s = out;
    EXPECT_EQ(ok != 0, !s.empty()) << text << " form " << form;
    return s;
}

std::string format_mask(const char* text, int form) {
    char out[IPV6_TEXT_SIZE];
    std::memset(out, 'x', sizeof out);
    int ok = ip_mask_format(text, form, out, sizeof out);
    std::string s = out;
    EXPECT_EQ(ok != 0, !s.empty()) << text << " form " << form;
    return s;
}

class Cgpiaf : public ::testing::Test {
protected:
    void SetUp() override { set({"0", "0", "0", "0"}); }
    void TearDown() override { set({"0", "0", "0", "0"}); }
    static int set(std::initializer_list<const char*> args) {
        std::vector<const char*> v(args);
        return cgpiaf_settings_take(static_cast<int>(v.size()), v.data());
    }
    static std::string read() {
        char out[64];
        cgpiaf_read_text("+CGPIAF", out, sizeof out);
        return out;
    }
};

TEST(Ipv6Forms, EveryInputInEveryAddressForm) {
    struct Case {
        const char* in;
        const char* form[4];  // forms 1 to 4; "" where the text is refused
    } cases[] = {
        {"2001:db8:0:1:1:1:1:1",
         {"32.1.13.184.0.0.0.1.0.1.0.1.0.1.0.1", "2001:db8:0:1:1:1:1:1",
          "2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8::1:1:1:1:1"}},
        {"32.1.13.184.0.0.0.1.0.1.0.1.0.1.0.1",
         {"32.1.13.184.0.0.0.1.0.1.0.1.0.1.0.1", "2001:db8:0:1:1:1:1:1",
          "2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8::1:1:1:1:1"}},
        {"0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0",
         {"0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0", "0:0:0:0:0:0:0:0",
          "0000:0000:0000:0000:0000:0000:0000:0000", "::"}},
        {"2001:0:0:1:0:0:1:1",
         {"32.1.0.0.0.0.0.1.0.0.0.0.0.1.0.1", "2001:0:0:1:0:0:1:1",
          "2001:0000:0000:0001:0000:0000:0001:0001", "2001::1:0:0:1:1"}},
        {"FE80::1",
         {"254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.1", "fe80:0:0:0:0:0:0:1",
          "fe80:0000:0000:0000:0000:0000:0000:0001", "fe80::1"}},
        {"1:0:0:0:0:0:0:0",
         {"0.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0", "1:0:0:0:0:0:0:0",
          "0001:0000:0000:0000:0000:0000:0000:0000", "1::"}},
        {"0:0:1:2:3:4:5:6",
         {"0.0.0.0.0.1.0.2.0.3.0.4.0.5.0.6", "0:0:1:2:3:4:5:6",
          "0000:0000:0001:0002:0003:0004:0005:0006", "::1:2:3:4:5:6"}},
        {"1:2:3:4:5:6:7:ffff",
         {"0.1.0.2.0.3.0.4.0.5.0.6.0.7.255.255", "1:2:3:4:5:6:7:ffff",
          "0001:0002:0003:0004:0005:0006:0007:ffff", "1:2:3:4:5:6:7:ffff"}},
        // refused: 15 and 17 components, a component 256, IPv4, empty parts, junk
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15", {"", "", "", ""}},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17", {"", "", "", ""}},
        {"256.1.13.184.0.0.0.1.0.1.0.1.0.1.0.1", {"", "", "", ""}},
        {"0001.1.13.184.0.0.0.1.0.1.0.1.0.1.0.1", {"", "", "", ""}},
        {"1..13.184.0.0.0.1.0.1.0.1.0.1.0.1.0", {"", "", "", ""}},
        {"1.1.13.184.0.0.0.1.0.1.0.1.0.1.0.1.", {"", "", "", ""}},
        {"10.0.0.2", {"", "", "", ""}},
        {"", {"", "", "", ""}},
        {"2001:db8::1::2", {"", "", "", ""}},
        {"a.b.c.d.0.0.0.1.0.1.0.1.0.1.0.1", {"", "", "", ""}},
    };
    for (const auto& c : cases)
        for (int f = 1; f <= 4; ++f) EXPECT_EQ(format_address(c.in, f), c.form[f - 1]) << c.in;
    EXPECT_EQ(format_address("::1", 0), "");
    EXPECT_EQ(format_address("::1", 5), "");
    uint8_t b[16];
    std::memset(b, 0xab, sizeof b);
    EXPECT_EQ(ipv6_dotted_parse("1.2.3", b), 0);
    for (uint8_t x : b) EXPECT_EQ(x, 0);  // a refusal leaves zeros
    EXPECT_EQ(ipv6_text_parse(nullptr, b), 0);
}

TEST(Ipv6Forms, CompressionTakesTheFirstLongestRunAndRefusesOtherText) {
    struct Case {
        const char* full;
        const char* out;
    } cases[] = {
        {"2001:0db8:0000:0001:0001:0001:0001:0001", "2001:db8::1:1:1:1:1"},
        {"0000:0000:0001:0000:0000:0000:0001:0000", "0:0:1::1:0"},
        {"0000:0000:0000:0000:0000:0000:0000:0000", "::"},
        {"00ab:0000:0000:0000:0000:0000:0000:0000", "ab::"},
        {"0001:0002:0003:0004:0005:0006:0007:0008", "1:2:3:4:5:6:7:8"},
        {"2001:db8::1", ""},                              // not the full form
        {"2001:0db8:0000:0001:0001:0001:0001:000g", ""},  // not hex
        {"2001-0db8-0000-0001-0001-0001-0001-0001", ""},
    };
    for (const auto& c : cases) {
        char out[IPV6_TEXT_SIZE] = "junk";
        EXPECT_EQ(ipv6_full_compress(c.full, out, sizeof out), c.out[0] != '\0') << c.full;
        EXPECT_STREQ(out, c.out) << c.full;
    }
    char small[8] = "junk";
    const uint8_t zero[16] = {};
    EXPECT_EQ(ipv6_bytes_format(zero, IPV6_FORM_DOTTED, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST(Ipv6Forms, MasksInEveryMaskForm) {
    struct Case {
        const char* in;
        const char* form[3];  // prefix, full colon-hex, dotted
    } cases[] = {
        {"ffff:ffff:ffff:ffff::",
         {"/64", "ffff:ffff:ffff:ffff:0000:0000:0000:0000",
          "255.255.255.255.255.255.255.255.0.0.0.0.0.0.0.0"}},
        {"255.255.255.255.255.255.255.255.0.0.0.0.0.0.0.0",
         {"/64", "ffff:ffff:ffff:ffff:0000:0000:0000:0000",
          "255.255.255.255.255.255.255.255.0.0.0.0.0.0.0.0"}},
        {"ffff:ffff:ffff:fff0::",
         {"/60", "ffff:ffff:ffff:fff0:0000:0000:0000:0000",
          "255.255.255.255.255.255.255.240.0.0.0.0.0.0.0.0"}},
        {"::",
         {"/0", "0000:0000:0000:0000:0000:0000:0000:0000", "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0"}},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
         {"/128", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
          "255.255.255.255.255.255.255.255.255.255.255.255.255.255.255.255"}},
        // a byte 15: ones after zeros within the byte
        {"255.255.255.255.15.0.0.0.0.0.0.0.0.0.0.0", {"", "", ""}},
        // ones again after a partial byte, or after a zero byte
        {"255.255.255.240.255.0.0.0.0.0.0.0.0.0.0.0", {"", "", ""}},
        {"ffff:0:ffff::", {"", "", ""}},
        {"10.0.0.255", {"", "", ""}},
    };
    for (const auto& c : cases)
        for (int f = 1; f <= 3; ++f) EXPECT_EQ(format_mask(c.in, f), c.form[f - 1]) << c.in;
    EXPECT_EQ(format_mask("ffff::", 0), "");
    EXPECT_EQ(format_mask("ffff::", 4), "");
    const uint8_t bad[16] = {0xff, 0x0f};
    int len = 7;
    EXPECT_EQ(ipv6_mask_prefix_len(bad, &len), 0);
    EXPECT_EQ(len, -1);
}

TEST_F(Cgpiaf, SwitchesChooseTheForms) {
    EXPECT_EQ(read(), "+CGPIAF: 0,0,0,0");
    EXPECT_EQ(cgpiaf_address_format(), IPV6_FORM_DOTTED);
    EXPECT_EQ(cgpiaf_mask_format(), IPV6_MASK_DOTTED);

    EXPECT_EQ(set({"1"}), 1);  // only the address format
    EXPECT_EQ(read(), "+CGPIAF: 1,0,0,0");
    EXPECT_EQ(cgpiaf_address_format(), IPV6_FORM_COLON);
    EXPECT_EQ(cgpiaf_mask_format(), IPV6_MASK_COLON_FULL);

    EXPECT_EQ(set({"1", "0", "0", "1"}), 1);
    EXPECT_EQ(cgpiaf_address_format(), IPV6_FORM_COMPRESSED);
    EXPECT_EQ(cgpiaf_mask_format(), IPV6_MASK_COLON_FULL);
    EXPECT_EQ(set({"1", "1", "1", "0"}), 1);
    EXPECT_EQ(cgpiaf_address_format(), IPV6_FORM_COLON_FULL);
    EXPECT_EQ(cgpiaf_mask_format(), IPV6_MASK_PREFIX);
    EXPECT_EQ(set({"0"}), 1);  // dotted whatever the others say
    EXPECT_EQ(cgpiaf_address_format(), IPV6_FORM_DOTTED);
    EXPECT_EQ(cgpiaf_mask_format(), IPV6_MASK_DOTTED);
    EXPECT_EQ(read(), "+CGPIAF: 0,1,1,0");

    EXPECT_EQ(set({}), 1);  // no parameter: nothing changes
    EXPECT_EQ(read(), "+CGPIAF: 0,1,1,0");
}

TEST_F(Cgpiaf, RefusalsChangeNothing) {
    ASSERT_EQ(set({"1", "0", "1", "0"}), 1);
    const std::vector<std::vector<const char*>> bad = {
        {"1", "2"}, {"0", "0", "0", "0", "0"}, {"-1"}, {"\"1\""}, {"1", ""}, {"x"}, {"0", "1x"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(cgpiaf_settings_take(static_cast<int>(b.size()), b.data()), 0) << b.size();
        EXPECT_EQ(read(), "+CGPIAF: 1,0,1,0");
    }
    char out[64];
    cgpiaf_test_text("+CGPIAF", out, sizeof out);
    EXPECT_STREQ(out, "+CGPIAF: (0,1),(0,1),(0,1),(0,1)");
}

// parse(format(x, f)) == x for random addresses, with runs of zero groups
// common so that compression has work to do.
TEST(Ipv6Forms, EveryFormParsesBackToTheSameBytes) {
    std::mt19937 rng(20261215);
    for (int i = 0; i < 20000; ++i) {
        uint8_t x[16];
        for (int g = 0; g < 8; ++g) {
            unsigned kind = rng() % 4;
            unsigned v = kind == 0 ? 0 : kind == 1 ? rng() % 16 : rng() & 0xffff;
            x[2 * g] = static_cast<uint8_t>(v >> 8);
            x[2 * g + 1] = static_cast<uint8_t>(v);
        }
        for (int f = 1; f <= 4; ++f) {
            char text[IPV6_TEXT_SIZE];
            ASSERT_EQ(ipv6_bytes_format(x, f, text, sizeof text), 1);
            uint8_t back[16];
            ASSERT_EQ(ipv6_text_parse(text, back), 1) << text;
            ASSERT_EQ(std::memcmp(x, back, 16), 0) << text << " form " << f;
        }
    }
}

}  // namespace
