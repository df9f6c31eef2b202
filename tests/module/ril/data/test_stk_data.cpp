// The SIM toolkit's data calls and the +SPGS interface switch against the
// simulator's PDP model: joins, own setups, shared calls and their users.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/log.h"
#include "data_engine_fixture.h"

extern "C" {
extern int s_gspsCid;
extern int s_gspsEthState;
void startGSPS(void* simIdPtr);
}

namespace {

using namespace dtest;

class StkData : public DataEngine {
protected:
    void SetUp() override {
        DataEngine::SetUp();
        s_channelsOpened[0] = 1;  // the pool of startGSPS
        property_set("persist.vendor.radio.openchannel", "");
    }
    // The toolkit's seven texts (28 bytes on the device).
    struct BipTexts : SetupTexts {
        BipTexts(const std::string& apn, const std::string& type)
            : SetupTexts{apn, "", "", "0", type} {}
    };
    static std::string ifc_log() {
        std::ifstream in(g_rig->path("/run/rild/ifc.log"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::vector<Done> done() {
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_done;
    }
    // How often a join has waited for a setup run (the log says so; each
    // file of the root's logs counted on its own).
    static int waits() {
        common::log_flush();
        int most = 0;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(g_rig->path("/var/log"), ec)) {
            std::ifstream in(e.path());
            std::string line;
            int n = 0;
            while (std::getline(in, line))
                n += line.find("cid 1: wait for its setup to end") != std::string::npos;
            most = std::max(most, n);
        }
        return most;
    }
    static void deactivate(const char* cid) {
        std::string c = cid;
        char* texts[1] = {&c[0]};
        requestDeactiveDataConnection(kCh, texts, sizeof texts);
    }
};

TEST_F(StkData, AReadyCallIsJoinedWithoutAnotherSetup) {
    define(1, "IPV4V6");
    ASSERT_EQ(setup({"internet", "", "", "0", "IPV4V6"}).error, 0);
    g_rig->control().clear_transcript();
    BipTexts t("internet", "IP");
    EXPECT_EQ(requestSetupDataConnection(kCh, t.data(), t.len()), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+SPIPCONTEXT?"});
    EXPECT_EQ(s_openchannelInfo[0].count, 2);
    EXPECT_EQ(s_openchannelInfo[0].state, 1);
    EXPECT_EQ(prop("persist.vendor.radio.openchannel"), "1");

    // The host's user and the card's: the call stays until both have left.
    deactivate("1");
    EXPECT_EQ(prop("persist.vendor.radio.openchannel"), "0");
    EXPECT_EQ(count_sent("AT+CGACT=0,1"), 0);
    EXPECT_EQ(getPDPState(0), 1);
    EXPECT_EQ(s_openchannelInfo[0].state, 2);
    deactivate("1");
    EXPECT_EQ(count_sent("AT+CGACT=0,1"), 1);
    EXPECT_EQ(getPDPState(0), 0);
    auto d = done();
    ASSERT_EQ(d.size(), 2u) << "each deactivation completes, with a null token";
    EXPECT_EQ(d[1].error, 0);
}

TEST_F(StkData, AnotherApnRunsASetupThatDefinesItsContext) {
    define(1, "IP");
    ASSERT_EQ(setup({"internet", "", "", "0", "IP"}).error, 0);
    g_rig->control().clear_transcript();
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_lists.clear();
    }
    SetupTexts t{"bip.example", "card", "pw", "3", "IP"};
    EXPECT_EQ(requestSetupDataConnection(kCh, t.data(), t.len()), 2);
    EXPECT_EQ(count_sent("AT+CGDCONT=2,\"IP\",\"bip.example\",\"\",0,0"), 1);
    EXPECT_EQ(count_sent("AT+CGPCO=0,\"card\",\"pw\",2,3"), 1);
    EXPECT_EQ(count_sent("AT+CGDATA=\"M-ETHER\",2"), 1);
    EXPECT_EQ(s_openchannelInfo[1].cid, 2);
    EXPECT_EQ(s_openchannelInfo[1].state, 0);
    EXPECT_EQ(s_openchannelInfo[1].count, 1);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_EQ(g_lists.size(), 1u) << "a tokenless run's list goes out as 1010";
}

TEST_F(StkData, RefusedAndFailedSetups) {
    s_dataAllowed[0] = 0;
    BipTexts t("internet", "IP");
    EXPECT_EQ(requestSetupDataConnection(kCh, t.data(), t.len()), -1);
    EXPECT_TRUE(sent().empty()) << "data not allowed: nothing at all";
    s_dataAllowed[0] = 1;
    rule("AT+CGDATA=*", {"+CME ERROR: 33"});
    EXPECT_EQ(requestSetupDataConnection(kCh, t.data(), t.len()), -1);
    EXPECT_EQ(s_openchannelInfo[0].state, 2);
    auto d = done();
    ASSERT_EQ(d.size(), 1u) << "the failed run completes with a null token";
    EXPECT_EQ(d[0].error, 2);
    deactivate("-1");
    EXPECT_EQ(done().size(), 1u) << "no cid: nothing to deactivate";
}

// A call whose setup run is still going: the join waits for the run's end and
// joins only a call that came up.
TEST_F(StkData, AJoinWaitsForTheRunningSetup) {
    define(1, "IP");
    ASSERT_EQ(setup({"internet", "", "", "0", "IP"}).error, 0);
    for (bool up : {true, false}) {
        SCOPED_TRACE(up ? "the run succeeds" : "the run fails");
        if (!up) {
            getPDPByIndex(0);  // claimed again by a run in progress
        }
        pthread_mutex_lock(&s_signalBipPdpMutex);
        s_openchannelInfo[0].ready = 0;
        s_openchannelInfo[0].count = 1;
        pthread_mutex_unlock(&s_signalBipPdpMutex);
        g_rig->control().clear_transcript();
        std::atomic<int> result{-2};
        std::thread joiner([&] {
            BipTexts t("internet", "IP");
            result = requestSetupDataConnection(2, t.data(), t.len());
        });
        ASSERT_TRUE(rtest::eventually([&] { return waits() == (up ? 1 : 2); }));
        EXPECT_EQ(result.load(), -2) << "still waiting";
        if (!up) putPDP(0);
        pthread_mutex_lock(&s_signalBipPdpMutex);
        if (up) s_openchannelInfo[0].ready = 1;
        pthread_cond_broadcast(&s_signalBipPdpCond);
        pthread_mutex_unlock(&s_signalBipPdpMutex);
        joiner.join();
        EXPECT_EQ(result.load(), up ? 1 : -1);
        if (up) {
            EXPECT_EQ(s_openchannelInfo[0].count, 2);
        }
    }
}

TEST_F(StkData, GspsBringsTheInterfaceUpAndDown) {
    define(2, "IP");
    int sim = 0;
    s_gspsCid = 2;
    s_gspsEthState = 1;
    startGSPS(&sim);
    EXPECT_EQ(count_sent("AT+CGDATA=\"M-ETHER\", 2"), 1);
    EXPECT_NE(ifc_log().find("enable veth1"), std::string::npos) << ifc_log();
    EXPECT_EQ(prop("ril.gsps.eth.up"), "0") << "set back once the interface is up";
    s_gspsEthState = 0;
    startGSPS(&sim);
    EXPECT_EQ(count_sent("AT+CGACT=0, 2"), 1);
    EXPECT_NE(ifc_log().find("disable veth1"), std::string::npos) << ifc_log();
    EXPECT_EQ(prop("ril.gsps.eth.down"), "0");

    g_rig->control().clear_transcript();
    for (int cid : {0, 12}) {
        s_gspsCid = cid;
        startGSPS(&sim);
    }
    sim = 1;
    s_gspsCid = 2;
    startGSPS(&sim);
    EXPECT_TRUE(g_rig->control().transcript().empty()) << "cid out of range or other SIM";
}

}  // namespace
