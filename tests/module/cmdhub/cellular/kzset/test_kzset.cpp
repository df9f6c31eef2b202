// +KZSET, the QoS pass-through and the oFono glue as the host sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "hub_fixture.h"
#include "property.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

HubOptions options(std::function<void(const std::string&)> before = nullptr,
                   modemsim::TestRig::StateList sim = {}) {
    HubOptions o;
    o.binary = CMDHUB_KZSETROWS_BINARY;
    o.before_start = std::move(before);
    o.sim_state = std::move(sim);
    return o;
}

// The boot environment stubs in the root's /usr/sbin.
void install_fw_stubs(const std::string& root) {
    std::string cmd = "mkdir -p " + root +
                      "/usr/sbin && cp " KR_SIM_STUBS_DIR "/fw_printenv " KR_SIM_STUBS_DIR
                      "/fw_setenv " +
                      root + "/usr/sbin/";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

class Kzset : public ::testing::Test {
protected:
    explicit Kzset(HubOptions o = options(install_fw_stubs)) : hub_(std::move(o)) {}
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
    std::string at(const std::string& line) { return hub_.command(line); }
    // The commands the modem received since the last call.
    std::vector<std::string> sent() {
        auto all = hub_.modem().commands();
        std::vector<std::string> out(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return out;
    }
    HubRun hub_;
    size_t seen_ = 0;
};

const char kFreshListing[] =
    "\r\n+KZSET: \"FASTDORMANCY\",0"
    "\r\n+KZSET: \"CSFBEN\",0"
    "\r\n+KZSET: \"CALLBREAK\",0"
    "\r\n+KZSET: \"GPRSFIRST\",0"
    "\r\n+KZSET: \"SIMPHASE\",-1"
    "\r\n+KZSET: \"ACTRETRY\",0"
    "\r\n+KZSET: \"DEARETRY\",0"
    "\r\n+KZSET: \"GCFTEST\",0"
    "\r\n+KZSET: \"DATAROAM\",1"
    "\r\n+KZSET: \"CFUNMODE\",0"
    "\r\n+KZSET: \"PLMNLOCKCFG\",0"
    "\r\n+KZSET: \"BWLIMIT\",1"
    "\r\n\r\nOK\r\n";

TEST_F(Kzset, ListsTheTwelveSettingsInOrderAndReadsOneByName) {
    EXPECT_EQ(at("AT+KZSET?"), kFreshListing);
    EXPECT_EQ(at("AT+KZSET=?"), kFreshListing);
    EXPECT_EQ(at("AT+KZSET"), kFreshListing);
    // one setting by name, bare or quoted
    EXPECT_EQ(at("AT+KZSET=CSFBEN?"), "\r\n+KZSET: \"CSFBEN\",0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=gcftest ?;+KZSET=BWLIMIT?"),
              "\r\n+KZSET: \"GCFTEST\",0\r\n\r\n+KZSET: \"BWLIMIT\",1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=\"CSFBEN?\""), "\r\n+KZSET: \"CSFBEN\",0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=\"CSFBEN\"?"), "\r\n+KZSET: \"CSFBEN\",0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=\"cfunmode\" ?"), "\r\n+KZSET: \"CFUNMODE\",0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=\"cfunmode ?\""), "\r\n+KZSET: \"CFUNMODE\",0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=\" FastDormancy?\""), "\r\n+KZSET: \"FASTDORMANCY\",0\r\n\r\nOK\r\n");
    EXPECT_TRUE(sent().empty());  // reads ask the modem nothing
}

