// The host-wake line through the host port of a real cmdhub: the RING of an
// incoming call waits for the line, in a root laid out with the module's
// kernel files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "hub_fixture.h"
#include "modemsim/control.h"
#include "sock_client.h"
#include "wait_until.h"

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

class PmSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_TRUE(hub_.settle()) << hub_.log();
    }
    std::string line() { return hub_.read_file("sys/class/gpio/gpio65/value"); }
    kr_test::HubRun hub_;
    modemsim::Control ctl_{hub_.root()};
};

TEST_F(PmSystem, RingReachesTheHostAfterTheWakeLine) {
    EXPECT_EQ(line(), "1\0"s);  // start-up: the ring indicator idles high
    ASSERT_EQ(hub_.command("AT+KZWAKE=2,0"), "\r\nOK\r\n");
    EXPECT_EQ(line(), "0\0"s);
    // one RING: the modem's next one would start the hold cycle again
    ASSERT_TRUE(ctl_.command("state set call.ring_ms 0").ok);
    auto start = Clock::now();
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    std::string out = hub_.read_until("RING\r\n");
    auto ring = Clock::now();
    ASSERT_NE(out, "");
    EXPECT_EQ(out.find("RING"), out.rfind("RING")) << out;  // once, not also at once
    EXPECT_EQ(line(), "1\0"s);
    EXPECT_GE(ring - start, std::chrono::milliseconds(180));
    ASSERT_TRUE(kr_test::wait_until([&] { return line() == "0\0"s; }));
    EXPECT_GE(Clock::now() - ring, std::chrono::milliseconds(1900));
    EXPECT_EQ(hub_.command("AT+KZWAKE?"), "\r\n+KZWAKE: 2,0\r\n\r\nOK\r\n");
}

