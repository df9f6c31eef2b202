// The colon rule and the cut of passed-through replies.
#include <gtest/gtest.h>

#include <string>

#include "reply_format.h"

namespace {

std::string colon(const std::string& in) {
    char buf[ZOR_REPLY_MAX + 1] = {};
    in.copy(buf, ZOR_REPLY_MAX);
    zor_reply_colon_space(buf);
    return buf;
}

TEST(ReplyFormat, BlankAfterEveryColon) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"\r\n+CGEQMIN:1,2,3\r\n\r\nOK\r\n", "\r\n+CGEQMIN: 1,2,3\r\n\r\nOK\r\n"},
        {"\r\n+CGEQMIN: 1,2,3\r\n", "\r\n+CGEQMIN: 1,2,3\r\n"},
        {"+CGTFT:1,1,0,\"fe80::1\"", "+CGTFT: 1,1,0,\"fe80: : 1\""},
        {"+CME ERROR:4", "+CME ERROR: 4"},
        {"end:", "end: "},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(colon(c.in), c.out) << c.in;
}

TEST(ReplyFormat, ColonRuleStopsAtTheBuffer) {
    std::string in(ZOR_REPLY_MAX - 1, 'a');
    in += ":b";
    std::string out = colon(in);
    EXPECT_EQ(out.size(), ZOR_REPLY_MAX);
    EXPECT_EQ(out.substr(out.size() - 2), "a:");
}

TEST(ReplyFormat, CutKeepsTheFinalResultLine) {
    std::string body;
    for (int i = 0; i < 40; i++)
        body += "\r\n+CGEQREQ: " + std::to_string(i) + std::string(30, 'x');
    struct Case {
        std::string final_line;
    } cases[] = {{"OK"}, {"ERROR"}, {"+CME ERROR: 4"}};
    for (const auto& c : cases) {
        std::string reply = body + "\r\n\r\n" + c.final_line + "\r\n";
        ASSERT_GT(reply.size(), ZOR_REPLY_MAX);
        std::string out = zor_reply_fit(reply);
        EXPECT_LE(out.size(), ZOR_REPLY_MAX);
        std::string tail = "\r\n\r\n" + c.final_line + "\r\n";
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        // only whole lines are dropped
        std::string kept = out.substr(0, out.size() - tail.size());
        EXPECT_EQ(reply.compare(0, kept.size(), kept), 0);
        EXPECT_EQ(reply[kept.size()], '\r');
    }
    EXPECT_EQ(zor_reply_fit("\r\nOK\r\n"), "\r\nOK\r\n");
}

TEST(ReplyFormat, BlankLinesDoNotPushTheFinalLineOut) {
    // more blank lines in front of the final result than the cut leaves room for
    std::string blanks;
    for (size_t i = 0; i < ZOR_REPLY_MAX; i++) blanks += "\r\n";
    EXPECT_EQ(zor_reply_fit("\r\n+CGQREQ: 1,1" + blanks + "OK\r\n"), "\r\n+CGQREQ: 1,1\r\nOK\r\n");
    EXPECT_EQ(zor_reply_fit("\r\n\r\nOK\r\n", 4), "\r\nOK");
    // the final line with a long run after it keeps its front
    EXPECT_EQ(zor_reply_fit("+CGQREQ: 1\r\nOK" + blanks).substr(0, 4), "\r\nOK");
}

}  // namespace