TEST_F(Kzset, EverySettingChecksItsValuesAndStoresOnlyWhatTheModemTook) {
    struct Case {
        const char* line;
        bool ok;
        const char* to_modem;  // "" when nothing is sent
        const char* read_back;
    } cases[] = {
        {"AT+KZSET=FASTDORMANCY,1,0", false, "", "\"FASTDORMANCY\",0"},
        {"AT+KZSET=FASTDORMANCY,2,30", false, "", "\"FASTDORMANCY\",0"},
        {"AT+KZSET=FASTDORMANCY,1,65536", false, "", "\"FASTDORMANCY\",0"},
        {"AT+KZSET=FASTDORMANCY,4294967297,30", false, "", "\"FASTDORMANCY\",0"},
        {"AT+KZSET=FASTDORMANCY,1", false, "", "\"FASTDORMANCY\",0"},
        {"AT+KZSET=FASTDORMANCY,1,30,5", false, "", "\"FASTDORMANCY\",0"},
        {"AT+KZSET=FASTDORMANCY,0", true, "AT*FDY=0,65535", "\"FASTDORMANCY\",0"},
        {"AT+KZSET=FASTDORMANCY,1,65535", true, "AT*FDY=1,65535", "\"FASTDORMANCY\",1,65535"},
        {"AT+KZSET=CSFBEN,2", false, "", "\"CSFBEN\",0"},
        {"AT+KZSET=CSFBEN,1", true, "", "\"CSFBEN\",1"},
        {"AT+KZSET=CALLBREAK,1,1", false, "", "\"CALLBREAK\",0"},
        {"AT+KZSET=CALLBREAK,1", true, "", "\"CALLBREAK\",1"},
        {"AT+KZSET=GPRSFIRST,-1", false, "", "\"GPRSFIRST\",0"},
        {"AT+KZSET=GPRSFIRST,1", true, "AT+CALLBREAK=7,1", "\"GPRSFIRST\",1"},
        {"AT+KZSET=ACTRETRY,4,3", false, "", "\"ACTRETRY\",0"},
        {"AT+KZSET=ACTRETRY,10,5", false, "", "\"ACTRETRY\",0"},
        {"AT+KZSET=ACTRETRY,10,4", true, "AT+PDPRETRY=2,10,4", "\"ACTRETRY\",10,4"},
        {"AT+KZSET=DEARETRY,31,2", false, "", "\"DEARETRY\",0"},
        {"AT+KZSET=DEARETRY,30,2", true, "AT+PDPRETRY=3,30,2", "\"DEARETRY\",30,2"},
        {"AT+KZSET=GCFTEST,1", true, "", "\"GCFTEST\",1"},
        {"AT+KZSET=DATAROAM,5", false, "", "\"DATAROAM\",1"},
        {"AT+KZSET=DATAROAM,0", true, "", "\"DATAROAM\",0"},
        {"AT+KZSET=CFUNMODE,1", true, "", "\"CFUNMODE\",1"},
        {"AT+KZSET=PLMNLOCKCFG,1", true, "", "\"PLMNLOCKCFG\",1"},
        {"AT+KZSET=BWLIMIT,3", false, "", "\"BWLIMIT\",1"},
        {"AT+KZSET=BWLIMIT,0", true, "AT+kzbwlimit=0", "\"BWLIMIT\",0"},
        {"AT+KZSET=NOSUCH,1", false, "", nullptr},
        {"AT+KZSET=\"\",1", false, "", nullptr},
        {"AT+KZSET=\" \"", false, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(at(c.line), c.ok ? "\r\nOK\r\n" : "\r\nERROR\r\n");
        auto cmds = sent();
        if (*c.to_modem) {
            ASSERT_EQ(cmds.size(), 1u);
            EXPECT_EQ(cmds[0], c.to_modem);
        } else {
            EXPECT_TRUE(cmds.empty());
        }
        if (!c.read_back) continue;
        std::string name(c.read_back + 1, std::string(c.read_back).find('"', 1) - 1);
        EXPECT_EQ(at("AT+KZSET=\"" + name + "?\""),
                  std::string("\r\n+KZSET: ") + c.read_back + "\r\n\r\nOK\r\n");
        sent();
    }
}

TEST_F(Kzset, ARefusalStoresNothing) {
    ASSERT_EQ(at("AT+KZSET=FASTDORMANCY,1,30"), "\r\nOK\r\n");
    hub_.modem().on("AT?FDY=*", {"+CME ERROR: 3"});
    hub_.modem().on("AT+PDPRETRY=*", {"ERROR"});
    hub_.modem().on("AT+kzbwlimit=*", {"+CME ERROR: 4"});
    EXPECT_EQ(at("AT+KZSET=FASTDORMANCY,0"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZSET=\"FASTDORMANCY?\""), "\r\n+KZSET: \"FASTDORMANCY\",1,30\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=ACTRETRY,10,4"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZSET=\"ACTRETRY?\""), "\r\n+KZSET: \"ACTRETRY\",0\r\n\r\nOK\r\n");
    // BWLIMIT passes the modem's own error on
    EXPECT_EQ(at("AT+KZSET=BWLIMIT,0"), "\r\nERROR\r\n");  // the modem's +CME ERROR, in CMEE mode 0
    EXPECT_EQ(at("AT+KZSET=\"BWLIMIT?\""), "\r\n+KZSET: \"BWLIMIT\",1\r\n\r\nOK\r\n");
}

