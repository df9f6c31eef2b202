// Registration and power at the host port of a real hub against the simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "connman_sim/connman_sim.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"

using kr_test::HubRun;

namespace {

class RegSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        hub_.modem().clear();
    }
    HubRun hub_;
};

TEST_F(RegSystem, RegistrationUrcsFollowTheHostsMode) {
    // no mode set: the modem's +CREG reaches the host as nothing; a URC
    // without a row behind it shows that the road is open
    hub_.modem().inject("+CREG: 1,\"1A2B\",\"0C0FFEE1\",7");
    hub_.modem().inject("+ZZMARK: 1");
    std::string seen = hub_.read_until("+ZZMARK: 1\r\n");
    EXPECT_NE(seen, "") << hub_.transcript();
    EXPECT_EQ(seen.find("+CREG"), std::string::npos) << seen;

    EXPECT_EQ(hub_.command("AT+CEREG=2"), "\r\nOK\r\n");
    hub_.modem().inject("+CEREG: 1,\"1A2B\",\"01234567\",16");
    seen = hub_.read_until("+CEREG: 1,\"1A2B\",\"01234567\",7\r\n");
    EXPECT_EQ(seen, "\r\n+CEREG: 1,\"1A2B\",\"01234567\",7\r\n") << hub_.transcript();
    // the modem's own mode follows the host's set, the read form the hub's
    EXPECT_EQ(hub_.command("AT+CEREG?"), "\r\n+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",7\r\n\r\nOK\r\n");
}

// The host's report mode is the host's: the radio library cutting its own
// to the short form (as it does when the screen goes off) leaves the host the
// long form it asked for.
TEST_F(RegSystem, TheHostKeepsItsLongFormBesideTheRadioLibrarysShortOne) {
    EXPECT_EQ(hub_.command("AT+CEREG=2"), "\r\nOK\r\n");
    // the radio library, on a channel of its own
    int lib = open(hub_.rig().channel_path(1).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(lib, 0);
    ASSERT_EQ(write(lib, "AT+CEREG=1\r", 11), 11);
    std::string answer;
    char buf[256];
    pollfd p{lib, POLLIN, 0};
    while (answer.find("OK\r\n") == std::string::npos && poll(&p, 1, kr_test::kEventWaitMs) == 1) {
        ssize_t n = read(lib, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, size_t(n));
    }
    close(lib);
    ASSERT_EQ(answer, "\r\nOK\r\n");
    ASSERT_TRUE(hub_.modem().control("state set reg.eps 2").ok);
    EXPECT_EQ(hub_.read_until("+CEREG: 2\r\n"), "\r\n+CEREG: 2\r\n") << hub_.transcript();
    ASSERT_TRUE(hub_.modem().control("state set reg.eps 1").ok);
    const std::string lte = "+CEREG: 1,\"1A2B\",\"0C0FFEE1\",7\r\n";
    EXPECT_EQ(hub_.read_until("+CEREG: 1"), "\r\n+CEREG: 1") << hub_.transcript();
    hub_.modem().inject("+ZZMARK: 1");
    EXPECT_EQ(hub_.read_until("+ZZMARK: 1\r\n"), lte.substr(9) + "\r\n+ZZMARK: 1\r\n")
        << hub_.transcript();
}

// Flight mode through connman: offline takes the modem's radio off as the
// platform's connman does, so the read gives 4 and registration is lost;
// +CFUN=1 brings both back.
TEST_F(RegSystem, FlightModeTakesTheRadioOffThroughConnman) {
    ASSERT_TRUE(connman_sim::install(hub_.root()));
    EXPECT_EQ(hub_.command("AT+CREG=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CFUN=4"), "\r\nOK\r\n");
    EXPECT_NE(hub_.read_until("+CREG: 0\r\n"), "") << hub_.transcript();
    EXPECT_EQ(hub_.command("AT+CFUN?"), "\r\n+CFUN: 4,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CREG?"), "\r\n+CREG: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CSQ"), "\r\n+CSQ: 99,99\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().control("state get cfun").value, "4");

    EXPECT_EQ(hub_.command("AT+CFUN=1"), "\r\nOK\r\n");
    EXPECT_NE(hub_.read_until("+CREG: 1\r\n"), "") << hub_.transcript();
    EXPECT_EQ(hub_.command("AT+CFUN?"), "\r\n+CFUN: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CREG?"), "\r\n+CREG: 1,1\r\n\r\nOK\r\n");
    EXPECT_NE(hub_.command("AT+COPS?").find("Kestrel Net"), std::string::npos);
}

