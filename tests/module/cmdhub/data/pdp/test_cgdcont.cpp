// The +CGDCONT parameter check and store, the modem line, the hold-back
// verdicts and the +CGEQOS checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_rsp.h"
#include "at_timer.h"
#include "cgcontrdp_cids.h"
#include "cgdcont.h"
#include "kv_storage.h"
#include "kv_test_root.h"
#include "open_store_fixture.h"
#include "pdp_store.h"

namespace {

class Cgdcont : public OpenStoreTest {
protected:
    static int parse(std::vector<std::string> args, CgdcontParams* p) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        return cgdcont_cmd_parameter_parser(static_cast<int>(argv.size()), argv.data(), p);
    }
    static std::string key(int cid, const char* k) {
        char group[PDP_GROUP_NAME_SIZE];
        pdp_group_name(cid, group, sizeof group);
        char* v = zor_kv_storage_usr_get(group, k);
        std::string s = v ? v : "<missing>";
        zor_kv_storage_free(v);
        return s;
    }
};

TEST_F(Cgdcont, ParserAcceptsAndRefusesAsTheHostWroteIt) {
    const std::string apn101(101, 'a');
    struct Case {
        std::vector<std::string> args;
        int ok;
        int cid;
        const char* type;
        std::string apn;
    } cases[] = {
        {{"0", "\"ip\"", "\"Internet\""}, 1, 1, "IP", "Internet"},
        {{"07", "\"IPV6\""}, 1, 7, "IPV6", ""},
        {{"\"3\"", "\"ipv4v6\""}, 1, 3, "IPV4V6", ""},
        {{"12", "\"IP\""}, 0, 0, "", ""},
        {{"x", "\"IP\""}, 0, 0, "", ""},
        {{"2", "IP"}, 0, 0, "", ""},  // a type without quotes
        {{"2", "\"PPP\""}, 0, 0, "", ""},
        {{"2", "\"IP\"", apn101}, 1, 2, "IP", apn101},
        {{"2", "\"IP\"", "\"" + std::string(100, 'a') + "\""}, 0, 0, "", ""},  // 102 as written
        {{"2", "\"IP\"", "\"a\"b\""}, 0, 0, "", ""},  // a quote inside the APN
        {{"2", "\"IP\"", "\"a\r\nAT+CFUN=0\""}, 0, 0, "", ""},
        {{"2", "\"IP\"", "\"a\"", "\"" + std::string(127, '1') + "\""}, 0, 0, "", ""},
        {{"2", "\"IP\"", "\"a\"", std::string(128, '1')}, 1, 2, "IP", "a"},
        {{"2", "\"IP\"", "a", "", "0", "0", "0", "4"}, 1, 2, "IP", "a"},
        {{"2", "\"IP\"", "a", "", "0", "0", "0", "5"}, 0, 0, "", ""},
        {{"2", "\"IP\"", "a", "", "0", "0", "0", "-1"}, 0, 0, "", ""},
        {{"2", "\"IP\"", "a", "", "4"}, 0, 0, "", ""},
        {{"2", "\"IP\"", "a", "", "0", "5"}, 0, 0, "", ""},
        {{"2", "\"IP\"", "a", "", "0", "0", "2"}, 0, 0, "", ""},
        {{"2", "\"IP\"", "a", "", "0", "0", "0", "0", "0"}, 0, 0, "", ""},  // 9 parameters
        {{}, 0, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "<none>"
                                    : c.args[0] + "," + (c.args.size() > 1 ? c.args[1] : ""));
        zor_kv_storage_usr_reset();
        CgdcontParams p;
        EXPECT_EQ(parse(c.args, &p), c.ok);
        if (!c.ok) {
            for (int cid = 1; cid <= 12; ++cid) EXPECT_EQ(key(cid, CID_KEY), "<missing>");
            continue;
        }
        EXPECT_EQ(p.cid, c.cid);
        EXPECT_STREQ(p.pdp_type, c.type);
        EXPECT_EQ(p.apn, c.apn);
        EXPECT_EQ(key(c.cid, PDP_TYPE_KEY), c.type);
    }
}