TEST_F(Kzset, SimPhaseGoesToTheBootEnvironment) {
    EXPECT_EQ(at("AT+KZSET=\"SIMPHASE?\""), "\r\n+KZSET: \"SIMPHASE\",-1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=SIMPHASE,1"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.read_file("var/lib/fw_env/bootenv"), "sim_detach=1\n");
    EXPECT_EQ(at("AT+KZSET=\"SIMPHASE?\""), "\r\n+KZSET: \"SIMPHASE\",1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=SIMPHASE,0"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=\"SIMPHASE?\""), "\r\n+KZSET: \"SIMPHASE\",0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=SIMPHASE,2"), "\r\nERROR\r\n");
    // without the tools the setting cannot be written, and reads -1
    ASSERT_EQ(std::system(("rm -f " + hub_.root() + "/usr/sbin/fw_setenv " + hub_.root() +
                           "/usr/sbin/fw_printenv")
                              .c_str()),
              0);
    EXPECT_EQ(at("AT+KZSET=SIMPHASE,1"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZSET=\"SIMPHASE?\""), "\r\n+KZSET: \"SIMPHASE\",-1\r\n\r\nOK\r\n");
}

TEST_F(Kzset, FastDormancyReachesTheModemAndSurvivesARestart) {
    EXPECT_EQ(at("AT+KZSET=FASTDORMANCY,1,30"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.modem().commands().back(), "AT*FDY=1,30");
    EXPECT_EQ(hub_.modem().commands().size(), 1u);  // ATE0 stayed in the hub
    ASSERT_TRUE(hub_.restart()) << hub_.log();
    // The save's lines were written before the hub left.
    std::string log = hub_.log();
    size_t saving = log.find("zor_kv_storage_on_signal: signal 15, saving the key files");
    ASSERT_NE(saving, std::string::npos);
    // The save's last line: the wake lock let go.
    EXPECT_NE(log.find("zor_kv_storage_wake_lock FALSE", saving), std::string::npos)
        << log.substr(saving, 2000);
    ASSERT_EQ(at("ATE0"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSET=\"FASTDORMANCY?\""), "\r\n+KZSET: \"FASTDORMANCY\",1,30\r\n\r\nOK\r\n");
}

// A change answered OK is kept whichever of the signals that end the hub
// comes before its delayed save: each saves and exits with 1.
TEST_F(Kzset, AnAnsweredChangeSurvivesTheSignalsThatEndTheHub) {
    int value = 0;
    for (int sig : {SIGUSR1, SIGUSR2, SIGTERM}) {
        value = 1 - value;
        const std::string set = "AT+KZSET=\"CSFBEN\"," + std::to_string(value);
        ASSERT_EQ(at(set), "\r\nOK\r\n") << sig;
        EXPECT_EQ(hub_.signal_and_wait(sig), 256) << sig;
        ASSERT_TRUE(hub_.restart()) << hub_.log();
        ASSERT_EQ(at("ATE0"), "ATE0\r\r\nOK\r\n");
        EXPECT_EQ(at("AT+KZSET=\"CSFBEN?\""),
                  "\r\n+KZSET: \"CSFBEN\"," + std::to_string(value) + "\r\n\r\nOK\r\n")
            << sig;
    }
}

// The retry replay: what is stored decides the command.
struct RetryCase {
    const char* ini;  // ZORSETTING lines of common.ini
    const char* sent;
};

class RetryReplay : public Kzset, public ::testing::WithParamInterface<RetryCase> {
protected:
    RetryReplay()
        : Kzset(options([](const std::string& root) {
              std::string text = std::string("[ZORSETTING]\n") + GetParam().ini;
              std::string dir = root + "/home/root/lib/zor";
              ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
              FILE* f = std::fopen((dir + "/common.ini").c_str(), "w");
              ASSERT_NE(f, nullptr);
              std::fputs(text.c_str(), f);
              std::fclose(f);
          })) {}
};

TEST_P(RetryReplay, SendsWhatIsStored) {
    EXPECT_EQ(at("AT+TPDPRETRY"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command(GetParam().sent));
    EXPECT_EQ(hub_.modem().commands().back(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Stored, RetryReplay,
    ::testing::Values(
        RetryCase{"", "AT+PDPRETRY=1"}, RetryCase{"dearetry_time=10\n", "AT+PDPRETRY=1"},
        RetryCase{"actretry_time=10\nactretry_count=4\n", "AT+PDPRETRY=2,10,4"},
        RetryCase{"dearetry_time=20\ndearetry_count=3\n", "AT+PDPRETRY=3,20,3"},
        RetryCase{"actretry_time=10\nactretry_count=4\ndearetry_time=20\ndearetry_count=3\n",
                  "AT+PDPRETRY=4,10,4,20,3"}));

// The fixed test reply, character for character: address ranges of 8 and 32 fields.
const char kCgtftTest[] =
    "\"IP\",(1-16),(0-255),(0.0.0.0.0.0.0.0-0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0"
    ".0.0.0.0.0.0.0),(0-255),(0.0-65535.65535),(0.0-65535.65535),(00000000-FFFFFFFF),(0.0-255"
    ".255),(00000-FFFFF),(0-3)";

TEST_F(Kzset, QosRepliesGetTheColonRule) {
    EXPECT_EQ(at("AT+CGTFT=?"), std::string("\r\n+CGTFT: ") + kCgtftTest + "\r\n\r\nOK\r\n");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(at("AT+CGEQREQ=1,2,64,64"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+CGEQREQ?"), "\r\n+CGEQREQ: 1,2,64,64\r\n\r\nOK\r\n");
    hub_.modem().on("AT+CGEQMIN?", {"+CGEQMIN:1,\"fe80::1\"", "OK"});
    EXPECT_EQ(at("AT+CGEQMIN?"), "\r\n+CGEQMIN: 1,\"fe80: : 1\"\r\n\r\nOK\r\n");
    // a modem error is the reply, with no second final line
    EXPECT_EQ(at("AT+CGQREQ=0"), "\r\nERROR\r\n");  // +CME ERROR: 50, in the host's CMEE mode 0
    hub_.modem().on("AT+CGTFTRDP", {"ERROR"});
    EXPECT_EQ(at("AT+CGTFTRDP"), "\r\nERROR\r\n");
    EXPECT_EQ(hub_.transcript().find("ERROR\r\n\r\nOK"), std::string::npos);
}

TEST_F(Kzset, AnOverlongQosReplyStillEndsInItsFinalResult) {
    std::vector<std::string> lines;
    for (int i = 0; i < 60; i++)
        lines.push_back("+CGEQREQ:" + std::to_string(i) + ",xxxxxxxxxxxxxxxxxxxx");
    lines.push_back("OK");
    hub_.modem().on("AT+CGEQREQ?", lines);
    std::string reply = at("AT+CGEQREQ?");
    ASSERT_FALSE(reply.empty()) << "the host waits for ever";
    EXPECT_LE(reply.size(), 1023u + 2);
    EXPECT_EQ(reply.substr(reply.size() - 6), "\r\nOK\r\n");
    EXPECT_NE(reply.find("+CGEQREQ: 0,"), std::string::npos);
}

// oFono: no modem at start; the hub serves commands; a modem with the radio
// settings gets the stored mode.
class OfonoAtHostPort : public Kzset {
protected:
    OfonoAtHostPort()
        : Kzset(options(
              [](const std::string& root) {
                  setenv("DEVICE_ROOT", root.c_str(), 1);
                  property_set("persist.zor.network.act", "8");  // LTE only: network mode 11
                  unsetenv("DEVICE_ROOT");
              },
              {{"ofono.boot_modem", ""}})) {}
};

TEST_F(OfonoAtHostPort, StoredModeIsSetWhenTheModemAppears) {
    modemsim::Control ctl(hub_.root());
    ASSERT_TRUE(ctl.wait_for_line("ofono", "ofono_get_modems", 15000));
    EXPECT_EQ(at("AT+KZSET=\"CSFBEN?\""), "\r\n+KZSET: \"CSFBEN\",0\r\n\r\nOK\r\n");
    ASSERT_TRUE(ctl.command("ofono modem add /kestrel_1 15").ok);
    ASSERT_TRUE(
        ctl.wait_for_line("ofono", "ofono_register_notification_callback /kestrel_1 3", 15000));
    EXPECT_EQ(at("AT+KZSET=\"GCFTEST?\""), "\r\n+KZSET: \"GCFTEST\",0\r\n\r\nOK\r\n");
    ASSERT_TRUE(ctl.command("ofono iface /kestrel_1 up 19").ok);
    EXPECT_TRUE(ctl.wait_for_line("ofono", "ofono_network_set_mode /kestrel_1 11", 15000));
    EXPECT_TRUE(ctl.wait_for_line("ofono", "ofono_modem_init /kestrel_1", 15000));
}

}  // namespace
