// +KZFLOW and +KZSTATIS through the host port of a running hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hub_fixture.h"

namespace {

TEST(TrafficSystem, KzflowReadsTheFixtureAndKzstatisFormsAnswerByMode) {
    kr_test::HubRun hub;
    ASSERT_TRUE(hub.started()) << hub.log();
    std::filesystem::create_directories(hub.root() + "/proc/net");
    hub.write_file("proc/net/dev",
                   "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
                   "    lo: 50 1 0 0 0 0 0 0 50 1 0 0 0 0 0 0\n"
                   "  br0: 4294967296 1 0 0 0 0 0 0 10 1 0 0 0 0 0 0\n");
    std::string r = hub.command("AT+KZFLOW?");
    EXPECT_NE(r.find("+KZFLOW: 4294967296,10,4294967306,0\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    r = hub.command("AT+KZFLOW=?");
    EXPECT_NE(r.find("+KZFLOW: (0-ffffffffffffffff),(0-ffffffffffffffff),(0-ffffffffffffffff),"
                     "(0-ffffffff)"),
              std::string::npos)
        << r;
    EXPECT_NE(hub.command("AT+KZFLOW=1").find("\r\nERROR\r\n"), std::string::npos);
    // no seth interface runs on the build host
    r = hub.command("AT+KZSTATIS?");
    EXPECT_NE(r.find("+KZSTATIS: 0,0,0,0\r\n"), std::string::npos) << r;
    EXPECT_NE(hub.command("AT+KZSTATIS").find("\r\nOK\r\n"), std::string::npos);
    EXPECT_NE(hub.command("AT+KZSTATIS=1").find("\r\nERROR\r\n"), std::string::npos);
    EXPECT_NE(hub.command("AT+KZSTATIS=?").find("BUSY"), std::string::npos);
}

}  // namespace
