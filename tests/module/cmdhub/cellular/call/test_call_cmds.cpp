// The call control commands: what reaches the modem, what is stored, what the
// host reads.
#include "call_rig.h"

namespace {

using CallCmds = CallRig;

struct ChldCase {
    const char* line;
    std::vector<std::string> sent;
    int armed;  // chld_nocarrier_pending afterwards
    const char* reply;
};

TEST_F(CallCmds, ChldTable) {
    const ChldCase cases[] = {
        {"AT+CHLD=1", {"AT+CHLD=1\r\n"}, 1, "\r\nOK\r\n"},
        {"AT+CHLD=12", {"AT+CHLD=12\r\n"}, 1, "\r\nOK\r\n"},
        {"AT+CHLD=19", {"AT+CHLD=19\r\n"}, 1, "\r\nOK\r\n"},
        {"AT+CHLD=2", {"AT+CHLD=2\r\n"}, 0, "\r\nOK\r\n"},
        {"AT+CHLD=21", {"AT+CHLD=21\r\n"}, 0, "\r\nOK\r\n"},
        {"AT+CHLD=0", {"AT+CHLD=0\r\n"}, 0, "\r\nOK\r\n"},
        {"AT+CHLD=8", {"AT+CHLD=6"}, 1, "\r\nOK\r\n"},
        {"AT+CHLD=7", {"AT+CHLD=8", "AT+CLCC"}, 0, "\r\nOK\r\n"},
        {"AT+CHLD=6", {}, 0, "\r\nERROR\r\n"},
        {"AT+CHLD=x", {}, 0, "\r\nERROR\r\n"},
        {"AT+CHLD=1,2", {}, 0, "\r\nERROR\r\n"},
        {"AT+CHLD", {}, 0, "\r\nERROR\r\n"},
        {"AT+CHLD=?", {}, 0, "\r\n+CHLD: (0,1,1x,2,2x,3,4,7,8)\r\n\r\nOK\r\n"},
        {"AT+CHLD?", {"AT+CHLD?"}, 0, "->modem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        chld_nocarrier_pending = 0;
        EXPECT_EQ(at(c.line), c.reply);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(chld_nocarrier_pending.load(), c.armed);
    }
    // a refused release arms nothing
    reply("AT+CHLD=1", "+CME ERROR: 3\r\n");
    chld_nocarrier_pending = 0;
    EXPECT_EQ(at("AT+CHLD=1"), "\r\nERROR\r\n");
    EXPECT_EQ(chld_nocarrier_pending.load(), 0);
    reply("AT+CHLD=8", "ERROR\r\n");
    EXPECT_EQ(at("AT+CHLD=7"), "\r\nERROR\r\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CHLD=1\r\n", "AT+CHLD=8"}));
}

