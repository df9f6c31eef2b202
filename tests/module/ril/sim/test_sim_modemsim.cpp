// The SIM family's state, card status and PIN requests against the modem
// simulator, in process.
#include <gtest/gtest.h>
#include <semaphore.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_sim.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"
#include "property.h"
#include "wait_until.h"

namespace {

modemsim::TestRig* g_rig = nullptr;
constexpr int kCh = 1;

struct Completion {
    int error = -1;
    size_t length = 0;
    std::vector<int> ints;
    RIL_CardStatus card{};
};
std::mutex g_mutex;  // guards the lists
std::vector<Completion> g_done;
std::vector<int> g_unsol;
std::vector<RIL_TimedCallback> g_timed;
bool g_card = false;

void on_complete(RIL_Token, int e, void* data, size_t len) {
    Completion c;
    c.error = e;
    c.length = len;
    if (g_card && data && len == sizeof(RIL_CardStatus)) {
        std::memcpy(&c.card, data, len);
    } else {
        auto* v = static_cast<int*>(data);
        for (size_t i = 0; data && i < len / sizeof(int); ++i) c.ints.push_back(v[i]);
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(c);
}
void on_unsol(int id, const void*, size_t) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsol.push_back(id);
}
void on_timed(RIL_TimedCallback fn, void*, const struct timeval*) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_timed.push_back(fn);
}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
void on_line(int, const char*, const char*) {}

std::string prop(const std::string& key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), v, "<unset>");
    return v;
}

class SimModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        sem_init(&s_sem, 0, 1);
        s_radioState[0] = RADIO_STATE_SIM_NOT_READY;
        s_channelsOpened[0] = 1;  // the pool of timed callbacks
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
        state("sim.present", "1");
        state("sim.lock", "READY");
        state("sim.pin", "1234");
        state("sim.pin_left", "3");
        property_set("persist.radio.sim_enabled", "1");
        kestrel::clear_pin_cache(0);
        std::lock_guard<std::mutex> lk(g_mutex);
        g_done.clear();
        g_unsol.clear();
        g_timed.clear();
    }
    void state(const std::string& k, const std::string& v) {
        ASSERT_TRUE(g_rig->control().set_state(k, v));
    }
    Completion request(int id, std::vector<const char*> strings = {}, bool card = false) {
        g_card = card;
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        std::vector<char*> ptrs;
        for (const char* s : strings) ptrs.push_back(const_cast<char*>(s));
        EXPECT_EQ(
            processSimRequests(id, ptrs.empty() ? nullptr : ptrs.data(),
                               ptrs.size() * sizeof(char*), reinterpret_cast<RIL_Token>(1), kCh),
            1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u) << "completed exactly once";
        return g_done.empty() ? Completion() : g_done.back();
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1")) out.push_back(l.text);
        return out;
    }
    int count_sent(const std::string& prefix) {
        int n = 0;
        for (const auto& s : sent()) n += s.rfind(prefix, 0) == 0;
        return n;
    }
    int polls() {
        std::lock_guard<std::mutex> lk(g_mutex);
        int n = 0;
        for (auto fn : g_timed) n += fn == pollSimStateCallback;
        return n;
    }
};

