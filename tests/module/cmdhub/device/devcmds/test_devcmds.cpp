// +CBC, +MSMPD with the start-up step, +KZPKGVER, +KZDLMODE, +KZBOOTCALI and
// the production records, called as the dispatcher calls them, in a root
// with the boot environment stubs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "at_timer.h"
#include "call_context.h"
#include "common/runner.h"
#include "devcmd_rig.h"
#include "device_startup.h"
#include "property_sim.h"
#include "wait_until.h"
#include "zor_devcmds.h"
#include "zor_hostapd.h"
#include "zor_pin_cmds.h"

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;

class Devcmds : public DevcmdRig {
protected:
    void SetUp() override {
        DevcmdRig::SetUp();
        std::string line = "mkdir -p " + root_ +
                           "/usr/sbin && cp " KR_SIM_STUBS_DIR "/fw_printenv " KR_SIM_STUBS_DIR
                           "/fw_setenv " +
                           root_ + "/usr/sbin/";
        ASSERT_EQ(std::system(line.c_str()), 0);
        put("/etc/productinfo/.keep", "");
    }
    // The reply text, "OK" for none, or "ERROR".
    std::string run(int (*fn)(ATCmdContext*), const char* name, int mode,
                    std::vector<std::string> args = {}) {
        Call c(name, mode, std::move(args));
        int rc = fn(&c.ctx);
        if (rc == ZOR_AT_ERROR) return "ERROR";
        EXPECT_EQ(rc, ZOR_AT_OK) << name;
        return c.out().empty() ? "OK" : c.out();
    }
    std::string prop(const char* key) {
        char v[PROP_VALUE_MAX] = {};
        property_get(key, v, "(unset)");
        return v;
    }
    std::string reboots() { return get("/run/reboot"); }
};

TEST_F(Devcmds, Cbc) {
    struct Case {
        const char* info;
        const char* out;
    } cases[] = {
        {"adc_chan=5,adc_scale=0,adc_vol=3700,", "+CBC: 0,3756\r\n"},
        {"adc_chan=5,adc_scale=0,", "+CBC: 0,0\r\n"},
        {"adc_vol 3700", "+CBC: 0,0\r\n"},  // no "=" after it
        {"adc_vol=0,", "+CBC: 0,56\r\n"},
        {"adc_vol=123456,", "+CBC: 0,1290\r\n"},  // four digits at most
    };
    for (const auto& c : cases) {
        put(ZOR_ADC_CHANNEL, "");
        put(ZOR_ADC_SCALE, "");
        put(ZOR_ADC_INFO, c.info);
        EXPECT_EQ(run(zor_at_exec_cbc, "+CBC", ZOR_AT_MODE_EXEC), c.out) << c.info;
        EXPECT_EQ(get(ZOR_ADC_CHANNEL), "5\0"s);
        EXPECT_EQ(get(ZOR_ADC_SCALE), "0\0"s);
    }
    EXPECT_EQ(run(zor_at_exec_cbc, "+CBC", ZOR_AT_MODE_READ), "ERROR");
    EXPECT_EQ(run(zor_at_exec_cbc, "+CBC", ZOR_AT_MODE_TEST), "ERROR");
    EXPECT_EQ(run(zor_at_exec_cbc, "+CBC", ZOR_AT_MODE_SET, {"1"}), "ERROR");
    remove(ZOR_ADC_SCALE);
    EXPECT_EQ(run(zor_at_exec_cbc, "+CBC", ZOR_AT_MODE_EXEC), "ERROR");
}

TEST_F(Devcmds, Msmpd) {
    auto msmpd = [&](int mode, std::vector<std::string> args = {}) {
        return run(zor_at_exec_msmpd, "+MSMPD", mode, std::move(args));
    };
    EXPECT_EQ(msmpd(ZOR_AT_MODE_TEST), "+MSMPD: (0,1)");
    // never set: the read shows 1, a set is refused
    EXPECT_EQ(msmpd(ZOR_AT_MODE_READ), "+MSMPD: 1");
    EXPECT_EQ(msmpd(ZOR_AT_MODE_SET, {"1"}), "ERROR");
    EXPECT_EQ(prop("persist.zor.sim.hot"), "(unset)");

    ASSERT_EQ(property_set("persist.zor.sim.hot", "1"), 0);
    EXPECT_EQ(msmpd(ZOR_AT_MODE_SET, {"0"}), "OK");
    EXPECT_EQ(msmpd(ZOR_AT_MODE_READ), "+MSMPD: 0");
    for (auto bad : std::vector<std::vector<std::string>>{{"2"}, {"x"}, {"1", "1"}, {}}) {
        EXPECT_EQ(msmpd(ZOR_AT_MODE_SET, bad), "ERROR");
        EXPECT_EQ(prop("persist.zor.sim.hot"), "0");
    }
    EXPECT_EQ(msmpd(ZOR_AT_MODE_EXEC), "ERROR");
    ASSERT_EQ(property_set("persist.zor.sim.hot", "on"), 0);  // not a number
    EXPECT_EQ(msmpd(ZOR_AT_MODE_SET, {"1"}), "ERROR");
    EXPECT_EQ(prop("persist.zor.sim.hot"), "on");
}

