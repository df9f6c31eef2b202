// The oFono glue against the simulator's telephony daemon: one worker for the
// whole program, as in the hub; each test brings its own modem.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "modemsim/testrig.h"
#include "netreg_info.h"
#include "property.h"
#include "zor_ofono.h"
#include "zor_rat_model.h"

namespace {

using namespace std::chrono_literals;

modemsim::TestRig* g_rig = nullptr;

std::string prop(const char* key) {
    char v[PROP_VALUE_MAX] = {};
    property_get(key, v, "(unset)");
    return v;
}

// The limit only ends a hang: each wait ends at its event.
template <typename F>
bool eventually(F cond, std::chrono::milliseconds limit = 20000ms) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The simulator for the whole program (the worker outlives every test), with
// no modem at start: the worker polls until a test adds one.
class World : public ::testing::Environment {
public:
    void SetUp() override {
        g_rig =
            new modemsim::TestRig(modemsim::TestRig::Mode::InProcess, {{"ofono.boot_modem", ""}});
        ASSERT_TRUE(g_rig->ok()) << g_rig->error();
        setenv("DEVICE_ROOT", g_rig->root().c_str(), 1);
        zor_ofono_set_retire_delay_ms(300);
        ASSERT_EQ(zor_at_ofono_init(0), 1);
    }
    // the worker keeps running until the program ends; it copes with the
    // daemon going away, so the simulator and its root can go now
    void TearDown() override {
        delete g_rig;
        g_rig = nullptr;
    }
};

class Glue : public ::testing::Test {
protected:
    modemsim::Control& ctl = g_rig->control();
    std::string path;

