// Command lines as the dispatcher walks them: name into a 32-byte buffer, row
// lookup (exact for extended names, longest prefix for basic ones), parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "at_parser.h"

namespace {

const char* const kBasicRows[] = {"E", "V", "Q", "D", "I", "&F", "Z"};

const char* find_row(const char* name, bool extended) {
    if (extended) return name;  // every extended name is "known" here
    const char* best = nullptr;
    for (const char* row : kBasicRows) {
        size_t n = std::strlen(row);
        if (std::strncmp(row, name, n) == 0 && (!best || n > std::strlen(best))) best = row;
    }
    return best;
}

// "NAME mM [f1|f2]" per command joined by " ; ", or "ERR kind" at the failing step.
std::string walk(const char* line) {
    ATParser p;
    std::string out;
    if (!zor_at_parser_init(&p, line)) return "ERR " + std::to_string(zor_at_parser_error_kind(&p));
    do {
        if (!out.empty()) out += " ; ";
        char name[ZOR_AT_NAME_BUF_SIZE];
        if (!zor_at_parser_get_name(&p, name, sizeof(name))) {
            out += "ERR " + std::to_string(zor_at_parser_error_kind(&p));
            break;
        }
        const char* row = find_row(name, p.flags & ZOR_AT_FLAG_EXTENDED);
        if (!row) {
            out += "UNKNOWN " + std::string(name);
            break;
        }
        if (!zor_at_parser_get_params(&p, row)) {
            out += "ERR " + std::to_string(zor_at_parser_error_kind(&p));
            break;
        }
        out += std::string(p.name) + " m" + std::to_string(zor_at_parser_mode(&p)) + " [";
        for (int i = 0; i < p.field_count; ++i) out += (i ? "|" : "") + std::string(p.fields[i]);
        out += "]";
    } while (zor_at_parser_next(&p));
    zor_at_parser_release(&p);
    return out;
}

struct CommandCase {
    const char* line;
    const char* expected;
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, Parses) {
    EXPECT_EQ(walk(GetParam().line), GetParam().expected) << "line: " << GetParam().line;
}

std::string many_params(int n) {
    std::string s = "AT+X=";
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
    return s;
}

const std::string kTwentyFive = many_params(25);
const std::string kTwentyFiveExpected =
    "+X m1 [1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|202122232425]";
const std::string kNameOf31 = "AT+" + std::string(30, 'A');  // 31 characters: fits with its NUL
const std::string kNameOf31Expected = "+" + std::string(30, 'A') + " m0 []";
const std::string kNameOf32 = "AT+" + std::string(31, 'A');

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        CommandCase{"AT+CFUN=1,0", "+CFUN m1 [1|0]"}, CommandCase{"at+cfun?", "+CFUN m2 []"},
        CommandCase{"AT+CFUN=?", "+CFUN m3 []"}, CommandCase{"AT+CGMI", "+CGMI m0 []"},
        CommandCase{"  AT  +CGMI  ", "+CGMI m0 []"}, CommandCase{"\r\nAT+CGMI", "+CGMI m0 []"},
        CommandCase{"AT+CFUN=", "ERR 10"}, CommandCase{"AT+CFUN=  ", "ERR 10"},
        CommandCase{"AT+CFUN=,", "+CFUN m1 [|]"}, CommandCase{"AT+CFUN=1,", "+CFUN m1 [1|]"},
        CommandCase{"AT+CFUN?=1", "ERR 10"}, CommandCase{"AT+CFUN=1?", "ERR 10"},
        // the settings family's read of one setting, and only that form
        CommandCase{"AT+KZSET=CSFBEN?", "+KZSET m1 [CSFBEN?]"},
        CommandCase{"at+kzset=csfben ? ;+CREG?", "+KZSET m1 [csfben?] ; +CREG m2 []"},
        CommandCase{"AT+KZSET=CSFBEN?,1", "ERR 10"}, CommandCase{"AT+KZSET=CSFBEN??", "ERR 10"},
        CommandCase{"AT+KZSET?", "+KZSET m2 []"}, CommandCase{"AT+KZSETX=CSFBEN?", "ERR 10"},
        CommandCase{"AT+CFUN==1", "ERR 10"}, CommandCase{"AT+CFUN=?1", "+CFUN m3 [1]"},
        CommandCase{"AT+CFUN?,1", "ERR 10"}, CommandCase{"AT+X=a b", "+X m1 [ab]"},
        CommandCase{"AT+X=\"a b\"", "+X m1 [\"a b\"]"},
        CommandCase{"AT+X=\"a,b;c=?\",Tab\tx", "+X m1 [\"a,b;c=?\"|Tab\tx]"},
        CommandCase{"AT+X=\"open", "+X m1 [\"open]"},
        CommandCase{"AT+CMEE=1;+CREG?", "+CMEE m1 [1] ; +CREG m2 []"},
        CommandCase{"AT+CMEE=1;;+CREG?", "+CMEE m1 [1] ; ERR 1"},
        CommandCase{"AT+CMEE=1\r+CREG?", "+CMEE m1 [1]"}, CommandCase{"ATD123;", "D m0 [123;]"},
        CommandCase{"ATD\"+49 30;x\";", "D m0 [\"+49 30;x\";]"}, CommandCase{"ATDL", "DL m0 []"},
        CommandCase{"atdl;", "DL m0 []"}, CommandCase{"ATE0V1Q0", "E m0 [0] ; V m0 [1] ; Q m0 [0]"},
        CommandCase{"ATE1", "E m0 [1]"}, CommandCase{"ATE?", "E m2 []"},
        CommandCase{"ATE=1", "E m1 [1]"}, CommandCase{"ATE=", "ERR 10"},
        CommandCase{"ATE?1", "ERR 10"}, CommandCase{"ATE1?", "ERR 10"},
        CommandCase{"ATE 1,\"2\"", "E m0 [12]"}, CommandCase{"ATE0&F", "E m0 [0] ; &F m0 []"},
        CommandCase{"ATE0;+CGMI", "E m0 [0] ; +CGMI m0 []"}, CommandCase{"ATS0=2", "S0 m1 [2]"},
        CommandCase{"AT^SPN=1", "^SPN m1 [1]"}, CommandCase{"AT$QCPWR?", "$QCPWR m2 []"},
        CommandCase{"AT", "ERR 1"}, CommandCase{"AT   ", "ERR 1"}, CommandCase{"", "ERR 1"},
        CommandCase{"  \r\n", "ERR 1"}, CommandCase{"AT=1", "ERR 1"}, CommandCase{"AT?", "ERR 1"},
        CommandCase{"AT;", "ERR 1"}, CommandCase{"ATX", "UNKNOWN X"},
        CommandCase{kNameOf31.c_str(), kNameOf31Expected.c_str()},
        CommandCase{kNameOf32.c_str(), "ERR 6"},
        CommandCase{kTwentyFive.c_str(), kTwentyFiveExpected.c_str()}));

