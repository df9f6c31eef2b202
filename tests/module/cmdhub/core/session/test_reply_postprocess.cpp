#include <gtest/gtest.h>

#include <cstring>

#include "at_reply.h"

namespace {

struct Case {
    const char* name;
    const char* reply;  // as the session has it (with the "\r\n" the dispatcher puts first)
    int result;
    int mode;
    const char* host;  // what the host gets
};

const Case kCases[] = {
    {"cme mode 0", "\r\n+CME ERROR: 10\r\n", 8, 0, "\r\nERROR\r\n"},
    {"cme mode 1", "\r\n+CME ERROR: 10\r\n", 8, 1, "\r\n+CME ERROR: 10\r\n"},
    {"cme mode 2", "\r\n+CME ERROR: 10\r\n", 8, 2, "\r\n+CME ERROR: SIM not inserted\r\n"},
    {"cme mode 2 unlisted", "\r\n+CME ERROR: 4\r\n", 8, 2,
     "\r\n+CME ERROR: Operation not supported\r\n"},
    {"cms mode 0", "\r\n+CMS ERROR: 330\r\n", 7, 0, "\r\nERROR\r\n"},
    {"cms mode 1", "\r\n+CMS ERROR: 330\r\n", 7, 1, "\r\n+CMS ERROR: 330\r\n"},
    {"cms mode 2", "\r\n+CMS ERROR: 330\r\n", 7, 2, "\r\n+CMS ERROR: SC address unknown\r\n"},
    {"cms mode 2 unlisted", "\r\n+CMS ERROR: 1\r\n", 7, 2,
     "\r\n+CMS ERROR: Unassigned (unallocated) number\r\n"},
    {"modem form, no leading line end", "+CME ERROR: 11\r\n", 8, 2,
     "+CME ERROR: SIM PIN required\r\n"},
    // Information text before the error line: still rewritten.
    {"info then cme mode 0", "\r\n+CPBR: 1,\"123\"\r\n+CME ERROR: 21\r\n", 8, 0,
     "\r\n+CPBR: 1,\"123\"\r\n\r\nERROR\r\n"},
    {"info then cme mode 2", "\r\n+CPBR: 1,\"123\"\r\n+CME ERROR: 21\r\n", 8, 2,
     "\r\n+CPBR: 1,\"123\"\r\n\r\n+CME ERROR: invalid index\r\n"},
    {"info then cms mode 0", "\r\n+CMGS: 3\r\n+CMS ERROR: 500\r\n", 7, 0,
     "\r\n+CMGS: 3\r\n\r\nERROR\r\n"},
    // An OK reply whose text merely holds the words stays as it is.
    {"sms body mentions cms", "\r\n+CMGR: \"REC READ\"\r\nsee +CMS ERROR: 500\r\n\r\nOK\r\n", 0, 0,
     "\r\n+CMGR: \"REC READ\"\r\nsee +CMS ERROR: 500\r\n\r\nOK\r\n"},
    {"sms body mentions cme", "\r\n+CMGR: 1\r\n+CME ERROR: 3\r\nOK\r\n", 0, 2,
     "\r\n+CMGR: 1\r\n+CME ERROR: 3\r\n\r\nOK\r\n"},
    // The empty line before the final result.
    {"empty line inserted", "\r\n+CSQ: 20,99\r\nOK\r\n", 0, 0, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
    {"already framed", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 0, 0, "\r\n+CSQ: 20,99\r\n\r\nOK\r\n"},
    {"final only", "\r\nOK\r\n", 0, 0, "\r\nOK\r\n"},
    {"plain error untouched", "\r\nERROR\r\n", 1, 2, "\r\nERROR\r\n"},
    {"prompt", "\r\n> ", 11, 0, "\r\n> "},
    {"verbose modem text kept in mode 2", "\r\n+CME ERROR: SIM busy\r\n", 8, 2,
     "\r\n+CME ERROR: SIM busy\r\n"},
};

TEST(ReplyPostprocess, Table) {
    for (const auto& c : kCases)
        EXPECT_EQ(zor_at_reply_postprocess(c.reply, c.result, c.mode), c.host) << c.name;
}

// A host at +CSDH=0 gets the short headers of a module at 0; the hub's
// channel gives the long ones, each text read by its length.
TEST(ReplyPostprocess, MessageHeadersForAHostAtCsdh0) {
    const struct {
        const char* name;
        const char* channel;
        const char* host;
    } cases[] = {
        {"received +CMGR",
         "\r\n+CMGR: \"REC READ\",\"+4930\",,\"26/12/17,10:00:00+04\",145,4,0,0,\"+4917\",145,5\r\n"
         "a,b,c\r\n\r\nOK\r\n",
         "\r\n+CMGR: \"REC READ\",\"+4930\",,\"26/12/17,10:00:00+04\"\r\na,b,c\r\n\r\nOK\r\n"},
        {"stored outgoing +CMGR",
         "\r\n+CMGR: \"STO "
         "UNSENT\",\"+4930\",,129,17,0,0,167,\"+4917\",145,5\r\nhello\r\n\r\nOK\r\n",
         "\r\n+CMGR: \"STO UNSENT\",\"+4930\",\r\nhello\r\n\r\nOK\r\n"},
        {"+CMGL, a text that looks like a header",
         "\r\n+CMGL: 1,\"REC READ\",\"+4930\",,\"26/12/17,10:00:00+04\",145,8\r\n+CMGL: \r\n"
         "\r\nOK\r\n",
         "\r\n+CMGL: 1,\"REC READ\",\"+4930\",,\"26/12/17,10:00:00+04\"\r\n+CMGL: \r\n\r\nOK\r\n"},
    };
    zor_at_csdh_set(0);
    for (const auto& c : cases)
        EXPECT_EQ(zor_at_message_headers_for_host(c.channel), c.host) << c.name;
    zor_at_csdh_set(1);
    EXPECT_EQ(zor_at_message_headers_for_host(cases[1].channel), cases[1].channel);
    zor_at_csdh_set(0);
}

TEST(ReplyPostprocess, ErrorTexts) {
    char out[128];
    cme_error_text(113, out);
    EXPECT_STREQ(out, "Roaming not allowed in this location area (#13)");
    cme_error_text(99999, out);
    EXPECT_STREQ(out, "Operation not supported");
    cms_error_text(340, out);
    EXPECT_STREQ(out, "no +CNMA acknowledgement expected");
    cms_error_text(314, out);
    EXPECT_STREQ(out, "(U)SIM busy");
}

}  // namespace