TEST_F(Devcmds, SimHotSwitchInit) {
    struct Case {
        const char* value;  // null: absent
        const char* file;   // what the switch file holds after
    } cases[] = {
        {"1", "1"}, {"0", "0"}, {"2", "untouched"}, {"x", "untouched"}, {nullptr, "untouched"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        put(ZOR_SIM_HOT_SWITCH, "untouched");
        remove("/data/property/persist.zor.sim.hot");
        ASSERT_EQ(property_sim_boot(), 0);
        if (c.value) {
            ASSERT_EQ(property_set("persist.zor.sim.hot", c.value), 0);
        }
        sim_hot_switch_init();
        EXPECT_EQ(get(ZOR_SIM_HOT_SWITCH), c.file);
        EXPECT_EQ(prop("persist.zor.sim.hot"), c.value ? c.value : "(unset)");
    }
}

TEST_F(Devcmds, Kzpkgver) {
    auto ver = [&](int mode, std::vector<std::string> args = {}) {
        return run(zor_at_exec_kzpkgver, "+KZPKGVER", mode, std::move(args));
    };
    EXPECT_EQ(ver(ZOR_AT_MODE_EXEC), "ERROR");
    ASSERT_EQ(property_set("ro.zor.model.version", "KZ100_V1.2.3"), 0);
    EXPECT_EQ(ver(ZOR_AT_MODE_EXEC), "+KZPKGVER:\"KZ100_V1.2.3\"");
    EXPECT_EQ(ver(ZOR_AT_MODE_READ), "+KZPKGVER:\"KZ100_V1.2.3\"");
    EXPECT_EQ(ver(ZOR_AT_MODE_TEST), "ERROR");
    EXPECT_EQ(ver(ZOR_AT_MODE_SET, {"1"}), "ERROR");
}

TEST_F(Devcmds, KzdlmodeRecordsTheReboot) {
    auto dl = [&](int mode, std::vector<std::string> args = {}) {
        return run(zor_at_exec_kzdlmode, "+KZDLMODE", mode, std::move(args));
    };
    EXPECT_EQ(dl(ZOR_AT_MODE_TEST),
              "+kzdlmode: \"autodloader\"\n\r+kzdlmode: \"recovery\"\n\r+kzdlmode: \"bootloader\"");
    for (auto bad : std::vector<std::vector<std::string>>{
             {"RECOVERY"}, {"\"recovery"}, {"recovery\""}, {"fastboot"}, {""}, {"recovery", "1"}})
        EXPECT_EQ(dl(ZOR_AT_MODE_SET, bad), "ERROR") << bad[0];
    EXPECT_EQ(dl(ZOR_AT_MODE_READ), "ERROR");
    EXPECT_EQ(dl(ZOR_AT_MODE_EXEC), "ERROR");
    EXPECT_EQ(reboots(), "");
    EXPECT_EQ(dl(ZOR_AT_MODE_SET, {"\"recovery\""}), "OK");
    EXPECT_EQ(reboots(), "recovery\n");
    EXPECT_EQ(dl(ZOR_AT_MODE_SET, {"recovery"}), "OK");
    EXPECT_EQ(dl(ZOR_AT_MODE_SET, {"autodloader"}), "OK");
    EXPECT_EQ(dl(ZOR_AT_MODE_SET, {"\"bootloader\""}), "OK");
    EXPECT_EQ(reboots(), "recovery\nrecovery\nautodloader\nbootloader\n");
}

TEST_F(Devcmds, Kzbootcali) {
    auto cali = [&](int mode, std::vector<std::string> args = {}) {
        return run(zor_at_exec_kzbootcali, "+KZBOOTCALI", mode, std::move(args));
    };
    EXPECT_EQ(cali(ZOR_AT_MODE_TEST), "+kzbootcali: (0,2)");
    EXPECT_EQ(cali(ZOR_AT_MODE_READ), "+kzbootcali: 0");
    EXPECT_EQ(cali(ZOR_AT_MODE_SET, {"1"}), "OK");
    EXPECT_EQ(get("/var/lib/fw_env/bootenv"), "mode=boot-cali\n");
    EXPECT_EQ(cali(ZOR_AT_MODE_READ), "+kzbootcali: 1");
    EXPECT_EQ(cali(ZOR_AT_MODE_SET, {"0"}), "OK");
    EXPECT_EQ(get("/var/lib/fw_env/bootenv"), "");
    EXPECT_EQ(cali(ZOR_AT_MODE_READ), "+kzbootcali: 0");
    put("/var/lib/fw_env/bootenv", "mode=boot-cali2\n");
    EXPECT_EQ(cali(ZOR_AT_MODE_READ), "+kzbootcali: 0");
    for (auto bad : std::vector<std::vector<std::string>>{{"3"}, {"-1"}, {"x"}, {"1", "1"}, {}})
        EXPECT_EQ(cali(ZOR_AT_MODE_SET, bad), "ERROR");
    EXPECT_EQ(cali(ZOR_AT_MODE_EXEC), "ERROR");
    EXPECT_EQ(get("/var/lib/fw_env/bootenv"), "mode=boot-cali2\n");

    // the boot environment not written is an error
    remove("/usr/sbin/fw_setenv");
    EXPECT_EQ(cali(ZOR_AT_MODE_SET, {"1"}), "ERROR");

    // 2: OK straight to the host, then the reboot from the timer
    ASSERT_EQ(zor_at_timer_init(), 0);
    Call c("+KZBOOTCALI", ZOR_AT_MODE_SET, {"2"});
    EXPECT_EQ(zor_at_exec_kzbootcali(&c.ctx), ZOR_AT_COMPLETE);
    EXPECT_EQ(c.out(), "");
    EXPECT_EQ(host(), "\r\nOK\r\n");
    EXPECT_TRUE(kr_test::wait_until([&] { return reboots() == "calibration\n"; })) << reboots();
}

// The stand-in of the boot environment's tool with two writers at once, round
// after round: neither change is lost, as the device's tool holds its lock
// across the read and the write.
TEST_F(Devcmds, BootEnvironmentToolTwoWritersAtOnceLoseNothing) {
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        put("/var/lib/fw_env/bootenv", "keep=1\n");
        const std::string v = std::to_string(round);
        common::BackgroundProcess a, b;
        ASSERT_TRUE(a.start({"fw_setenv", "first", v}));
        ASSERT_TRUE(b.start({"fw_setenv", "second", v}));
        EXPECT_TRUE(a.wait().ok());
        EXPECT_TRUE(b.wait().ok());
        const std::string env = get("/var/lib/fw_env/bootenv");
        for (const std::string& line : {"keep=1\n"s, "first=" + v + "\n", "second=" + v + "\n"})
            ASSERT_NE(env.find(line), std::string::npos) << env;
    }
}

