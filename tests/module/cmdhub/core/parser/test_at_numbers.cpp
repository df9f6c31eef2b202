#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at_numbers.h"

namespace {

struct IntCase {
    const char* text;
    int base;
    int ok;
    int value;
};

TEST(Numbers, StrToInt) {
    const IntCase cases[] =
        {
            {"12", 10, 1, 12},        {" -7", 10, 1, -7}, {"+3", 10, 1, 3},
            {"1 2", 10, 1, 12},       {"- 5", 10, 1, -5}, {"0x1f", 16, 1, 31},
            {"x1F", 16, 1, 31},       {"FF", 16, 1, 255}, {"-0X10", 16, 1, -16},
            {"1x", 16, 0, 0},         {"1a", 10, 0, 0},   {"", 10, 0, 0},
            {"   ", 10, 0, 0},        {"-", 10, 0, 0},    {"+-1", 10, 0, 0},
            {"12", 8, 0, 0},          {"0x", 16, 1, 0},   {"x", 16, 0, 0},
            {"4294967297", 10, 1, 1},  // no range check: wraps in 32 bits
        };
    for (const auto& c : cases) {
        int v = 12345;
        EXPECT_EQ(zor_at_str_to_int(c.text, &v, c.base), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
    int v = 9;
    EXPECT_EQ(zor_at_str_to_int(nullptr, &v, 10), 0);
    EXPECT_EQ(v, 9);
}

TEST(Numbers, StrToDec) {
    const IntCase cases[] = {
        {"42", 10, 1, 42},
        {"-42", 10, 1, -42},
        {" +5", 10, 1, 5},
        {"2147483647", 10, 1, 2147483647},
        {"-2147483648", 10, 1, -2147483647 - 1},
        {"2147483648", 10, 0, 0},
        {"99999999999999999999", 10, 0, 0},
        {"42 ", 10, 0, 0},
        {"4x", 10, 0, 0},
        {"", 10, 0, 0},
        {" ", 10, 0, 0},
        {"-", 10, 0, 0},
        {"1 2", 10, 0, 0},
    };
    for (const auto& c : cases) {
        int v = 12345;
        EXPECT_EQ(zor_at_str_to_dec(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
    int v = 9;
    EXPECT_EQ(zor_at_str_to_dec(nullptr, &v), 0);
    EXPECT_EQ(v, 9);
}

TEST(Scanners, FindFamily) {
    EXPECT_EQ(zor_at_str_is_quoted("\"a\""), 1);
    EXPECT_EQ(zor_at_str_is_quoted("\"\""), 1);
    EXPECT_EQ(zor_at_str_is_quoted("\""), 0);
    EXPECT_EQ(zor_at_str_is_quoted("a\""), 0);
    EXPECT_EQ(zor_at_str_is_quoted(nullptr), 0);

    EXPECT_EQ(zor_str_find_in_set("abc,def", ",;"), 3);
    EXPECT_EQ(zor_str_find_in_set("abc", ",;"), -1);
    EXPECT_EQ(zor_str_find_not_in_set("  \"x", " \""), 3);
    EXPECT_EQ(zor_str_find_not_in_set("   ", " "), -1);

    EXPECT_EQ(zor_str_rfind_in_set("a,b,c", 4, ","), 3);
    EXPECT_EQ(zor_str_rfind_in_set("a,b,c", 2, ","), 1);
    EXPECT_EQ(zor_str_rfind_in_set("a,b,c", 0, ","), -1);
    EXPECT_EQ(zor_str_rfind_in_set("a,b", 100, ","), 1);  // past the end: from the end
    EXPECT_EQ(zor_str_rfind_in_set("abc", -1, "a"), -1);
    EXPECT_EQ(zor_str_rfind_not_in_set("ab  ", 3, " "), 1);
    EXPECT_EQ(zor_str_rfind_not_in_set("ab", 2, " "), 1);  // the NUL is passed over
    EXPECT_EQ(zor_str_rfind_not_in_set("   ", 2, " "), -1);

    EXPECT_EQ(zor_str_find_nth("a,b,c", ',', 2), 3);
    EXPECT_EQ(zor_str_rfind_nth("a,b,c", ',', 1), 3);
    EXPECT_EQ(zor_str_rfind_nth("a,b,c", ',', 2), 1);
    EXPECT_EQ(zor_str_find_nth("a,b,c", ',', 3), -1);
    EXPECT_EQ(zor_str_find_nth("a,b,c", ',', 0), -1);
    EXPECT_EQ(zor_str_find_nth("", ',', 1), -1);
    EXPECT_EQ(zor_str_find_nth(nullptr, ',', 1), -1);
    EXPECT_EQ(zor_str_find_nth("a,b", '\0', 1), -1);

    EXPECT_EQ(zor_str_count("a,b,c", ','), 2);
    EXPECT_EQ(zor_str_count(nullptr, ','), 0);
    EXPECT_EQ(zor_str_rfind_char("a,b,c", ','), 3);
    EXPECT_EQ(zor_str_rfind_char("abc", ','), -1);
    EXPECT_EQ(zor_str_rfind_char(nullptr, ','), -1);
    EXPECT_EQ(zor_str_rfind_char("abc", '\0'), -1);
}

TEST(Scanners, TrimAndInsert) {
    struct {
        const char* text;
        const char* set;
        const char* expected;
    } trims[] = {
        {"  a b  ", " ", "a b"}, {"\"apn\"", "\"", "apn"}, {"   ", " ", ""},
        {"", " ", ""},           {"x", "", "x"},
    };
    for (const auto& t : trims) {
        char buf[32];
        std::strcpy(buf, t.text);
        EXPECT_STREQ(zor_str_trim(buf, t.set), t.expected) << t.text;
    }

    char buf[64] = "abcdef";
    EXPECT_EQ(zor_str_insert(buf, "XY", 2), buf);
    EXPECT_STREQ(buf, "abXYcdef");
    EXPECT_EQ(zor_str_insert(buf, "!", 100), buf);
    EXPECT_STREQ(buf, "abXYcdef!");
    EXPECT_EQ(zor_str_insert(buf, "<", 0), buf);
    EXPECT_STREQ(buf, "<abXYcdef!");
    char empty[8] = "";
    EXPECT_STREQ(zor_str_insert(empty, "z", 3), "z");
    EXPECT_EQ(zor_str_insert(buf, "x", -1), nullptr);
    EXPECT_EQ(zor_str_insert(nullptr, "x", 0), nullptr);
    EXPECT_EQ(zor_str_insert(buf, nullptr, 0), nullptr);

    // The tail after the position must stay below 1024 characters.
    std::string big(2100, '\0');
    std::string tail(ZOR_STR_INSERT_TAIL_MAX, 't');
    std::memcpy(&big[0], tail.c_str(), tail.size() + 1);
    EXPECT_EQ(zor_str_insert(&big[0], "x", 0), nullptr);
    EXPECT_EQ(std::string(big.c_str()), tail);  // unchanged
    EXPECT_EQ(zor_str_insert(&big[0], "x", 1), &big[0]);
    EXPECT_EQ(std::strlen(big.c_str()), tail.size() + 1);
}

}  // namespace
