// Radio power, reset, shutdown and the preferred network type against the modem
// simulator, in process.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_radio_power.h"
#include "kestrel/ril_sim.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"
#include "property.h"
#include "rild/ril_support.h"

namespace {

modemsim::TestRig* g_rig = nullptr;
constexpr int kCh = 1;

std::mutex g_mutex;  // guards the lists
std::vector<int> g_done;
std::vector<int> g_unsol;

void on_complete(RIL_Token, int e, void*, size_t) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(e);
}
void on_unsol(int id, const void*, size_t) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsol.push_back(id);
}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
// The network family's lines, as the dispatcher hands them on.
void on_line(int, const char* line, const char*) {
    processNetworkUnsolicited(0, line);
}

class SleeplessClock : public kestrel::RilClock {
public:
    void sleep_ms(int ms) override { slept += ms; }
    int64_t now_ms() override { return 0; }
    std::atomic<int> slept{0};
};

class RadioModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        s_channelsOpened[0] = 1;
        s_isLTE = 1;
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        ASSERT_NE(g_rig, nullptr);
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
        kestrel::ril_set_clock(&clock);
        property_set("persist.radio.sim_enabled", "1");
        setSimPresent(0, 1);
        s_radioState[0] = RADIO_STATE_OFF;
        std::lock_guard<std::mutex> lk(g_mutex);
        g_done.clear();
        g_unsol.clear();
    }
    void TearDown() override { kestrel::ril_set_clock(nullptr); }
    int request(int id, int value) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        EXPECT_EQ(
            processNetworkRequests(id, &value, sizeof value, reinterpret_cast<RIL_Token>(1), kCh),
            1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_LE(g_done.size(), 1u);
        return g_done.empty() ? -1 : g_done.back();
    }
    // A request that the modem's report completes later: its completions.
    std::vector<int> open_request(int type) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        EXPECT_EQ(processNetworkRequests(RIL_REQUEST_SET_PREFERRED_NETWORK_TYPE, &type, sizeof type,
                                         reinterpret_cast<RIL_Token>(2), kCh),
                  1);
        rtest::eventually([] {
            std::lock_guard<std::mutex> lk(g_mutex);
            return !g_done.empty();
        });
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_done;
    }
    // The power commands sent (what the frame does once the radio is on aside).
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1"))
            for (const char* p :
                 {"AT+SPTESTMODE", "AT+CEMODE", "AT+SAUTOATT", "AT+SFUN", "AT+CFUN="})
                if (l.text.rfind(p, 0) == 0) out.push_back(l.text);
        return out;
    }
    // On, the SIM not ready yet or (the frame's SIM poll done) ready.
    static bool radio_is_on() {
        return s_radioState[0] == RADIO_STATE_SIM_NOT_READY ||
               s_radioState[0] == RADIO_STATE_SIM_READY;
    }
    void rule(const std::string& pattern, const std::vector<std::string>& reply, int times = -1) {
        modemsim::RuleOptions opt;
        opt.times = times;
        ASSERT_GE(g_rig->control().add_rule(pattern, reply, opt), 0);
    }
    bool unsol(int id) {
        std::lock_guard<std::mutex> lk(g_mutex);
        for (int u : g_unsol)
            if (u == id) return true;
        return false;
    }
    SleeplessClock clock;
};

TEST_F(RadioModemsim, PowerOffReleasesSlotsAndOnRunsTheSequence) {
    s_radioState[0] = RADIO_STATE_SIM_READY;
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 1), 0);
    EXPECT_TRUE(sent().empty()) << "already on";

    s_dataAllowed[0] = 1;
    s_PDP[0].state = 1;
    s_PDP[3].state = 1;
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 0), 0);
    EXPECT_EQ(s_PDP[0].state, 0);
    EXPECT_EQ(s_PDP[3].state, 0);
    EXPECT_EQ(s_radioState[0], RADIO_STATE_OFF);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+SFUN=5"});
    s_dataAllowed[0] = 0;

    g_rig->control().clear_transcript();
    setProperty(0, "persist.radio.modem.workmode", "9");
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 1), 0);
    EXPECT_TRUE(radio_is_on());
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+SPTESTMODEM=9,10", "AT+CEMODE=2",
                                                "AT+SAUTOATT=1", "AT+SFUN=4"}));
    EXPECT_EQ(g_rig->control().state("workmode"), "9,10");
}