    void SetUp() override {
        static int n = 0;
        path = "/glue_" + std::to_string(++n);
        ASSERT_TRUE(ctl.command("ofono complete clear").ok);
        ASSERT_TRUE(ctl.set_state("ofono.mode", "LTE/WCDMA auto"));
        ASSERT_TRUE(ctl.set_state("reg.eps", "1"));
        ASSERT_TRUE(ctl.clear_transcript());
        nwmode_pending.store(12);  // what the simulated daemon reports: nothing to apply
    }
    void TearDown() override {
        ctl.command("ofono modem remove " + path);
        eventually([] { return ofono_modem_handle() == nullptr; });
    }
    // Adds this test's modem and waits until the worker uses it.
    void add_modem(const std::string& ifaces) {
        ASSERT_TRUE(eventually([] { return ofono_modem_handle() == nullptr; }));
        ASSERT_TRUE(ctl.command("ofono modem add " + path + " " + ifaces).ok);
        ASSERT_TRUE(eventually([] { return ofono_modem_handle() != nullptr; }));
        ASSERT_TRUE(ctl.wait_for_line("ofono",
                                      "ofono_register_notification_callback " + path + " 3", 3000));
        // with the radio settings up the apply thread reads the mode first
        if (ifaces.find("19") != std::string::npos) {
            ASSERT_TRUE(ctl.wait_for_line("ofono", "ofono_network_get_mode " + path, 15000));
        }
    }
    int calls(const std::string& pattern) {
        int n = 0;
        for (const auto& t : ctl.transcript("ofono"))
            if (modemsim::wildcard_match(pattern, t.text)) n++;
        return n;
    }
    bool iface(const char* updown, int n) {
        return ctl.command("ofono iface " + path + " " + updown + " " + std::to_string(n)).ok;
    }
};

TEST(GlueNames, ModeNamesMapToNumbers) {
    struct Case {
        const char* name;
        int mode;
    } cases[] = {
        {"WCDMA preferred", 0}, {"GSM only", 1},      {"LTE/GSM/WCDMA auto", 9}, {"LTE only", 11},
        {"LTE/WCDMA auto", 12}, {"LTE/GSM auto", 17}, {"lte only", 17},          {"", 17},
    };
    for (const auto& c : cases) EXPECT_EQ(ofono_nwmode_from_name(c.name), c.mode) << c.name;
    EXPECT_EQ(ofono_nwmode_from_name(nullptr), 17);
}

TEST(GlueNames, StoredActGivesTheNetworkMode) {
    struct Case {
        const char* act;
        int nwmode;
    } cases[] = {{"12", 12}, {"8", 11}, {"9", 19}, {"15", 12}, {"3", 18}, {"x", 12}};
    for (const auto& c : cases) {
        property_set("persist.zor.network.act", c.act);
        EXPECT_EQ(zor_at_network_mode_get(), c.nwmode) << c.act;
    }
    property_set("persist.zor.network.act", "12");
}

TEST_F(Glue, PendingModeIsAppliedOnceWhenTheRadioSettingsComeUp) {
    struct Case {
        int pending;
        const char* reported;
        bool sets;
        int pending_after;
    } cases[] = {
        {11, "LTE/WCDMA auto", true, 11},   // different: set
        {12, "LTE/WCDMA auto", false, 12},  // equal: nothing
        {18, "LTE only", false, 11},        // none pending: takes what oFono reports
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pending);
        ASSERT_TRUE(ctl.set_state("ofono.mode", c.reported));
        ASSERT_NO_FATAL_FAILURE(add_modem("15"));
        if (c.pending == 18) {
            nwmode_pending.store(18);
        } else {
            // no radio settings yet: stored, pending, reported as done
            EXPECT_EQ(ofono_nwmode_set(c.pending), 1);
            EXPECT_EQ(prop("persist.zor.network.network_mode"), std::to_string(c.pending));
        }
        EXPECT_EQ(calls("ofono_network_set_mode *"), 0);
        ASSERT_TRUE(iface("up", 19));
        ASSERT_TRUE(ctl.wait_for_line("ofono", "ofono_network_get_mode " + path, 15000));
        EXPECT_TRUE(eventually([&] { return nwmode_pending.load() == c.pending_after; }));
        if (c.sets) {
            EXPECT_TRUE(ctl.wait_for_line(
                "ofono", "ofono_network_set_mode " + path + " " + std::to_string(c.pending), 3000));
            EXPECT_TRUE(eventually([&] { return ctl.state("ofono.mode") == "LTE only"; }));
        }
        // one apply per rising edge: a repeated notification of the same state adds none
        ASSERT_TRUE(iface("up", 15));
        std::this_thread::sleep_for(100ms);  // proving an absence
        EXPECT_EQ(calls("ofono_network_get_mode *"), 1);
        EXPECT_EQ(calls("ofono_network_set_mode *"), c.sets ? 1 : 0);
        ctl.command("ofono modem remove " + path);
        ASSERT_TRUE(eventually([] { return ofono_modem_handle() == nullptr; }));
        ASSERT_TRUE(ctl.clear_transcript());
    }
}

TEST_F(Glue, LateCompletionFailsAndIsDropped) {
    ASSERT_NO_FATAL_FAILURE(add_modem("15,19"));
    property_set("persist.zor.network.network_mode", "12");
    ASSERT_TRUE(ctl.command("ofono complete set_mode delay=5600 times=1").ok);
    ASSERT_TRUE(ctl.command("ofono complete get_mode delay=5600 times=1").ok);
    auto t0 = std::chrono::steady_clock::now();
    // a set that timed out puts the stored mode back, so the same set tries again
    EXPECT_EQ(ofono_nwmode_set(11), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 4900ms);
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "12");
    nwmode_pending.store(9);
    int out = -1;
    EXPECT_EQ(zor_at_ofono_get_nwmode(&out), 0);
    EXPECT_EQ(out, 9);  // the pending one
    // the late completions land on torn-down waits: dropped; the get still
    // leaves what it read
    EXPECT_TRUE(eventually([] { return nwmode_pending.load() == 11; }));
    EXPECT_EQ(ofono_nwmode_set(11), 1);
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "11");
}

