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

TEST(CommandCutting, Framing) {
    {
        ATSession s(nullptr);
        // CR LF wins over an earlier bare CR, and the rest is dropped.
        EXPECT_EQ(cut(s, "ATE0\r\nATI\r\n"), (std::vector<std::string>{"ATE0\r\n"}));
        EXPECT_EQ(cut(s, "ATE0\rATI\r\n"), (std::vector<std::string>{"ATE0\rATI\r\n"}));
    }
    {
        ATSession s(nullptr);
        EXPECT_EQ(cut(s, "ATE0\rATI\r"), (std::vector<std::string>{"ATE0\r", "ATI\r"}));
    }
    {
        ATSession s(nullptr);
        EXPECT_TRUE(cut(s, "AT+CS").empty());
        EXPECT_EQ(cut(s, "Q\r"), (std::vector<std::string>{"AT+CSQ\r"}));
    }
    {
        // A CR LF split over two reads: the LF is no part of the next command.
        ATSession s(nullptr);
        EXPECT_EQ(cut(s, "AT+CGMI\r"), (std::vector<std::string>{"AT+CGMI\r"}));
        EXPECT_EQ(cut(s, "\nAT+ZORATLIST\r\n"), (std::vector<std::string>{"AT+ZORATLIST\r\n"}));
        EXPECT_TRUE(cut(s, "").empty());
    }
    {
        ATSession s(nullptr);
        EXPECT_EQ(cut(s, "AT+CGMI\r"), (std::vector<std::string>{"AT+CGMI\r"}));
        EXPECT_TRUE(cut(s, "\n").empty());
        EXPECT_EQ(cut(s, "AT\r\n"), (std::vector<std::string>{"AT\r\n"}));
    }
}

}  // namespace
