// +KZRAT, +KZACT and +KZROAMCFG against the simulated modem and its
// telephony daemon (rat_fixture.h): what the modem is told, in which order,
// and what is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rat_fixture.h"
#include "zor_nwmode_cmds.h"

namespace {

using namespace rat_test;

std::vector<unsigned> g_sleeps;
void record_sleep(unsigned ms) {
    g_sleeps.push_back(ms);
}

class Nwmode : public Model {
protected:
    void SetUp() override {
        Model::SetUp();
        zor_nwmode_set_sleep(record_sleep);
        g_sleeps.clear();
        ASSERT_TRUE(ctl.command("ofono complete clear").ok);
        ASSERT_TRUE(ctl.set_state("cfun", "1"));
        ASSERT_TRUE(ctl.set_state("roam.status", "0"));
        ASSERT_TRUE(ctl.command("ofono iface /kestrel_0 up 15").ok);
        property_set("persist.zor.network.network_mode", "12");
        nwmode_pending.store(12);
        ASSERT_NE(zor_device_info_get(), nullptr);
        ASSERT_TRUE(ctl.clear_transcript());
    }
    void TearDown() override { zor_nwmode_set_sleep(nullptr); }
    // The hub channel's commands since the last call (the oFono mode sets
    // counted before the transcript goes).
    std::vector<std::string> modem() {
        std::vector<std::string> out;
        for (const auto& t : ctl.transcript("hub")) out.push_back(t.text);
        ofono_sets_ += ofono_sets_now();
        ctl.clear_transcript();
        return out;
    }
    int ofono_sets_now() {
        int n = 0;
        for (const auto& t : ctl.transcript("ofono"))
            n += t.text.rfind("ofono_network_set_mode", 0) == 0;
        return n;
    }
    int ofono_sets() { return ofono_sets_ + ofono_sets_now(); }
    int ofono_sets_ = 0;
    // The commands without the mode load's queries.
    std::vector<std::string> applied() {
        std::vector<std::string> out;
        for (auto& c : modem())
            if (c.rfind("AT+SPFDDBAND=0", 0) != 0 && c != "AT+SPLBAND=0") out.push_back(c);
        return out;
    }
    std::string at(int (*h)(ATCmdContext*), const char* name, std::vector<std::string> args) {
        int mode = args.empty() ? ZOR_AT_MODE_EXEC : ZOR_AT_MODE_SET;
        return run(h, name, mode, std::move(args));
    }
};

TEST_F(Nwmode, TestAndReadForms) {
    EXPECT_EQ(run(zor_at_exec_kzrat, "+KZRAT", ZOR_AT_MODE_TEST, {}),
              "+KZRAT: (2-4,10),(2,3),(2,3)");
    EXPECT_EQ(run(zor_at_exec_kzact, "+KZACT", ZOR_AT_MODE_TEST, {}),
              "+KZACT: (1,2,4,10),(2,3),(2,3),(),(1,3,5,8),"
              "(101,103,105,107,108,120,128,138,140,141),(),()");
    struct Case {
        const char* pref;
        const char* act;
        const char* prio;
        const char* kzrat;
        const char* kzact;
    } cases[] = {
        {"12", "12", "N", "+KZRAT: 4,3",
         "+KZACT: 4,3,,1,3,5,8,101,103,105,107,108,120,128,138,140,141"},
        {"12", "12", "4,8", "+KZRAT: 4,2",
         "+KZACT: 4,2,,1,3,5,8,101,103,105,107,108,120,128,138,140,141"},
        {"15", "12", "N", "+KZRAT: 10,3,2",
         "+KZACT: 10,3,2,1,3,5,8,101,103,105,107,108,120,128,138,140,141"},
        {"8", "8", "N", "+KZRAT: 3", "+KZACT: 2,,,101,103,105,107,108,120,128,138,140,141"},
        {"13", "12", "N", "+KZRAT: 4,3",
         "+KZACT: 6,3,2,1,3,5,8,101,103,105,107,108,120,128,138,140,141"},
        {"3", "12", "N", "+KZRAT: 10",
         "+KZACT: 10,3,2,1,3,5,8,101,103,105,107,108,120,128,138,140,141"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pref) + "/" + c.act + "/" + c.prio);
        property_set("persist.zor.network.pref", c.pref);
        property_set("persist.zor.network.act", c.act);
        property_set("persist.zor.network.12act", c.prio);
        ASSERT_TRUE(
            ctl.set_state("ofono.mode", std::string(c.act) == "8" ? "LTE only" : "LTE/WCDMA auto"));
        EXPECT_EQ(run(zor_at_exec_kzrat, "+KZRAT", ZOR_AT_MODE_READ, {}), c.kzrat);
        EXPECT_EQ(run(zor_at_exec_kzact, "+KZACT", ZOR_AT_MODE_READ, {}), c.kzact);
    }
}