TEST_F(Devcmds, Kzwifimac) {
    auto mac = [&](int mode, std::vector<std::string> args = {}) {
        return run(zor_at_exec_kzwifimac, "+KZWIFIMAC", mode, std::move(args));
    };
    EXPECT_EQ(mac(ZOR_AT_MODE_READ), "ERROR");  // no file
    EXPECT_EQ(mac(ZOR_AT_MODE_SET, {"0a1B2c3D4e5F"}), "OK");
    EXPECT_EQ(get(ZOR_WIFIMAC_PATH), "0a:1B:2c:3D:4e:5F");
    EXPECT_EQ(mac(ZOR_AT_MODE_READ), "+KZWIFIMAC: 0a:1B:2c:3D:4e:5F");
    for (auto bad : std::vector<std::vector<std::string>>{{"0a1b2c3d4e5g"},
                                                          {"0a1b2c3d4e5"},
                                                          {"0a1b2c3d4e5f6"},
                                                          {"\"0a1b2c3d4e5f\""},
                                                          {"0a1b2c3d4e5f", "1"},
                                                          {}}) {
        EXPECT_EQ(mac(ZOR_AT_MODE_SET, bad), "ERROR");
        EXPECT_EQ(get(ZOR_WIFIMAC_PATH), "0a:1B:2c:3D:4e:5F");
    }
    EXPECT_EQ(mac(ZOR_AT_MODE_TEST), "ERROR");
    EXPECT_EQ(mac(ZOR_AT_MODE_EXEC), "ERROR");
    put(ZOR_WIFIMAC_PATH, "0a:1B:2c:3D:4e:5");  // 16 bytes
    EXPECT_EQ(mac(ZOR_AT_MODE_READ), "ERROR");
    put(ZOR_WIFIMAC_PATH, "0a:1B:2c:3D:4e:5F\nmore");
    EXPECT_EQ(mac(ZOR_AT_MODE_READ), "+KZWIFIMAC: 0a:1B:2c:3D:4e:5F");
}

