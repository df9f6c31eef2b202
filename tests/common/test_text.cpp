// The shared text helpers: tables of the texts modems and hosts send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"

namespace {

TEST(Text, TrimAndQuotes) {
    struct Case {
        const char* in;
        const char* trimmed;
        const char* unquoted;
        const char* stripped;
    } cases[] = {
        {"", "", "", ""},
        {"  ", "", "", "  "},
        {" \tab \t", "ab", "ab", " \tab \t"},
        {"\"ab\"", "\"ab\"", "ab", "ab"},
        {" \"a,b\" ", "\"a,b\"", "a,b", " \"a,b\" "},
        {"\"", "\"", "\"", ""},
        {"\"\"", "\"\"", "", ""},
        {"\"ab", "\"ab", "\"ab", "ab"},
        {"ab\"", "ab\"", "ab\"", "ab"},
        {"\"a\"b\"", "\"a\"b\"", "a\"b", "a\"b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(common::unquote(c.in), c.unquoted) << c.in;
        EXPECT_EQ(common::strip_quotes(c.in), c.stripped) << c.in;
    }
    EXPECT_EQ(common::trim("\r\n OK \r\n", "\r\n"), " OK ");
    EXPECT_EQ(common::trim_view("xxaxx", "x"), "a");
}

TEST(Text, SplitFields) {
    using V = std::vector<std::string>;
    struct Case {
        const char* in;
        bool parens;
        V fields;
    } cases[] = {
        {"", false, {}},
        {"1", false, {"1"}},
        {" 1 , 2 ", false, {"1", "2"}},
        {"1,", false, {"1", ""}},
        {",", false, {"", ""}},
        {"1,\"a,b\",3", false, {"1", "\"a,b\"", "3"}},
        {"(1,2),3", false, {"(1", "2)", "3"}},
        {"(1,2),3", true, {"(1,2)", "3"}},
        {"((1,2),(3)),\"(\",4", true, {"((1,2),(3))", "\"(\"", "4"}},
        {"1),2", true, {"1)", "2"}},  // a stray closing bracket opens nothing
        {"\"unclosed,1", false, {"\"unclosed,1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(common::split_fields(c.in, c.parens), c.fields) << c.in;
}

TEST(Text, DecimalInRange) {
    struct Case {
        const char* in;
        long lo, hi;
        bool ok;
        long value;
    } cases[] = {
        {"0", 0, 1, true, 0},
        {"1", 0, 1, true, 1},
        {"2", 0, 1, false, 0},
        {"007", 0, 10, true, 7},
        {"", 0, 1, false, 0},
        {" 1", 0, 1, false, 0},
        {"1 ", 0, 1, false, 0},
        {"+1", 0, 1, false, 0},
        {"-1", 0, 1, false, 0},
        {"-1", -5, 5, true, -1},
        {"-", -5, 5, false, 0},
        {"1a", 0, 100, false, 0},
        {"\"1\"", 0, 1, false, 0},
        {"999999999", 0, 999999999, true, 999999999},
        {"1000000000", 0, 2000000000, false, 0},  // more than nine digits
        {"4294967297", 0, 10, false, 0},          // would wrap to 1 in 32 bits
        {"0000000001", 0, 10, false, 0},
    };
    for (const auto& c : cases) {
        long v = -42;
        EXPECT_EQ(common::decimal_in(c.in, c.lo, c.hi, v), c.ok) << c.in;
        EXPECT_EQ(v, c.ok ? c.value : -42) << c.in;
    }
}

}  // namespace

TEST(Text, CopyCutEndsInsideTheBuffer) {
    struct Case {
        const char* src;
        size_t size;
        const char* want;
    } cases[] = {{"wwan0", 16, "wwan0"},
                 {"0123456789abcdef", 16, "0123456789abcde"},
                 {"", 4, ""},
                 {"abc", 1, ""},
                 {"abc", 4, "abc"},
                 {"abcd", 4, "abc"}};
    for (const auto& c : cases) {
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        common::copy_cut(buf, c.size, c.src);
        EXPECT_STREQ(buf, c.want) << c.src << " in " << c.size;
        EXPECT_EQ(buf[c.size], 'x') << "wrote past the buffer";
    }
}