TEST_F(Nwmode, KzratSets) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* pref;  // stored afterwards
        const char* act;
        const char* prio;
        int nwmode;  // stored oFono network mode afterwards
    } cases[] = {
        {{"0"}, false, "12", "12", "N", 12},            // no GSM on this device
        {{"7"}, false, "12", "12", "N", 12},            // no such mode
        {{"4", "3", "3"}, false, "12", "12", "N", 12},  // a priority twice
        {{"4", "5"}, false, "12", "12", "N", 12},       // not a RAT of the mode
        {{"3", "2"}, false, "12", "12", "N", 12},       // WCDMA is not in LTE only
        {{"4", ""}, false, "12", "12", "N", 12},        // empty priority
        {{"4", "3", "2", "1"}, false, "12", "12", "N", 12},
        {{"x"}, false, "12", "12", "N", 12},             // requested act 0
        {{"4", "2", "3"}, true, "12", "12", "4,8", 12},  // same act: no apply
        {{"3"}, true, "8", "8", "4,8", 11},
        {{"10"}, true, "15", "12", "4,8", 12},
        {{}, true, "15", "12", "4,8", 12},
        {{"2", "2"}, true, "4", "4", "4,8", 2},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + ",";
        SCOPED_TRACE(trace);
        EXPECT_EQ(at(zor_at_exec_kzrat, "+KZRAT", c.args), c.ok ? "" : "ERROR");
        EXPECT_EQ(prop("persist.zor.network.pref"), c.pref);
        EXPECT_EQ(prop("persist.zor.network.act"), c.act);
        EXPECT_EQ(prop("persist.zor.network.12act"), c.prio);
        EXPECT_EQ(prop("persist.zor.network.network_mode"), std::to_string(c.nwmode));
        auto cmds = applied();
        // never the stack or the bands; the priority after every set
        for (const auto& cmd : cmds) EXPECT_EQ(cmd.find("SFUN"), std::string::npos) << cmd;
        if (c.ok) {
            ASSERT_FALSE(cmds.empty());
            EXPECT_EQ(cmds.back().rfind("AT+KZRATPRIO=", 0), 0u) << cmds.back();
        }
    }
    // the modem refusing the priority keeps the stored one
    property_set("persist.zor.network.12act", "N");
    ctl.add_rule("AT+KZRATPRIO*", {"ERROR"});
    EXPECT_EQ(at(zor_at_exec_kzrat, "+KZRAT", {"4", "2", "3"}), "");
    EXPECT_EQ(prop("persist.zor.network.12act"), "N");
    // no LTE bands in the modem: LTE only is refused
    ASSERT_TRUE(ctl.clear_rules());
    ASSERT_TRUE(ctl.set_state("band.lte", ""));
    EXPECT_EQ(at(zor_at_exec_kzrat, "+KZRAT", {"3"}), "ERROR");
}