TEST_F(PmSystem, DumpSwitchAndTheModemsDumpCommands) {
    EXPECT_EQ(hub_.command("AT+DUMPEN=2"), "\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("AT+DUMPEN=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.read_file("proc/sys/kernel/sysdump_enable"), "1\n");
    EXPECT_EQ(hub_.read_file("proc/sprd_sysdump"), "on\n");
    EXPECT_EQ(hub_.command("AT+DUMPEN=3"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command("AT+DUMPEN=3"));
    EXPECT_EQ(ctl_.command("state get dumpen").value, "3");
    EXPECT_EQ(hub_.command("AT+DUMPEN=2"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.read_file("proc/sysrq-trigger"), "c");
}

// The host and a socket client each set one +WRIM width at the same moment,
// round after round: both are answered OK, so both widths are stored and
// read back, also after a restart.
TEST_F(PmSystem, TwoClientsAtOnceEachKeepTheWidthTheyWereAnswered) {
    kr_test::SockClient sock(hub_.root());
    ASSERT_TRUE(sock.ok());
    char both[16] = "";
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        const int voice = 100 + i, sms = 500 + i;
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::string host, client;
        std::thread a([&] {
            start.wait();
            host = hub_.command("AT+WRIM=0," + std::to_string(voice));
        });
        std::thread b([&] {
            start.wait();
            client = sock.call("AT+WRIM=1," + std::to_string(sms));
        });
        go.set_value();
        a.join();
        b.join();
        ASSERT_EQ(host, "\r\nOK\r\n");
        ASSERT_NE(client.find("\r\nOK\r\n"), std::string::npos) << client;
        std::snprintf(both, sizeof both, "%04d%04d", voice, sms);
        ASSERT_EQ(hub_.read_file("run/property/zor_at.zor_pm.wrim").substr(0, 8), both);
    }
    const std::string read = hub_.command("AT+WRIM?");
    EXPECT_EQ(read, "\r\n+WRIM: 0,119\r\n+WRIM: 1,519\r\n\r\nOK\r\n");
    ASSERT_TRUE(hub_.restart()) << hub_.log();
    ASSERT_TRUE(hub_.settle());
    EXPECT_EQ(hub_.command("AT+WRIM?"), read);
}

// A store killed between a setting's temporary and its rename (a hub killed
// during +KZPMTIME) leaves the temporary; the next start of the hub removes it.
TEST(PmStore, TemporariesOfAKilledWriteGoWithTheNextStart) {
    const char* const dirs[] = {"data/property", "run/property"};
    kr_test::HubOptions o;
    o.before_start = [&](const std::string& root) {
        for (const char* dir : dirs) {
            std::filesystem::create_directories(root + "/" + dir);
            std::ofstream(root + "/" + dir + "/.tmp-k1LLed") << "030002002500";
        }
    };
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    for (const char* dir : dirs)
        EXPECT_FALSE(std::filesystem::exists(hub.root() + "/" + dir + "/.tmp-k1LLed")) << dir;
    ASSERT_TRUE(hub.settle());
    EXPECT_EQ(hub.command("AT+KZPMTIME=300,200,2500"), "\r\nOK\r\n");
    EXPECT_EQ(hub.read_file("data/property/persist.zor_pm.kzpm_time"), "030002002500");
}

// +KZLOGEN and +DUMPEN both write the dump setting and the kernel's switches: a
// socket client's +KZLOGEN and the host's +DUMPEN of the other value at once,
// round after round, the +DUMPEN sent either with it or while the modem holds
// the first command of the +KZLOGEN's list: both are answered OK, and the
// setting read back is what both switches run (and what the next start runs).
TEST(PmDump, KzlogenAndDumpenAtOnceLeaveTheSettingAndTheSwitchesAgreeing) {
    kr_test::HubOptions o;
    o.binary = CMDHUB_TESTCLOCK_BINARY;  // +KZLOGEN's pause after the modem's AT
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    kr_test::SockClient sock(hub.root());
    ASSERT_TRUE(sock.ok());
    auto agreeing = [&](const std::string& when) {
        const std::string read = hub.command("AT+DUMPEN?");
        const bool on = read == "\r\n+DUMPEN: 1\r\n\r\nOK\r\n";
        EXPECT_TRUE(on || read == "\r\n+DUMPEN: 0\r\n\r\nOK\r\n") << read << when;
        EXPECT_EQ(hub.read_file("proc/sys/kernel/sysdump_enable"), on ? "1\n" : "0\n") << when;
        EXPECT_EQ(hub.read_file("proc/sprd_sysdump"), on ? "on\n" : "off\n") << when;
    };
    struct Direction {
        const char *before, *kzlogen, *dumpen, *first_of_list;
    } const directions[] = {
        {"AT+KZLOGEN=1", "AT+KZLOGEN=0", "AT+DUMPEN=1", "AT+ARMLOG=0"},
        {"AT+KZLOGEN=0", "AT+KZLOGEN=1", "AT+DUMPEN=0", "AT+ARMLOG=1"},
    };
    int seq = 0;
    for (int round = 0; round < 12; ++round) {
        const Direction& d = directions[round % 2];
        const bool in_the_list = round % 4 >= 2;
        SCOPED_TRACE(
            "round " + std::to_string(round) + ": " + d.kzlogen + " and " + d.dumpen +
            (in_the_list ? " while the modem holds " + std::string(d.first_of_list) : " at once"));
        ASSERT_NE(hub.command(d.before).find("\r\nOK\r\n"), std::string::npos);
        const uint64_t from = hub.modem().last_received();
        if (in_the_list) {
            ASSERT_TRUE(hub.modem()
                            .control(std::string("rule add chan=hub delay=1500 times=1 ") +
                                     d.first_of_list + " => OK")
                            .ok);
        }
        std::promise<void> go;
        std::shared_future<void> start = go.get_future().share();
        std::string client, host;
        std::thread a([&] {
            start.wait();
            client = sock.call(d.kzlogen, ++seq);
        });
        go.set_value();
        const bool held = !in_the_list || hub.modem().wait_command_after(d.first_of_list, from);
        host = hub.command(d.dumpen);
        a.join();
        ASSERT_TRUE(held);
        ASSERT_EQ(host, "\r\nOK\r\n");
        ASSERT_NE(client.find("\r\nOK\r\n"), std::string::npos) << client;
        agreeing("");
    }
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle());
    agreeing(" after the restart");
}

}  // namespace
