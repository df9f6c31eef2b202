// Work modes, network types and radio features as tables, and the 5G display
// wait on +CSCON with the library's clock replaced: no modem.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_radio_power.h"
#include "kestrel/ril_sim.h"
#include "property.h"
#include "rild/ril_support.h"

extern "C" char s_nrStatusNotRestricted[SIM_COUNT];

namespace {

std::mutex g_mutex;                       // guards the lists
std::vector<std::vector<int>> g_reports;  // 5026 records
std::vector<RIL_TimedCallback> g_timed;
std::vector<int> g_done;

void on_complete(RIL_Token, int e, void* data, size_t len) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(data && len == sizeof(int) ? *static_cast<int*>(data) : -100 - e);
}
void on_unsol(int id, const void* data, size_t len) {
    if (id != 5026) return;
    const int* v = static_cast<const int*>(data);
    std::lock_guard<std::mutex> lk(g_mutex);
    g_reports.emplace_back(v, v + len / sizeof(int));
}
void on_timed(RIL_TimedCallback fn, void*, const struct timeval*) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_timed.push_back(fn);
}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};

class ManualClock : public kestrel::RilClock {
public:
    void sleep_ms(int ms) override { now_ += ms; }
    int64_t now_ms() override { return now_; }
    void advance(int ms) { now_ += ms; }

private:
    std::atomic<int64_t> now_{1000000};
};

class RadioModes : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVICE_ROOT", root.path().c_str(), 1);
        s_rilEnv = &kEnv;
        kestrel::ril_set_clock(&clock);
        s_modemConfig = 0;
        s_multiModeSim = 0;
        s_isLTE = 1;
        std::lock_guard<std::mutex> lk(g_mutex);
        g_reports.clear();
        g_timed.clear();
        g_done.clear();
    }
    void TearDown() override {
        cancelTimeOut(nullptr);
        EXPECT_TRUE(rtest::eventually([] { return kestrel::sig_conn_wait_running(0) == 0; }));
        kestrel::ril_set_clock(nullptr);
        s_rilEnv = nullptr;
        s_modemConfig = 0;
        unsetenv("DEVICE_ROOT");
    }
    size_t reports() {
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_reports.size();
    }
    // Runs the cancels the lines scheduled, as the daemon's event thread would.
    void run_timed() {
        std::vector<RIL_TimedCallback> timed;
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            timed.swap(g_timed);
        }
        for (auto fn : timed) fn(nullptr);
    }
    int answer(int request, int value) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        EXPECT_EQ(processRadioPowerRequests(request, &value, sizeof value,
                                            reinterpret_cast<RIL_Token>(1), -1),
                  1);
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_done.empty() ? -999 : g_done.back();
    }
    rtest::TempRoot root;
    ManualClock clock;
};