TEST_F(RegSystem, UtranRegistrationSwitchesTheDataCard) {
    hub_.modem().on("AT+CEREG?", {"+CEREG: 0,2", "OK"});
    hub_.modem().inject("+CREG: 1,\"1A2B\",\"0C0FFEE1\",6");
    EXPECT_TRUE(hub_.modem().wait_command("AT+SPSWDATA")) << hub_.log();
    auto cmds = hub_.modem().commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[cmds.size() - 2], "AT+CEREG?");
}

TEST_F(RegSystem, TestFormWithOneFieldIsTheHubs) {
    EXPECT_EQ(hub_.command("AT+CREG=?1"), "\r\n+CREG: (0-2)\r\n\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().commands().empty());
}

TEST_F(RegSystem, OperatorNamesComeBeforeTheirOk) {
    ASSERT_TRUE(
        hub_.modem().control("state set oper.others 1,Second,Sec,00202,7;1,Third,Thd,00303,2").ok);
    const std::string names =
        "\r\n+COPN: \"00101\",\"Kestrel Net\"\r\n\r\n+COPN: \"00202\",\"Second\"\r\n"
        "\r\n+COPN: \"00303\",\"Third\"\r\n";
    // the names come from the modem's URC thread: a few rounds show the order
    for (int i = 0; i < 8; ++i) EXPECT_EQ(hub_.command("AT+COPN"), names + "\r\nOK\r\n") << i;
}

TEST_F(RegSystem, PsratShowsEutranReportedAsFifteenOrSixteen) {
    auto psrat_at = [&](const char* act) {
        EXPECT_TRUE(hub_.modem().control(std::string("state set reg.act ") + act).ok);
        return hub_.command("AT+PSRAT?");
    };
    const std::string lte = psrat_at("7");
    EXPECT_NE(lte.find("LTE\r\n"), std::string::npos) << lte;
    EXPECT_EQ(psrat_at("16"), lte);
    EXPECT_EQ(psrat_at("2"), "\r\n+PSRAT: WCDMA\r\n\r\nOK\r\n");
    EXPECT_EQ(psrat_at("15"), "\r\n+PSRAT: WCDMA\r\n\r\nOK\r\n");
    EXPECT_EQ(psrat_at("3"), "\r\n+PSRAT: NONE\r\n\r\nOK\r\n");
}

TEST_F(RegSystem, ARefusedRadioSwitchPassesTheModemsError) {
    hub_.modem().on("AT+SFUN=3", {"+CME ERROR: 30"});
    hub_.modem().on("AT+SFUN=2", {"+CME ERROR: 30"});
    hub_.modem().on("AT+kzbwlimit=1", {"+CME ERROR: 30"});
    struct Case {
        const char* cmee;
        const char* host;
    } cases[] = {
        {"AT+CMEE=1", "\r\n+CME ERROR: 30\r\n"},
        {"AT+CMEE=2", "\r\n+CME ERROR: no network service\r\n"},
        {"AT+CMEE=0", "\r\nERROR\r\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(hub_.command(c.cmee), "\r\nOK\r\n");
        for (const char* line : {"AT+CFUN=0", "AT+CFUN=1", "AT+KZSET=BWLIMIT,1"})
            EXPECT_EQ(hub_.command(line), c.host) << c.cmee << " " << line;
    }
}

TEST_F(RegSystem, CfunGoesToTheModemAsSfunAndFifteenReboots) {
    EXPECT_EQ(hub_.command("AT+CFUN=0"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command("AT+SFUN=3"));
    EXPECT_EQ(hub_.command("AT+CFUN?"), "\r\n+CFUN: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+COPS?"), "\r\n+COPS: 2\r\n\r\nOK\r\n");
    for (const auto& c : hub_.modem().commands())
        EXPECT_NE(c, "AT+COPS?") << "deregistered: no modem read";

    kr_stubs::clear_argv_log(hub_.root());
    EXPECT_EQ(hub_.command("AT+CFUN=15"), "\r\nOK\r\n");
    bool rebooted = false;
    for (int i = 0; i < 300 && !rebooted; ++i) {
        for (const auto& line : kr_stubs::read_argv_log(hub_.root()))
            rebooted = rebooted || line == "reboot";
        if (!rebooted) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(rebooted) << hub_.log();
    for (const auto& c : hub_.modem().commands())
        EXPECT_EQ(c.find("CFUN=15"), std::string::npos) << c;
}

}  // namespace
