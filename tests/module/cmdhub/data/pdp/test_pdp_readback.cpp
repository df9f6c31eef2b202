// The PDP read-backs rebuilt from raw modem texts: +CGCONTRDP lines, the
// link-local fill, +KZDNS, the address lookup, +CGACT, +CGQMIN, +CGDCONT? and
// +CGPADDR, with and without the BRAVEL mapping.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "at_cmd_table.h"
#include "at_rsp.h"
#include "ipv6_forms.h"
#include "pdp_readback.h"

namespace {

// A parsed modem reply; the text is as the modem sends it.
class Reply {
public:
    explicit Reply(const std::string& lines) {
        zor_at_rsp_clear(&rsp_);
        std::string text = "\r\n";
        if (!lines.empty()) text += lines + "\r\n\r\n";
        text += "OK\r\n";
        ok_ = zor_at_rsp_parse(&rsp_, false, text.c_str());
    }
    ~Reply() { zor_at_rsp_free(&rsp_); }
    ATRspRecord* get() { return &rsp_; }
    bool ok() const { return ok_; }

private:
    ATRspRecord rsp_;
    bool ok_ = false;
};

const std::string kV6Dotted = "32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2";
const std::string kMaskDotted = "255.255.255.255.255.255.255.255.0.0.0.0.0.0.0.0";
const std::string kV6Full = "2001:0DB8:0000:0001:0000:0000:0000:0002";
const std::string kMaskFull = "FFFF:FFFF:FFFF:FFFF:0000:0000:0000:0000";

std::string rebuild(const std::string& lines, int addr_form, int mask_form,
                    const char* cid_override = nullptr) {
    Reply r(lines);
    EXPECT_TRUE(r.ok()) << lines;
    char out[4096];
    cgcontrdp_rebuild(r.get(), cid_override, addr_form, mask_form, out, sizeof out);
    return out;
}

TEST(PdpReadback, CgcontrdpLinesInTheCgpiafForms) {
    const int D = IPV6_FORM_DOTTED, MD = IPV6_MASK_DOTTED;
    struct Case {
        std::string modem;
        int addr_form, mask_form;
        std::string want;
    } cases[] = {
        // IPv4, unquoted as the module's modem sends it; fields past 9 dropped
        {"+CGCONTRDP: 1,5,internet,10.0.0.2.255.255.255.0,10.0.0.1,10.0.0.250,10.0.0.251,,,0,0,0,"
         "1500",
         D, MD,
         "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"10.0.0.250\","
         "\"10.0.0.251\",\"\",\"\",0\r\n"},
        // the same line quoted gives the same
        {"+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"10.0.0.250\","
         "\"10.0.0.251\",\"\",\"\",0",
         D, MD,
         "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"10.0.0.250\","
         "\"10.0.0.251\",\"\",\"\",0\r\n"},
        // 31 dots at the defaults: address "." mask, name servers dotted too
        {"+CGCONTRDP: 2,6,ims," + kV6Dotted + "." + kMaskDotted + ",,2001:db8::53,2001:db8::54,,,0",
         D, MD,
         "+CGCONTRDP: 2,6,\"ims\",\"" + kV6Dotted + "." + kMaskDotted +
             "\",\"\",\"32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.83\","
             "\"32.1.13.184.0.0.0.0.0.0.0.0.0.0.0.84\",\"\",\"\",0\r\n"},
        // +CGPIAF=1,1,0,0: colon-hex without leading zeros and "/64"
        {"+CGCONTRDP: 2,6,ims," + kV6Dotted + "." + kMaskDotted + ",,2001:db8::53,,,",
         IPV6_FORM_COLON, IPV6_MASK_PREFIX,
         "+CGCONTRDP: 2,6,\"ims\",\"2001:db8:0:1:0:0:0:2/64\",\"\",\"2001:db8:0:0:0:0:0:53\",\"\","
         "\"\",\"\"\r\n"},
        // 14 colons, +CGPIAF=1,0,1,0: full address, a blank, full mask
        {"+CGCONTRDP: 2,6,ims," + kV6Full + " " + kMaskFull + ",,,,,", IPV6_FORM_COLON_FULL,
         IPV6_MASK_COLON_FULL,
         "+CGCONTRDP: 2,6,\"ims\",\"2001:0db8:0000:0001:0000:0000:0000:0002 "
         "ffff:ffff:ffff:ffff:0000:0000:0000:0000\",\"\",\"\",\"\",\"\",\"\"\r\n"},
        // 14 colons printed compressed
        {"+CGCONTRDP: 2,6,ims," + kV6Full + " " + kMaskFull, IPV6_FORM_COMPRESSED, IPV6_MASK_PREFIX,
         "+CGCONTRDP: 2,6,\"ims\",\"2001:db8:0:1::2/64\",\"\",\"\",\"\",\"\",\"\"\r\n"},
        // compressed modem text is neither form: empty field 3
        {"+CGCONTRDP: 2,6,ims,2001:db8:0:1::2 ffff:ffff:ffff:ffff::,fe80::1", D, MD,
         "+CGCONTRDP: 2,6,\"ims\",\"\",\"254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.1\",\"\",\"\",\"\","
         "\"\"\r\n"},
        // a line that ends after field 3
        {"+CGCONTRDP: 1,5,internet,10.0.0.2.255.255.255.0", D, MD,
         "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"\",\"\",\"\",\"\",\"\"\r\n"},
        // a mask that is no mask leaves the address alone
        {"+CGCONTRDP: 2,6,ims," + kV6Dotted + ".255.0.255.0.0.0.0.0.0.0.0.0.0.0.0.0", D, MD,
         "+CGCONTRDP: 2,6,\"ims\",\"" + kV6Dotted + "\",\"\",\"\",\"\",\"\",\"\"\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rebuild(c.modem, c.addr_form, c.mask_form), c.want) << c.modem;
}

TEST(PdpReadback, CgcontrdpBothLinesOfAContextAndTheMappedCid) {
    std::string two =
        "+CGCONTRDP: 1,5,web,10.0.0.2.255.255.255.0,10.0.0.1\r\n"
        "+CGCONTRDP: 1,5,web," +
        kV6Dotted + "." + kMaskDotted;
    EXPECT_EQ(
        rebuild(two, IPV6_FORM_DOTTED, IPV6_MASK_DOTTED, "3"),
        "+CGCONTRDP: 3,5,\"web\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"\",\"\",\"\",\"\"\r\n"
        "+CGCONTRDP: 3,5,\"web\",\"" +
            kV6Dotted + "." + kMaskDotted + "\",\"\",\"\",\"\",\"\",\"\"\r\n");
    // only whole lines go into a short buffer
    Reply r(two);
    char out[80];
    cgcontrdp_rebuild(r.get(), nullptr, IPV6_FORM_DOTTED, IPV6_MASK_DOTTED, out, sizeof out);
    EXPECT_EQ(
        std::string(out),
        "+CGCONTRDP: 1,5,\"web\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"\",\"\",\"\",\"\"\r\n");
}

TEST(PdpReadback, LinkLocalFillAimsAtTheIpv6Line) {
    const std::string v4 =
        "+CGCONTRDP: 1,5,\"web\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"\",\"\",\"\",\"\"\r\n";
    const std::string v6d = "+CGCONTRDP: 1,5,\"web\",\"" + kV6Dotted + "." + kMaskDotted +
                            "\",\"\",\"\",\"\",\"\",\"\"";
    const std::string v6c =
        "+CGCONTRDP: 1,5,\"web\",\"2001:db8:0:1:0:0:0:2/64\",\"\",\"\",\"\",\"\",\"\"";
    const std::string lld = "254.128.0.0.0.0.0.0.0.0.0.0.0.0.0.2";
    auto filled = [](std::string line, const std::string& gw) {
        size_t q = 0;
        for (int i = 0; i < 5; ++i) q = line.find('"', i ? q + 1 : 0);
        return line.insert(q + 1, gw);
    };
    struct Case {
        std::string text;
        int form;
        std::string want;
    } cases[] = {
        {v6d + "\r\n", IPV6_FORM_DOTTED, filled(v6d, lld) + "\r\n"},
        {v4 + v6d + "\r\n", IPV6_FORM_DOTTED, v4 + filled(v6d, lld) + "\r\n"},
        {v4 + v6c + "\r\n", IPV6_FORM_COLON, v4 + filled(v6c, "fe80:0:0:0:0:0:0:2") + "\r\n"},
        // field 9 makes nine commas: still the IPv6 line
        {v6d + ",0\r\n", IPV6_FORM_DOTTED, filled(v6d, lld) + ",0\r\n"},
        // the IPv6 line first
        {v6c + "\r\n" + v4, IPV6_FORM_COLON, filled(v6c, "fe80:0:0:0:0:0:0:2") + "\r\n" + v4},
        // the compressed form takes the interface identifier of the address
        {"+CGCONTRDP: 1,5,\"web\",\"2001:db8:0:1::2/64\",\"\"\r\n", IPV6_FORM_COMPRESSED,
         "+CGCONTRDP: 1,5,\"web\",\"2001:db8:0:1::2/64\",\"fe80::2\"\r\n"},
        {v4, IPV6_FORM_DOTTED, v4},
        {"+CGCONTRDP: 1,5,\"web\"\r\n", IPV6_FORM_DOTTED, "+CGCONTRDP: 1,5,\"web\"\r\n"},
    };
    for (const auto& c : cases) {
        char text[1024];
        std::snprintf(text, sizeof text, "%s", c.text.c_str());
        cgcontrdp_link_local_fill(text, sizeof text, c.form);
        EXPECT_EQ(std::string(text), c.want) << c.text;
    }
}

TEST(PdpReadback, KzdnsLines) {
    const std::string v4 =
        "+CGCONTRDP: 1,5,web,10.0.0.2.255.255.255.0,10.0.0.1,10.0.0.250,10.0.0.251";
    const std::string v6 =
        "+CGCONTRDP: 1,5,web," + kV6Dotted + "." + kMaskDotted + ",,2001:db8::53,2001:db8::54";
    const std::string p6 = "2001:0db8:0000:0000:0000:0000:0000:0053";
    const std::string s6 = "2001:0db8:0000:0000:0000:0000:0000:0054";
    struct Case {
        std::string modem, want;
    } cases[] = {
        {v4, "+KZDNS: 1,\"10.0.0.250\",\"10.0.0.251\"\r\n"},
        {v6, "+KZDNS: 1,\"" + p6 + "\",\"" + s6 + "\"\r\n"},
        {v6 + "\r\n" + v4, "+KZDNS: 1,\"10.0.0.250," + p6 + "\",\"10.0.0.251," + s6 + "\"\r\n"},
        {"+CGCONTRDP: 1,5,web,10.0.0.2.255.255.255.0", "+KZDNS: 1,\"\",\"\"\r\n"},
    };
    for (const auto& c : cases) {
        Reply r(c.modem);
        char out[256];
        kzdns_line("1", r.get(), out, sizeof out);
        EXPECT_EQ(std::string(out), c.want) << c.modem;
    }
}

TEST(PdpReadback, AddressLookup) {
    const std::string z4 = PDP_IPV4_ZERO, z6 = PDP_IPV6_ZERO;
    const std::string v4 = "+CGCONTRDP: 1,5,web,10.0.0.2.255.255.255.0,10.0.0.1";
    struct Case {
        std::string modem, ipv4, ipv6;
    } cases[] = {
        {v4, "10.0.0.2", z6},
        {"+CGCONTRDP: 1,5,web,\"" + kV6Dotted + "." + kMaskDotted + "\"", z4, kV6Dotted},
        {"+CGCONTRDP: 1,5,web," + kV6Full + " " + kMaskFull, z4, kV6Full},
        {v4 + "\r\n+CGCONTRDP: 1,5,web," + kV6Full + " " + kMaskFull, "10.0.0.2", kV6Full},
        // compressed text empties what was found so far
        {v4 + "\r\n+CGCONTRDP: 1,5,web,2001:db8:0:1::2 ffff:ffff:ffff:ffff::", z4, z6},
        // a line without field 3 is skipped
        {v4 + "\r\n+CGCONTRDP: 1,5,web", "10.0.0.2", z6},
        {"+CGCONTRDP: 1,5,web,999.0.0.2.255.255.255.0", z4, z6},
        {"", z4, z6},
    };
    for (const auto& c : cases) {
        Reply r(c.modem);
        char a4[PDP_IPV4_TEXT_SIZE], a6[PDP_IPV6_TEXT_SIZE];
        pdp_addr_from_rsp(r.get(), a4, a6);
        EXPECT_EQ(std::string(a4), c.ipv4) << c.modem;
        EXPECT_EQ(std::string(a6), c.ipv6) << c.modem;
    }
    // no modem here: the query fails and both read as zero
    char a4[PDP_IPV4_TEXT_SIZE] = "x", a6[PDP_IPV6_TEXT_SIZE] = "x";
    EXPECT_EQ(zor_at_get_pdp_addr("1", a4, a6), 1);
    EXPECT_EQ(std::string(a4), z4);
    EXPECT_EQ(std::string(a6), z6);
    EXPECT_EQ(zor_at_get_pdp_addr(nullptr, a4, a6), 0);
}

TEST(PdpReadback, CgactArguments) {
    struct Case {
        std::vector<std::string> args;
        int ok, state, cid;
    } cases[] = {
        {{"1", "3"}, 1, 1, 3},   {{"2", "1"}, 0, 0, 0}, {{"1", "12"}, 0, 0, 0},
        {{"1"}, 0, 0, 0},        {{}, 0, 0, 0},         {{"-1", "1"}, 1, -1, 1},
        {{"0", "-4"}, 1, 0, -4}, {{"x", "1"}, 0, 0, 0}, {{"1", "1", "2"}, 0, 0, 0},
    };
    for (auto& c : cases) {
        std::vector<char*> argv;
        for (auto& a : c.args) argv.push_back(a.data());
        int state = 0, cid = 0;
        ASSERT_EQ(cgact_set_args(static_cast<int>(argv.size()), argv.data(), &state, &cid), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::make_pair(state, cid), std::make_pair(c.state, c.cid));
        }
    }
}

ApnMapView mapping(int requested) {
    ApnMapView v;
    v.applies = requested >= 2;
    v.requested = requested;
    v.target = 1;
    return v;
}

TEST(PdpReadback, CgactRead) {
    struct Case {
        std::string modem;
        int requested;
        bool mpdn;
        int32_t stored;
        int rc;
        std::string want;
        int32_t stored_after;
    } cases[] = {
        {"+CGACT: 1,1\r\n+CGACT: 2,0", 0, false, 0, ZOR_AT_OK,
         "+CGACT: 0,1\r\n+CGACT: 1,1\r\n+CGACT: 2,0", 0},
        {"", 0, false, 0, ZOR_AT_NO_ANSWER, "", 0},
        {"+CGACT: 1,1\r\n+CGACT: 2", 0, false, 0, ZOR_AT_ERROR, "", 0},
        // requested 3 shows the target's state
        {"+CGACT: 1,1\r\n+CGACT: 2,0\r\n+CGACT: 3,0", 3, false, 0, ZOR_AT_OK,
         "+CGACT: 0,1\r\n+CGACT: 1,1\r\n+CGACT: 2,0\r\n+CGACT: 3,1", 1},
        // multi-PDN on: unchanged
        {"+CGACT: 1,1\r\n+CGACT: 2,0\r\n+CGACT: 3,0", 3, true, 0, ZOR_AT_OK,
         "+CGACT: 0,1\r\n+CGACT: 1,1\r\n+CGACT: 2,0\r\n+CGACT: 3,0", 0},
        // a target line after the requested line: the older state
        {"+CGACT: 3,0\r\n+CGACT: 1,1", 3, false, 0, ZOR_AT_OK,
         "+CGACT: 0,0\r\n+CGACT: 3,0\r\n+CGACT: 1,1", 1},
        // a gap in the modem's cids: the line whose cid is 3
        {"+CGACT: 1,1\r\n+CGACT: 3,0", 3, false, 0, ZOR_AT_OK,
         "+CGACT: 0,1\r\n+CGACT: 1,1\r\n+CGACT: 3,1", 1},
    };
    for (const auto& c : cases) {
        Reply r(c.modem);
        std::string out;
        int32_t stored = c.stored;
        EXPECT_EQ(cgact_query_text("+CGACT", r.get(), mapping(c.requested), c.mpdn, &stored, &out),
                  c.rc)
            << c.modem;
        if (c.rc == ZOR_AT_OK) {
            EXPECT_EQ(out, c.want) << c.modem;
        }
        EXPECT_EQ(stored, c.stored_after) << c.modem;
    }
}

TEST(PdpReadback, CgqminRead) {
    struct Case {
        std::string modem;
        int rc;
        std::string want;
    } cases[] = {
        {"+CGQMIN: 1,0,0,0,0,0\r\n+CGQMIN: 2,1,2,3,4,5", ZOR_AT_OK,
         "+CGQMIN: 0,0,0,0,0,0\r\n+CGQMIN: 1,0,0,0,0,0\r\n+CGQMIN: 2,1,2,3,4,5"},
        {"", ZOR_AT_OK, ""},
        {"+CGQMIN: 1,0,0,0,0", ZOR_AT_ERROR, ""},
    };
    for (const auto& c : cases) {
        Reply r(c.modem);
        std::string out;
        EXPECT_EQ(cgqmin_query_text("+CGQMIN", r.get(), &out), c.rc) << c.modem;
        if (c.rc == ZOR_AT_OK) {
            EXPECT_EQ(out, c.want);
        }
    }
}

// Address pairs by cid, and the cids asked.
struct FakeLookup {
    std::map<std::string, std::pair<std::string, std::string>> addrs;
    std::vector<std::string> asked;
    PdpAddrLookup fn() {
        return [this](const char* cid, char* v4, char* v6) {
            asked.push_back(cid);
            auto it = addrs.find(cid);
            std::snprintf(v4, PDP_IPV4_TEXT_SIZE, "%s",
                          it == addrs.end() ? PDP_IPV4_ZERO : it->second.first.c_str());
            std::snprintf(v6, PDP_IPV6_TEXT_SIZE, "%s",
                          it == addrs.end() ? PDP_IPV6_ZERO : it->second.second.c_str());
            return 0;
        };
    }
};

const std::string kZeroDotted = "0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0";

TEST(PdpReadback, CgdcontReadByPdpType) {
    FakeLookup l;
    l.addrs = {{"1", {"10.0.0.2", PDP_IPV6_ZERO}},
               {"2", {PDP_IPV4_ZERO, kV6Dotted}},
               {"3", {"10.0.0.4", kV6Full}}};
    Reply r(
        "+CGDCONT: 1,\"IP\",\"internet\",\"\",0,0,0,0\r\n"
        "+CGDCONT: 2,\"IPV6\",\"ims\",\"\",0,0,0,0\r\n"
        "+CGDCONT: 3,\"IPV4V6\",\"web\",\"1.2.3.4\",1,2,0,1\r\n"
        "+CGDCONT: 4,\"IPV6\",\"off\",\"\",0,0,0,0");
    std::string out;
    ASSERT_EQ(
        cgdcont_query_text("+CGDCONT", r.get(), mapping(0), false, IPV6_FORM_DOTTED, l.fn(), &out),
        ZOR_AT_OK);
    EXPECT_EQ(out,
              "+CGDCONT: 0,\"IP\",\"internet\",\"10.0.0.2\",0,0,0,0\r\n"
              "+CGDCONT: 1,\"IP\",\"internet\",\"10.0.0.2\",0,0,0,0\r\n"
              "+CGDCONT: 2,\"IPV6\",\"ims\",\"" +
                  kV6Dotted +
                  "\",0,0,0,0\r\n"
                  "+CGDCONT: 3,\"IPV4V6\",\"web\",\"10.0.0.4," +
                  kV6Dotted +
                  "\",1,2,0,1\r\n"
                  "+CGDCONT: 4,\"IPV6\",\"off\",\"" +
                  kZeroDotted + "\",0,0,0,0");
    // in colon form the inactive context reads as the zero address of that form
    ASSERT_EQ(cgdcont_query_text("+CGDCONT", r.get(), mapping(0), false, IPV6_FORM_COMPRESSED,
                                 l.fn(), &out),
              ZOR_AT_OK);
    EXPECT_NE(out.find("+CGDCONT: 4,\"IPV6\",\"off\",\"::\",0,0,0,0"), std::string::npos) << out;

    Reply missing(
        "+CGDCONT: 1,\"IP\",\"internet\",\"\",0,0,0,0\r\n+CGDCONT: 2,\"IP\",\"x\",\"\",0,0");
    EXPECT_EQ(cgdcont_query_text("+CGDCONT", missing.get(), mapping(0), false, IPV6_FORM_DOTTED,
                                 l.fn(), &out),
              ZOR_AT_ERROR);
    Reply empty("");
    EXPECT_EQ(cgdcont_query_text("+CGDCONT", empty.get(), mapping(0), false, IPV6_FORM_DOTTED,
                                 l.fn(), &out),
              ZOR_AT_NO_ANSWER);
}

TEST(PdpReadback, CgdcontReadWithTheBravelMapping) {
    const std::string target = "+CGDCONT: 1,\"IPV4V6\",\"apn1\",\"\",1,2,0,0";
    struct Case {
        std::string modem;
        int requested;
        bool mpdn;
        std::string want_line;
        std::vector<std::string> asked;
    } cases[] = {
        // multi-PDN off: type, settings and address of the target, APN its own
        {target + "\r\n+CGDCONT: 2,\"IP\",\"apn2\",\"\",0,0,0,0",
         2,
         false,
         "+CGDCONT: 2,\"IPV4V6\",\"apn2\",\"10.0.0.2,0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\",1,2,0,0",
         {"1", "1"}},
        // multi-PDN on: the address of the requested context
        {target + "\r\n+CGDCONT: 2,\"IP\",\"apn2\",\"\",0,0,0,0",
         2,
         true,
         "+CGDCONT: 2,\"IPV4V6\",\"apn2\",\"10.0.0.3,0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\",1,2,0,0",
         {"1", "2"}},
        // a gap: the requested line is the one whose cid is 3
        {target + "\r\n+CGDCONT: 3,\"IP\",\"apn3\",\"\",0,0,0,0",
         3,
         false,
         "+CGDCONT: 3,\"IPV4V6\",\"apn3\",\"10.0.0.2,0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0\",1,2,0,0",
         {"1", "1"}},
        // no mapping: unchanged
        {target + "\r\n+CGDCONT: 2,\"IP\",\"apn2\",\"\",0,0,0,0",
         0,
         false,
         "+CGDCONT: 2,\"IP\",\"apn2\",\"10.0.0.3\",0,0,0,0",
         {"1", "2"}},
    };
    for (const auto& c : cases) {
        FakeLookup l;
        l.addrs = {{"1", {"10.0.0.2", PDP_IPV6_ZERO}},
                   {"2", {"10.0.0.3", PDP_IPV6_ZERO}},
                   {"3", {"10.0.0.4", PDP_IPV6_ZERO}}};
        Reply r(c.modem);
        std::string out;
        ASSERT_EQ(cgdcont_query_text("+CGDCONT", r.get(), mapping(c.requested), c.mpdn,
                                     IPV6_FORM_DOTTED, l.fn(), &out),
                  ZOR_AT_OK);
        EXPECT_NE(out.find("\r\n" + c.want_line), std::string::npos) << out;
        EXPECT_EQ(l.asked, c.asked) << c.modem;
    }
    // the target missing from the answer: the requested line has no values
    FakeLookup l;
    Reply r("+CGDCONT: 2,\"IP\",\"apn2\",\"\",0,0,0,0");
    std::string out;
    EXPECT_EQ(
        cgdcont_query_text("+CGDCONT", r.get(), mapping(2), false, IPV6_FORM_DOTTED, l.fn(), &out),
        ZOR_AT_ERROR);
}

TEST(PdpReadback, CgpaddrEntries) {
    FakeLookup l;
    l.addrs = {{"1", {"10.0.0.2", PDP_IPV6_ZERO}}, {"3", {"10.0.0.4", kV6Full}}};
    Reply r(
        "+CGDCONT: 1,\"IP\",\"internet\",\"\",0,0,0,0\r\n"
        "+CGDCONT: 3,\"IPV4V6\",\"web\",\"\",0,0,0,0\r\n"
        "+CGDCONT: 4,\"IPV6\",\"ims\",\"\",0,0,0,0");
    std::string out;
    cgpaddr_text("+CGPADDR", {1, 2, 3, 4}, r.get(), IPV6_FORM_COLON, l.fn(), &out);
    EXPECT_EQ(out,
              "+CGPADDR: 1,\"10.0.0.2\"\r\n"
              "+CGPADDR: 2\r\n"
              "+CGPADDR: 3,\"10.0.0.4\",\"2001:db8:0:1:0:0:0:2\"\r\n"
              "+CGPADDR: 4,\"0:0:0:0:0:0:0:0\"\r\n");
    // a cid without a context line is not asked for
    EXPECT_EQ(l.asked, (std::vector<std::string>{"1", "3", "4"}));
    cgpaddr_text("+CGPADDR", {1, 2}, nullptr, IPV6_FORM_COLON, l.fn(), &out);
    EXPECT_EQ(out, "+CGPADDR: 1\r\n+CGPADDR: 2\r\n");
}

TEST(PdpReadback, CidTexts) {
    for (const char* good : {"1", "11", "255"}) EXPECT_TRUE(pdp_cid_text_valid(good)) << good;
    for (const char* bad : {"", "1234", "1;+CFUN=0", "\"1\"", "-1", " 1"})
        EXPECT_FALSE(pdp_cid_text_valid(bad)) << bad;
}

}  // namespace