TEST_F(Nwmode, KzactSets) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        const char* act;                // stored afterwards
        std::vector<std::string> sent;  // between the loads and AT+KZRATPRIO, in order
        size_t sleeps = 0;              // 3 s after a real mode change only
    } cases[] = {
        {{""}, false, "12", {}},
        {{"4", "", "", "0", "101"}, false, "12", {}},  // 0 not alone
        {{"4", "", "", "101", "0"}, false, "12", {}},
        {{"4", "", "", "999"}, false, "12", {}},
        {{"4", "", "", "x"}, false, "12", {}},
        {{"4", "", "", "102"}, false, "12", {}},  // the device has no LTE band 2
        {{"4", "", "", "2"}, false, "12", {}},    // nor WCDMA band 2
        {{"2", "", "", "1"}, false, "12", {}},    // WCDMA band in LTE only
        {{"4", "3", "3"}, false, "12", {}},
        {{"4", "3", "2", "0"}, true, "12", {}},  // the loaded setting again
        {{"4", "", "", "101", "103"},
         true,
         "8",
         {"AT+CFUN?", "AT+SFUN=5", "AT+SPLBAND=1,0,0,0,5,0", "AT+SFUN=4"},
         1},
        {{"4", "", "", "101", "103"}, true, "8", {}},  // no change: no restart
        {{"4", "", "", "1", "101"},
         true,
         "12",
         {"AT+CFUN?", "AT+SFUN=5", "AT+SPFDDBAND=1,1,1", "AT+SPFDDBAND=1,2,0", "AT+SPFDDBAND=1,3,0",
          "AT+SPFDDBAND=1,4,0", "AT+SPFDDBAND=1,5,0", "AT+SPFDDBAND=1,6,0", "AT+SPFDDBAND=1,8,0",
          "AT+SPLBAND=1,0,0,0,1,0", "AT+SFUN=4"},
         1},
    };
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) trace += a + ",";
        SCOPED_TRACE(trace);
        g_sleeps.clear();
        EXPECT_EQ(at(zor_at_exec_kzact, "+KZACT", c.args), c.ok ? "" : "ERROR");
        EXPECT_EQ(prop("persist.zor.network.act"), c.act);
        auto cmds = applied();
        if (!c.ok) {
            EXPECT_TRUE(cmds.empty());
            continue;
        }
        ASSERT_FALSE(cmds.empty());
        EXPECT_EQ(cmds.back(), "AT+KZRATPRIO=3,2");
        cmds.pop_back();
        EXPECT_EQ(cmds, c.sent);
        EXPECT_EQ(g_sleeps.size(), c.sleeps);
    }
    EXPECT_EQ(prop("persist.zor.network.pref"), "12");
    EXPECT_EQ(ctl.state("band.lte"), "1");
    EXPECT_EQ(ctl.state("band.wcdma"), "1");
}

TEST_F(Nwmode, ApplyKeepsARadioThatWasOffAndRetriesAFailedModeChange) {
    ASSERT_TRUE(ctl.set_state("cfun", "0"));
    EXPECT_EQ(at(zor_at_exec_kzact, "+KZACT", {"2"}), "");  // LTE only
    auto cmds = applied();
    EXPECT_EQ(cmds,
              (std::vector<std::string>{"AT+CFUN?", "AT+SFUN=5", "AT+SPLBAND=1,0,416,2056,213,0",
                                        "AT+KZRATPRIO=3,2"}));
    EXPECT_EQ(g_sleeps, (std::vector<unsigned>{3000}));
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "11");

    // oFono refuses: ERROR, the radio back on, nothing stored, and the same
    // command tries again
    ASSERT_TRUE(ctl.set_state("cfun", "1"));
    ASSERT_TRUE(ctl.command("ofono complete set_mode error=1 times=1").ok);
    ASSERT_TRUE(ctl.clear_transcript());
    g_sleeps.clear();
    const int sets = ofono_sets();
    EXPECT_EQ(at(zor_at_exec_kzact, "+KZACT", {"4"}), "ERROR");
    EXPECT_EQ(applied(), (std::vector<std::string>{"AT+CFUN?", "AT+SFUN=5", "AT+SFUN=4"}));
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(prop("persist.zor.network.act"), "8");
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "11");
    EXPECT_EQ(ofono_sets(), sets + 1);
    EXPECT_EQ(at(zor_at_exec_kzact, "+KZACT", {"4"}), "");
    EXPECT_EQ(ofono_sets(), sets + 2);
    EXPECT_EQ(prop("persist.zor.network.act"), "12");
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "12");

    // the same for +KZRAT
    ASSERT_TRUE(ctl.command("ofono complete set_mode error=1 times=1").ok);
    ASSERT_TRUE(ctl.clear_transcript());
    EXPECT_EQ(at(zor_at_exec_kzrat, "+KZRAT", {"3"}), "ERROR");
    EXPECT_EQ(prop("persist.zor.network.act"), "12");
    EXPECT_EQ(at(zor_at_exec_kzrat, "+KZRAT", {"3"}), "");
    EXPECT_EQ(ofono_sets_now(), 2);
    EXPECT_EQ(prop("persist.zor.network.act"), "8");
}