TEST_F(Devcmds, Kzodmsn) {
    auto sn = [&](int mode, std::vector<std::string> args = {}) {
        return run(zor_at_exec_kzodmsn, "+KZODMSN", mode, std::move(args));
    };
    EXPECT_EQ(sn(ZOR_AT_MODE_SET, {"K7Q2M9X4R1T8W3Z6"}), "OK");
    EXPECT_EQ(get(ZOR_ODMSN_PATH), "K7Q2M9X4R1T8W3Z6");
    EXPECT_EQ(sn(ZOR_AT_MODE_READ), "+KZODMSN: K7Q2M9X4R1T8W3Z6");
    for (const char* bad : {"K7Q2M9X4R1T8W3Z-", "K7Q2M9X4R1T8W3Z", "K7Q2M9X4R1T8W3Z67",
                            "K7Q2M9X4 1T8W3Z6", "K7Q2M9X4R1T8W3Z\xc3"}) {
        EXPECT_EQ(sn(ZOR_AT_MODE_SET, {bad}), "ERROR") << bad;
        EXPECT_EQ(get(ZOR_ODMSN_PATH), "K7Q2M9X4R1T8W3Z6");
    }
    EXPECT_EQ(sn(ZOR_AT_MODE_TEST), "ERROR");
    put(ZOR_ODMSN_PATH, "SHORT");
    EXPECT_EQ(sn(ZOR_AT_MODE_READ), "ERROR");
    remove(ZOR_ODMSN_PATH);
    EXPECT_EQ(sn(ZOR_AT_MODE_READ), "ERROR");
}

// The records are written whole: a write that cannot finish keeps the old one.
TEST_F(Devcmds, FailedWriteKeepsTheRecord) {
    EXPECT_EQ(run(zor_at_exec_kzodmsn, "+KZODMSN", ZOR_AT_MODE_SET, {"K7Q2M9X4R1T8W3Z6"}), "OK");
    ASSERT_EQ(::mkdir((root_ + ZOR_ODMSN_PATH + ".tmp").c_str(), 0755), 0);
    EXPECT_EQ(run(zor_at_exec_kzodmsn, "+KZODMSN", ZOR_AT_MODE_SET, {"AAAAAAAAAAAAAAAA"}), "ERROR");
    EXPECT_EQ(get(ZOR_ODMSN_PATH), "K7Q2M9X4R1T8W3Z6");
    // a folder in the file's place: the rename fails, the temporary file goes
    ASSERT_EQ(::rmdir((root_ + ZOR_ODMSN_PATH + ".tmp").c_str()), 0);
    ASSERT_EQ(::mkdir((root_ + ZOR_WIFIMAC_PATH).c_str(), 0755), 0);
    put(std::string(ZOR_WIFIMAC_PATH) + "/x", "");
    EXPECT_EQ(run(zor_at_exec_kzwifimac, "+KZWIFIMAC", ZOR_AT_MODE_SET, {"0a1b2c3d4e5f"}), "ERROR");
    EXPECT_FALSE(std::filesystem::exists(root_ + ZOR_WIFIMAC_PATH + ".tmp"));
    // no productinfo folder at all
    std::filesystem::remove_all(root_ + "/etc/productinfo");
    EXPECT_EQ(run(zor_at_exec_kzodmsn, "+KZODMSN", ZOR_AT_MODE_SET, {"AAAAAAAAAAAAAAAA"}), "ERROR");
    // the file's mode stays what it was
    put(ZOR_HOSTAPD_CONF, "channel=1\n");
    ASSERT_EQ(::chmod((root_ + ZOR_HOSTAPD_CONF).c_str(), 0600), 0);
    ASSERT_TRUE(hostapd_channel_set(12));
    EXPECT_EQ(get(ZOR_HOSTAPD_CONF), "channel=12\n");
    struct stat st;
    ASSERT_EQ(::stat((root_ + ZOR_HOSTAPD_CONF).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
