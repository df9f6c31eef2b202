// The toolkit's own commands through rild-host and the simulator, all inside a
// network namespace of the test's own (lo renamed veth0, cid 1's interface):
// the card's commands and the modem's lines are injected as the modem sends
// them; a BIP channel's far end is the test's TCP socket on 127.0.0.1.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bip_card.h"
#include "net_namespace.h"
#include "rild_host_fixture.h"

namespace {

using namespace biptest;

std::string g_skip;

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class StkSystem : public rtest::RildHostModemsim {
protected:
    static void SetUpTestSuite() {
        g_skip = enter_own_netns(OwnNetns::kLoopbackAsVeth0);
        // rild-host's interfaces are ours. Set before any thread starts and
        // never unset: threads of this process read the environment.
        if (g_skip.empty()) setenv("KR_IFC_REAL", "1", 1);
    }
    void SetUp() override {
        if (!g_skip.empty()) GTEST_SKIP() << g_skip;
        RildHostModemsim::SetUp();
    }
    void card(const std::string& hex) {
        ASSERT_TRUE(rig->control().inject("lte0", "+SPUSATPROCMDIND: \"" + hex + "\""));
    }
};

TEST_F(StkSystem, OpenSendReceiveClose) {
    ASSERT_TRUE(state_is("4"));
    std::string reg = client->request("REQ 21");
    ASSERT_NE(reg.find(" 21 0 "), std::string::npos) << reg;  // packet service registered

    Peer peer(AF_INET, SOCK_STREAM);
    Open o;
    o.port = peer.port();
    card(open_channel(o));
    EXPECT_TRUE(wait_pool_command("AT+CGDATA=\"M-ETHER\",1"));
    EXPECT_TRUE(
        wait_pool_command("AT+SPUSATTERMINAL=\"8103014001820282818301003802810035010339020578\""));
    ASSERT_TRUE(peer.accept_one());

    auto data = bytes(16, 0x40);
    card(send_data(true, data));
    EXPECT_TRUE(
        wait_pool_command("AT+SPUSATTERMINAL=\"8103014301820282818301"
                          "00B701FF\""));
    EXPECT_EQ(peer.receive(16), data);

    auto reply = bytes(10, 0x60);
    ASSERT_TRUE(peer.reply(reply));
    EXPECT_TRUE(wait_pool_command("AT+SPUSATENVECMD=\"D60E99010982028281B8028100B7010A\""));
    card(receive_data(10));
    EXPECT_TRUE(
        wait_pool_command("AT+SPUSATTERMINAL=\"8103014200820282818301"
                          "00B60A" +
                          hex(reply) + "B70100\""));

    card(close_channel());
    EXPECT_TRUE(wait_pool_command("AT+SPUSATTERMINAL=\"810301410082028281830100\""));
    EXPECT_TRUE(wait_pool_command("AT+CGACT=0,1"));
    EXPECT_EQ(client->wait_line("COMPLETE ? ?"), "COMPLETE ? ? 0 0 -")
        << "the card's deactivation completes without a token";
    EXPECT_TRUE(peer.sees_end());
}

// An OPEN CHANNEL's user login and password reach neither the log nor the
// channel traces, as text or as hex: the command is logged with the values of
// those two objects masked, and the data call's credentials go out unshown.
TEST_F(StkSystem, OpenChannelLoginAndPasswordAreNotLogged) {
    ASSERT_TRUE(state_is("4"));
    std::string reg = client->request("REQ 21");
    ASSERT_NE(reg.find(" 21 0 "), std::string::npos) << reg;

    Peer peer(AF_INET, SOCK_STREAM);
    Open o;
    o.port = peer.port();
    o.login = "kr-login7";
    o.password = "Pw0rd-secret9";
    card(open_channel(o));
    EXPECT_TRUE(wait_pool_command("AT+CGPCO=0,\"kr-login7\",\"Pw0rd-secret9\",1,3"));
    EXPECT_TRUE(
        wait_pool_command("AT+SPUSATTERMINAL=\"8103014001820282818301003802810035010339020578\""));
    ASSERT_TRUE(peer.accept_one());

    // the terminal response's trace comes after everything the command caused
    std::string log;
    ASSERT_TRUE(rtest::eventually([&] {
        log = read_file(rig->path("/var/log/rild-host.log"));
        return log.find("AT> AT+SPUSATTERMINAL=") != std::string::npos;
    }));
    auto hex_of = [](const std::string& s, bool upper) {
        std::string h = hex(std::vector<unsigned char>(s.begin(), s.end()));
        if (!upper)
            for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return h;
    };
    for (const std::string& secret : {o.login, o.password})
        for (const std::string& shown : {secret, hex_of(secret, true), hex_of(secret, false)})
            EXPECT_EQ(log.find(shown), std::string::npos) << shown;
    // the rest of the command stays readable: its APN, the masked objects' lengths
    EXPECT_NE(log.find("Channel0: AT< +SPUSATPROCMDIND: \"D0"), std::string::npos);
    EXPECT_NE(log.find("470908696E7465726E65743E000D0A" + std::string(20, '*') + "0D0E" +
                       std::string(28, '*') + "3C0302"),
              std::string::npos)
        << log;
}

// An OPEN CHANNEL for an APN the modem cannot be given (longer than 100
// characters) fails: it does not open on the context's earlier APN.
TEST_F(StkSystem, AnOpenChannelForAnApnThatCannotBeDefinedFails) {
    ASSERT_TRUE(state_is("4"));
    std::string reg = client->request("REQ 21");
    ASSERT_NE(reg.find(" 21 0 "), std::string::npos) << reg;
    std::string before = client->request("REQS 60 AT+CGDCONT=1,\"IP\",\"internet\"");
    ASSERT_NE(before.find(" 60 0 "), std::string::npos) << before;

    Peer peer(AF_INET, SOCK_STREAM);
    Open o;
    o.port = peer.port();
    o.apn = std::string(60, 'a') + "." + std::string(60, 'b');  // 121 characters
    ASSERT_TRUE(rig->control().clear_transcript());
    card(open_channel(o));
    EXPECT_TRUE(wait_pool_command("AT+SPUSATTERMINAL=\"81030140018202828183013A*"))
        << "the channel is refused";
    for (const char* ch : {"lte1", "lte2", "lte3"})
        for (const std::string& c : commands(ch)) {
            EXPECT_NE(c.rfind("AT+CGDATA=", 0), 0u) << c;
            EXPECT_NE(c.rfind("AT+CGDCONT=1,", 0), 0u) << c;
        }
    std::string now = client->request("REQS 60 AT+CGDCONT?");
    EXPECT_NE(now.find("+CGDCONT: 1,\\\"IP\\\",\\\"internet\\\","), std::string::npos) << now;
}

TEST_F(StkSystem, RefreshIsReportedThenAnswered) {
    ASSERT_TRUE(state_is("4"));
    const std::string refresh = "D009810301010182028182";  // file change notification
    card(refresh);
    EXPECT_EQ(client->wait_line("UNSOL 1013"), "UNSOL 1013 22 str:\"" + refresh + "\"");
    ASSERT_TRUE(rig->control().inject("lte0", "+SPUSATREFRESH: 1,1,\"3F007F206F07\",\"\""));
    std::string unsol = client->wait_line("UNSOL 1017");
    EXPECT_NE(unsol.find("refresh:1,\"3F007F206F07\",\"\""), std::string::npos) << unsol;
    EXPECT_TRUE(wait_pool_command("AT+SPUSATTERMINAL=\"810301010182028281830100\""));
}

TEST_F(StkSystem, SendDtmfWithoutACall) {
    ASSERT_TRUE(state_is("4"));
    ASSERT_TRUE(rig->control().inject("lte0",
                                      "+SPUSATDISPLAY: \"D00D81030114008202818"
                                      "3AC0221F3\""));
    EXPECT_TRUE(wait_pool_command("AT+SPUSATTERMINAL=\"81030114008202828183022007\""));
}

}  // namespace