TEST_F(Nwmode, WithheldModeChangeIsNeverOkUnapplied) {
    // oFono never answers: the wait gives up (shortened here), ERROR with the
    // radio back on and nothing stored; the same command applies again
    zor_ofono_set_wait_ms(100);
    ASSERT_TRUE(ctl.command("ofono complete set_mode withhold times=1").ok);
    ASSERT_TRUE(ctl.clear_transcript());
    const int sets = ofono_sets();
    EXPECT_EQ(at(zor_at_exec_kzrat, "+KZRAT", {"3"}), "ERROR");
    EXPECT_EQ(ofono_sets(), sets + 1);
    EXPECT_EQ(prop("persist.zor.network.act"), "12");
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "12");
    ASSERT_TRUE(ctl.command("ofono complete set_mode withhold times=1").ok);
    EXPECT_EQ(at(zor_at_exec_kzact, "+KZACT", {"2"}), "ERROR");
    EXPECT_EQ(applied(), (std::vector<std::string>{"AT+CFUN?", "AT+SFUN=5", "AT+SFUN=4"}));
    EXPECT_EQ(ofono_sets(), sets + 2);
    EXPECT_EQ(prop("persist.zor.network.act"), "12");
    zor_ofono_set_wait_ms(0);
    EXPECT_EQ(at(zor_at_exec_kzrat, "+KZRAT", {"3"}), "");
    EXPECT_EQ(ofono_sets(), sets + 3);
    EXPECT_EQ(prop("persist.zor.network.act"), "8");
    EXPECT_EQ(prop("persist.zor.network.network_mode"), "11");
}

TEST_F(Nwmode, PriorityPushAtStartUp) {
    EXPECT_EQ(zor_at_rat_priority_init(), 1);
    property_set("persist.zor.network.12act", "4,8");
    EXPECT_EQ(zor_at_rat_priority_init(), 1);
    property_set("persist.zor.network.12act", "0,8");  // one missing: nothing sent
    EXPECT_EQ(zor_at_rat_priority_init(), 0);
    EXPECT_EQ(modem(), (std::vector<std::string>{"AT+KZRATPRIO=3,2", "AT+KZRATPRIO=2,3"}));
    EXPECT_EQ(ctl.state("kzratprio"), "2,3");
    EXPECT_EQ(zor_at_act_pref_set(6, 8), 1);  // 6 is no single bit: counts as bit 0
    EXPECT_EQ(ctl.state("kzratprio"), "0,3");
}

TEST_F(Nwmode, Roaming) {
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_TEST, {}), "+KZROAMCFG: (0-1)");
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_READ, {}), "+KZROAMCFG: 0,0");
    EXPECT_EQ(at(zor_at_exec_kzroamcfg, "+KZROAMCFG", {"1"}), "");
    EXPECT_TRUE(kr_test::wait_until([&] { return ctl.state("ofono.roaming") == "1"; }));
    EXPECT_EQ(prop("zor.network.dataroam"), "1");
    ASSERT_TRUE(ctl.set_state("roam.status", "1"));
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_READ, {}), "+KZROAMCFG: 1,1");
    for (std::vector<std::string> bad : {std::vector<std::string>{"2"}, {"1", "1"}, {"x"}, {}})
        EXPECT_EQ(at(zor_at_exec_kzroamcfg, "+KZROAMCFG", bad), "ERROR");
    // the daemon's value wins while it has a connection manager
    ASSERT_TRUE(ctl.set_state("ofono.roaming", "0"));
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_READ, {}), "+KZROAMCFG: 0,1");
    // without one: the stored value, and nothing asked of the daemon
    ASSERT_TRUE(ctl.command("ofono iface /kestrel_0 down 15").ok);
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_READ, {}), "+KZROAMCFG: 1,1");
    EXPECT_EQ(at(zor_at_exec_kzroamcfg, "+KZROAMCFG", {"0"}), "");
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_READ, {}), "+KZROAMCFG: 0,1");
    // the status query failing reads as not roaming; a reply without it is an error
    ctl.add_rule("AT+KZROAMST?", {"ERROR"});
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_READ, {}), "+KZROAMCFG: 0,0");
    ctl.add_rule("AT+KZROAMST?", {"+KZROAMST:", "OK"});
    EXPECT_EQ(run(zor_at_exec_kzroamcfg, "+KZROAMCFG", ZOR_AT_MODE_READ, {}), "ERROR");
}

}  // namespace
