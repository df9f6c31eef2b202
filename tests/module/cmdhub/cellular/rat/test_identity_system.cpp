// The identity rows and +CMEE at the host port of a running hub, against the
// simulated modem.
#include <gtest/gtest.h>

#include <string>

#include "hub_fixture.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

HubOptions identity_options() {
    HubOptions o;
    o.sim_state = {{"id.imei", "861234567890128"}, {"id.svn", "7"}};
    return o;
}

class IdentitySystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        hub_.command("ATE0");
    }
    std::string at(const std::string& line) { return hub_.command(line); }
    HubRun hub_{identity_options()};
};

TEST_F(IdentitySystem, IdentityComesFromTheModemOnce) {
    hub_.modem().clear();
    EXPECT_EQ(at("ATI"),
              "\r\nManufacturer: Tarvex Wireless Inc.\r\nModel: TX730-KT\r\n"
              "Revision: TX730.01.00.01.01.01\r\nSVN: 07\r\nIMEI: 861234567890128\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CGSN=2"), "\r\n+CGSN: 86123456789012807\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+DEV"), "\r\n+DEV: IMEI:861234567890128,SVN:07\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+GSN"), "\r\n861234567890128\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CGMI;+CGMM"), "\r\nTarvex Wireless Inc.\r\n\r\nTX730-KT\r\n\r\nOK\r\n");
    std::string page0 = at("ATI0");
    EXPECT_EQ(page0.rfind("\r\n\"Version Build Time: ", 0), 0u) << page0;
    for (const char* bad : {"ATI10", "AT+CGSN=4", "AT+CGSN=x", "ATX5", "ATX=?", "AT+CMEE"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(at("ATX?"), "\r\n004\r\n\r\nOK\r\n");
    int sgmr = 0, cgsn = 0;
    for (const auto& line : hub_.modem().commands()) {
        sgmr += line == "AT+SGMR=0,0,2";
        cgsn += line == "AT+CGSN";
    }
    EXPECT_EQ(sgmr, 1);
    EXPECT_EQ(cgsn, 1);
}

TEST_F(IdentitySystem, CmeeIsTheHostPortsMode) {
    // the modem stays numeric; the hub rewrites what reaches the host
    EXPECT_EQ(at("AT+CMEE?"), "\r\n+CMEE: 0\r\n\r\nOK\r\n");
    hub_.modem().on("AT+COPS=9", {"+CME ERROR: 3"});
    EXPECT_EQ(at("AT+COPS=9"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+CMEE=3"), "\r\n+CME ERROR: 4\r\n");
    EXPECT_EQ(at("AT+CMEE=2"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CMEE?"), "\r\n+CMEE: 2\r\n\r\nOK\r\n");
    std::string verbose = at("AT+COPS=9");
    EXPECT_EQ(verbose.find("+CME ERROR: 3"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.rfind("\r\n+CME ERROR: ", 0), 0u) << verbose;
    EXPECT_EQ(at("AT+CMEE=3"), "\r\n+CME ERROR: 4\r\n");
    EXPECT_EQ(at("AT+CMEE=1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+COPS=9"), "\r\n+CME ERROR: 3\r\n");
    for (const auto& line : hub_.modem().commands())
        EXPECT_EQ(line.find("CMEE"), std::string::npos) << line;
}

}  // namespace
