// The network family through rild-host against the modem simulator.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rild_host_fixture.h"

namespace {

using rtest::RildHostModemsim;

std::vector<std::string> led_history(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST_F(RildHostModemsim, RegistrationOperatorAndSignalThroughTheHost) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(rig->control().set_state("reg.tac", "BEEF"));
    ASSERT_TRUE(rig->control().inject("lte0", "+CEREG: 1,\"BEEF\",\"0C0FFEE1\",7"));
    EXPECT_EQ(client->wait_line("UNSOL 1002"), "UNSOL 1002 0 -");

    EXPECT_EQ(client->request("REQ 21"),
              "COMPLETE 1 21 0 48 strs:\"1\",\"beef\",\"c0ffee1\",\"14\",null,\"3\"");
    EXPECT_EQ(led_history(rig->path("/run/rgbled/history")).back(), "3 2");
    // Voice registration in 4G reports the tracking area of +CEREG.
    EXPECT_EQ(client->request("REQ 20"),
              "COMPLETE 2 20 0 120 strs:\"1\",\"beef\",\"c0ffee1\",\"14\",null,null,null,\"0\","
              "null,null,null,null,null,null,null");
    EXPECT_TRUE(wait_pool_command("AT+CREG?"));

    EXPECT_EQ(client->request("REQ 22"),
              "COMPLETE 3 22 0 24 strs:\"Kestrel Net\",\"Kestrel\",\"00101\"");
    // The long format is set back after the reply: the absence below counts from then.
    EXPECT_TRUE(wait_pool_command("AT+COPS=3, 0"));
    EXPECT_EQ(client->request("REQR 47 s:00101 i:7"), "COMPLETE 4 47 0 0 -");
    EXPECT_TRUE(wait_pool_command("AT+COPS=1,2,\"00101\",7"));
    ASSERT_TRUE(rig->control().clear_transcript());
    EXPECT_EQ(client->request("REQR 47 s:001\\r01 i:7"), "COMPLETE 5 47 2 0 -");
    EXPECT_FALSE(wait_pool_command("AT+COPS=*", 300)) << "nothing sent";

    // Each change of the signal gives one smoothed report. The thread rests a
    // second after each pass and a URC meanwhile wakes nothing (as on the
    // device), so the value is sent again until a report follows it: the
    // report is what shows the thread was waiting. A report comes only for a
    // wake while it waits, and that is a second after the last report at the
    // earliest, when the test has long seen it and stopped sending.
    const std::string absent = "2147483647,2147483647,2147483647";
    auto report_for = [&](const std::string& urc) {
        std::string got;
        for (int i = 0; i < 60 && got.empty(); ++i) {
            EXPECT_TRUE(rig->control().inject("lte0", urc));
            got = client->wait_line("UNSOL 1009", 250);
        }
        return got;
    };
    EXPECT_EQ(report_for("+CESQ: 99,99,255,255,20,50"),
              "UNSOL 1009 48 ints:99,-1,-1,-1,-1,-1,-1,99,91," + absent);
    EXPECT_EQ(report_for("+CESQ: 99,99,255,255,20,60"),
              "UNSOL 1009 48 ints:99,-1,-1,-1,-1,-1,-1,99,81," + absent);
    EXPECT_EQ(client->wait_line("UNSOL 1009", 1500), "") << "one report per change";
}

}  // namespace