TEST_F(SimModemsim, CpinTextsAndErrorsGiveTheState) {
    struct Case {
        std::vector<std::string> reply;
        int state;
    } cases[] = {
        {{"+CPIN: READY", "OK"}, 2},      {{"+CPIN: SIM PIN", "OK"}, 3},
        {{"+CPIN: SIM PUK", "OK"}, 4},    {{"+CPIN: PH-NET PIN", "OK"}, 5},
        {{"+CPIN: PH-SP PUK", "OK"}, 18}, {{"+CPIN: PH-INTEGRITY FAIL", "OK"}, 21},
        {{"+CPIN: SOMETHING", "OK"}, 0},  {{"+CME ERROR: 10"}, 0},
        {{"+CME ERROR: 13"}, 1},          {{"ERROR"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply[0]);
        g_rig->control().clear_rules();
        g_rig->control().add_rule("AT+CPIN?", c.reply);
        EXPECT_EQ(getSIMStatus(0, kCh), c.state);
        EXPECT_EQ(isSimPresent(0), c.state == 0 ? 0 : 1);
    }
    // Absent: the counters are read again at the next state that asks for them.
    g_rig->control().clear_rules();
    g_rig->control().clear_transcript();
    EXPECT_EQ(getSIMStatus(0, kCh), 2);
    EXPECT_EQ(count_sent("AT+XX=0"), 1);
    EXPECT_EQ(prop("gsm.sim.pin.remaintimes"), "3");
    EXPECT_EQ(getSIMStatus(0, kCh), 2);
    EXPECT_EQ(count_sent("AT+XX=0"), 1) << "once per card";
    EXPECT_EQ(prop("gsm.sim.pin2.remaintimes"), "3") << "PIN2 counters at the next ready";
    EXPECT_EQ(prop("gsm.sim.puk2.remaintimes"), "10");
    // A counter that cannot be read publishes its default.
    g_rig->control().add_rule("AT+XX=2", {"ERROR"});
    EXPECT_EQ(getSimlockRemainTimes(kCh, UNLOCK_PUK), 10);
    EXPECT_EQ(prop("gsm.sim.puk.remaintimes"), "10");
}

TEST_F(SimModemsim, SimBusyTwiceSchedulesOnePoll) {
    state("sim.busy_reads", "2");
    pthread_mutex_lock(&s_simBusy[0].mutex);
    s_simBusy[0].busy = 0;
    pthread_mutex_unlock(&s_simBusy[0].mutex);
    EXPECT_EQ(getSIMStatus(0, kCh), 1);
    EXPECT_EQ(getSIMStatus(0, kCh), 1);
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(s_simBusy[0].busy, 1);
    // The poll sees the card again: busy clears, 1019 then 5018.
    int zero = 0;
    pollSimStateCallback(&zero);
    EXPECT_EQ(s_simBusy[0].busy, 0);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_EQ(g_unsol, (std::vector<int>{1019, 5018}));
}

TEST_F(SimModemsim, PinIsEnteredAgainAfterAnAssertOnlyForTheSameCard) {
    struct Case {
        const char* pin;  // entered before the assert
        bool swap;        // the card goes between
        int state;
        int replays;
    } cases[] = {
        {"1234", false, 1, 1},
        {"123456", false, 3, 0},
        {"1234", true, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        SetUp();
        state("sim.pin", c.pin);
        state("sim.lock", "SIM PIN");
        ASSERT_EQ(request(RIL_REQUEST_ENTER_SIM_PIN, {c.pin, nullptr}).error, 0);
        if (c.swap) {
            state("sim.present", "0");
            EXPECT_EQ(getSIMStatus(0, kCh), 0);
            state("sim.present", "1");
        }
        state("sim.lock", "SIM PIN");
        ASSERT_EQ(property_set("ril.modem.assert", "1"), 0);
        g_rig->control().clear_transcript();
        EXPECT_EQ(getSIMStatus(0, kCh), c.state);
        EXPECT_EQ(count_sent("AT+CPIN=<hidden>") + count_sent("AT+CPIN="), c.replays);
        EXPECT_EQ(prop("ril.modem.assert"), "0");
    }
}

TEST_F(SimModemsim, PinRequestsCountersAndTheLog) {
    state("sim.lock", "SIM PIN");
    Completion wrong = request(RIL_REQUEST_ENTER_SIM_PIN, {"9999", nullptr});
    EXPECT_EQ(wrong.error, RIL_E_PASSWORD_INCORRECT);
    EXPECT_EQ(wrong.ints, std::vector<int>{2});
    g_rig->control().clear_transcript();
    for (const char* bad : {"12a4", "12\r34", ""}) {
        SCOPED_TRACE(bad);
        Completion r = request(RIL_REQUEST_ENTER_SIM_PIN, {bad, nullptr});
        EXPECT_EQ(r.error, RIL_E_PASSWORD_INCORRECT);
    }
    EXPECT_TRUE(sent().empty()) << "a code that is not digits is never sent";
    Completion ok = request(RIL_REQUEST_ENTER_SIM_PIN, {"1234", nullptr});
    EXPECT_EQ(ok.error, 0);
    EXPECT_EQ(ok.ints, std::vector<int>{3});
    // PUK while the card is ready goes through the unblock string.
    g_rig->control().clear_transcript();
    EXPECT_EQ(request(RIL_REQUEST_ENTER_SIM_PUK, {"12345678", "4321", nullptr}).error, 0);
    EXPECT_EQ(count_sent("ATD**05*12345678*4321*4321#"), 1);
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_SIM_PIN, {"4321", "1111", nullptr}).error, 0);
    EXPECT_EQ(count_sent("AT+CPWD=\"SC\",\"4321\",\"1111\""), 1);
    EXPECT_EQ(request(RIL_REQUEST_ENTER_SIM_PIN2, {"5678", nullptr}).ints, std::vector<int>{3});
    EXPECT_EQ(request(RIL_REQUEST_ENTER_SIM_PIN2, {"0000", nullptr}).error,
              RIL_E_PASSWORD_INCORRECT);
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_SIM_PIN2, {"5678", "8765", nullptr}).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_ENTER_SIM_PUK2, {"87654321", "1357", nullptr}).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_SIM_PIN, {"1111"}).error, RIL_E_PASSWORD_INCORRECT);
    // The channel log shows the commands without their codes (the simulator
    // in this process logs to the same folder: only the channels' lines count).
    // The log is written behind the caller: read once its writer is through.
    common::log_flush();
    std::string sent_lines;
    auto read_sent = [&] {
        sent_lines.clear();
        for (const auto& e : std::filesystem::directory_iterator(g_rig->root() + "/var/log")) {
            std::ifstream in(e.path());
            for (std::string l; std::getline(in, l);)
                if (l.find("Channel1: AT> ") != std::string::npos)
                    sent_lines += l.substr(l.find("AT> ")) + "\n";
        }
        return sent_lines.find("AT> AT+CPWD<hidden>") != std::string::npos;
    };
    EXPECT_TRUE(kr_test::wait_until(read_sent)) << sent_lines;
    EXPECT_NE(sent_lines.find("AT> AT+CPIN="), std::string::npos);
    EXPECT_NE(sent_lines.find("AT> ATD**<hidden>"), std::string::npos);
    EXPECT_NE(sent_lines.find("AT> AT+CPWD<hidden>"), std::string::npos);
    for (const char* secret : {"9999", "12345678", "4321", "1111", "8765", "1357"})
        EXPECT_EQ(sent_lines.find(secret), std::string::npos) << secret;
}

