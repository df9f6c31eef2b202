// The modem defaults and the phase-2 sequence against a scripted modem: the
// ordered transcript for each build and stored setting, the stored cell
// lock, and the start-up order of every hook of the hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "at_port.h"
#include "common/log.h"
#include "dial_rig.h"
#include "kv_storage.h"
#include "zor_cp_defaults.h"
#include "zor_device_info.h"
#include "zor_log_ctrl.h"
#include "zor_nv_cmds.h"
#include "zor_ofono.h"
#include "zor_phase2.h"

namespace {

const std::string kLogLevelOff =
    "AT+SPLOGLEVEL=1,0,\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\","
    "\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"";

// The default build with nothing stored.
const Strings kDefaults = {
    "AT+SPSWDATA",     "AT*FDY=0,1",    "AT+VTD=1",  "AT+CRC=0",    "AT+CLIR=2",
    "AT+CLIP=0",       "AT+CCWA=0",     "AT+CMEE=1", "AT+CSSN=0,0", "AT+CALLBREAK=7,0",
    "AT+CSCS=\"IRA\"", "AT+CGEREP=1,0", "AT+CREG=2", "AT+CGREG=2",  "AT+CEREG=2",
    "AT+CSDH=1",       kLogLevelOff,    "AT+SSAM=5", "AT+CEUS=1",
};

class Defaults : public DialRig {
protected:
    void SetUp() override {
        DialRig::SetUp();
        zor_device_info_reset_for_test();
        reply("AT+SGMR=0,0,2", "+SGMR: 03\r\nOK\r\n");
        reply("AT+CGSN", "860000000000017\r\nOK\r\n");
        common::log_init("test_cmdhub_dial");
    }
    void TearDown() override {
        zor_device_info_reset_for_test();
        DialRig::TearDown();
    }
    Strings run_defaults(int port = 0) {
        sent();
        argv();
        EXPECT_EQ(zor_at_cp_defaults_init(port), 1);
        return sent();
    }
    std::string logs() {
        common::log_flush();
        std::string all;
        for (const auto& e : std::filesystem::directory_iterator(root_ + "/var/log")) {
            std::ifstream f(e.path());
            std::stringstream s;
            s << f.rdbuf();
            all += s.str();
        }
        return all;
    }
    void lock(const std::vector<std::pair<const char*, const char*>>& keys) {
        for (const char* k : {"mode", "rat", "type", "earfcn", "pci"})
            zor_kv_storage_common_remove("CELLLOCK", k);
        for (const auto& [k, v] : keys) zor_kv_storage_common_set("CELLLOCK", k, "%s", v);
    }
};

TEST_F(Defaults, DefaultBuildSendsTheDefaultsInOrder) {
    EXPECT_EQ(run_defaults(), kDefaults);
    EXPECT_EQ(prop("zor.cfun.enable"), "0");
    char* cfunmode = zor_kv_storage_common_get("ZORSETTING", "cfunmode");
    ASSERT_NE(cfunmode, nullptr) << "a missing cfunmode is stored as 0";
    EXPECT_STREQ(cfunmode, "0");
    zor_kv_storage_free(cfunmode);
    EXPECT_EQ(zor_at_cmee_get(0), 0);
    EXPECT_TRUE(argv().empty());
    // any other port: only the last two steps
    EXPECT_EQ(run_defaults(1), (Strings{"AT+SSAM=5", "AT+CEUS=1"}));
}

TEST_F(Defaults, StoredSettingsShapeTheCommands) {
    zor_kv_storage_common_set("ZORSETTING", "fd_flag", "1");
    zor_kv_storage_common_set("ZORSETTING", "fd_time", "30");
    zor_kv_storage_common_set("MISC", "vtd", "3");
    zor_kv_storage_common_set("ZORSETTING", "gprsfirst", "1");
    zor_kv_storage_common_set("ZORSETTING", "cfunmode", "1");
    property_set("persist.log.output", "1");
    property_set("persist.zor.network.dataroam", "0");
    Strings expect = kDefaults;
    expect[1] = "AT*FDY=1,30";
    expect[2] = "AT+VTD=3";
    expect[9] = "AT+CALLBREAK=7,1";
    expect.erase(expect.begin() + 16);  // no log level with the log on
    EXPECT_EQ(run_defaults(), expect);
    EXPECT_EQ(argv(), Strings{"connmanctl setonline 0"});
    EXPECT_EQ(prop("zor.cfun.enable"), "1");
    EXPECT_EQ(prop("zor_at.airplane_mode"), "1");
    // only one of the fast dormancy keys: the defaults
    zor_kv_storage_common_remove("ZORSETTING", "fd_time");
    EXPECT_EQ(run_defaults()[1], "AT*FDY=0,1");
}

TEST_F(Defaults, EveryCommandRefusedStillReachesTheLastStep) {
    for (const auto& c : kDefaults) reply(c, "ERROR\r\n");
    EXPECT_EQ(run_defaults(), kDefaults);
    EXPECT_EQ(zor_at_cmee_get(0), 1) << "a refused AT+CMEE=1 sets the port's mode";
    std::string l = logs();
    for (const char* text :
         {"set data card failed", "set fast dormandy failed",
          "set default value for cmee command failed", "set ssam failed", "set CEUS failed"})
        EXPECT_NE(l.find(text), std::string::npos) << text;
}

TEST_F(Defaults, BravelBuild) {
    customer("BRAVEL");
    property_set("persist.zor.atc.simperiod", "0");
    Strings got = run_defaults();
    EXPECT_EQ(got, (Strings{"AT+SPSWDATA", "AT*FDY=0,1", "AT+VTD=1", "AT+CRC=0", "AT+CMEE=1",
                            "AT+CSSN=0,0", "AT+CALLBREAK=7,0", "AT+COPS=3,2", "AT+CSCS=\"IRA\"",
                            "AT+CGEREP=1,0", "AT+CREG=2", "AT+CGREG=2", "AT+CEREG=2", "AT+CSDH=1",
                            kLogLevelOff, "AT+KZBWLIMIT=1", "AT+SSAM=5", "AT+CEUS=1"}));
    char* cb = zor_kv_storage_common_get("ZORSETTING", "callbreak");
    ASSERT_NE(cb, nullptr);
    EXPECT_STREQ(cb, "1");
    zor_kv_storage_free(cb);
    EXPECT_TRUE(eventually([&] {
        return logs().find("zor_simcfg_detect: period") != std::string::npos;
    })) << "the SIM re-detect thread started";
    property_set("persist.zor.bwlimit", "2");
    zor_kv_storage_common_set("ZORSETTING", "callbreak", "0");
    got = run_defaults();
    EXPECT_EQ(std::count(got.begin(), got.end(), "AT+KZBWLIMIT=1"), 0);
    EXPECT_EQ(got.size(), 17u);
    cb = zor_kv_storage_common_get("ZORSETTING", "callbreak");
    EXPECT_STREQ(cb, "0") << "a stored value is kept";
    zor_kv_storage_free(cb);
}

TEST_F(Defaults, PlmnLockReplayByBuild) {
    auto plmn_part = [](const Strings& s) {
        Strings out;
        for (const auto& c : s)
            if (c.rfind("AT+KZPLMNLOCK", 0) == 0 || c.rfind("AT+SFUN", 0) == 0) out.push_back(c);
        return out;
    };
    property_set("persist.zor.plmnlock", "1,\"46001\"\r\n");
    EXPECT_TRUE(plmn_part(run_defaults()).empty()) << "neither VASKO nor plmnpers";
    property_set("persist.zor.plmnpers", "1");
    Strings got = run_defaults();
    EXPECT_EQ(plmn_part(got), (Strings{"AT+KZPLMNLOCK=1,\"46001\"", "AT+SFUN=5", "AT+SFUN=4"}));
    EXPECT_EQ(got[got.size() - 6], kLogLevelOff) << "after the log level, before AT+SSAM";
    EXPECT_EQ(prop("persist.zor.plmnlock"), "1,\"46001\"\r\n");
    EXPECT_EQ(plmn_part(run_defaults()),
              (Strings{"AT+KZPLMNLOCK=1,\"46001\"", "AT+SFUN=5", "AT+SFUN=4"}));
    EXPECT_EQ(prop("persist.zor.plmnlock"), "1,\"46001\"\r\n") << "unchanged over two starts";
}

TEST_F(Defaults, VaskoBuildSendsTheDefaultLock) {
    customer("VASKO");
    Strings got = run_defaults();
    Strings expect = kDefaults;
    expect.insert(expect.end() - 2, {"AT+KZPLMNLOCK=0", "AT+SFUN=5", "AT+SFUN=4"});
    EXPECT_EQ(got, expect);
    EXPECT_EQ(prop("persist.zor.plmnlock"), "0\r\n");
}

TEST_F(Defaults, StoredCellLock) {
    ASSERT_NE(zor_device_info_get(), nullptr);
    using Keys = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        Keys keys;
        const char* cmd;  // null: none
    } cases[] = {
        {{}, nullptr},
        {{{"mode", "0"}, {"earfcn", "1300"}, {"pci", "10"}}, nullptr},
        {{{"mode", "1"}, {"rat", "2"}, {"type", "1"}, {"earfcn", "10700"}},
         "AT+SPCOMMLOCKFRQ=1,14,1,0,10700"},
        {{{"mode", "1"}, {"rat", "2"}, {"type", "0"}, {"earfcn", "10700"}, {"pci", "300"}},
         "AT+SPCOMMLOCKFRQ=1,14,1,0,10700,300"},
        {{{"mode", "1"}, {"type", "1"}, {"earfcn", "1300"}}, "AT+SPCOMMLOCKFRQ=1,12,1,1300"},
        {{{"mode", "1"}, {"earfcn", "1300"}, {"pci", "512"}}, "AT+SPCOMMLOCKFRQ=1,12,1,1300,512"},
        // the group without a mode still locks; the earfcn is not checked when missing
        {{{"pci", "7"}}, "AT+SPCOMMLOCKFRQ=1,12,1,0,7"},
        {{{"mode", "1"}, {"earfcn", "1300"}, {"pci", "600"}}, nullptr},
        {{{"mode", "1"}, {"earfcn", "16777216"}}, nullptr},
        {{{"mode", "1"}, {"earfcn", "5000"}}, nullptr},  // no supported band
        {{{"mode", "1"}, {"rat", "2"}, {"earfcn", "3500"}}, nullptr},
        {{{"mode", "2"}, {"earfcn", "1300"}}, nullptr},
        {{{"mode", "1"}, {"rat", "1"}}, nullptr},
        {{{"mode", "1"}, {"type", "x"}}, nullptr},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& [k, v] : c.keys) trace += std::string(k) + "=" + v + " ";
        SCOPED_TRACE(trace);
        lock(c.keys);
        sent();
        EXPECT_EQ(zor_celllock_defaults_apply(), c.cmd ? 1 : 0);
        EXPECT_EQ(sent(), c.cmd ? Strings{c.cmd} : Strings{});
    }
    lock({{"mode", "1"}, {"earfcn", "1300"}});
    reply("AT+SPCOMMLOCKFRQ=1,12,1,1300,0", "+CME ERROR: 4\r\n");
    EXPECT_EQ(zor_celllock_defaults_apply(), 0);
    Strings got = run_defaults();
    EXPECT_EQ(got[11], "AT+SPCOMMLOCKFRQ=1,12,1,1300,0") << "between AT+CSCS and AT+CGEREP";
    EXPECT_NE(logs().find("set default value for +KZCELLLOCK command failed"), std::string::npos);
}

