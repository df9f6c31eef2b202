// TERMINAL RESPONSE and EVENT DOWNLOAD bytes as TS 102 223 lays them out
// (6.8, 7.5.10, 7.5.11; tags of 8.6, 8.7, 8.12, 8.52 to 8.56), and which
// response a BIP command's result gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrel/ril_stk_response.h"

namespace {

std::string hex(const std::vector<unsigned char>& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) s += std::string{d[c >> 4], d[c & 15]};
    return s;
}

const StkCommandDetails kOpen = {1, STK_OPEN_CHANNEL, 0, 0};
const StkCommandDetails kOpenCr = {1, STK_OPEN_CHANNEL, 1, 1};
const std::string kHead =
    "0103014000"
    "82028281";  // details, terminal to UICC

TEST(StkResponse, TerminalResponseBytes) {
    std::string data200(400, '5');
    StkOpenChannelResponse plain_bearer = {2, nullptr, 1400, 1, 1};
    StkOpenChannelResponse bearer09 = {2, "0907", 1400, 1, 0};
    StkOpenChannelResponse bearer_params = {2, "030403041F02", 0x0100, 2, 1};
    StkChannelEntry others[] = {{2, 3}, {3, 0}};
    StkChannelStatusResponse one = {1, 1, nullptr, 0};
    StkChannelStatusResponse three = {1, 1, others, 2};
    StkChannelStatusResponse down = {4, 0, nullptr, 0};
    StkChannelStatusResponse none = {0, 0, nullptr, 0};
    StkSendDataResponse free_big = {1000};
    StkReceiveDataResponse rd200 = {data200.c_str(), 0};
    StkReceiveDataResponse rd_none = {nullptr, 5};
    struct Case {
        const char* name;
        StkCommandDetails det;
        StkResponseMessage msg;
        int kind;
        const void* data;
        std::string bytes;
    } cases[] = {
        {"plain", kOpen, {0x00, 0, 0}, STK_TR_PLAIN, nullptr, kHead + "030100"},
        {"comprehension required",
         kOpenCr,
         {0x00, 0, 0},
         STK_TR_PLAIN,
         nullptr,
         "8103014001"
         "82028281"
         "830100"},
        {"additional information",
         kOpen,
         {0x20, 1, 0x04},
         STK_TR_PLAIN,
         nullptr,
         kHead + "03022004"},
        {"open channel, link up",
         kOpen,
         {0x00, 0, 0},
         STK_TR_OPEN_CHANNEL,
         &plain_bearer,
         kHead + "030100"
                 "38028100"
                 "350102"
                 "39020578"},
        {"bearer 09",
         kOpen,
         {0x00, 0, 0},
         STK_TR_OPEN_CHANNEL,
         &bearer09,
         kHead + "030100"
                 "3503020907"
                 "39020578"},
        {"bearer parameters",
         kOpen,
         {0x22, 0, 0},
         STK_TR_OPEN_CHANNEL,
         &bearer_params,
         kHead + "030122"
                 "38028200"
                 "350702030403041F02"
                 "39020100"},
        {"channel status, one",
         {2, STK_GET_CHANNEL_STATUS, 0, 0},
         {0, 0, 0},
         STK_TR_CHANNEL_STATUS,
         &one,
         "0103024400"
         "82028281"
         "030100"
         "B8028100"},
        {"channel status, three",
         {2, STK_GET_CHANNEL_STATUS, 0, 0},
         {0, 0, 0},
         STK_TR_CHANNEL_STATUS,
         &three,
         "0103024400"
         "82028281"
         "030100"
         "B8028100"
         "B8028200"
         "B8020300"},
        {"channel status, link down",
         {2, STK_GET_CHANNEL_STATUS, 0, 0},
         {0, 0, 0},
         STK_TR_CHANNEL_STATUS,
         &down,
         "0103024400"
         "82028281"
         "030100"
         "B8020000"},
        {"channel status, no channel",
         {2, STK_GET_CHANNEL_STATUS, 0, 0},
         {0, 0, 0},
         STK_TR_CHANNEL_STATUS,
         &none,
         "0103024400"
         "82028281"
         "030100"
         "B8020000"},
        {"send data, more than 255 free",
         {3, STK_SEND_DATA, 1, 0},
         {0, 0, 0},
         STK_TR_SEND_DATA,
         &free_big,
         "0103034301"
         "82028281"
         "030100"
         "B701FF"},
        {"receive data, 200 bytes",
         {4, STK_RECEIVE_DATA, 0, 0},
         {0, 0, 0},
         STK_TR_RECEIVE_DATA,
         &rd200,
         "0103044200"
         "82028281"
         "030100"
         "B681C8" +
             data200 + "B70100"},
        {"receive data, none",
         {4, STK_RECEIVE_DATA, 0, 0},
         {0, 0, 0},
         STK_TR_RECEIVE_DATA,
         &rd_none,
         "0103044200"
         "82028281"
         "030100"
         "B600"
         "B70105"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex(kestrel::terminal_response_bytes(c.det, c.msg, c.kind, c.data)), c.bytes);
    }
    // Data that is not hex, or more than one object can carry, builds nothing.
    StkReceiveDataResponse bad = {"0G", 0};
    EXPECT_TRUE(
        kestrel::terminal_response_bytes(kOpen, {0, 0, 0}, STK_TR_RECEIVE_DATA, &bad).empty());
    std::string big(512, 'A');
    StkReceiveDataResponse too_big = {big.c_str(), 0};
    EXPECT_TRUE(
        kestrel::terminal_response_bytes(kOpen, {0, 0, 0}, STK_TR_RECEIVE_DATA, &too_big).empty());
    EXPECT_EQ(sendTerminalResponse(nullptr, nullptr, 0, STK_TR_PLAIN, nullptr), 0);
}