TEST_F(RadioModemsim, PowerOnRefusalsAndRecoveries) {
    property_set("persist.radio.sim_enabled", "0");
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 1), 2);
    EXPECT_TRUE(sent().empty());
    property_set("persist.radio.sim_enabled", "1");

    // A work mode the modem refuses is rebuilt from the properties and sent again.
    property_set("persist.radio.modem.workmode", "11,9");
    rule("AT+SPTESTMODEM=*", {"+CME ERROR: 15"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 1), 0);
    EXPECT_TRUE(unsol(5019));
    std::vector<std::string> s = sent();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[0], "AT+SPTESTMODEM=11,10");
    EXPECT_EQ(s[1], "AT+SPTESTMODEM=11,10");

    // The radio on command fails: off stays off, on goes on.
    s_radioState[0] = RADIO_STATE_OFF;
    ASSERT_TRUE(g_rig->control().set_state("cfun", "4"));
    rule("AT+SFUN=4", {"ERROR"});
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 1), 2);
    EXPECT_EQ(s_radioState[0], RADIO_STATE_OFF);
    ASSERT_TRUE(g_rig->control().set_state("cfun", "1"));
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 1), 0);
    EXPECT_TRUE(radio_is_on());
}

TEST_F(RadioModemsim, BusySimIsSwitchedOnByTheRetry) {
    ASSERT_TRUE(g_rig->control().set_state("cfun", "4"));
    rule("AT+SFUN=4", {"+CME ERROR: 14"}, 1);
    pthread_mutex_lock(&s_simBusy[0].mutex);
    s_simBusy[0].busy = 1;
    pthread_mutex_unlock(&s_simBusy[0].mutex);
    EXPECT_EQ(request(RIL_REQUEST_RADIO_POWER, 1), 2);
    // A wake-up while still busy changes nothing.
    pthread_mutex_lock(&s_simBusy[0].mutex);
    pthread_cond_broadcast(&s_simBusy[0].cond);
    pthread_mutex_unlock(&s_simBusy[0].mutex);
    EXPECT_FALSE(rtest::eventually([] { return s_radioState[0] != RADIO_STATE_OFF; }, 200));
    pthread_mutex_lock(&s_simBusy[0].mutex);
    s_simBusy[0].busy = 0;
    pthread_cond_broadcast(&s_simBusy[0].cond);
    pthread_mutex_unlock(&s_simBusy[0].mutex);
    EXPECT_TRUE(rtest::eventually(radio_is_on));
    EXPECT_EQ(g_rig->control().state("cfun"), "1");
    // The retry thread took a pool channel, which may be the one the requests
    // here use: it is back once the thread is done.
    EXPECT_TRUE(rtest::eventually([] {
        for (int id = 1; id < MAX_AT_CHANNELS; ++id) {
            pthread_mutex_lock(&s_channelInfo[id].mutex);
            bool busy = s_channelInfo[id].busy != 0;
            pthread_mutex_unlock(&s_channelInfo[id].mutex);
            if (busy) return false;
        }
        return true;
    }));
}

TEST_F(RadioModemsim, ResetAndShutdown) {
    EXPECT_EQ(request(RIL_REQUEST_RESET_RADIO, 0), 0);
    EXPECT_TRUE(radio_is_on());
    EXPECT_EQ(request(RIL_REQUEST_SHUTDOWN, 0), 0);
    EXPECT_EQ(s_radioState[0], RADIO_STATE_UNAVAILABLE);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"AT+CFUN=0", "AT+CFUN=1", "AT+SFUN=5", "AT+SFUN=3"}));
    s_radioState[0] = RADIO_STATE_OFF;
    rule("AT+CFUN=1", {"ERROR"});
    ASSERT_TRUE(g_rig->control().set_state("cfun", "0"));
    EXPECT_EQ(request(RIL_REQUEST_RESET_RADIO, 0), 2);
    ASSERT_TRUE(g_rig->control().set_state("cfun", "1"));
}

TEST_F(RadioModemsim, PreferredNetworkTypeWaitsForTheModemsReport) {
    property_set("persist.radio.modem.config", "TL_LF_W_G");
    property_set("persist.radio.engtest.enable", "false");
    s_modemConfig = 0;
    setProperty(0, "persist.radio.modem.workmode", "6");
    getWorkMode(0);
    EXPECT_EQ(request(RIL_REQUEST_SET_PREFERRED_NETWORK_TYPE, 33), 0) << "the mode in use";
    EXPECT_TRUE(sent().empty());

    // Three refusals, then the modem takes it; its report completes the request.
    rule("AT+SPTESTMODE=*", {"+CME ERROR: 3"}, 3);
    EXPECT_EQ(open_request(0), std::vector<int>{0});
    EXPECT_EQ(sent(), std::vector<std::string>(4, "AT+SPTESTMODE=14,10"));
    EXPECT_EQ(clock.slept.load(), 9000);
    EXPECT_EQ(s_workMode[0], 14);

    ASSERT_TRUE(g_rig->control().set_state("sptestmode.result", "0"));
    EXPECT_EQ(open_request(12), std::vector<int>{2}) << "a report other than 1 fails it";
    ASSERT_TRUE(g_rig->control().set_state("sptestmode.result", "1"));

    rule("AT+SPTESTMODE=*", {"ERROR"});
    EXPECT_EQ(request(RIL_REQUEST_SET_PREFERRED_NETWORK_TYPE, 11), 2);
}

}  // namespace