TEST_F(Cgdcont, StoresOnlyTheKeysOfTheParametersGiven) {
    CgdcontParams p;
    ASSERT_EQ(parse({"3", "\"IP\"", "\"a\"", "\"10.0.0.9\"", "1", "2", "1", "3"}, &p), 1);
    EXPECT_EQ(key(3, CID_KEY), "3");
    EXPECT_EQ(key(3, PDP_ADDR_KEY), "10.0.0.9");
    EXPECT_EQ(key(3, DCOMP_KEY), "1");
    EXPECT_EQ(key(3, HCOMP_KEY), "2");
    EXPECT_EQ(key(3, IPV4_ALLOC_KEY), "1");
    EXPECT_EQ(key(3, REQ_TYPE_KEY), "3");
    ASSERT_EQ(parse({"3", "\"IPV6\"", "\"b\""}, &p), 1);  // three: the rest stays
    EXPECT_EQ(key(3, PDP_TYPE_KEY), "IPV6");
    EXPECT_EQ(key(3, APN_KEY), "b");
    EXPECT_EQ(key(3, PDP_ADDR_KEY), "10.0.0.9");
    EXPECT_EQ(key(3, REQ_TYPE_KEY), "3");
    ASSERT_EQ(parse({"3", "\"IP\""}, &p), 1);
    EXPECT_EQ(key(3, APN_KEY), "b");
    ASSERT_EQ(parse({"3"}, &p), 1);  // the cid alone removes the group
    EXPECT_EQ(key(3, CID_KEY), "<missing>");
    EXPECT_EQ(zor_kv_storage_usr_has_group("PDP_CONTEXT_ID_GROUP_3"), 0);
    ASSERT_EQ(parse({"1", "\"IP\"", "\"x\"", "\"1.2.3.4\""}, &p), 1);
    ASSERT_EQ(parse({"1"}, &p), 1);  // ... but resets cid 1
    EXPECT_EQ(key(1, CID_KEY), "1");
    EXPECT_EQ(key(1, PDP_TYPE_KEY), "IPV4V6");
    EXPECT_EQ(key(1, APN_KEY), "");
    EXPECT_EQ(key(1, PDP_ADDR_KEY), "1.2.3.4");
    // saved at once
    EXPECT_NE(root.read("/home/root/lib/zor/usr.ini").find("PDP_TYPE_KEY=IPV4V6"),
              std::string::npos);
}

TEST(CgdcontLine, EveryCountAndTheLongestValues) {
    CgdcontParams p;
    p.cid = 4;
    std::snprintf(p.pdp_type, sizeof p.pdp_type, "IPV6");
    std::snprintf(p.apn, sizeof p.apn, "web");
    std::snprintf(p.pdp_addr, sizeof p.pdp_addr, "::1");
    p.d_comp = 1;
    p.h_comp = 2;
    p.ipv4_alloc = 1;
    p.request_type = 3;
    const char* lines[] = {
        "AT+CGDCONT=4,\"IPV4V6\",,,0,0,0,0,0,0\r\n",
        "AT+CGDCONT=4,\"IPV6\"\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\"\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\",\"::1\"\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\",\"::1\",1\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\",\"::1\",1,2\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\",\"::1\",1,2,1\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\",\"::1\",1,2,1,3\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\",\"::1\",1,2,1,3,2\r\n",
        "AT+CGDCONT=4,\"IPV6\",\"web\",\"::1\",1,2,1,3,2,1\r\n",
    };
    char out[CGDCONT_LINE_SIZE];
    for (int n = 1; n <= 10; ++n) {
        ASSERT_EQ(cgdcont_parameter_package(n, out, sizeof out, p, 2, 1), 1) << n;
        EXPECT_STREQ(out, lines[n - 1]);
    }
    EXPECT_EQ(cgdcont_parameter_package(0, out, sizeof out, p, 0, 0), 0);
    EXPECT_EQ(cgdcont_parameter_package(11, out, sizeof out, p, 0, 0), 0);
    // the longest valid context reaches the modem whole, line end included
    std::snprintf(p.pdp_type, sizeof p.pdp_type, "IPV4V6");
    std::snprintf(p.apn, sizeof p.apn, "%s", std::string(101, 'a').c_str());
    std::snprintf(p.pdp_addr, sizeof p.pdp_addr, "%s", std::string(128, '1').c_str());
    p.cid = 11;
    ASSERT_EQ(cgdcont_parameter_package(10, out, sizeof out, p, 2, 1), 1);
    std::string line = out;
    EXPECT_NE(line.find(std::string(128, '1') + "\",1,2,1,3,2,1\r\n"), std::string::npos);
    char small[64];
    EXPECT_EQ(cgdcont_parameter_package(10, small, sizeof small, p, 2, 1), 0);
    EXPECT_STREQ(small, "");
}