TEST_F(RadioModes, MultiModeFromTheModemConfiguration) {
    const std::pair<const char*, int> cases[] = {
        {"TL_LF_TD_W_G", 9}, {"TL_LF_W_G", 6}, {"TL_TD_G", 7}, {"W_G,G", 14},
        {"TL_LF_W", 6},      {"LF_G", 24},     {"", 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        property_set("persist.radio.modem.config", c.first);
        EXPECT_EQ(getMultiMode(), c.second);
    }
}

TEST_F(RadioModes, NetworkTypesAndWorkModes) {
    struct Case {
        const char* config;  // persist.radio.modem.config
        int modemConfig;
        int multiModeSim;
        bool eng;
        int type, mode;
    } cases[] = {
        {"TL_LF_TD_W_G", 0, 0, false, 0, 255}, {"TL_LF_TD_W_G", 0, 0, false, 11, 3},
        {"TL_LF_W_G", 0, 0, false, 0, 14},     {"TL_TD_G", 0, 0, false, 0, 13},
        {"TL_TD_G", 0, 0, false, 11, 1},       {"LF_G", 0, 0, false, 0, -1},
        {"W_G,G", 0, 0, false, 11, -1},        {"W_G,G", 0, 0, false, 12, 11},
        {"TL_LF_W_G", 0, 0, false, 12, 24},    {"TL_LF_W_G", 0, 0, false, 1, 15},
        {"TL_LF_W_G", 0, 0, false, 2, 11},     {"TL_LF_W_G", 0, 0, false, 26, 134},
        {"TL_LF_W_G", 0, 0, false, 33, 6},     {"TL_LF_W_G", 1, 0, false, 0, 20},
        {"TL_LF_W_G", 1, 1, false, 0, 255},    {"TL_LF_W_G", 1, 1, false, 1, 10},
        {"TL_LF_W_G", 1, 0, false, 2, 18},     {"TL_LF_W_G", 0, 0, true, 53, 3},
        {"TL_LF_W_G", 0, 0, true, 60, 15},     {"TL_LF_W_G", 1, 1, true, 60, 10},
        {"TL_LF_W_G", 1, 0, true, 61, 18},     {"TL_LF_W_G", 0, 0, true, 64, 255},
        {"TL_LF_W_G", 1, 0, true, 64, 22},     {"TL_LF_W_G", 1, 0, true, 65, 20},
        {"TL_LF_W_G", 0, 0, true, 66, 128},    {"TL_LF_W_G", 0, 0, true, 68, 134},
        {"TL_LF_W_G", 0, 0, true, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.config) + " config " + std::to_string(c.modemConfig) +
                     " multi " + std::to_string(c.multiModeSim) + (c.eng ? " eng" : "") + " type " +
                     std::to_string(c.type));
        property_set("persist.radio.modem.config", c.config);
        s_modemConfig = c.modemConfig;
        s_multiModeSim = c.multiModeSim;
        EXPECT_EQ(kestrel::work_mode_of_network_type(c.type, c.eng, 0), c.mode);
    }
    // Request 74 maps the cached work mode back.
    const int back[][3] = {{20, 0, 65}, {255, 0, 65},  {3, 11, 53}, {24, 12, -1}, {15, 1, 60},
                           {18, 2, 61}, {134, 26, 68}, {5, -1, 55}, {128, -1, 66}};
    for (const auto& b : back) {
        SCOPED_TRACE(b[0]);
        EXPECT_EQ(kestrel::network_type_of_work_mode(b[0], false), b[1]);
        EXPECT_EQ(kestrel::network_type_of_work_mode(b[0], true), b[2]);
    }
    s_workMode[0] = 20;
    EXPECT_EQ(answer(RIL_REQUEST_GET_PREFERRED_NETWORK_TYPE, 0), 0);
    property_set("persist.radio.engtest.enable", "true");
    EXPECT_EQ(answer(RIL_REQUEST_GET_PREFERRED_NETWORK_TYPE, 0), 65);
    property_set("persist.radio.engtest.enable", "false");
    s_workMode[0] = 5;
    EXPECT_EQ(answer(RIL_REQUEST_GET_PREFERRED_NETWORK_TYPE, 0), -102);
}

TEST_F(RadioModes, RadioFeatureMasks) {
    struct Case {
        int modemConfig, multiModeSim;
        const char* workMode;
        int present, rat;
    } cases[] = {
        {5, 0, "6", 1, 1166862}, {5, 1, "6", 1, 118286}, {1, 0, "6", 1, 118286},
        {1, 1, "6", 1, 101902},  {3, 1, "6", 1, 118286}, {0, 0, "10", 1, 65542},
        {0, 0, "254", 1, 65542}, {0, 0, "254", 0, 1},    {0, 0, "6", 0, 118286},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.modemConfig) + " " + c.workMode);
        s_modemConfig = c.modemConfig;
        s_multiModeSim = c.multiModeSim;
        setProperty(0, "persist.radio.modem.workmode", c.workMode);
        setSimPresent(0, c.present);
        EXPECT_EQ(getRadioFeatures(0, 0), c.rat);
    }
    s_isLTE = 0;
    s_modemConfig = 0;
    EXPECT_EQ(getRadioFeatures(0, 0), 101902);
}