TEST_F(CallCmds, VtsCarriesTheVtaFlag) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AT+VTS=5", "AT+KZVTS=\"5\",1\r\n"},
        {"AT+VTS=5,3", "AT+KZVTS=\"5\",1,3\r\n"},
        {"AT+VTS=\"5\"", "AT+KZVTS=\"5\",1\r\n"},
        {"AT+VTS=\"5\",3", "AT+KZVTS=\"5\",1,3\r\n"},
    };
    for (const char* vta : {"1", "0"}) {
        ASSERT_EQ(at(std::string("AT+VTA=") + vta), "\r\nOK\r\n");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.first);
            std::string want = c.second;
            if (vta[0] == '0') want.replace(want.find(",1"), 2, ",0");
            EXPECT_EQ(at(c.first), "\r\nOK\r\n");
            EXPECT_EQ(sent(), std::vector<std::string>{want});
        }
    }
    EXPECT_EQ(at("AT+VTS=?"), "\r\n+VTS: (0-9,#,*,A-D),(1-10)\r\n\r\nOK\r\n");
    for (const char* bad : {"AT+VTS", "AT+VTS?", "AT+VTS=1,2,3"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    // too long for the command: refused whole, nothing sent
    EXPECT_EQ(at("AT+VTS=\"" + std::string(50, '1') + "\",3"), "\r\nERROR\r\n");
    EXPECT_TRUE(sent().empty());
    reply("AT+KZVTS=\"5\",0", "+CME ERROR: 3\r\n");
    EXPECT_EQ(at("AT+VTS=5"), "\r\nERROR\r\n");
}

TEST_F(CallCmds, VtdStoredOnlyAfterTheModemsOk) {
    EXPECT_EQ(at("AT+VTD=3"), "\r\nOK\r\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+VTD=3\r\n"});
    char* v = zor_kv_storage_common_get("MISC", "vtd");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "3");
    zor_kv_storage_free(v);
    reply("AT+VTD=4", "+CME ERROR: 4\r\n");
    EXPECT_EQ(at("AT+VTD=4"), "\r\nERROR\r\n");
    for (const char* bad : {"AT+VTD=11", "AT+VTD=0", "AT+VTD=x", "AT+VTD=1,2", "AT+VTD"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+VTD=4\r\n"});
    v = zor_kv_storage_common_get("MISC", "vtd");
    EXPECT_STREQ(v, "3");
    zor_kv_storage_free(v);
    reply("AT+VTD?", "+VTD: 3\r\nOK\r\n");
    EXPECT_EQ(at("AT+VTD?"), "\r\n+VTD: 3\r\n\r\nOK\r\n");
    reply("AT+VTD?", "ERROR\r\n");
    EXPECT_EQ(at("AT+VTD?"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+VTD=?"), "\r\n+VTD: (1-10)\r\n\r\nOK\r\n");
}

TEST_F(CallCmds, SettingsKeptByTheHub) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AT+MDC?", "\r\n+MDC: 0\r\n\r\nOK\r\n"},
        {"AT+MDC=1", "\r\nOK\r\n"},
        {"AT+MDC?", "\r\n+MDC: 1\r\n\r\nOK\r\n"},
        {"AT+MDC=3", "\r\nERROR\r\n"},
        {"AT+MDC=1,1", "\r\nERROR\r\n"},
        {"AT+MDC", "\r\nERROR\r\n"},
        {"AT+MDC=?", "\r\n+MDC: (0-2)\r\n\r\nOK\r\n"},
        {"AT+MDC?", "\r\n+MDC: 1\r\n\r\nOK\r\n"},
        {"AT+CLCC?", "\r\n+CLCC: 0\r\n\r\nOK\r\n"},
        {"AT+CLCC=1", "\r\nOK\r\n"},
        {"AT+CLCC=2", "\r\nERROR\r\n"},
        {"AT+CLCC=1,0", "\r\nERROR\r\n"},
        {"AT+CLCC?", "\r\n+CLCC: 1\r\n\r\nOK\r\n"},
        {"AT+CLCC=?", "\r\n+CLCC: (0,1)\r\n\r\nOK\r\n"},
        {"AT+CSTA=128", "\r\nERROR\r\n"},
        {"AT+CSTA", "\r\nERROR\r\n"},
        {"AT+CSTA=?", "\r\n+CSTA: (129,145)\r\n\r\nOK\r\n"},
        {"AT+CSSN=?", "\r\n+CSSN: (0,1),(0,1)\r\n\r\nOK\r\n"},
        {"AT+CRC=?", "\r\n+CRC: (0,1)\r\n\r\nOK\r\n"},
        {"AT+CSCS=?", "\r\n+CSCS: (\"GSM\",\"IRA\",\"HEX\",\"UCS2\")\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.first), c.second) << c.first;
    EXPECT_TRUE(sent().empty());  // none of these reached the modem
    for (const char* modem : {"AT+CLCC", "AT+CSTA=129", "AT+CSTA=145", "AT+CRC=1", "AT+CR?",
                              "AT+CSSN=1,1", "AT+COLP?", "AT+MHUP=1,0", "AT+CSCS=\"GSM\""})
        EXPECT_EQ(at(modem), "->modem") << modem;
    reply("AT+CSTA?", "+CSTA: 145\r\nOK\r\n");
    EXPECT_EQ(at("AT+CSTA?"), "\r\n+CSTA: 145\r\n\r\nOK\r\n");
    EXPECT_NE(at("AT+MHUP=?").find("+MHUP: (1,3,6,8,16-19,"), std::string::npos);
}

}  // namespace
