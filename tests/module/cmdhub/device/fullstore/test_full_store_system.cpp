// The property store, the production records and the boot environment full to
// the last byte: a setting that cannot be stored answers ERROR, the running
// value stays as it was, and the next start has the old one. Through the host
// port of a real cmdhub, with each folder a small tmpfs in a mount namespace
// of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "full_folder.h"
#include "hub_fixture.h"
#include "modemsim/control.h"
#include "wait_until.h"

namespace {

const std::string g_mounts = kr_test::enter_private_mounts();

// A setting and a read form that shows it: the read answers as before the
// refused set, also after a restart.
struct Setting {
    const char* set;
    const char* read;
};
const Setting kSettings[] = {
    {"AT+KZPMTIME=300,200,2500", "AT+KZPMTIME?"},
    {"AT+WRIM=0,400", "AT+WRIM?"},
    {"AT+KZLPMMODE=1,1", "AT+KZLPMMODE?"},
    {"AT+CSCLK=1", "AT+CSCLK?"},
    {"AT+DUMPEN=1", "AT+DUMPEN?"},
    {"AT+KZFMODE=1", "AT+KZFMODE?"},
    {"AT+KZMPDN=1", "AT+KZMPDN?"},
    {"AT+KZWIFIMAC=0a1b2c3d4e5f", "AT+KZWIFIMAC?"},
    {"AT+KZBOOTCALI=1", "AT+KZBOOTCALI?"},
    {"AT+KZBOOTCALI=0", "AT+NVMRECORD"},  // the NV records share the environment
    {"AT+KZLOGEN=1", "AT+KZLOGEN?"},
    {"AT+KZLOGEN=0", "AT+KZLOGEN?"},
    {"AT+MAVOL=1,1,3", "AT+MAVOL?"},
    {"AT+MMICG=5", "AT+MMICG?"},
    {"AT+MAPATH=1,2", "AT+MAPATH?"},
    {"AT+KZAUDMODE=2", "AT+KZAUDMODE?"},
    {"AT+VTA=0", "AT+VTA?"},
    {"AT+MAI2SY=1,1,1,0", "AT+MAI2SY?"},
    {"AT+CLVL=2", "AT+CLVL?"},
    {"AT+CFUN=4", "AT+CFUN?"},  // the airplane marker
};
// Files that follow a stored setting: the kernel's dump switches, the boot
// environment, the codec's path; and the programs run (the log daemons, the
// connman double).
const char* const kFollowers[] = {
    "proc/sys/kernel/sysdump_enable", "proc/sprd_sysdump", "var/lib/fw_env/bootenv",
    "sys/devices/platform/soc/soc:ap-apb/70700000.i2c/i2c-2/2-001a/set_path", "var/log/argv.log"};
// The modem's side of a setting: speaker level, I2S mode, radio, its own log.
const char* const kModemState[] = {"vgr", "ssam", "cfun", "cplog.arm"};
const char* const kWdisable = "sys/class/gpio/gpio142/value";

std::string radio(modemsim::Control& ctl) {
    return ctl.command("state get cfun").value;
}

TEST(FullStore, ASettingThatCannotBeStoredAnswersErrorAndChangesNothing) {
    if (!g_mounts.empty()) GTEST_SKIP() << g_mounts;
    kr_test::FullFolders full;
    bool mounted = true;
    kr_test::HubOptions o;
    o.before_start = [&](const std::string& root) {
        std::filesystem::create_directories(root + "/etc/productinfo");
        std::filesystem::create_directories(root + "/var/lib/fw_env");
        std::ofstream(root + "/etc/productinfo/wifimac.txt") << "00:11:22:33:44:55";
        std::ofstream(root + "/var/lib/fw_env/bootenv") << "backuprfnv_flag=1\nmanu_errfatal=3\n";
        for (const char* dir :
             {"data/property", "run/property", "etc/productinfo", "var/lib/fw_env"})
            mounted = full.mount_over(root + "/" + dir) && mounted;
    };
    kr_test::HubRun hub(o);
    kr_test::UnmountFirst off{full};
    ASSERT_TRUE(mounted);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    ASSERT_TRUE(hub.wait_log("gpio_listen first time"));  // W_DISABLE is watched
    modemsim::Control ctl(hub.root());
    ASSERT_EQ(radio(ctl), "1");

    std::vector<std::string> reads, followers, modem;
    for (const Setting& s : kSettings) reads.push_back(hub.command(s.read));
    for (const char* f : kFollowers) followers.push_back(hub.read_file(f));
    for (const char* k : kModemState) modem.push_back(ctl.state(k));
    auto unchanged = [&](const std::string& when, bool programs) {
        for (size_t i = 0; i < std::size(kSettings); ++i)
            EXPECT_EQ(hub.command(kSettings[i].read), reads[i]) << kSettings[i].set << when;
        for (size_t i = 0; i < std::size(kFollowers); ++i) {
            if (!programs && std::string(kFollowers[i]) == "var/log/argv.log") continue;
            EXPECT_EQ(hub.read_file(kFollowers[i]), followers[i]) << kFollowers[i] << when;
        }
        for (size_t i = 0; i < std::size(kModemState); ++i)
            EXPECT_EQ(ctl.state(kModemState[i]), modem[i]) << kModemState[i] << when;
    };

    full.fill();
    for (const Setting& s : kSettings) EXPECT_EQ(hub.command(s.set), "\r\nERROR\r\n") << s.set;
    unchanged("", true);

    // the refused +KZFMODE=1 did not switch W_DISABLE on: the listener takes
    // the edge and wakes nobody, and only a woken worker switches the radio
    const char* const ignored = "gpio_listen: kzfmode off, the radio stays as it is";
    kr_test::LogMark mark = hub.log_mark();
    hub.write_file(kWdisable, "0");
    ASSERT_TRUE(hub.wait_log(ignored, mark));
    EXPECT_EQ(radio(ctl), "1");
    mark = hub.log_mark();
    hub.write_file(kWdisable, "1");
    ASSERT_TRUE(hub.wait_log(ignored, mark));

    mark = hub.log_mark();
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle());
    unchanged(" after the restart", false);  // a start runs programs of its own