TEST(CgdcontHoldBack, VerdictsAndQosChecks) {
    struct Case {
        const char* urc;
        int verdict;
    } cases[] = {
        {"+CSQ: 20,99", 2},
        {"+CGEV: NW DETACH", 1},
        {"+CEREG: 2", 1},
        {"+CREG: 1", 1},
        {"+CGREG: 1", 1},
        {"+CEREG: 1", 0},
        {"+CEREG: 5,\"1A2B\",\"0C0FFEE1\",7", 0},
        {"+CEREG: 1,\"1A2B\",\"0C0FFEE1\",7", 0},
        {"RING", 2},
        {"+cereg: 1", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(cgdcont_holdback_verdict(c.urc), c.verdict) << c.urc;

    struct Qos {
        std::vector<std::string> args;
        int ok;
    } qos[] = {
        {{"1", "66"}, 1},
        {{"1", "10"}, 0},
        {{"12"}, 0},
        {{"1", "9"}, 1},
        {{"1", "128"}, 1},
        {{"1", "255"}, 0},
        {{"1", "70", "65535", "0", "0", "0"}, 1},
        {{"1", "1", "65536"}, 0},
        {{"0"}, 0},
        {{"1", "x"}, 0},
    };
    for (auto& q : qos) {
        std::vector<char*> argv;
        for (auto& a : q.args) argv.push_back(a.data());
        EXPECT_EQ(cgeqos_params_valid(static_cast<int>(argv.size()), argv.data()), q.ok)
            << q.args[0] << "," << (q.args.size() > 1 ? q.args[1] : "");
    }
}

TEST(CgcontrdpCids, ListFromTheTestReply) {
    struct Case {
        const char* reply;
        int rc;
        const char* cids;
    } cases[] = {
        {"\r\n+CGCONTRDP: (1,2)\r\n\r\nOK\r\n", 0, "1 2 "},
        {"\r\n+CGCONTRDP: (7)\r\n\r\nOK\r\n", 0, "7 "},
        {"\r\n+CGCONTRDP: ()\r\n\r\nOK\r\n", 0, ""},
        {"\r\n+CGCONTRDP: (1,x,1234,3)\r\n\r\nOK\r\n", 0, "1 3 "},
        {"\r\n+CGCONTRDP:\r\n\r\nOK\r\n", 1, ""},
    };
    for (const auto& c : cases) {
        ATRspRecord rsp;
        zor_at_rsp_clear(&rsp);
        ASSERT_EQ(zor_at_rsp_parse(&rsp, false, c.reply), 1);
        int count = -1;
        char list[CGCONTRDP_CID_MAX][CGCONTRDP_CID_TEXT];
        EXPECT_EQ(cgcontrdp_cid_list_parse(&rsp, &count, list), c.rc) << c.reply;
        std::string got;
        for (int i = 0; i < count; ++i) got += std::string(list[i]) + " ";
        EXPECT_EQ(got, c.cids) << c.reply;
        zor_at_rsp_free(&rsp);
    }
}

}  // namespace
