#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrel/at_tok.h"

namespace {

// Tokenizer functions write into the line: each test works on its own copy.
struct Line {
    explicit Line(const char* s) : buf(s, s + std::strlen(s) + 1), cur(buf.data()) {}
    std::vector<char> buf;
    char* cur;
};

TEST(AtTok, CsqLineWalksToTheEnd) {
    Line l("+CSQ: 15,99");
    int v = -7;
    ASSERT_EQ(at_tok_start(&l.cur), 0);
    ASSERT_EQ(at_tok_nextint(&l.cur, &v), 0);
    EXPECT_EQ(v, 15);
    ASSERT_EQ(at_tok_nextint(&l.cur, &v), 0);
    EXPECT_EQ(v, 99);
    EXPECT_EQ(at_tok_hasmore(&l.cur), 0);
    v = -7;
    EXPECT_EQ(at_tok_nextint(&l.cur, &v), -1);
    EXPECT_EQ(v, -7) << "a missing token stores nothing";
}

TEST(AtTok, QuotedFieldKeepsItsCommaAndTheWalkGoesOn) {
    Line l("+COPS: 0,2,\"460,01\",7");
    int mode, format, act;
    char* oper = nullptr;
    ASSERT_EQ(at_tok_start(&l.cur), 0);
    ASSERT_EQ(at_tok_nextint(&l.cur, &mode), 0);
    ASSERT_EQ(at_tok_nextint(&l.cur, &format), 0);
    ASSERT_EQ(at_tok_nextstr(&l.cur, &oper), 0);
    EXPECT_STREQ(oper, "460,01");
    ASSERT_EQ(at_tok_nextint(&l.cur, &act), 0);
    EXPECT_EQ(act, 7);
    EXPECT_EQ(at_tok_hasmore(&l.cur), 0);
}

TEST(AtTok, EmptyFieldIsAnEmptyToken) {
    Line l("1,,3");
    int a = 0, b = 5, c = 0;
    EXPECT_EQ(at_tok_nextint(&l.cur, &a), 0);
    EXPECT_EQ(at_tok_nextint(&l.cur, &b), -1);
    EXPECT_EQ(b, 0) << "the conversion result is stored even when it consumed nothing";
    EXPECT_EQ(at_tok_nextint(&l.cur, &c), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(c, 3);
}

TEST(AtTok, LineWithoutColonFailsEveryLaterCall) {
    Line l("OK");
    int v;
    char* s;
    char b;
    EXPECT_EQ(at_tok_start(&l.cur), -1);
    EXPECT_EQ(l.cur, nullptr);
    EXPECT_EQ(at_tok_nextint(&l.cur, &v), -1);
    EXPECT_EQ(at_tok_nexthexint(&l.cur, &v), -1);
    EXPECT_EQ(at_tok_nextstr(&l.cur, &s), -1);
    EXPECT_EQ(at_tok_nextbool(&l.cur, &b), -1);
    EXPECT_EQ(at_tok_hasmore(&l.cur), 0);
    char** null_cursor = nullptr;
    EXPECT_EQ(at_tok_start(null_cursor), -1);
}

TEST(AtTok, BoolAcceptsOnlyZeroAndOne) {
    struct Case {
        const char* text;
        int result;
        char out;
    } cases[] = {{"1", 0, 1}, {"0", 0, 0}, {"2", -1, 'x'}, {"-1", -1, 'x'}, {"", -1, 'x'}};
    for (const auto& c : cases) {
        Line l(c.text);
        char out = 'x';
        EXPECT_EQ(at_tok_nextbool(&l.cur, &out), c.result) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
    Line l("1");
    EXPECT_EQ(at_tok_nextbool(&l.cur, nullptr), 0) << "the out byte may be null";
}

TEST(AtTok, HexAndSeparatorsAndWhiteSpace) {
    Line l("+CEREG: 2,1,\"1A2b\",\"00C0FFEE\",7");
    int n, stat, tac, ci, act;
    ASSERT_EQ(at_tok_start(&l.cur), 0);
    ASSERT_EQ(at_tok_nextint(&l.cur, &n), 0);
    ASSERT_EQ(at_tok_nextint(&l.cur, &stat), 0);
    ASSERT_EQ(at_tok_nexthexint(&l.cur, &tac), 0);
    ASSERT_EQ(at_tok_nexthexint(&l.cur, &ci), 0);
    ASSERT_EQ(at_tok_nextint(&l.cur, &act), 0);
    EXPECT_EQ(tac, 0x1A2B);
    EXPECT_EQ(ci, 0xC0FFEE);

    Line eq("AT+CGACT=1,5");
    int v;
    ASSERT_EQ(at_tok_flag_start(&eq.cur, '='), 0);
    ASSERT_EQ(at_tok_nextint(&eq.cur, &v), 0);
    EXPECT_EQ(v, 1);

    Line ws(" \t\r\n-42 ,x");
    ASSERT_EQ(at_tok_nextint(&ws.cur, &v), 0);
    EXPECT_EQ(v, -42);
}

TEST(AtTok, UnterminatedQuoteYieldsTheRestAndEndsTheWalk) {
    Line l("+X: \"abc,def");
    char* s = nullptr;
    ASSERT_EQ(at_tok_start(&l.cur), 0);
    ASSERT_EQ(at_tok_nextstr(&l.cur, &s), 0);
    EXPECT_STREQ(s, "abc,def");
    EXPECT_EQ(l.cur, nullptr);
}

TEST(AtTok, SkipHelpers) {
    Line l("a,b");
    skipNextComma(&l.cur);
    EXPECT_STREQ(l.cur, "b");
    skipNextComma(&l.cur);
    EXPECT_STREQ(l.cur, "");
    Line w(" \v\f x");
    skipWhiteSpace(&w.cur);
    EXPECT_STREQ(w.cur, "x");
}

TEST(AtResponse, FinalLineClassification) {
    struct Case {
        const char* line;
        int success, error, type;
    } cases[] = {
        {"OK", 1, 0, AT_RESPONSE_OK},
        {"OKAY", 1, 0, AT_RESPONSE_OK},
        {"CONNECT 150", 1, 0, AT_RESPONSE_CONNECT},
        {"ERROR", 0, 1, AT_RESPONSE_ERROR},
        {"+CMS ERROR: 500", 0, 1, AT_RESPONSE_ERROR},
        {"+CME ERROR: 10", 0, 1, AT_RESPONSE_ERROR},
        {"NO CARRIER", 0, 1, AT_RESPONSE_ERROR},
        {"NO ANSWER", 0, 1, AT_RESPONSE_ERROR},
        {"NO DIALTONE", 0, 1, AT_RESPONSE_ERROR},
        {"+CSQ: 1,2", 0, 0, AT_RESPONSE_OTHER},
        {" OK", 0, 0, AT_RESPONSE_OTHER},
        {"", 0, 0, AT_RESPONSE_OTHER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFinalResponseSuccess(c.line), c.success) << c.line;
        EXPECT_EQ(isFinalResponseError(c.line), c.error) << c.line;
        EXPECT_EQ(getATResponseType(c.line), c.type) << c.line;
    }
    EXPECT_TRUE(strStartsWith("anything", ""));
    EXPECT_FALSE(strStartsWith("AT", "ATD"));
}

TEST(AtResponse, FindInBufStaysInsideLength) {
    const char buf[] = {'a', 'b', 'O', 'K', 'x'};
    EXPECT_EQ(findInBuf(buf, 4, "OK"), 1);
    EXPECT_EQ(findInBuf(buf, 3, "OK"), 0) << "the needle must end inside len";
    EXPECT_EQ(findInBuf(nullptr, 4, "OK"), 0);
    EXPECT_EQ(findInBuf(buf, 0, ""), 1);
}

AtResponseRecord* record(int success, const char* final_line) {
    AtResponseRecord* r = at_response_new();
    r->success = success;
    r->finalResponse = final_line ? strdup(final_line) : nullptr;
    return r;
}

TEST(AtResponse, CmeErrorNumber) {
    struct Case {
        int success;
        const char* final_line;
        int expected;
    } cases[] = {{0, "+CME ERROR: 10", 10}, {0, "ERROR", -1},       {1, "OK", 0},
                 {0, nullptr, -1},          {0, "+CME ERROR:", -1}, {0, "+CMS ERROR: 10", -1}};
    for (const auto& c : cases) {
        AtResponseRecord* r = record(c.success, c.final_line);
        EXPECT_EQ(at_get_cme_error(r), c.expected) << (c.final_line ? c.final_line : "(none)");
        at_response_free(r);
    }
    at_response_free(nullptr);
}

TEST(AtResponse, RewriteThenReverseRestoresOrder) {
    AtResponseRecord* r = record(1, "OK");
    reWriteIntermediate(r, "a");
    reWriteIntermediate(r, "b");
    EXPECT_STREQ(r->p_intermediates->line, "b");
    reverseNewIntermediates(r);
    ASSERT_NE(r->p_intermediates, nullptr);
    EXPECT_STREQ(r->p_intermediates->line, "a");
    ASSERT_NE(r->p_intermediates->p_next, nullptr);
    EXPECT_STREQ(r->p_intermediates->p_next->line, "b");
    EXPECT_EQ(r->p_intermediates->p_next->p_next, nullptr);
    at_response_free(r);
}

}  // namespace
