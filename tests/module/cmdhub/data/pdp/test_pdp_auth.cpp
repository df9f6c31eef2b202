// +MGAUTH/+CGAUTH parameter checks, the modem lines and the read forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_rsp.h"
#include "at_timer.h"
#include "kv_storage.h"
#include "kv_test_root.h"
#include "open_store_fixture.h"
#include "pdp_auth.h"
#include "pdp_store.h"

namespace {

class PdpAuth : public OpenStoreTest {
protected:
    static int parse(bool cgauth, std::vector<std::string> args, PdpAuthParams* p) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        int n = static_cast<int>(argv.size());
        return cgauth ? cgauth_cmd_parameter_parser(n, argv.data(), p)
                      : mgauth_cmd_parameter_parser(n, argv.data(), p);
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

TEST_F(PdpAuth, ParsersAcceptAndRefuse) {
    const std::string q62 = "\"" + std::string(62, 'u') + "\"";
    const std::string q63 = "\"" + std::string(63, 'u') + "\"";
    struct Case {
        bool cgauth;
        std::vector<std::string> args;
        int ok;
    } cases[] = {
        {true, {"1", "0"}, 1},
        {true, {"1", "1"}, 0},  // +CGAUTH needs the credentials for an auth type
        {true, {"1", "2", "\"user\""}, 0},
        {true, {"1", "2", "\"user\"", "\"pw\""}, 1},
        {true, {"1", "4", "\"user\"", "\"pw\""}, 0},
        {false, {"2", "3"}, 1},
        {false, {"0", "1"}, 1},
        {false, {"\"1\"", "1"}, 0},  // a quoted cid is no number here
        {true, {"\"1\"", "0"}, 0},
        {false, {"12", "1"}, 0},
        {false, {"1", "x"}, 0},
        {false, {"1", "1", q62}, 1},
        {false, {"1", "1", q63}, 0},
        {false, {"1", "1", "user"}, 0},      // not in quotes
        {false, {"1", "1", "\"a\"b\""}, 0},  // a quote inside
        {false, {"1", "1", "\"u\"", "\"p\r\n\""}, 0},
        {false, {"1"}, 0},
        {false, {"1", "1", "\"u\"", "\"p\"", "1"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.cgauth ? "+CGAUTH=" : "+MGAUTH=") + c.args[0] + "," +
                     (c.args.size() > 1 ? c.args[1] : ""));
        zor_kv_storage_usr_reset();
        PdpAuthParams p;
        EXPECT_EQ(parse(c.cgauth, c.args, &p), c.ok);
        if (!c.ok) {
            for (int cid = 1; cid <= 12; ++cid) EXPECT_EQ(key(cid, CID_KEY), "<missing>");
        }
    }
}

TEST_F(PdpAuth, StoredKeysAndModemLines) {
    PdpAuthParams p;
    ASSERT_EQ(parse(false, {"2", "1", "\"alice\"", "\"pw\""}, &p), 1);
    ASSERT_EQ(parse(false, {"2", "3"}, &p), 1);  // two parameters keep the credentials
    EXPECT_EQ(key(2, AUTH_KEY), "3");
    EXPECT_EQ(key(2, USER_NAME_KEY), "alice");
    EXPECT_EQ(key(2, PWD_KEY), "pw");
    char line[256];
    ASSERT_EQ(mgauth_cgpco_build(2, line, sizeof line, p), 1);
    EXPECT_STREQ(line, "AT+CGPCO=0,\"\",\"\",2,3\r\n");
    ASSERT_EQ(parse(true, {"0", "0"}, &p), 1);
    EXPECT_EQ(p.cid, 1);
    ASSERT_EQ(cgauth_cmd_build(2, line, sizeof line, p), 1);
    EXPECT_STREQ(line, "AT+CGAUTH=1,0,\"\",\"\"\r\n");
    EXPECT_EQ(cgauth_cmd_build(5, line, sizeof line, p), 0);
    EXPECT_EQ(mgauth_cgpco_build(1, line, sizeof line, p), 0);
}

TEST(PdpAuthRead, EntriesRebuiltFromTheModemsLines) {
    struct Case {
        bool cgauth;
        const char* reply;
        int rc;
        const char* text;
    } cases[] = {
        {true,
         "\r\n+CGAUTH: \"u\",\"p\",1,2\r\n+CGAUTH: 2\r\n+CGAUTH: \"\",\"p\",3,1\r\n"
         "+CGAUTH: \"u\",\"\",4,1\r\n\r\nOK\r\n",
         0,
         "+CGAUTH: 0,2,\"u\",\"p\"\r\n+CGAUTH: 1,2,\"u\",\"p\"\r\n+CGAUTH: 2,0\r\n"
         "+CGAUTH: 3,1,,\"p\"\r\n+CGAUTH: 4,1,\"u\""},
        {true, "\r\n+CGAUTH: 5\r\n\r\nOK\r\n", 0, "+CGAUTH: 0,0\r\n+CGAUTH: 5,0"},
        {true, "\r\nOK\r\n", 6, ""},
        {true, "\r\n+CGAUTH: \"u\",\"p\"\r\n\r\nOK\r\n", 1, ""},  // no cid
        {false, "\r\n+CGPCO: \"u\",\"p\",1,2\r\n+CGPCO: \"\",\"\",2\r\n\r\nOK\r\n", 0,
         "+MGAUTH: 0,2\r\n+MGAUTH: 1,2\r\n+MGAUTH: 2,0"},
        {false, "\r\n+CGPCO: \"u\",\"p\",1,2\r\n+CGPCO: 2\r\n\r\nOK\r\n", 1, ""},
        {false, "\r\nOK\r\n", 6, ""},
    };
    for (const auto& c : cases) {
        ATRspRecord rsp;
        zor_at_rsp_clear(&rsp);
        ASSERT_EQ(zor_at_rsp_parse(&rsp, false, c.reply), 1) << c.reply;
        char out[1024] = "";
        int rc = c.cgauth ? cgauth_query_text("+CGAUTH", &rsp, out, sizeof out)
                          : mgauth_query_text("+MGAUTH", &rsp, out, sizeof out);
        zor_at_rsp_free(&rsp);
        EXPECT_EQ(rc, c.rc) << c.reply;
        if (rc == 0) {
            EXPECT_STREQ(out, c.text) << c.reply;
        }
    }
}

}  // namespace