    // with room again the switch is stored, and the next edge takes the radio off
    full.make_room(hub.root() + "/data/property");
    ASSERT_TRUE(hub.wait_log("gpio_listen first time", mark));
    EXPECT_EQ(hub.command("AT+KZFMODE=1"), "\r\nOK\r\n");
    hub.write_file(kWdisable, "0");
    EXPECT_TRUE(kr_test::wait_until([&] { return radio(ctl) == "4"; }));
}

// A hand-over that the full boot environment refuses: the host reads ERROR
// alone, no start of an update that never happens, and nothing of it is
// left; with room again the same hand-over is told and begins.
TEST(FullStore, AHandOverTheBootEnvironmentRefusesTellsNoStart) {
    if (!g_mounts.empty()) GTEST_SKIP() << g_mounts;
    kr_test::FullFolders full;
    bool mounted = true;
    kr_test::HubOptions o;
    o.before_start = [&](const std::string& root) {
        std::filesystem::create_directories(root + "/etc/swupdate_key");
        std::filesystem::create_directories(root + "/mnt/data/recovery");
        std::ofstream(root + "/etc/swupdate_key/public.pem") << "key\n";
        std::ofstream(root + "/mnt/data/recovery/ota.swu") << "package";
        mounted = full.mount_over(root + "/var/lib/fw_env");
    };
    kr_test::HubRun hub(o);
    kr_test::UnmountFirst off{full};
    ASSERT_TRUE(mounted);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());

    full.fill();
    EXPECT_EQ(hub.command("AT+DELTA"), "\r\nERROR\r\n");
    EXPECT_FALSE(std::filesystem::exists(hub.root() + "/mnt/data/recovery/fota_result"));
    EXPECT_EQ(hub.read_file("var/lib/fw_env/bootenv"), "");
    EXPECT_EQ(hub.read_file("var/log/argv.log").find("reboot"), std::string::npos);

    full.make_room();
    EXPECT_EQ(hub.command("AT+DELTA"), "\r\nFOTA_UPDATE_START\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.read_file("var/lib/fw_env/bootenv"), "mode=boot-recovery\n");
}

}  // namespace