TEST_F(Defaults, CavimsAtvAtq) {
    // the set forms always reach the modem (the stored switch: the system test)
    for (const char* fwd : {"AT+CAVIMS=0", "AT+CAVIMS=1", "AT+CAVIMS=2", "AT+CAVIMS"})
        EXPECT_EQ(at(fwd), "->modem") << fwd;
    EXPECT_TRUE(sent().size() == 4);
    for (const char* bad : {"ATV0", "ATQ1", "ATV", "ATQ", "ATV?", "ATV2"})
        EXPECT_EQ(at(bad), kError) << bad;
    EXPECT_TRUE(sent().empty());
    reply("AT+CAVIMS?", "+CAVIMS:1\r\nOK\r\n");
    EXPECT_NE(at("AT+CAVIMS?").find("\r\n+CAVIMS: 1\r\n"), std::string::npos);
}

// Every start-up hook of the hub, in the order the session runs them.
TEST(StartupHooks, PhaseOrderOverTheRows) {
    ASSERT_TRUE(zor_at_section_load());
    ATCmdIter it;
    zor_at_iter_init(&it, ZOR_AT_HOOK);
    std::vector<std::pair<char, int>> rows;
    std::vector<const ATCmdEntry*> entries;
    while (const ATCmdEntry* r = zor_at_iter_next(&it)) {
        rows.emplace_back(r->name[0], zor_at_section_row_order(r));
        entries.push_back(r);
    }
    std::vector<std::pair<char, int>> expect = {
        {'0', ZOR_AT_ORDER_HOOK0_LOG_OUTPUT},  {'0', ZOR_AT_ORDER_HOOK0_GPIO},
        {'0', ZOR_AT_ORDER_HOOK0_KV},          {'1', ZOR_AT_ORDER_HOOK1_IDLE},
        {'1', ZOR_AT_ORDER_HOOK1_DBUS},        {'1', ZOR_AT_ORDER_HOOK1_OFONO},
        {'2', ZOR_AT_ORDER_HOOK2_CP_DEFAULTS}, {'2', ZOR_AT_ORDER_HOOK2_PHASE2},
        {'2', ZOR_AT_ORDER_HOOK2_MPDN},        {'2', ZOR_AT_ORDER_HOOK2_NV_CHECK},
    };
    EXPECT_EQ(rows, expect);
    ASSERT_EQ(entries.size(), expect.size());
    EXPECT_EQ(entries[0]->handler.hook_int, zor_log_output_init);
    EXPECT_EQ(entries[2]->handler.hook_int, zor_kv_init);
    EXPECT_EQ(entries[6]->handler.hook_int, zor_at_cp_defaults_init);
    EXPECT_EQ(entries[7]->handler.hook_int, zor_at_phase2_init);
    EXPECT_EQ(entries[9]->handler.hook_int, check_zornv_partition_init);
}

std::vector<std::string> g_steps;
void record_step(const char* name) {
    g_steps.push_back(name);
}

TEST_F(Defaults, Phase2RunsItsStepsInOrder) {
    g_steps.clear();
    zor_phase2_observe(record_step);
    for (const auto& c : Strings{"AT+KZRATPRIO=3,2", "AT+PDPRETRY=1"}) reply(c, "ERROR\r\n");
    sent();
    EXPECT_EQ(zor_at_phase2_init(0), 1);
    zor_phase2_observe(nullptr);
    EXPECT_EQ(g_steps,
              (Strings{"gprs_init", "fota_result_init", "sim_hot_switch_init", "zor_pm_kzlpm_init",
                       "zor_at_audio_init", "webserver_init", "zor_at_rat_priority_init",
                       "pdp_retry_init", "hostapd_channel_init"}));
    Strings got = sent();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "AT+PDPRETRY=1") << "a refused step does not stop the next";
    g_steps.clear();
    zor_phase2_observe(record_step);
    sent();
    EXPECT_EQ(zor_at_phase2_init(1), 1);
    zor_phase2_observe(nullptr);
    EXPECT_TRUE(g_steps.empty());
    EXPECT_TRUE(sent().empty());
}

}  // namespace
