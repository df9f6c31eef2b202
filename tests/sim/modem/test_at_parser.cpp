#include <gtest/gtest.h>

#include "at_parser.h"
#include "modemsim/wildcard.h"

namespace modemsim {
namespace {

std::string describe(const std::vector<AtCommand>& cmds) {
    static const char* const kOps[] = {"", "=", "?", "=?"};
    std::string s;
    for (const auto& c : cmds) {
        if (!s.empty()) s += " ";
        s += c.name + kOps[static_cast<int>(c.op)] + "[";
        for (size_t i = 0; i < c.args.size(); i++)
            s += (i ? "," : "") + std::string(c.args[i].quoted ? "q:" : "") + c.args[i].text;
        s += "]";
    }
    return s;
}

TEST(AtParser, CutsLinesIntoCommands) {
    struct Case {
        const char* line;
        const char* parsed;
    } cases[] = {
        {"AT", ""},
        {"at+cgmi", "+CGMI[]"},
        {"AT+CREG?", "+CREG?[]"},
        {"AT+CREG=?", "+CREG=?[]"},
        {"AT+CMEE=1;+CREG=2", "+CMEE=[1] +CREG=[2]"},
        {"AT+CMEE=1;AT+CREG=2", "+CMEE=[1] +CREG=[2]"},
        {"ATE0Q0V1", "E=[0] Q=[0] V=[1]"},
        {"ATS0=0", "S0=[0]"},
        {"ATS0?", "S0?[]"},
        {"AT&F", "&F[]"},
        {"ATH", "H[]"},
        {"ATD+4912345;", "D[]"},
        {"AT+CGDCONT=1,\"IP\",\"a;b,c\"", "+CGDCONT=[1,q:IP,q:a;b,c]"},
        {"AT+CPIN=\"12345678\",\"1234\"", "+CPIN=[q:12345678,q:1234]"},
        {"AT+CMGL=,1", "+CMGL=[,1]"},
        {"AT^DSCI=1", "^DSCI=[1]"},
        {"AT+CGACT=1,1;+CGPADDR=1", "+CGACT=[1,1] +CGPADDR=[1]"},
    };
    for (const auto& c : cases) {
        std::vector<AtCommand> cmds;
        std::string why;
        ASSERT_TRUE(parse_at_line(c.line, cmds, &why)) << c.line << ": " << why;
        EXPECT_EQ(describe(cmds), c.parsed) << c.line;
    }
}

TEST(AtParser, DialStringKeepsItsSemicolon) {
    std::vector<AtCommand> cmds;
    ASSERT_TRUE(parse_at_line("ATD*99#;", cmds));
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].raw, "*99#;");
}

TEST(AtParser, RefusesMalformedLines) {
    const char* bad[] = {
        "",
        "A",
        "XT+CGMI",
        "AT+",
        "AT+CGDCONT=1,\"IP",
        "AT+CREG?1",
        "AT+CMGS=\"a\"b",
        "AT&",
        "ATS0",
        "AT#",
        "AT+CPIN=\"1\"\"2\"",
    };
    for (const char* line : bad) {
        std::vector<AtCommand> cmds;
        EXPECT_FALSE(parse_at_line(line, cmds)) << line;
    }
}

TEST(Wildcard, MatchesAsRulesNeed) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"AT+CSQ", "at+csq", true},
        {"AT+CSQ", "AT+CSQ=?", false},
        {"AT+CGACT=1,*", "AT+CGACT=1,5", true},
        {"AT+CGACT=1,*", "AT+CGACT=0,5", false},
        {"*CPIN*", "AT+CPIN=\"1234\"", true},
        {"AT+CHLD=?", "AT+CHLD=2", true},
        {"AT+CHLD=?", "AT+CHLD=21", false},
        {"*", "", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"", "AT", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

}  // namespace
}  // namespace modemsim