// The row must fit the located name; an extended row must match its length.
TEST(CommandParams, RowNameChecks) {
    struct {
        const char* line;
        const char* row;
        int ok;
        int kind;
    } cases[] = {
        {"AT+CFUN=1", "+CFUN", 1, 0},
        {"AT+CFUN=1", "+CFU", 0, ZOR_AT_ERR_SYNTAX},
        {"AT+CFUN=1", "+CFUNX", 0, ZOR_AT_ERR_SYNTAX},
        {"ATE1", "EE1X", 0, ZOR_AT_ERR_SYNTAX},
        {"ATE1", "", 0, ZOR_AT_ERR_SYNTAX},
    };
    for (const auto& c : cases) {
        ATParser p;
        ASSERT_EQ(zor_at_parser_init(&p, c.line), 1);
        ASSERT_EQ(zor_at_parser_get_name(&p, nullptr, 0), 1);
        EXPECT_EQ(zor_at_parser_get_params(&p, c.row), c.ok) << c.line << " / " << c.row;
        if (!c.ok) {
            EXPECT_EQ(zor_at_parser_error_kind(&p), c.kind) << c.line << " / " << c.row;
        }
        zor_at_parser_release(&p);
    }
}

// Without a row name the whole text is parameter text (sub-setting lists).
TEST(CommandParams, WithoutRowSplitsWholeText) {
    ATParser p;
    ASSERT_EQ(zor_at_parser_init(&p, "1, \"a b\" ,3"), 1);
    ASSERT_EQ(zor_at_parser_get_params(&p, nullptr), 1);
    ASSERT_EQ(p.field_count, 3);
    EXPECT_STREQ(p.fields[0], "1");
    EXPECT_STREQ(p.fields[1], "\"a b\"");
    EXPECT_STREQ(p.fields[2], "3");
    EXPECT_STREQ(p.name, "");
    zor_at_parser_release(&p);
}

