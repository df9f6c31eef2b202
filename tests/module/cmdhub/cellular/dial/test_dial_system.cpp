// The dialling, defaults and log rows at the host port of a real hub against
// the modem simulator: the start-up sequence before the first host command,
// an emergency call in the modem's form, and the log collector started.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "modemsim/control.h"
#include "property.h"

using kr_test::HubOptions;
using kr_test::HubRun;

namespace {

size_t index_of(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

TEST(DialSystem, DefaultsReachTheModemInOrderBeforeTheFirstHostCommand) {
    HubOptions o;
    o.keep_startup_commands = true;
    HubRun hub(o);
    ASSERT_TRUE(hub.started());
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    EXPECT_EQ(hub.command("AT+CPAS"), "\r\n+CPAS: 0\r\n\r\nOK\r\n");
    std::vector<std::string> cmds = hub.modem().commands();
    const std::vector<std::string> order = {
        "AT+SPSWDATA",     "AT*FDY=0,1",    "AT+VTD=1",         "AT+CRC=0",      "AT+CLIR=2",
        "AT+CLIP=0",       "AT+CCWA=0",     "AT+CMEE=1",        "AT+CSSN=0,0",   "AT+CALLBREAK=7,0",
        "AT+CSCS=\"IRA\"", "AT+CGEREP=1,0", "AT+CREG=2",        "AT+CGREG=2",    "AT+CEREG=2",
        "AT+SSAM=5",       "AT+CEUS=1",     "AT+KZRATPRIO=3,2", "AT+PDPRETRY=1", "AT+CPAS"};
    size_t last = 0;
    for (const auto& c : order) {
        size_t at = index_of(cmds, c);
        ASSERT_LT(at, cmds.size()) << c << " not sent";
        EXPECT_GE(at, last) << c << " out of order";
        last = at;
    }
    // the start-up's PM wake lock starts the modem's cell reports a moment later
    EXPECT_LT(index_of(cmds, "AT+CCED=1,8"), cmds.size()) << "no cell reports' start";
    EXPECT_EQ(cmds.back(), "AT+CPAS") << "the host's command comes after every start-up step";
    std::string log = hub.log();
    for (const char* failed : {"failed", "ERROR"}) {
        SCOPED_TRACE(failed);
        for (const char* step :
             {"set data card", "set fast dormandy", "vtd command", "crc command", "Calling Line",
              "cmee command", "cssn command", "gprsfirst", "Character Set", "+CGEREP command",
              "+SPLOGLEVEL command", "set ssam", "set CEUS"})
            EXPECT_EQ(log.find(std::string(step) + " " + failed), std::string::npos) << step;
    }
    modemsim::Control ctl(hub.root());
    EXPECT_EQ(ctl.command("state get cssn").value, "0,0");
    EXPECT_EQ(ctl.command("state get ceus").value, "1");
    EXPECT_EQ(ctl.command("state get clir").value, "2");
}

TEST(DialSystem, EmergencyNumberIsDialledInTheModemsForm) {
    HubRun hub;
    ASSERT_TRUE(hub.started());
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    ASSERT_EQ(hub.command("AT+KZECC=1,\"112\""), "\r\nOK\r\n");
    modemsim::Control ctl(hub.root());
    ASSERT_TRUE(ctl.set_state("sim.lock", "SIM PIN"));  // an emergency call needs no SIM
    EXPECT_EQ(hub.command("ATD112;"), "\r\nOK\r\n");
    EXPECT_TRUE(hub.modem().wait_command("ATD112@,#"));
    modemsim::Reply calls = ctl.command("call list");
    ASSERT_EQ(calls.lines.size(), 1u);
    EXPECT_NE(calls.lines[0].find(" 112"), std::string::npos) << calls.lines[0];
    EXPECT_NE(hub.command("ATH").find("OK"), std::string::npos);
    // the last number again
    ASSERT_TRUE(ctl.set_state("sim.lock", "READY"));
    EXPECT_EQ(hub.command("ATDL"), "\r\nOK\r\n");
    EXPECT_TRUE(hub.modem().wait_command("ATDL"));
    EXPECT_NE(hub.command("AT+CHUP").find("OK"), std::string::npos);
    EXPECT_EQ(hub.command("AT+CEER"), "\r\n+CEER: 0,0,\"No cause information\"\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.command("AT+CSCON?"), "\r\n+CSCON: 0,1\r\n\r\nOK\r\n");
    // the radio restarts after a cell lock; the simulator keeps it
    EXPECT_EQ(hub.command("AT+KZCELLLOCK=1,0,100,1300,20"), "\r\nOK\r\n");
    EXPECT_TRUE(hub.modem().wait_command("AT+SFUN=4"));
    EXPECT_EQ(ctl.command("state get celllock").value, "1,0,100,1300,20");
    EXPECT_EQ(hub.command("AT+CAVIMS=0"), "\r\nOK\r\n");
    EXPECT_NE(hub.read_file("home/root/lib/ofono/zor_setting").find("IMSCtrl=0"),
              std::string::npos);
}

TEST(DialSystem, KzlogenStartsTheCollectorWithTheFileSuffix) {
    HubRun hub;
    ASSERT_TRUE(hub.started());
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    kr_stubs::clear_argv_log(hub.root());
    std::string r = hub.command("AT+KZLOGEN=1,5");
    EXPECT_NE(r.find("+KZLOGEN: kzlogd start.\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    std::vector<std::string> calls;
    for (int i = 0; i < 300; i++) {
        calls = kr_stubs::read_argv_log(hub.root());
        if (std::find(calls.begin(), calls.end(), "kzlogd -p /mnt/data/yocto.log.5") != calls.end())
            break;
        usleep(10000);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"syslog start", "kzlogd -p /mnt/data/yocto.log.5"}));
    EXPECT_EQ(hub.command("AT+KZLOGEN?"), "\r\n+KZLOGEN: 1\r\n\r\nOK\r\n");
    modemsim::Control ctl(hub.root());
    EXPECT_EQ(ctl.command("state get cplog.arm").value, "1");
}

// A number past 32 bits is refused as out of range, never wrapped into it:
// neither the mode nor the collector file's suffix.
TEST(DialSystem, KzlogenRefusesNumbersThatWouldWrap) {
    HubRun hub;
    ASSERT_TRUE(hub.started());
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    kr_stubs::clear_argv_log(hub.root());
    // 2^32 + 0, + 1, + 2 and one far past
    for (const char* line : {"AT+KZLOGEN=4294967296", "AT+KZLOGEN=4294967297",
                             "AT+KZLOGEN=4294967298", "AT+KZLOGEN=99999999999"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(hub.command(line), "\r\nERROR\r\n");
        EXPECT_EQ(hub.command("AT+KZLOGEN?"), "\r\n+KZLOGEN: 0\r\n\r\nOK\r\n");
    }
    // the suffix: refused after the logs were switched on, as any bad suffix is
    std::string r = hub.command("AT+KZLOGEN=1,4294967301");
    EXPECT_EQ(r.find("kzlogd start"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 9), "\r\nERROR\r\n") << r;
    for (const auto& call : kr_stubs::read_argv_log(hub.root()))
        EXPECT_EQ(call.find("kzlogd -p"), std::string::npos) << call;
}

TEST(DialSystem, MemdropAnswersWhatItsCacheWriteDid) {
    HubOptions o;
    o.before_start = [](const std::string& root) {
        setenv("DEVICE_ROOT", root.c_str(), 1);
        property_set("ro.zor.customer_type", "BRAVEL");
        unsetenv("DEVICE_ROOT");
    };
    HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_NE(hub.command("ATE0").find("OK"), std::string::npos);
    // a switch that cannot be written (a folder in its place): the write fails
    const std::string cache = hub.root() + "/proc/sys/vm/drop_caches";
    std::remove(cache.c_str());
    ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
    EXPECT_EQ(hub.command("AT+KZMEMDROP"), "\r\nERROR\r\n");
    EXPECT_TRUE(hub.wait_log("+KZMEMDROP: cannot write /proc/sys/vm/drop_caches")) << hub.log();
    ASSERT_EQ(rmdir(cache.c_str()), 0);
    hub.write_file("proc/sys/vm/drop_caches", "");
    EXPECT_EQ(hub.command("AT+KZMEMDROP"), "\r\nOK\r\n");
    EXPECT_EQ(hub.read_file("proc/sys/vm/drop_caches"), "3\n");
}

}  // namespace
