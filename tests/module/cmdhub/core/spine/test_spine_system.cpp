// cmdhub against the scripted modem, through the pseudo-terminal host port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hub_fixture.h"
#include "root_logs.h"
#include "wait_until.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
        ++n;
    return n;
}

class Spine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hub_.started()) << hub_.log(); }
    HubRun hub_;
};

TEST_F(Spine, ForwardedCommandGetsTheModemReply) {
    // Echo is on from the start: the line comes back without its LF.
    EXPECT_EQ(hub_.command("AT+GCAP"), "AT+GCAP\r\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().commands().back(), "AT+GCAP");
}

TEST_F(Spine, KeyStoreOpensOnceAtTheStart) {
    EXPECT_EQ(hub_.command("AT"), "AT\r\r\nOK\r\n");
    EXPECT_EQ(count(hub_.log(), "[zor_kv_init] start, port: 0,"), 1u) << hub_.log();
}

TEST_F(Spine, Framing) {
    // A bare CR ends a command.
    hub_.send("AT+CIND?\r");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    // A command split over two reads is joined.
    hub_.send("AT+GC");
    hub_.send("AP\r\n");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    // Two commands cut at bare CRs in one read both run, in order.
    hub_.send("AT+CPAS\rAT+CSMP?\r");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    // A CR LF split over two reads leaves no LF in front of the next command.
    hub_.send("AT+CLAC\r");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    hub_.send("\nAT+CIND=?\r\n");
    EXPECT_NE(hub_.read_until("OK\r\n"), "");
    auto cmds = hub_.modem().commands();
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_EQ(cmds[0], "AT+CIND?");
    EXPECT_EQ(cmds[1], "AT+GCAP");
    EXPECT_EQ(cmds[2], "AT+CPAS");
    EXPECT_EQ(cmds[3], "AT+CSMP?");
    EXPECT_EQ(cmds[4], "AT+CLAC");
    EXPECT_EQ(cmds[5], "AT+CIND=?");
}

TEST_F(Spine, PinStaysMaskedInTheLog) {
    // Every line the hub logs passes the log's masking: the PIN the host
    // sends, the line to the modem and its echo never show in clear.
    hub_.modem().on("AT+CPIN=*", {"OK"});
    EXPECT_EQ(hub_.command("AT+CPIN=\"1234\""), "AT+CPIN=\"1234\"\r\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("AT+CPIN=")) << hub_.log();
    EXPECT_EQ(kr_test::log_texts(hub_.log()).find("1234"), std::string::npos) << hub_.log();
}

TEST_F(Spine, CmeeModeZeroRewritesErrorFinalLines) {
    hub_.modem().on("AT+CPIN?", {"+CME ERROR: 10"});
    hub_.modem().on("AT+CPBR=1", {"+CPBR: 1,\"123\",129,\"Bob\"", "+CME ERROR: 21"});
    hub_.modem().on("AT+CMGS=3", {"+CMS ERROR: 330"});
    hub_.modem().on("AT+CMGR=1", {"+CMGR: \"REC READ\",\"+123\"", "see +CMS ERROR: 500", "OK"});
    EXPECT_EQ(hub_.command("AT+CPIN?"), "AT+CPIN?\r\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("AT+CPBR=1"),
              "AT+CPBR=1\r\r\n+CPBR: 1,\"123\",129,\"Bob\"\r\n\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("AT+CMGS=3"), "AT+CMGS=3\r\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("AT+CMGR=1"),
              "AT+CMGR=1\r\r\n+CMGR: \"REC READ\",\"+123\"\r\nsee +CMS ERROR: 500\r\n\r\nOK\r\n");
}

TEST_F(Spine, UrcReachesTheHost) {
    // a URC that no row of the hub takes
    hub_.modem().inject("+CMTI: \"SM\",1");
    EXPECT_EQ(hub_.read_until("+CMTI: \"SM\",1\r\n"), "\r\n+CMTI: \"SM\",1\r\n");
}

TEST_F(Spine, UrcDuringACommandComesAfterItsReply) {
    hub_.modem().on("AT+COPS?", {"+COPS: 0,0,\"Test\",7", "OK"}, 300);
    hub_.send("AT+COPS?\r\n");
    ASSERT_TRUE(hub_.modem().wait_command("AT+COPS?"));
    hub_.modem().inject("+CMTI: \"SM\",5");
    // The URC was held back while the command ran and follows its reply.
    EXPECT_EQ(hub_.read_until("+CMTI: \"SM\",5\r\n"),
              "AT+COPS?\r\r\n+COPS: 0,0,\"Test\",7\r\n\r\nOK\r\n\r\n+CMTI: \"SM\",5\r\n");
}

TEST_F(Spine, SmsTextEntry) {
    hub_.modem().on("*\x1a", {"+CMGS: 7", "OK"});
    EXPECT_EQ(hub_.command("AT+CMGS=12"), "AT+CMGS=12\r\r\n> ");
    // Text in one chunk and Ctrl-Z in the next is one unit; no echo from Ctrl-Z on.
    hub_.send("0011000B91");
    hub_.send("\x1a");
    EXPECT_EQ(hub_.read_reply(), "0011000B91\r\n+CMGS: 7\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().commands().back(), "0011000B91\\x1a");
}

TEST(SpineSilence, ModemSilenceIsAnError) {
    kr_test::HubOptions o;
    o.modem_timeout_ms = 500;
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    hub.modem().silent("AT+COPS=?");
    EXPECT_EQ(hub.command("AT+COPS=?"), "AT+COPS=?\r\r\nERROR\r\n");
}

// The modem killed under the hub (SIGKILL: it cannot remove its channel
// links) and started again. The number of its hub channel's pseudo-terminal
// soon belongs to another program: the hub must never talk to that one, and
// it must talk to the modem once it is back.
TEST(SpineModemRestart, AKilledModemsChannelReachesNoStranger) {
    HubOptions o;
    o.sim_mode = modemsim::TestRig::Mode::Program;
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    std::string channel;  // the pseudo-terminal the hub's channel is
    {
        int fd = open(hub.rig().hub_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        channel = ttyname(fd);
        close(fd);
    }
    const kr_test::LogMark mark = hub.log_mark();
    ASSERT_TRUE(hub.rig().crash());
    // The hub has closed the lost channel once it fails to open it again.
    ASSERT_TRUE(hub.wait_log("modem_at: cannot open", mark)) << hub.log_since(mark);
    // The freed number goes to the lowest free first (unless another program
    // is quicker, which is then the stranger).
    std::vector<int> strangers;
    for (bool taken = false; !taken && strangers.size() < 64;) {
        int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(m, 0);
        strangers.push_back(m);
        ASSERT_EQ(grantpt(m), 0);
        ASSERT_EQ(unlockpt(m), 0);
        taken = channel == ptsname(m);
    }
    std::string r = hub.command("AT+CFUN=0");
    EXPECT_NE(r.find("ERROR"), std::string::npos) << r;

    ASSERT_TRUE(hub.rig().start_again()) << hub.rig().error();
    hub.modem().clear();
    ASSERT_TRUE(kr_test::wait_until([&] { return hub.command("AT") == "\r\nOK\r\n"; },
                                    std::chrono::milliseconds(kr_test::kEventWaitMs)));
    r = hub.command("AT+CFUN=0");
    EXPECT_NE(r.find("OK"), std::string::npos) << r;
    EXPECT_EQ(hub.rig().control().state("cfun"), "0");
    for (int m : strangers) {
        pollfd p{m, POLLIN, 0};
        poll(&p, 1, 0);
        EXPECT_FALSE(p.revents & POLLIN) << "the hub wrote to a stranger";
        close(m);
    }
}

TEST_F(Spine, StalledHostLosesNoReply) {
    // The host stops reading: the port's buffer fills and writes would block.
    std::string big(3000, 'x');
    hub_.modem().on("AT+BIG", {"+BIG: " + big, "OK"});
    hub_.pause_reading(true);
    const int n = 40;
    for (int i = 0; i < n; ++i) hub_.send("AT+BIG\r");
    ASSERT_TRUE(hub_.modem().wait_commands(static_cast<size_t>(n), 20000));
    hub_.pause_reading(false);
    std::string all;
    for (int i = 0; i < n; ++i) all += hub_.read_until("OK\r\n");
    EXPECT_EQ(count(all, "+BIG: "), static_cast<size_t>(n));
    EXPECT_EQ(count(all, big), static_cast<size_t>(n));
    // The port did refuse writes on the way (the hub logs it behind the write).
    EXPECT_TRUE(kr_test::wait_until([&] { return hub_.log().find(":-1\n") != std::string::npos; }))
        << hub_.log();
}

TEST(SpineConfig, MissingSystemIniGivesTheDefaults) {
    HubOptions o;
    o.write_ini = false;
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    EXPECT_NE(hub.command("AT").find("OK"), std::string::npos);
    EXPECT_NE(hub.log().find("GetConfig, open fail, file does not exist"), std::string::npos);
    EXPECT_NE(hub.log().find("file:/home/root/cmdhub.ini does not exist"), std::string::npos);
    EXPECT_EQ(hub.read_file("home/root/cmdhub.ini"), "");
}

TEST(SpineConfig, SystemIniNamesTheHostPortAndIsCopied) {
    HubOptions o;
    o.ini =
        "[Settings]\nCpchnl1 = /dev/stty_lte1\nCpchnl2 = /dev/stty_lte2\nUartchnl = "
        "/dev/ttyGS5\nLevel = 3\n";
    o.host_port = "dev/ttyGS5";
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    EXPECT_NE(hub.command("AT").find("OK"), std::string::npos);
    EXPECT_EQ(hub.read_file("home/root/cmdhub.ini"), o.ini);
}

}  // namespace
