// The audio rows through the host port of a running hub, against the modem
// simulator: the speaker level, its property across a restart, and the codec
// during a simulated call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hub_fixture.h"
#include "modemsim/control.h"
#include "property.h"
#include "wait_until.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

const std::string kCodec = "/sys/devices/platform/soc/soc:ap-apb/70700000.i2c/i2c-2/2-001a/";

HubOptions options() {
    HubOptions o;
    o.binary = CMDHUB_AUDIOROWS_BINARY;
    o.before_start = [](const std::string& root) {
        std::filesystem::create_directories(root + kCodec);
        std::filesystem::create_directories(root + "/sys/power");
        for (const char* f : {"set_path", "set_micgain", "set_outgain"})
            std::ofstream(root + kCodec + f) << "";
        for (const char* f :
             {"/sys/power/autosleep", "/sys/power/wake_lock", "/sys/power/wake_unlock"})
            std::ofstream(root + f) << "";
    };
    return o;
}

class AudioSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(hub_.command("AT+TAUDINIT"), "\r\nOK\r\n");
    }
    std::string prop(const char* key) {
        setenv("DEVICE_ROOT", hub_.root().c_str(), 1);
        char v[PROP_VALUE_MAX];
        property_get(key, v, "<unset>");
        unsetenv("DEVICE_ROOT");
        return v;
    }
    std::string codec(const char* f) { return hub_.read_file(kCodec.substr(1) + f); }
    HubRun hub_{options()};
    modemsim::Control ctl_{hub_.root()};
};

TEST_F(AudioSystem, SpeakerLevelReachesTheModemAndOutlivesARestart) {
    EXPECT_TRUE(hub_.modem().wait_command("AT+VGR=5"));  // the start-up's stored level 4
    EXPECT_EQ(hub_.command("AT+CLVL=7"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.modem().wait_command("AT+VGR=8"));
    EXPECT_EQ(prop("persist.zor_audio.clvl"), "7");
    EXPECT_EQ(ctl_.command("state get vgr").value, "8");
    // a refusal of the modem keeps the old level
    hub_.modem().on("AT+VGR=3", {"+CME ERROR: 3"});
    EXPECT_EQ(hub_.command("AT+CLVL=2"), "\r\nERROR\r\n");
    ASSERT_TRUE(hub_.restart()) << hub_.log();
    ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(hub_.command("AT+TAUDINIT"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CLVL?"), "\r\n+CLVL: 7\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.read_file("sys/power/autosleep"), "mem\n");
}

TEST_F(AudioSystem, ASimulatedCallSwitchesTheCodec) {
    ASSERT_EQ(hub_.command("AT+MAVOL=1,1,6"), "\r\nOK\r\n");
    ASSERT_TRUE(ctl_.command("call incoming 5551234").ok);
    // the path comes first, the gains after it: all three are awaited
    EXPECT_TRUE(kr_test::wait_until([&] {
        return codec("set_path") == "1\n" && codec("set_outgain") == "6\n" &&
               codec("set_micgain") == "10\n";
    }));
    EXPECT_EQ(codec("set_path"), "1\n");
    EXPECT_EQ(codec("set_outgain"), "6\n");
    EXPECT_EQ(codec("set_micgain"), "10\n");
    ASSERT_TRUE(ctl_.command("call hangup 1").ok);
    EXPECT_TRUE(kr_test::wait_until([&] { return codec("set_path") == "0\n"; }));
    // the deferred un-mute
    EXPECT_TRUE(hub_.modem().wait_command("AT+KZSDMUT=0"));
    EXPECT_EQ(ctl_.command("state get kzsdmut").value, "0");
}

TEST_F(AudioSystem, MuteAndI2sModeKeepTheirStateInTheModem) {
    EXPECT_EQ(hub_.command("AT+CMUT=2"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CMUT?"), "\r\n+CMUT: 2\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CMUT=1"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+CMUT?"), "\r\n+CMUT: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(hub_.command("AT+MAI2SY=1,0,1,0"), "\r\nOK\r\n");
    EXPECT_EQ(ctl_.command("state get ssam").value, "64");
}

// The voice-band process reads the PCM clock, then goes: the hub's write
// finds no reader and the hub answers ERROR and lives on.
TEST_F(AudioSystem, PcmClockReaderThatGoesDoesNotEndTheHub) {
    std::string fifo = hub_.root() + "/tmp/at_vbpipe";
    std::filesystem::create_directories(hub_.root() + "/tmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(hub_.command("AT+KZPCMCLK=0"), "\r\nERROR\r\n");
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hub_.command("AT+KZPCMCLK=0"), "\r\nOK\r\n");
    char msg[16];
    EXPECT_EQ(read(fd, msg, sizeof msg), 12);
    EXPECT_EQ(std::string(msg, 12), std::string("VBC\0\x16\0\0\0\0\0\0\0", 12));
    close(fd);
    EXPECT_EQ(hub_.command("AT+KZPCMCLK=1"), "\r\nERROR\r\n");
    EXPECT_EQ(hub_.command("AT+KZPCMCLK?"), "\r\n+KZPCMCLK: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(kill(hub_.pid(), 0), 0);
}

// The SLIC test process's hook events reach the host as URCs, each behind
// its blank line and ended with its line end.
TEST_F(AudioSystem, SlicEventsOfTheLoopTestAreUrcLines) {
    std::filesystem::create_directories(hub_.root() + "/run");
    const std::string slic = hub_.root() + "/run/audtest_slic_pipe";
    ASSERT_EQ(mkfifo(slic.c_str(), 0600), 0);
    int reader = open(slic.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(hub_.command("AT+KZAUDTEST=1"), "\r\nOK\r\n");
    const struct {
        int type;
        const char* urc;
    } events[] = {{3, "+SLIC:RING"}, {4, "+SLIC:ANSWER"}, {5, "+SLIC:HANGUP"}};
    for (const auto& e : events) {
        SCOPED_TRACE(e.urc);
        // a message of the SLIC test process: "TST", its type, a value
        char msg[12] = {'T', 'S', 'T', 0};
        const int32_t type = e.type;
        std::memcpy(msg + 4, &type, sizeof type);
        int fd = open((hub_.root() + "/run/audtest_at_pipe").c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, msg, sizeof msg), static_cast<ssize_t>(sizeof msg));
        close(fd);
        EXPECT_EQ(hub_.read_until(std::string(e.urc) + "\r\n"),
                  "\r\n" + std::string(e.urc) + "\r\n");
    }
    close(reader);
}

}  // namespace
