#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_session.h"

namespace {

// Cuts one pass of pending input the way the session thread does.
std::vector<std::string> cut(ATSession& s, const std::string& input) {
    s.TakeInput(input);
    std::vector<std::string> out;
    std::string cmd;
    while (s.GetNextATCmd(cmd)) out.push_back(cmd);
    return out;
}

// What a fresh session cuts from the reads, one after the other.
std::vector<std::string> cut_reads(const std::vector<std::string>& reads) {
    ATSession s;
    std::vector<std::string> got;
    for (const auto& r : reads)
        for (auto& cmd : cut(s, r)) got.push_back(cmd);
    return got;
}

TEST(CommandCutting, Framing) {
    {
        ATSession s;
        // CR LF wins over an earlier bare CR, and the rest is dropped.
        EXPECT_EQ(cut(s, "ATE0\r\nATI\r\n"), (std::vector<std::string>{"ATE0\r\n"}));
        EXPECT_EQ(cut(s, "ATE0\rATI\r\n"), (std::vector<std::string>{"ATE0\rATI\r\n"}));
    }
    {
        ATSession s;
        EXPECT_EQ(cut(s, "ATE0\rATI\r"), (std::vector<std::string>{"ATE0\r", "ATI\r"}));
    }
    {
        ATSession s;
        EXPECT_TRUE(cut(s, "AT+CS").empty());
        EXPECT_EQ(cut(s, "Q\r"), (std::vector<std::string>{"AT+CSQ\r"}));
    }
    {
        // A CR LF split over two reads: the LF is no part of the next command.
        ATSession s;
        EXPECT_EQ(cut(s, "AT+CGMI\r"), (std::vector<std::string>{"AT+CGMI\r"}));
        EXPECT_EQ(cut(s, "\nAT+ZORATLIST\r\n"), (std::vector<std::string>{"AT+ZORATLIST\r\n"}));
        EXPECT_TRUE(cut(s, "").empty());
    }
    {
        ATSession s;
        EXPECT_EQ(cut(s, "AT+CGMI\r"), (std::vector<std::string>{"AT+CGMI\r"}));
        EXPECT_TRUE(cut(s, "\n").empty());
        EXPECT_EQ(cut(s, "AT\r\n"), (std::vector<std::string>{"AT\r\n"}));
    }
}

TEST(CommandCutting, BareLfEndsALineAsABareCrDoes) {
    const struct {
        std::vector<std::string> reads;
        std::vector<std::string> cut;
    } cases[] = {
        {{"AT+CGMI\n"}, {"AT+CGMI\n"}},
        {{"AT+CGMI\nAT+CSQ\r"}, {"AT+CGMI\n", "AT+CSQ\r"}},
        {{"AT+CG", "MI\nAT"}, {"AT+CGMI\n"}},
        // CR LF still wins over anything before it: the line goes whole.
        {{"AT+CGMI\nAT+CFUN=0\r\n"}, {"AT+CGMI\nAT+CFUN=0\r\n"}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_reads(c.reads), c.cut) << c.reads[0];
}

// A/ is cut at its "/"; a line end right behind it, in the same read or
// the next, belongs to it.
TEST(CommandCutting, RepeatIsCutAtItsSlash) {
    const struct {
        std::vector<std::string> reads;
        std::vector<std::string> cut;
    } cases[] = {
        {{"A/"}, {"A/"}},
        {{"A", "/"}, {"A/"}},
        {{"a/", "\r\n", "ATI\r"}, {"a/", "ATI\r"}},
        {{"A/", "\r", "\nATI\r"}, {"A/", "ATI\r"}},
        {{"A/", "\n", "ATI\r"}, {"A/", "ATI\r"}},
        {{"A/\rATI\r"}, {"A/\r", "ATI\r"}},
        {{"A/\r\nATI\r\n"}, {"A/\r\n"}},  // cut at CR LF: the rest goes, as for any line
        {{"ATI\rA/"}, {"ATI\r", "A/"}},
        {{"A/ATI\r"}, {"A/", "ATI\r"}},
        // only at the start of a line
        {{"ATA/\r"}, {"ATA/\r"}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_reads(c.reads), c.cut) << c.reads[0];
}

TEST(CommandCutting, InnerLineEnds) {
    const struct {
        const char* line;
        bool inner;
    } cases[] = {
        {"AT+CSQ\r\n", false},
        {"AT+CSQ\r", false},
        {"\nAT+CSQ\r\n", false},
        {"AT+CSQ", false},
        {"AT+CGMI\nAT+CFUN=0\r\n", true},
        {"ATE0\rATI\r\n", true},
        {"\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(zor_at_has_inner_line_end(c.line), c.inner) << c.line;
}

TEST(CommandCutting, TooLongALineIsDiscardedUpToItsEnd) {
    const size_t max = ATSession::kMaxPendingInput;
    {
        // In pieces without a line end: nothing kept past the bound, the rest
        // of that line skipped, and the next line cut as usual.
        ATSession s;
        EXPECT_TRUE(cut(s, "AT+X=" + std::string(max - 10, '1')).empty());
        EXPECT_FALSE(s.TakeOverflow());
        EXPECT_TRUE(cut(s, std::string(20, '2')).empty());
        EXPECT_TRUE(s.TakeOverflow());
        EXPECT_FALSE(s.TakeOverflow());
        EXPECT_TRUE(cut(s, std::string(100000, '3')).empty());
        EXPECT_FALSE(s.TakeOverflow()) << "one ERROR for the line";
        EXPECT_EQ(cut(s, "33\r\nAT+CSQ\r\n"), (std::vector<std::string>{"AT+CSQ\r\n"}));
        EXPECT_EQ(cut(s, "AT+CGMI\r\n"), (std::vector<std::string>{"AT+CGMI\r\n"}));
    }
    {
        // In one read, its end included; the LF of its CR LF is no command.
        ATSession s;
        EXPECT_EQ(cut(s, std::string(max + 1, 'A') + "\r"), (std::vector<std::string>{}));
        EXPECT_TRUE(s.TakeOverflow());
        EXPECT_EQ(cut(s, "\nATI\r"), (std::vector<std::string>{"ATI\r"}));
        EXPECT_EQ(cut(s, std::string(max, 'A') + "\r"),
                  (std::vector<std::string>{std::string(max, 'A') + "\r"}));
        EXPECT_FALSE(s.TakeOverflow());
    }
}

TEST(CommandCutting, TheLongestSmsLineGetsThroughInAnyPieces) {
    // AT+SENDPDU= with 2047 UCS2 characters and a number of 31 digits.
    const std::string line =
        "AT+SENDPDU=" + std::string(4 * 2047, '6') + "," + std::string(31, '5');
    ASSERT_LE(line.size(), ATSession::kMaxPendingInput);
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), line.size() + 2}) {
        SCOPED_TRACE(piece);
        ATSession s;
        const std::string input = line + "\r\nAT\r";
        std::vector<std::string> got;
        for (size_t at = 0; at < input.size(); at += piece)
            for (auto& cmd : cut(s, input.substr(at, piece))) got.push_back(cmd);
        // The line whole (its CR LF may come in two reads), nothing lost to the bound.
        ASSERT_FALSE(got.empty());
        EXPECT_TRUE(got[0] == line + "\r\n" || got[0] == line + "\r") << got[0].size();
        EXPECT_FALSE(s.TakeOverflow());
    }
}

}  // namespace
