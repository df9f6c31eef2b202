// Modem replies and URCs, exactly as the modem sends them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at_parser.h"
#include "at_rsp.h"

namespace {

// "code:NAME#count[f1|f2]" per line joined by " / ", or "FAIL".
std::string describe(const char* text, bool skip_first = false) {
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    if (!zor_at_rsp_parse(&rsp, skip_first, text)) return "FAIL";
    std::string out;
    for (int n = 0; ATRspLine* line = zor_at_rsp_line_get(&rsp, n); ++n) {
        if (n) out += " / ";
        out += std::to_string(line->code) + ":" + line->name + "#" +
               std::to_string(line->field_count) + "[";
        for (int i = 0; i < line->field_count; ++i)
            out += (i ? "|" : "") + std::string(line->fields[i]);
        out += "]";
    }
    EXPECT_EQ(zor_at_rsp_line_get(&rsp, rsp.line_count), nullptr);
    zor_at_rsp_free(&rsp);
    return out;
}

struct ReplyCase {
    const char* text;
    const char* expected;
};

class ReplyText : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyText, Parses) {
    EXPECT_EQ(describe(GetParam().text), GetParam().expected) << GetParam().text;
}

std::string many_fields(int n) {
    std::string s = "+X: ";
    for (int i = 1; i <= n; ++i) s += (i > 1 ? "," : "") + std::to_string(i);
    return s + "\r\n";
}
const std::string kTwentyFive = many_fields(25);

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyText,
    ::testing::Values(
        ReplyCase{"\r\n+CGDCONT: 1,\"IP\",\"internet\"\r\n\r\nOK\r\n",
                  "64:+CGDCONT#3[1|\"IP\"|\"internet\"] / 0:OK#0[]"},
        ReplyCase{"OK", "0:OK#0[]"}, ReplyCase{"\r\nOK\r\n", "0:OK#0[]"},
        ReplyCase{"OKAY", "0:OK#1[AY]"}, ReplyCase{"Ok\r\n", "64:#1[Ok]"},
        ReplyCase{"\r\nERROR\r\n", "1:ERROR#0[]"},
        ReplyCase{"\r\n+CME ERROR: 10\r\n", "8:+CME ERROR#1[10]"},
        ReplyCase{"+CMS ERROR: 500\r\n", "7:+CMS ERROR#1[500]"},
        ReplyCase{"NO CARRIER\r\n", "4:NO CARRIER#0[]"},
        ReplyCase{"CONNECT 115200\r\n", "5:CONNECT#1[115200]"}, ReplyCase{"> ", "11:#1[]"},
        ReplyCase{">", "11:#0[]"}, ReplyCase{"RING\r\n", "64:RING#0[]"},
        ReplyCase{"\r\n+CCLK: \"24/05/01,12:30:45+08\"\r\nOK\r\n",
                  "64:+CCLK#1[\"24/05/01,12:30:45+08\"] / 0:OK#0[]"},
        ReplyCase{"+CCLK: 12:30:45\r\n", "64:+CCLK#1[12:30:45]"},
        ReplyCase{"+X: \"abc,\r\nOK\r\n", "64:+X#1[\"abc,\r\nOK\r\n]"},
        ReplyCase{"+X: \"two\r\nlines\",2\r\nOK\r\n", "64:+X#2[\"two\r\nlines\"|2] / 0:OK#0[]"},
        ReplyCase{"\r\n123456789012345\r\n\r\nOK\r\n", "64:#1[123456789012345] / 0:OK#0[]"},
        ReplyCase{"\r\n^CEND\r\n", "64:^CEND#0[]"}, ReplyCase{"12:34\r\n", "64:12#1[34]"},
        ReplyCase{"+cgreg: 0,1,\"Ab\"\r\n", "64:+CGREG#3[0|1|\"Ab\"]"},
        ReplyCase{"+CREG: 1 , 2 ,\" A B \" ,\r\n", "64:+CREG#4[1|2|\" A B \"|]"},
        ReplyCase{"+CREG:\t1\r\n", "64:+CREG#1[\t1]"}, ReplyCase{"+: 5\r\n", "64:#1[5]"},
        ReplyCase{"\r\n\r\n+A: 1\r\n\r\n\r\nOK\r\n\r\n", "64:+A#1[1] / 0:OK#0[]"},
        ReplyCase{kTwentyFive.c_str(),
                  "64:+X#20[1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20,21,22,23,24,25]"},
        ReplyCase{"", "FAIL"}, ReplyCase{"\r\n", "FAIL"}, ReplyCase{"   \r\n  ", "FAIL"}));

TEST(ReplyRecord, SkipFirstLineDropsTheEcho) {
    EXPECT_EQ(describe("AT+CSQ\r\n+CSQ: 20,99\r\nOK\r\n", true), "64:+CSQ#2[20|99] / 0:OK#0[]");
    EXPECT_EQ(describe("AT+CSQ", true), "FAIL");
}

