// The handler kit: argument readers, printing and the family table, with the
// texts a host may type.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "at_api.h"
#include "call_context.h"

namespace {

// A context over the given fields only, as the dispatcher would fill it.
struct Args : Call {
    explicit Args(std::vector<std::string> fields) : Call(nullptr, 0, std::move(fields)) {}
};

TEST(Kit, ArgInt) {
    struct Case {
        const char* text;
        int lo, hi;
        int ok;
        int value;
    } cases[] = {
        {"0", 0, 1, 1, 0},
        {"1", 0, 1, 1, 1},
        {"2", 0, 1, 0, 0},
        {"-1", 0, 1, 0, 0},
        {"-1", -1, 1, 1, -1},
        {" 1 ", 0, 1, 1, 1},     // the hub's parser skips blanks
        {"1 0", 0, 100, 1, 10},  // anywhere
        {"+5", 0, 9, 1, 5},
        {"", 0, 1, 0, 0},
        {"x", 0, 1, 0, 0},
        {"1x", 0, 9, 0, 0},
        {"\"1\"", 0, 1, 0, 0},  // a quoted number is text
        {"65535", 1, 65535, 1, 65535},
        {"65536", 1, 65535, 0, 0},
        {"999999999", 0, INT_MAX, 1, 999999999},
        {"4294967297", 0, INT_MAX, 0, 0},  // would wrap to 1
        {"2147483648", INT_MIN, INT_MAX, 0, 0},
        {"0000000001", 0, 1, 0, 0},  // more digits than an int holds are refused
    };
    for (const auto& c : cases) {
        Args a({c.text});
        int v = -42;
        EXPECT_EQ(zor_at_arg_int(&a.ctx, 0, c.lo, c.hi, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -42) << c.text;
    }
    Args two({"1", "2"});
    int v = -42;
    EXPECT_EQ(zor_at_arg_int(&two.ctx, 1, 0, 9, &v), 1);
    EXPECT_EQ(v, 2);
    for (int i : {-1, 2}) EXPECT_EQ(zor_at_arg_int(&two.ctx, i, 0, 9, &v), 0) << i;
    EXPECT_EQ(zor_at_arg_int(nullptr, 0, 0, 9, &v), 0);
}

TEST(Kit, ArgDec) {
    struct Case {
        const char* text;
        int lo, hi;
        int ok;
        int value;
    } cases[] = {
        {"", INT_MIN, INT_MAX, 0, 0},
        {"0", 0, 1, 1, 0},
        {"+1", 0, 1, 1, 1},
        {"-1", 0, 1, 0, 0},  // a number out of the range
        {"-1", -1, 1, 1, -1},
        {"007", 0, 9, 1, 7},
        {" 5", 0, 9, 1, 5},  // blanks in front only
        {"5 ", 0, 9, 0, 0},
        {"1 0", 0, 100, 0, 0},
        {"+", 0, 9, 0, 0},
        {"--1", -9, 9, 0, 0},
        {"0x1", 0, 9, 0, 0},
        {"\"1\"", 0, 1, 0, 0},
        {"2147483647", INT_MIN, INT_MAX, 1, INT_MAX},
        {"-2147483648", INT_MIN, INT_MAX, 1, INT_MIN},
        {"2147483648", INT_MIN, INT_MAX, 0, 0},  // overflow
        {"99999999999999999999", INT_MIN, INT_MAX, 0, 0},
        {"0000000000001", 0, 1, 1, 1},  // leading zeros are no overflow
    };
    for (const auto& c : cases) {
        Args a({c.text});
        int v = -42;
        EXPECT_EQ(zor_at_arg_dec(&a.ctx, 0, c.lo, c.hi, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -42) << c.text;
    }
    Args two({"1", "2"});
    int v = -42;
    for (int i : {-1, 2}) EXPECT_EQ(zor_at_arg_dec(&two.ctx, i, 0, 9, &v), 0) << i;
    EXPECT_EQ(zor_at_arg_dec(nullptr, 0, 0, 9, &v), 0);
    two.texts.clear();
    two.argv[1] = nullptr;
    EXPECT_EQ(zor_at_arg_dec(&two.ctx, 1, 0, 9, &v), 0);
    EXPECT_EQ(v, -42);
}

TEST(Kit, ArgText) {
    struct Case {
        const char* text;
        size_t size;
        int ok;
        const char* out;
    } cases[] = {
        {"\"abc\"", 8, 1, "abc"}, {"abc", 8, 1, "abc"},
        {"\"\"", 8, 1, ""},       {"\"abc\"", 4, 1, "abc"},  // exactly fits with its NUL
        {"\"abcd\"", 4, 0, ""},   {"\"a\"b\"", 8, 0, ""},    // a quote inside
        {"\"ab", 8, 0, ""},                                  // a lone quote is inside too
        {"\"a\rb\"", 8, 0, ""},   {"\"a\nb\"", 8, 0, ""},
        {"\"a\x7f\"", 8, 0, ""},  {"\" a b \"", 8, 1, " a b "},
    };
    for (const auto& c : cases) {
        Args a({c.text});
        char buf[16] = "untouched";
        EXPECT_EQ(zor_at_arg_text(&a.ctx, 0, buf, c.size), c.ok) << c.text;
        EXPECT_STREQ(buf, c.out) << c.text;
    }
    Args none({});
    char buf[8] = "x";
    EXPECT_EQ(zor_at_arg_text(&none.ctx, 0, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(zor_at_arg_text(&none.ctx, 0, buf, 0), 0);
}

TEST(Kit, PrintfKeepsLongTextsAndFraming) {
    Args a({});
    a.ctx.framing = 1;
    std::string long_text(600, 'x');
    EXPECT_EQ(zor_at_printf(&a.ctx, "+X: %s,%d", long_text.c_str(), 7), 1);
    EXPECT_EQ(zor_at_printf(&a.ctx, "\r\n+Y: %d", 8), 1);
    EXPECT_EQ(a.rsp.GetReponse(), "\r\n+X: " + long_text + ",7\r\n+Y: 8");
    EXPECT_EQ(a.ctx.framing, 0);
}

TEST(Kit, Replies) {
    struct Case {
        int mode;
        int (*reply)(ATCmdContext*);
        int result;
        const char* text;
    } cases[] = {
        {ZOR_AT_MODE_TEST, [](ATCmdContext* c) { return zor_at_test_reply(c, "(0-2)"); }, ZOR_AT_OK,
         "+TZ: (0-2)"},
        {ZOR_AT_MODE_READ, [](ATCmdContext* c) { return zor_at_value_reply(c, -7); }, ZOR_AT_OK,
         "+TZ: -7"},
        {ZOR_AT_MODE_TEST, [](ATCmdContext* c) { return zor_at_test_reply_or_forward(c, "(0,1)"); },
         ZOR_AT_OK, "+TZ: (0,1)"},
        {ZOR_AT_MODE_READ, [](ATCmdContext* c) { return zor_at_test_reply_or_forward(c, "(0,1)"); },
         ZOR_AT_NOT_HANDLED, ""},
        {ZOR_AT_MODE_SET, [](ATCmdContext* c) { return zor_at_test_reply_or_forward(c, "(0,1)"); },
         ZOR_AT_NOT_HANDLED, ""},
    };
    for (const auto& c : cases) {
        Args a({});
        a.ctx.name = "+TZ";
        a.ctx.mode = c.mode;
        EXPECT_EQ(c.reply(&a.ctx), c.result) << c.text;
        EXPECT_EQ(a.rsp.GetReponse(), c.text);
    }
}

TEST(Kit, Quotable) {
    EXPECT_TRUE(zor_at_quotable(""));
    EXPECT_TRUE(zor_at_quotable("a b,c~"));
    for (const char* bad : {"a\"b", "a\rb", "\n", "\x7f", "\t"})
        EXPECT_FALSE(zor_at_quotable(bad)) << bad;
}

// A family of two members in their own table; each records its name, form
// and arguments and prints its name, member B a second line when it has
// arguments.
std::string g_family_calls;
int member(ATCmdContext* ctx) {
    g_family_calls += std::string(ctx->name) + ":" + std::to_string(ctx->mode);
    for (int i = 0; i < ctx->argc; i++) g_family_calls += std::string(",") + ctx->argv[i];
    g_family_calls += ";";
    zor_at_print(ctx, ctx->name, -1);
    if (ctx->name[0] == 'B' && ctx->argc > 0) zor_at_print(ctx, "+more", -1);
    return ctx->argc == 2 ? ZOR_AT_CME_ERROR : ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_DHCPCFG, "A", member);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_DHCPCFG, "B", member);

// The member as typed, "?" asking for its read form.
bool member_name(const char* arg, std::string* name, int* mode) {
    *name = arg;
    *mode = ZOR_AT_MODE_EXEC;
    if (!name->empty() && name->back() == '?') {
        name->pop_back();
        *mode = ZOR_AT_MODE_READ;
    }
    return !name->empty();
}

TEST(Kit, FamilyListing) {
    // every member's read form in table order (link order within it)
    std::string calls, each, once;
    ATCmdIter it;
    zor_at_iter_init(&it, ZOR_AT_DHCPCFG);
    while (const ATCmdEntry* row = zor_at_iter_next(&it)) {
        std::string n = row->name;
        calls += n + ":2;";
        each += "\r\n" + n;
        once += (once.empty() ? "\r\n" : "") + n;
    }
    ASSERT_EQ(calls.size(), 8u);
    // framing 1: a line break in front of the first print
    for (bool frames_each : {true, false}) {
        Args a({});
        a.ctx.framing = 1;
        g_family_calls.clear();
        const ZorAtFamily family{ZOR_AT_DHCPCFG, member_name, frames_each, true};
        EXPECT_EQ(zor_at_family_list(&a.ctx, family), ZOR_AT_OK);
        EXPECT_EQ(g_family_calls, calls);
        EXPECT_EQ(a.rsp.GetReponse(), frames_each ? each : once) << frames_each;
    }
}

TEST(Kit, FamilyMember) {
    struct Case {
        std::vector<std::string> args;
        bool frames_once;
        int result;
        const char* calls;
        const char* text;
    } cases[] = {
        {{"B", "x"}, true, ZOR_AT_OK, "B:0,x;", "\r\nB+more"},
        {{"B", "x"}, false, ZOR_AT_OK, "B:0,x;", "\r\nB\r\n+more"},
        {{"A?"}, true, ZOR_AT_OK, "A:2;", "\r\nA"},
        {{"A", "1", "2"}, true, ZOR_AT_CME_ERROR, "A:0,1,2;", "\r\nA"},  // its result
        {{"C"}, true, ZOR_AT_ERROR, "", ""},
        {{"a"}, true, ZOR_AT_ERROR, "", ""},  // the parser decides about case
        {{"?"}, true, ZOR_AT_ERROR, "", ""},
        {{}, true, ZOR_AT_ERROR, "", ""},
    };
    for (const auto& c : cases) {
        Args a(c.args);
        a.ctx.framing = 1;
        g_family_calls.clear();
        const ZorAtFamily family{ZOR_AT_DHCPCFG, member_name, true, c.frames_once};
        EXPECT_EQ(zor_at_family_member(&a.ctx, family), c.result) << c.calls;
        EXPECT_EQ(g_family_calls, c.calls);
        EXPECT_EQ(a.rsp.GetReponse(), c.text) << c.calls;
    }
}

}  // namespace
