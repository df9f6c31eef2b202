#include <gtest/gtest.h>

#include "cmdbase/at_request.h"

TEST(ATRequest, ClassifiesLines) {
    struct Case {
        const char* text;
        int type;
    } cases[] = {
        {"", 0},
        {"\r\n", 0},
        {"hello\r\n", 0},
        {"A/", 1},
        {"AT\r\n", 2},
        {"ati\r", 2},
        {"ATD123;\r", 2},
        {"AT+CGMI\r\n", 3},
        {"AT+CFUN=1\r", 4},
        {"AT+CFUN?\r", 5},
        {"AT+CFUN=?\r", 6},
        {"\nat^sysinfo\r", 3},
        {"AT+CMEE=1;+CREG?\r", 4},
    };
    for (const auto& c : cases) {
        ATRequest r(c.text);
        EXPECT_EQ(r.GetRequestType(), c.type) << c.text;
        EXPECT_EQ(r.GetCommandText(), c.text);
    }
}

TEST(ATResponse, CodeFollowsTheFinalLine) {
    struct Case {
        const char* reply;
        int code;
    } cases[] = {
        {"+CSQ: 20,99\r\nOK\r\n", 0},
        {"ERROR\r\n", 1},
        {"+CME ERROR: 10\r\n", 8},
        {"+CMS ERROR: 500\r\n", 7},
        {"> ", 11},
        {"\r\n> ", 11},
        {"BUSY\r\n", 3},
        {"NO CARRIER\r\n", 4},
        {"+CMGR: \"+CMS ERROR\"\r\nOK\r\n", 0},
    };
    for (const auto& c : cases) {
        ATResponse r;
        r.SetResultType(99);
        r.AppendResponse(c.reply);
        EXPECT_EQ(r.GetResultType(), c.code) << c.reply;
        EXPECT_EQ(r.GetReponse(), c.reply);
    }
    ATResponse fresh;
    EXPECT_EQ(fresh.GetResultType(), 0);
    fresh.AppendResponse("+CSQ: 1,2\r\n");  // no final line: code unchanged
    EXPECT_EQ(fresh.GetResultType(), 0);
}

TEST(ATResponse, FinalLinesInBothFramings) {
    ATResponse a;
    a.AppendFinalResponse(RSP_TYPE_OK, 0);
    EXPECT_EQ(a.GetReponse(), "OK\r\n");
    ATResponse b;
    b.BuildCommonResponse(RSP_TYPE_CME_ERROR, 10);
    EXPECT_EQ(b.GetReponse(), "\r\n+CME ERROR: 10\r\n");
    ATResponse c;
    c.BuildCommonResponse(RSP_TYPE_COMPLETE, 0);
    EXPECT_EQ(c.GetReponse(), "");
    EXPECT_EQ(ATResponse::FinalLine(RSP_TYPE_CMS_ERROR, 330), "+CMS ERROR: 330");
    EXPECT_EQ(ATResponse::FinalLine(RSP_TYPE_BUSY, 0), "BUSY");
    EXPECT_EQ(ATParamsBuilder::CreateATParams({"1", "\"IP\"", "\"apn\""}), "1,\"IP\",\"apn\"");
}