TEST_F(Glue, ErrorCompletionFailsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(add_modem("15,19"));
    ASSERT_TRUE(ctl.command("ofono complete set_mode error=1 times=1").ok);
    ASSERT_TRUE(ctl.command("ofono complete get_mode error=1 times=1").ok);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(zor_at_ofono_set_nwmode(2), 0);
    int out = -1;
    EXPECT_EQ(zor_at_ofono_get_nwmode(&out), 0);
    EXPECT_EQ(out, 18);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
    EXPECT_EQ(zor_at_ofono_set_nwmode(2), 1);
    EXPECT_EQ(zor_at_ofono_get_nwmode(&out), 1);
    EXPECT_EQ(out, 2);
    ASSERT_TRUE(iface("down", 19));
    EXPECT_EQ(zor_at_ofono_set_nwmode(2), 0);
    EXPECT_EQ(ofono_nwmode_current_get(&out), 1);
    EXPECT_EQ(out, nwmode_pending.load());
}

TEST_F(Glue, RemovalReopensTheNextModemAndReadersStaySafe) {
    ASSERT_NO_FATAL_FAILURE(add_modem("15,19"));
    std::string second = path + "_b";
    ASSERT_TRUE(ctl.command("ofono modem add " + second + " 15").ok);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            ofono_modem* m = ofono_modem_handle();
            if (m) ofono_has_interface(m, OFONO_IF_RADIO_SETTINGS);
        }
    });
    ofono_modem* first = ofono_modem_handle();
    ASSERT_TRUE(ctl.command("ofono modem remove " + path).ok);
    EXPECT_TRUE(eventually([&] { return ofono_modem_handle() != first; }));
    EXPECT_TRUE(ctl.wait_for_line("ofono", "ofono_modem_init " + second, 15000));
    // the modem opened later hears registration changes too
    EXPECT_TRUE(
        ctl.wait_for_line("ofono", "ofono_register_notification_callback " + second + " 3", 15000));
    ASSERT_TRUE(ctl.set_state("reg.eps", "5"));
    EXPECT_TRUE(eventually([] {
        ofono_netreg_info info{};
        netreg_info_get(&info);
        return info.status == 5;
    }));
    // the replaced handle is closed after its grace time
    EXPECT_TRUE(ctl.wait_for_line("ofono", "ofono_modem_deinit " + path, 15000));
    ASSERT_TRUE(ctl.command("ofono modem remove " + second).ok);
    EXPECT_TRUE(eventually([] { return ofono_modem_handle() == nullptr; }));
    stop = true;
    reader.join();
}

std::string slurp(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return "(missing)";
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

TEST(GlueProperties, ImsCtrlIsRewrittenOnlyOnAChange) {
    std::string file = std::string(std::getenv("DEVICE_ROOT")) + "/home/root/lib/ofono/zor_setting";
    EXPECT_EQ(zor_ims_ctrl_get(), 1);  // missing key
    EXPECT_EQ(zor_ims_ctrl_set(1), 0);
    EXPECT_EQ(slurp(file).find("IMSCtrl"), std::string::npos);
    zor_ims_ctrl_set(0);
    EXPECT_NE(slurp(file).find("IMSCtrl=0"), std::string::npos);
    EXPECT_EQ(zor_ims_ctrl_get(), 0);
    // the same value again leaves the file alone: a removed file stays away
    std::remove(file.c_str());
    zor_ims_ctrl_set(0);
    EXPECT_EQ(slurp(file), "(missing)");
    zor_ims_ctrl_set(7);
    EXPECT_NE(slurp(file).find("IMSCtrl=1"), std::string::npos);
    EXPECT_EQ(zor_ims_ctrl_get(), 1);
}

TEST(GlueProperties, AccessorsUseTheirDefaults) {
    int v = -1;
    EXPECT_EQ(zor_at_ofono_dataroam_get(&v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(zor_at_ofono_kzroamcfg_get(&v), 1);
    EXPECT_EQ(v, 0);
    zor_at_ofono_dataroam_set(0);
    zor_at_ofono_kzroamcfg_set(1);
    EXPECT_EQ(prop("persist.zor.network.dataroam"), "0");
    EXPECT_EQ(prop("zor.network.dataroam"), "1");
    zor_at_ofono_nwmode_save(19);
    EXPECT_EQ(zor_at_ofono_nwmode_get(&v), 1);
    EXPECT_EQ(v, 19);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new World);
    return RUN_ALL_TESTS();
}