TEST_F(SimModemsim, CardStatusByStateTypeAndEnableSetting) {
    struct Case {
        const char* lock;
        const char* usim;
        int card, apps, type, app_state, perso, pin1;
    } cases[] = {
        {"READY", "1", 1, 1, 2, 5, 2, 0},
        {"SIM PIN", "0", 1, 1, 1, 2, 0, 1},
        {"SIM PUK", "1", 1, 1, 2, 3, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lock);
        state("sim.lock", c.lock);
        state("sim.usim", c.usim);
        Completion r = request(RIL_REQUEST_GET_SIM_STATUS, {}, true);
        ASSERT_EQ(r.length, sizeof(RIL_CardStatus));
        EXPECT_EQ(r.card.card_state, c.card);
        EXPECT_EQ(r.card.num_applications, c.apps);
        EXPECT_EQ(r.card.gsm_umts_subscription_app_index, 0);
        EXPECT_EQ(r.card.cdma_subscription_app_index, -1);
        EXPECT_EQ(r.card.applications[0].app_type, c.type);
        EXPECT_EQ(r.card.applications[0].app_state, c.app_state);
        EXPECT_EQ(r.card.applications[0].perso_substate, c.perso);
        EXPECT_EQ(r.card.applications[0].pin1, c.pin1);
    }
    state("sim.lock", "READY");
    ASSERT_EQ(property_set("persist.radio.sim_enabled", "0"), 0);
    g_rig->control().clear_transcript();
    Completion off = request(RIL_REQUEST_GET_SIM_STATUS, {}, true);
    EXPECT_EQ(off.card.card_state, 0);
    EXPECT_EQ(off.card.num_applications, 0);
    EXPECT_EQ(count_sent("AT+CPIN?"), 0);
    EXPECT_EQ(count_sent("AT+EUICC?"), 1) << "the card type is still read";
    Completion vendor = request(RIL_REQUEST_GET_CARD_STATUS, {}, true);
    EXPECT_EQ(vendor.card.card_state, 1) << "4037 reads the SIM whatever the setting";
    EXPECT_EQ(count_sent("AT+CPIN?"), 1);
}

TEST_F(SimModemsim, ImsiAndIndications) {
    Completion imsi = request(RIL_REQUEST_GET_IMSI);
    EXPECT_EQ(imsi.error, 0);
    EXPECT_EQ(imsi.length, std::string("001010123456789").size() + 1);
    EXPECT_EQ(processSimUnsolicited(0, "+ECIND: 3,100"), 1);
    EXPECT_EQ(processSimUnsolicited(0, "+ECIND: 3,4"), 1);
    EXPECT_EQ(processSimUnsolicited(0, "+ECIND: 3,2"), 1);
    EXPECT_EQ(processSimUnsolicited(0, "+ECIND: 2,1,2"), 1);
    EXPECT_EQ(processSimUnsolicited(0, "+CMTI: \"SM\",1"), 0);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_EQ(g_unsol, (std::vector<int>{1019, 5018, 1019}));
    ASSERT_EQ(g_timed.size(), 2u);
    EXPECT_EQ(g_timed[0], sendSimIndicationDelayed);
    EXPECT_EQ(g_timed[1], setSimNotReadyStateCallback);
}

}  // namespace
