// The +CGDCONT?, +CGREG? and +CFUN? readers, on reply texts as the modem sends them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_rsp.h"
#include "modem_reads.h"

namespace {

struct Reply {
    ATRspRecord rsp;
    explicit Reply(const char* text) {
        zor_at_rsp_clear(&rsp);
        EXPECT_TRUE(zor_at_rsp_parse(&rsp, false, text));
    }
    ~Reply() { zor_at_rsp_free(&rsp); }
};

std::string show(const std::vector<CgdcontLine>& lines) {
    std::string out;
    for (const CgdcontLine& l : lines)
        out += std::to_string(l.line) + ":" + std::to_string(l.cid) + "/" +
               std::to_string(l.field_count) + "/" + l.type + "/" + l.apn + ";";
    return out;
}

TEST(CgdcontRead, LinesToFields) {
    struct Row {
        const char* reply;
        const char* lines;  // line:cid/field count/type/apn; ...
    };
    const Row rows[] = {
        {"\r\n+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0,0,0\r\n\r\nOK\r\n",
         "0:1/8/IP/internet;"},
        // gaps in the cids, and a comma inside a quoted APN
        {"+CGDCONT: 3,\"IPV4V6\",\"a,b\"\r\n+CGDCONT: 7,\"IPV6\",\"\"\r\nOK\r\n",
         "0:3/3/IPV4V6/a,b;1:7/3/IPV6/;"},
        // a line with the cid alone, and one with a cid that is no number
        {"+CGDCONT: 2\r\n+CGDCONT: 1x,\"IP\",\"web\"\r\n+CGDCONT: ,\"IP\"\r\nOK\r\n",
         "0:2/1//;1:-1/3/IP/web;2:-1/2/IP/;"},
        // other information lines are not contexts
        {"+CGPADDR: 1,\"10.0.0.1\"\r\n+CGDCONT: 4,\"IP\",\"x\"\r\nOK\r\n", "1:4/3/IP/x;"},
        {"\r\nERROR\r\n", ""},
        {"\r\n+CME ERROR: 10\r\n", ""},
        {"\r\nOK\r\n", ""},
    };
    for (const Row& r : rows) {
        Reply reply(r.reply);
        EXPECT_EQ(show(zor_cgdcont_lines(&reply.rsp)), r.lines) << r.reply;
    }
}

TEST(CgdcontRead, FindsTheFirstLineOfACid) {
    Reply reply(
        "+CGDCONT: 5,\"IP\",\"a\"\r\n+CGDCONT: 2,\"IPV6\",\"b\"\r\n"
        "+CGDCONT: 2,\"IP\",\"c\"\r\nOK\r\n");
    const std::vector<CgdcontLine> lines = zor_cgdcont_lines(&reply.rsp);
    const CgdcontLine* l = zor_cgdcont_find(lines, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->line, 1);
    EXPECT_EQ(l->apn, "b");
    EXPECT_EQ(zor_cgdcont_find(lines, 9), nullptr);
    // a cid that is no number matches no cid, -1 included
    Reply bad("+CGDCONT: x,\"IP\"\r\nOK\r\n");
    EXPECT_EQ(zor_cgdcont_find(zor_cgdcont_lines(&bad.rsp), -1), nullptr);
}

TEST(CgregRead, StatOfTheFirstLine) {
    struct Row {
        const char* reply;
        bool read;
        int stat;
    };
    const Row rows[] = {
        {"\r\n+CGREG: 0,1\r\n\r\nOK\r\n", true, 1},
        {"\r\n+CGREG: 2,5,\"1A2B\",\"0C0FFEE1\",7\r\n\r\nOK\r\n", true, 5},
        {"+CGREG: 0,\"3\"\r\nOK\r\n", true, 3},
        {"+CGREG: 0,2\r\n+CGREG: 0,1\r\nOK\r\n", true, 2},
        {"\r\n+CGREG: 0\r\n\r\nOK\r\n", false, -7},
        {"\r\n+CGREG: 0,1x\r\n\r\nOK\r\n", false, -7},
        {"\r\n+CGREG: 0,-1\r\n\r\nOK\r\n", false, -7},
        {"+CEREG: 0,1\r\nOK\r\n", false, -7},
        {"\r\nERROR\r\n", false, -7},
    };
    for (const Row& r : rows) {
        Reply reply(r.reply);
        int stat = -7;
        EXPECT_EQ(zor_cgreg_stat_read(&reply.rsp, &stat), r.read) << r.reply;
        EXPECT_EQ(stat, r.stat) << r.reply;
    }
}

// The reading as "<answered or none>[ one] dec=<v> lenient=<v>", "-" for no
// number. Each part is one caller's: answered (none: +CFUN? answers ERROR),
// "1" exactly (anything else: ATD switches the radio on), the strict decimal
// (+CFUN? prints it, junk as 0; the network-mode rows call 0 off) and the
// lenient number (the +CGDCONT attach calls 1 on).
std::string show(const CfunRead& f) {
    auto num = [](bool ok, int v) {
        return ok ? std::to_string(v) : v == 0 ? std::string("-") : "-" + std::to_string(v);
    };
    std::string out = f.answered ? "answered" : "none";
    if (f.is_one) out += " one";
    return out + " dec=" + num(f.dec, f.fun) + " lenient=" + num(f.lenient, f.lenient_fun);
}

TEST(CfunRead, FieldOfTheFirstLineReadFourWays) {
    struct Row {
        const char* reply;
        const char* read;
    };
    const Row rows[] = {
        {"\r\n+CFUN: 1\r\n\r\nOK\r\n", "answered one dec=1 lenient=1"},
        {"\r\n+CFUN: 0\r\n\r\nOK\r\n", "answered dec=0 lenient=0"},
        {"+CFUN: 4\r\nOK\r\n", "answered dec=4 lenient=4"},
        {"+CFUN: 1,0\r\nOK\r\n", "answered one dec=1 lenient=1"},
        // a 1 that is not "1": on for the numbers, off for ATD
        {"+CFUN: 01\r\nOK\r\n", "answered dec=1 lenient=1"},
        {"+CFUN: +1\r\nOK\r\n", "answered dec=1 lenient=1"},
        // blanks inside: only the lenient number reads them
        {"+CFUN: 1 1\r\nOK\r\n", "answered dec=- lenient=11"},
        // junk: no number at all, yet answered
        {"+CFUN: 1x\r\nOK\r\n", "answered dec=- lenient=-"},
        {"+CFUN: \"1\"\r\nOK\r\n", "answered dec=- lenient=-"},
        {"+CFUN: -0\r\nOK\r\n", "answered dec=0 lenient=0"},
        // the first line, whatever its name
        {"+CGREG: 0,1\r\n+CFUN: 1\r\nOK\r\n", "answered dec=0 lenient=0"},
        {"\r\nOK\r\n", "none dec=- lenient=-"},
        {"\r\nERROR\r\n", "none dec=- lenient=-"},
    };
    for (const Row& r : rows) {
        Reply reply(r.reply);
        EXPECT_EQ(show(zor_cfun_read(&reply.rsp)), r.read) << r.reply;
    }
}

}  // namespace