// Fields of every command stay valid until release, in the inline buffer and
// on the heap.
TEST(CommandParams, FieldsOfEarlierCommandsSurvive) {
    for (size_t pad : {size_t(0), size_t(300)}) {
        std::string line = "AT+A=1,\"x\";+B=2;+C=\"" + std::string(pad, 'p') + "\"";
        ATParser p;
        ASSERT_EQ(zor_at_parser_init(&p, line.c_str()), 1);
        std::vector<const char*> seen;
        do {
            ASSERT_EQ(zor_at_parser_get_name(&p, nullptr, 0), 1);
            char row[8] = {};
            std::memcpy(row, p.cursor, 2);
            ASSERT_EQ(zor_at_parser_get_params(&p, row), 1);
            for (int i = 0; i < p.field_count; ++i) seen.push_back(p.fields[i]);
        } while (zor_at_parser_next(&p));
        EXPECT_EQ(p.heap_buf != nullptr, pad > 0);
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_STREQ(seen[0], "1");
        EXPECT_STREQ(seen[1], "\"x\"");
        EXPECT_STREQ(seen[2], "2");
        EXPECT_EQ(std::string(seen[3]), "\"" + std::string(pad, 'p') + "\"");
        zor_at_parser_release(&p);
    }
}

// The inline buffer is used up to text length + 4 < 128; a long line of many
// commands (each adding NULs) still fits its heap area.
TEST(CommandParams, BufferBounds) {
    for (int len : {122, 123, 124, 125, 4000}) {
        std::string line = "+X=\"" + std::string(len - 5, 'v') + "\"";
        ATParser p;
        ASSERT_EQ(zor_at_parser_init(&p, line.c_str()), 1);
        ASSERT_EQ(zor_at_parser_get_name(&p, nullptr, 0), 1);
        ASSERT_EQ(zor_at_parser_get_params(&p, "+X"), 1) << len;
        EXPECT_EQ(p.text_len, len);
        EXPECT_EQ(p.heap_buf == nullptr, len + 4 < ZOR_AT_PARSER_INLINE_SIZE) << len;
        ASSERT_EQ(p.field_count, 1);
        EXPECT_EQ(std::strlen(p.fields[0]), static_cast<size_t>(len - 3));
        zor_at_parser_release(&p);
    }
    // 120 basic commands: every one writes a name, a digit and two NULs.
    std::string basic = "AT";
    for (int i = 0; i < 120; ++i) basic += "E0";
    ATParser p;
    ASSERT_EQ(zor_at_parser_init(&p, basic.c_str()), 1);
    int commands = 0;
    do {
        ASSERT_EQ(zor_at_parser_get_name(&p, nullptr, 0), 1);
        ASSERT_EQ(zor_at_parser_get_params(&p, "E"), 1) << commands;
        ASSERT_EQ(p.field_count, 1);
        ++commands;
    } while (zor_at_parser_next(&p));
    EXPECT_EQ(commands, 120);
    zor_at_parser_release(&p);
}

TEST(BufAppend, LeavesOneByteFree) {
    char buf[8];
    ATParserOutput out{sizeof(buf), buf};
    EXPECT_EQ(zor_at_buf_append(&out, "abc", 0), buf);  // 4 bytes with the NUL
    EXPECT_EQ(out.room, 4);
    EXPECT_EQ(zor_at_buf_append(&out, "xyz", 0), nullptr);  // would leave none free
    EXPECT_EQ(out.room, 4);
    char* c = zor_at_buf_append(&out, "xyz", 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::memcmp(c, "xyz", 3), 0);
    EXPECT_EQ(out.room, 1);
    EXPECT_EQ(zor_at_buf_append(&out, "", 0), nullptr);
}

TEST(ParserInit, NullAndBlankFail) {
    ATParser p;
    EXPECT_EQ(zor_at_parser_init(nullptr, "AT"), 0);
    EXPECT_EQ(zor_at_parser_init(&p, nullptr), 0);
    EXPECT_EQ(zor_at_parser_error_kind(&p), ZOR_AT_ERR_NOTHING);
    EXPECT_EQ(zor_at_parser_init(&p, " \r\n "), 0);
    EXPECT_EQ(zor_at_parser_init_reply(&p, "\r\nno line feed", true), 0);
    ASSERT_EQ(zor_at_parser_init_reply(&p, "\r\nAT+CSQ\r\n+CSQ: 1,2\r\n", true), 1);
    EXPECT_EQ(std::strncmp(p.cursor, "+CSQ:", 5), 0);
    EXPECT_EQ(zor_at_parser_get_name(&p, nullptr, 0), 1);
    EXPECT_EQ(zor_at_parser_get_params(nullptr, nullptr), 0);
    zor_at_parser_release(&p);
    zor_at_parser_release(&p);  // harmless twice
}

}  // namespace