TEST(ReplyRecord, AccessorsReturnNullForWhatDoesNotExist) {
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    EXPECT_EQ(zor_at_rsp_line_get(&rsp, 0), nullptr);  // cleared is not valid
    ASSERT_EQ(zor_at_rsp_parse(&rsp, false, "+CSQ: 20,99,1\r\nOK\r\n"), 1);
    EXPECT_STREQ(zor_at_rsp_field_get(&rsp, 0, 2), "1");
    EXPECT_EQ(zor_at_rsp_field_get(&rsp, 0, 3), nullptr);
    EXPECT_EQ(zor_at_rsp_field_get(&rsp, 0, -1), nullptr);
    EXPECT_EQ(zor_at_rsp_field_get(&rsp, 1, 0), nullptr);
    EXPECT_EQ(zor_at_rsp_field_get(&rsp, 5, 0), nullptr);
    EXPECT_EQ(zor_at_rsp_line_get(&rsp, -1), nullptr);
    EXPECT_EQ(zor_at_rsp_line_get(nullptr, 0), nullptr);
    // A copy is not valid: validity belongs to the record's address.
    static ATRspRecord copy;
    std::memcpy(&copy, &rsp, sizeof(rsp));
    EXPECT_EQ(zor_at_rsp_line_get(&copy, 0), nullptr);
    zor_at_rsp_free(&copy);  // left alone
    zor_at_rsp_free(&rsp);
    EXPECT_EQ(zor_at_rsp_line_get(&rsp, 0), nullptr);
    zor_at_rsp_free(&rsp);  // second free does nothing
}

TEST(ReplyRecord, RefillFreesThePreviousContent) {
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    std::string big;
    for (int i = 0; i < 40; ++i)
        big += "+CGDCONT: " + std::to_string(i) + ",\"IP\",\"apn" + std::to_string(i) + "\"\r\n";
    big += "OK\r\n";
    ASSERT_EQ(zor_at_rsp_parse(&rsp, false, big.c_str()), 1);
    EXPECT_EQ(rsp.line_count, 41);
    EXPECT_NE(rsp.parser.heap_buf, nullptr);
    EXPECT_STREQ(zor_at_rsp_field_get(&rsp, 39, 2), "\"apn39\"");
    EXPECT_EQ(zor_at_rsp_line_get(&rsp, 40)->code, 0);
    ASSERT_EQ(zor_at_rsp_parse(&rsp, false, "+CSQ: 1,2\r\nOK\r\n"), 1);
    EXPECT_EQ(rsp.line_count, 2);
    EXPECT_EQ(rsp.parser.heap_buf, nullptr);
    EXPECT_STREQ(zor_at_rsp_field_get(&rsp, 0, 1), "2");
    EXPECT_EQ(zor_at_rsp_parse(&rsp, false, "\r\n"), 0);  // failed parse leaves it not valid
    EXPECT_EQ(zor_at_rsp_line_get(&rsp, 0), nullptr);
    zor_at_rsp_free(&rsp);
}

// The usual short reply needs no allocation: output in the inline buffer, both
// line records in the pool.
TEST(ReplyRecord, ShortReplyStaysInsideTheRecord) {
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    ASSERT_EQ(zor_at_rsp_parse(&rsp, false, "\r\n+CGDCONT: 1,\"IP\",\"internet\"\r\n\r\nOK\r\n"),
              1);
    EXPECT_EQ(rsp.parser.heap_buf, nullptr);
    auto inside = [&](const void* p) {
        auto b = static_cast<const unsigned char*>(p);
        return b >= rsp.line_pool && b < rsp.line_pool + sizeof(rsp.line_pool);
    };
    EXPECT_TRUE(inside(zor_at_rsp_line_get(&rsp, 0)));
    EXPECT_TRUE(inside(zor_at_rsp_line_get(&rsp, 1)));
    zor_at_rsp_free(&rsp);
}

// The URC path: line code, name into a 32-byte buffer, parameters.
TEST(ResponseMode, UrcNamesAndBounds) {
    struct {
        std::string text;
        int ok;
        int code;
        const char* name;
    } cases[] = {
        {"+CREG: 1,\"00C3\"", 1, 64, "+CREG"},
        {"+cereg: 1", 1, 64, "+CEREG"},
        {"RING", 1, 64, "RING"},
        {"NO CARRIER", 1, 4, "NO CARRIER"},
        {"> ", 1, 11, ""},
        {"just data", 1, 64, ""},
        {"+" + std::string(30, 'N') + ": 1", 1, 64, nullptr},  // 31 characters fit
        {"+" + std::string(31, 'N') + ": 1", 0, 64, nullptr},  // 32 do not
    };
    for (const auto& c : cases) {
        ATParser p;
        ASSERT_EQ(zor_at_parser_init(&p, c.text.c_str()), 1);
        char name[ZOR_AT_NAME_BUF_SIZE];
        int code = -1;
        EXPECT_EQ(zor_at_parser_line_code(&p, &code, name, sizeof(name)), c.ok) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
        if (!c.ok) {
            EXPECT_EQ(zor_at_parser_error_kind(&p), ZOR_AT_ERR_NO_ROOM);
        } else {
            if (c.name) {
                EXPECT_STREQ(name, c.name) << c.text;
            }
            EXPECT_EQ(zor_at_parser_get_params(&p, nullptr), 1) << c.text;
        }
        zor_at_parser_release(&p);
    }
    ATParser p;
    ASSERT_EQ(zor_at_parser_init(&p, "OK"), 1);
    EXPECT_EQ(zor_at_parser_line_code(&p, nullptr, nullptr, 0), 0);
}

TEST(FinalResultTable, RowsInOrder) {
    const char* texts[] = {"OK",         "ERROR",     "NO DIALTONE", "BUSY",
                           "NO CARRIER", "CONNECT",   "NO ANSWER",   "+CMS ERROR",
                           "+CME ERROR", "EXT ERROR", ">",           "RING"};
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 64};
    for (int i = 0; i < ZOR_AT_FINAL_RESULT_COUNT; ++i) {
        EXPECT_STREQ(zor_at_final_result_table[i].text, texts[i]);
        EXPECT_EQ(zor_at_final_result_table[i].length, std::strlen(texts[i]));
        EXPECT_EQ(zor_at_final_result_table[i].code, codes[i]);
    }
}

}  // namespace