TEST(StkResponse, EnvelopeTable) {
    struct Case {
        int event, channel, link, info, length;
        const char* bytes;
    } cases[] = {
        {9, 1, 1, 0, 300, "D60E99010982028281B8028100B701FF"},
        {9, 2, 1, 0, 237, "D60E99010982028281B8028200B701ED"},
        {9, 2, 1, 0, 238, "D60E99010982028281B8028200B701FF"},
        {10, 1, 0, 5, 0, "D60B99010A82028281B8020105"},
        {8, 1, 1, 0, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(kestrel::event_envelope_bytes(c.event, c.channel, c.link, c.info, c.length)),
                  c.bytes)
            << c.event << " " << c.length;
}

TEST(StkResponse, ResultMapping) {
    struct Case {
        int result;
        int open, close, receive, send, status;
    } cases[] = {
        {0x00, 1, 0, 4, 3, 2},      {0x09, 1, 0, 4, 3, 2}, {0x13, 1, 0, 4, 3, 2},
        {0x20, 1, 0, 4, 3, 2},      {0x26, 1, 0, 4, 3, 2}, {0x11, 1, 0, 0, 0, 0},
        {0x22, 1, 0, 0, 0, 0},      {0x10, 0, 0, 0, 0, 0}, {0x12, 0, 0, 0, 0, 0},
        {0x30, 1, 0, 4, 3, 0},      {0x3A, 1, 0, 0, 3, 0}, {0x21, -1, -1, -1, -1, -1},
        {0x0A, -1, -1, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(stkResponseKind(c.result, STK_OPEN_CHANNEL), c.open);
        EXPECT_EQ(stkResponseKind(c.result, STK_CLOSE_CHANNEL), c.close);
        EXPECT_EQ(stkResponseKind(c.result, STK_RECEIVE_DATA), c.receive);
        EXPECT_EQ(stkResponseKind(c.result, STK_SEND_DATA), c.send);
        EXPECT_EQ(stkResponseKind(c.result, STK_GET_CHANNEL_STATUS), c.status);
    }
    EXPECT_EQ(stkResponseKind(0x00, STK_REFRESH), -1);
}

}  // namespace