TEST_F(RadioModes, WorkModePropertyAndCommand) {
    setProperty(0, "persist.radio.modem.workmode", "9");
    char cmd[64];
    buildWorkModeCmd(cmd, sizeof cmd);
    EXPECT_STREQ(cmd, "AT+SPTESTMODEM=9,10");
    EXPECT_EQ(s_workMode[0], 9);
    const char* saved = s_modem;
    s_modem = "tl";
    setProperty(0, "persist.radio.modem.workmode", "14");
    EXPECT_EQ(getWorkMode(0), 255);
    char v[PROPERTY_VALUE_MAX];
    getProperty(0, "persist.radio.modem.workmode", v, "");
    EXPECT_STREQ(v, "255");
    s_modem = saved;
    // setWorkMode rewrites the property from the cards' entries.
    property_set("persist.radio.modem.workmode", "12,9");
    setWorkMode();
    property_get("persist.radio.modem.workmode", v, "");
    EXPECT_STREQ(v, "12,10");
    // A multi-mode SIM the library does not serve indexes nothing.
    s_multiModeSim = 7;
    setWorkMode();
    EXPECT_EQ(s_workMode[0], 12);
}

TEST_F(RadioModes, FiveGDisplayWaitEndsByTimeOut) {
    s_lastSigConnStatus[0] = 0;
    s_nrStatusConnected[0] = 0;
    s_nrStatusNotRestricted[0] = 0;
    EXPECT_EQ(processNetworkUnsolicited(0, "+CSCON: 1,0,5,0"), 1);
    EXPECT_EQ(reports(), 1u) << "the NR leg is up";
    run_timed();
    processNetworkUnsolicited(0, "+CSCON: 0");
    EXPECT_EQ(kestrel::sig_conn_wait_running(0), 1) << "the idle report is held back";
    EXPECT_EQ(reports(), 1u);
    processNetworkUnsolicited(0, "+CSCON: 0");
    EXPECT_EQ(reports(), 1u) << "restricted: still waiting";
    // A wake-up that is no cancel does not end the wait.
    pthread_mutex_lock(&s_sigConnStatusMutex);
    pthread_cond_broadcast(&s_sigConnStatusCond);
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    EXPECT_FALSE(rtest::eventually([&] { return reports() > 1; }, 200));
    EXPECT_EQ(kestrel::sig_conn_wait_running(0), 1);

    clock.advance(30000);
    pthread_mutex_lock(&s_sigConnStatusMutex);
    pthread_cond_broadcast(&s_sigConnStatusCond);
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    ASSERT_TRUE(rtest::eventually([&] { return reports() == 2; }));
    EXPECT_EQ(kestrel::sig_conn_wait_running(0), 0);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_EQ(g_reports.back(), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(RadioModes, FiveGDisplayWaitCancelledByANewNrLeg) {
    s_lastSigConnStatus[0] = 0;
    s_nrStatusConnected[0] = 0;
    s_nrStatusNotRestricted[0] = 0;
    processNetworkUnsolicited(0, "+CSCON: 1,0,5,0");
    run_timed();
    processNetworkUnsolicited(0, "+CSCON: 0");
    ASSERT_EQ(kestrel::sig_conn_wait_running(0), 1);
    processNetworkUnsolicited(0, "+CSCON: 1,0,5,0");
    EXPECT_EQ(reports(), 2u);
    run_timed();  // the cancel
    EXPECT_EQ(kestrel::sig_conn_wait_running(0), 0);
    clock.advance(30000);
    pthread_mutex_lock(&s_sigConnStatusMutex);
    pthread_cond_broadcast(&s_sigConnStatusCond);
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    EXPECT_FALSE(rtest::eventually([&] { return reports() > 2; }, 200))
        << "a cancel reports nothing";

    // Connected without NR while not restricted: the wait starts at once.
    s_lastSigConnStatus[0] = 0;
    s_nrStatusNotRestricted[0] = 1;
    processNetworkUnsolicited(0, "+CSCON: 1,0,3,1");
    EXPECT_EQ(kestrel::sig_conn_wait_running(0), 1);
    EXPECT_EQ(reports(), 2u);
    processNetworkUnsolicited(0, "+CSCON: 0");
    EXPECT_EQ(reports(), 3u) << "idle while not restricted cancels and reports";
    run_timed();
    EXPECT_EQ(kestrel::sig_conn_wait_running(0), 0);
}

TEST_F(RadioModes, PendingRadioOnIsFinishedByCreg) {
    s_radioOnPending[0] = 1;
    s_radioState[0] = RADIO_STATE_OFF;
    radioOnCregLine(0, "+CREG: 1");
    EXPECT_EQ(s_radioOnPending[0], 0);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_EQ(g_timed, std::vector<RIL_TimedCallback>{setRadioOnFromRegCallback});
}

}  // namespace
