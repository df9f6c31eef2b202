// The call requests against the modem simulator, in process: the dial table,
// current calls, hang-up and its mute step, releases by state, DTMF and the
// text checks of the vendor requests.
#include <gtest/gtest.h>
#include <semaphore.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_call.h"
#include "kestrel/ril_sim.h"
#include "kr_stubs/stubs.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"

namespace {

modemsim::TestRig* g_rig = nullptr;
constexpr int kCh = 1;

struct Completion {
    int error = -1;
    size_t length = 0;
    std::vector<std::string> calls;  // "index,state,mpty,number"
    std::vector<int> ints;
};
std::mutex g_mutex;  // guards g_done and g_calls
std::vector<Completion> g_done;
bool g_calls = false;

void on_complete(RIL_Token, int e, void* data, size_t len) {
    Completion c;
    c.error = e;
    c.length = len;
    if (g_calls && data) {
        auto* const* v = static_cast<RIL_Call_VoLTE* const*>(data);
        for (size_t i = 0; i < len / sizeof(RIL_Call_VoLTE*); ++i)
            c.calls.push_back(std::to_string(v[i]->index) + "," + std::to_string(v[i]->state) +
                              "," + std::to_string(v[i]->mpty) + "," +
                              (v[i]->number ? v[i]->number : "null"));
    } else if (data) {
        auto* v = static_cast<int*>(data);
        for (size_t i = 0; i < len / sizeof(int); ++i) c.ints.push_back(v[i]);
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(c);
}
void on_unsol(int, const void*, size_t) {}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
void on_line(int, const char*, const char*) {}

class CallModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        s_radioState[0] = RADIO_STATE_SIM_READY;
        s_channelsOpened[0] = 1;
        ASSERT_TRUE(kr_stubs::install(g_rig->root(), {"alsa_amixer"}));
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        ASSERT_NE(g_rig, nullptr);
        g_rig->control().clear_rules();
        at_send_command(s_ATChannels[kCh], "ATH", nullptr);  // no call left over
        g_rig->control().clear_transcript();
        kr_stubs::clear_argv_log(g_rig->root());
        kestrel::reset_call_state();
        setSimPresent(0, 1);
    }
    Completion request(int id, const void* data = nullptr, size_t len = 0, bool calls = false) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
            g_calls = calls;
        }
        EXPECT_EQ(processCallRequest(id, const_cast<void*>(data), len,
                                     reinterpret_cast<RIL_Token>(1), kCh),
                  1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u) << "completed exactly once";
        return g_done.empty() ? Completion() : g_done.back();
    }
    Completion ints(int id, std::vector<int> v) {
        return request(id, v.data(), v.size() * sizeof(int));
    }
    Completion text(int id, const char* s) { return request(id, s, std::strlen(s) + 1); }
    Completion dial(const char* number, int clir) {
        RIL_Dial d = {const_cast<char*>(number), clir};
        return request(RIL_REQUEST_DIAL, &d, sizeof d);
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1")) out.push_back(l.text);
        return out;
    }
    void rule(const std::string& pattern, const std::vector<std::string>& reply) {
        ASSERT_GE(g_rig->control().add_rule(pattern, reply), 0);
    }
};

TEST_F(CallModemsim, DialTable) {
    struct Case {
        const char* number;
        int clir;
        int simPresent;
        const char* list;  // the network's list, null: none stored
        const char* command;
    } cases[] = {
        {"112", 0, 0, nullptr, "ATD112@,#;"},
        {"110", 0, 0, nullptr, "ATD110@,#;"},
        {"110", 0, 1, nullptr, "ATD110;"},
        {"911", 1, 1, nullptr, "ATD911@,#I;"},
        {"+4912345", 2, 1, nullptr, "ATD+4912345i;"},
        {"+4912345", 1, 1, nullptr, "ATD+4912345I;"},
        {"+4912345", 5, 1, nullptr, "ATD+4912345;"},
        {"120", 0, 1, "460,120@4,999@1", "ATD120@4,#;"},
        {"999", 0, 1, "460,120@4,999@1", "ATD999@1,#;"},
        {"110", 0, 1, "460,120@4,999@1", "ATD110;"},
        {"460", 0, 1, "460,120@4,999@1", "ATD460;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.number) + " " + c.command);
        kestrel::reset_call_state();
        setSimPresent(0, c.simPresent);
        if (c.list) {
            EXPECT_EQ(text(RIL_REQUEST_STORE_NETWORK_ECC_LIST, c.list).error, 0);
        }
        s_callFailCause[0] = 41;
        g_rig->control().clear_transcript();
        EXPECT_EQ(dial(c.number, c.clir).error, 0);
        EXPECT_EQ(s_callFailCause[0], 65535) << "a dial forgets the last cause";
        EXPECT_EQ(sent(), std::vector<std::string>{c.command});
        at_send_command(s_ATChannels[kCh], "ATH", nullptr);
    }
    // A number that would end or chain the command line is refused unsent.
    for (const char* bad : {"123\r", "12;ATH", "", "12\"3"}) {
        SCOPED_TRACE(bad);
        g_rig->control().clear_transcript();
        EXPECT_EQ(dial(bad, 0).error, 2);
        EXPECT_TRUE(sent().empty());
    }
    EXPECT_EQ(request(RIL_REQUEST_DIAL, nullptr, 0).error, 2);
}

TEST_F(CallModemsim, CurrentCallsFromClccs) {
    rule("AT+CLCCS",
         {"+CLCCS: 1,0,0,0,\"\",0,6,2,2,129,\"111\"", "+CLCCS: 2,0,0,0,\"\",0,7,0,2,129,\"x\"",
          "+CLCCS: 2,0,0,0,\"\",0,6,2,2,129,\"222\"", "+CLCCS: 3,0,0,0,\"\",0,13,2,2,129,\"333\"",
          "+CLCCS: 4,1,0,0,\"\",0,12,0,2,129,\"444\"", "OK"});
    Completion c = request(RIL_REQUEST_GET_CURRENT_CALLS, nullptr, 0, true);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.calls,
              (std::vector<std::string>{"1,0,2,111", "7,0,2,222", "6,1,2,333", "4,5,0,444"}));
    EXPECT_EQ(c.length, 4 * sizeof(RIL_Call_VoLTE*));
    EXPECT_EQ(s_maybeAddCall, 1);

    g_rig->control().clear_rules();
    c = request(RIL_REQUEST_GET_IMS_CURRENT_CALLS, nullptr, 0, true);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.length, 0u) << "no calls";
    rule("AT+CLCCS", {"ERROR"});
    EXPECT_EQ(request(RIL_REQUEST_GET_IMS_CURRENT_CALLS, nullptr, 0, true).error, 2);

    // The simulator's own call.
    g_rig->control().clear_rules();
    ASSERT_TRUE(g_rig->control().set_state("call.alert_ms", "-1"));
    EXPECT_EQ(dial("+4912345", 0).error, 0);
    c = request(RIL_REQUEST_GET_CURRENT_CALLS, nullptr, 0, true);
    EXPECT_EQ(c.calls, std::vector<std::string>{"1,2,0,+4912345"});
    ASSERT_TRUE(g_rig->control().set_state("call.alert_ms", "50"));
}

TEST_F(CallModemsim, HangupMutesOnlyTheLastCall) {
    rule("AT+CLCC", {"+CLCC: 1,0,0,0,0,\"111\",129", "OK"});
    rule("AT+CHLD=7*", {"OK"});
    int index = 1;
    EXPECT_EQ(request(RIL_REQUEST_HANGUP, &index, sizeof index).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CLCC", "AT+CHLD=71"}));
    EXPECT_EQ(kr_stubs::read_argv_log(g_rig->root()),
              std::vector<std::string>{"alsa_amixer cset -c phone name=Speaker Playback Switch 0"});

    kr_stubs::clear_argv_log(g_rig->root());
    rule("AT+CLCC", {"+CLCC: 1,0,0,0,0,\"111\",129", "+CLCC: 2,0,1,0,0,\"222\",129", "OK"});
    index = 2;
    EXPECT_EQ(request(RIL_REQUEST_HANGUP, &index, sizeof index).error, 0);
    EXPECT_TRUE(kr_stubs::read_argv_log(g_rig->root()).empty()) << "two calls: no mute";
    rule("AT+CHLD=7*", {"+CME ERROR: 3"});
    EXPECT_EQ(request(RIL_REQUEST_HANGUP, &index, sizeof index).error, 2);
}

TEST_F(CallModemsim, ReleaseCallsByState) {
    rule("AT+CLCC", {"+CLCC: 1,0,0,0,0,\"111\",129", "+CLCC: 2,0,1,0,0,\"222\",129",
                     "+CLCC: 3,0,9,0,0", "+CLCC: 4,1,5,0,0,\"444\",129", "OK"});
    rule("AT+CHLD=*", {"OK"});
    struct Case {
        int mode;
        std::vector<std::string> sent;
    } cases[] = {
        {0, {"AT+CHLD=2"}},
        {1, {"AT+CLCC", "AT+CHLD=71", "AT+CHLD=2"}},
        {2, {"AT+CLCC", "AT+CHLD=72", "AT+CHLD=2"}},
        {3, {"AT+CLCC", "AT+CHLD=71", "AT+CHLD=72", "AT+CHLD=2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        g_rig->control().clear_transcript();
        EXPECT_EQ(ints(RIL_REQUEST_RELEASE_CALLS_BY_STATE, {c.mode}).error, 0);
        EXPECT_EQ(sent(), c.sent);
    }
    rule("AT+CHLD=71", {"ERROR"});
    g_rig->control().clear_transcript();
    EXPECT_EQ(ints(RIL_REQUEST_RELEASE_CALLS_BY_STATE, {3}).error, 2);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CLCC", "AT+CHLD=71"}))
        << "stops at the failure";
    rule("AT+CLCC", {"ERROR"});
    EXPECT_EQ(ints(RIL_REQUEST_RELEASE_CALLS_BY_STATE, {1}).error, 2);
}

TEST_F(CallModemsim, DtmfQueue) {
    EXPECT_EQ(request(RIL_REQUEST_DTMF_STOP).error, 2) << "stop without a start";
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(request(RIL_REQUEST_DTMF_START, "5", 1).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_DTMF_START, "#", 1).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_DTMF_STOP).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_DTMF_STOP).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_DTMF_STOP).error, 2);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+SDTMF=1,\"5\",0", "AT+EVTS=1,5",
                                                "AT+SDTMF=1,\"#\",0", "AT+EVTS=1,#", "AT+SDTMF=0",
                                                "AT+EVTS=0,5", "AT+SDTMF=0", "AT+EVTS=0,#"}));
    g_rig->control().clear_transcript();
    EXPECT_EQ(request(RIL_REQUEST_DTMF_START, "\r", 1).error, 2) << "not a tone";
    EXPECT_EQ(request(RIL_REQUEST_DTMF, "\"", 1).error, 2);
    EXPECT_TRUE(sent().empty());
    rule("AT+EVTS=1,*", {"ERROR"});
    EXPECT_EQ(request(RIL_REQUEST_DTMF_START, "7", 1).error, 2);
    EXPECT_EQ(request(RIL_REQUEST_DTMF_STOP).error, 0) << "the failed start's tone is queued";
}

TEST_F(CallModemsim, VendorRequestsAndTheirTextChecks) {
    // IMS voice availability: no set when it already holds.
    EXPECT_EQ(request(RIL_REQUEST_GET_IMS_VOICE_CALL_AVAILABILITY).ints, std::vector<int>{1});
    g_rig->control().clear_transcript();
    EXPECT_EQ(ints(RIL_REQUEST_SET_IMS_VOICE_CALL_AVAILABILITY, {1}).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CAVIMS?"});
    EXPECT_EQ(ints(RIL_REQUEST_SET_IMS_VOICE_CALL_AVAILABILITY, {0}).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_GET_IMS_VOICE_CALL_AVAILABILITY).ints, std::vector<int>{0});

    rule("AT+SPCAPABILITY=10,0", {"+SPCAPABILITY: 10,0,5", "OK"});
    EXPECT_EQ(request(RIL_REQUEST_QUERY_CAPABILITY).ints, std::vector<int>{5});
    rule("AT+SPCAPABILITY=10,0", {"+SPCAPABILITY: 10", "OK"});
    EXPECT_EQ(request(RIL_REQUEST_QUERY_CAPABILITY).error, 2);

    rule("AT+C*", {"OK"});
    rule("AT+S*", {"OK"});
    rule("AT+V*", {"OK"});
    rule("AT+IMS*", {"OK"});
    g_rig->control().clear_transcript();
    int id_type[] = {1, 2};
    EXPECT_EQ(request(RIL_REQUEST_VIDEO_CALL_CHANGE, id_type, sizeof id_type).error, 0);
    int answer[] = {1, 1002, 0};
    EXPECT_EQ(request(RIL_REQUEST_VIDEO_CALL_CHANGE_ANSWER, answer, sizeof answer).error, 0);
    EXPECT_EQ(ints(RIL_REQUEST_CALL_HOLD_CONTROL_2, {3, 0}).error, 0);
    EXPECT_EQ(ints(RIL_REQUEST_VIDEO_SEND, {1, 2}).error, 0);
    EXPECT_EQ(ints(RIL_REQUEST_VIDEO_SEND, {1, 2, 3}).error, 0);
    EXPECT_EQ(ints(RIL_REQUEST_WIFI_CALLING_SWITCH, {5}).error, 0);
    EXPECT_EQ(text(RIL_REQUEST_CONFERENCE_PARTICIPANT_MODE_1, "sip:+4912345@ims").error, 0);
    const char* info = "1,2";
    EXPECT_EQ(request(RIL_REQUEST_VOWIFI_CALL_INFO, &info, sizeof info).error, 0);
    struct {
        int v;
        const char* s;
    } wifi = {2, "ap1"};
    EXPECT_EQ(request(RIL_REQUEST_WIFI_INFO, &wifi, sizeof wifi).error, 0);
    EXPECT_EQ(
        sent(),
        (std::vector<std::string>{
            "AT+CCMMD=1,2,\"m=video/a=sendonly\"", "AT+CCMMD=1,4,\"m=video/a=sendonly\"",
            "AT+SPCHLD=4,3", "AT+SPDVTSEND=1,2", "AT+SPDVTSEND=1,2,3", "AT+IMSWFATT=1",
            "AT+CGU=1,\"sip:+4912345@ims\"", "AT+VOWIFCALLINF=1,2", "AT+IMSHOWFINF=2,\"ap1\""}));

    // An answer type with no media line: error 2 at once, not after the
    // default timeout of a line no modem answers.
    g_rig->control().clear_transcript();
    int other_type[] = {1, 7, 1};
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(request(RIL_REQUEST_VIDEO_CALL_CHANGE_ANSWER, other_type, sizeof other_type).error,
              2);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
    EXPECT_TRUE(sent().empty());

    // Texts that would leave their field or chain a command: error 2, nothing sent.
    g_rig->control().clear_transcript();
    EXPECT_EQ(text(RIL_REQUEST_CONFERENCE_PARTICIPANT_MODE_1, "a\"+CFUN=0").error, 2);
    EXPECT_EQ(text(RIL_REQUEST_CONFERENCE_PARTICIPANT_MODE_4, "a\rATH").error, 2);
    EXPECT_EQ(text(RIL_REQUEST_VIDEO_STRING, "x\"").error, 2);
    const char* chained = "1;+CFUN=0";
    EXPECT_EQ(request(RIL_REQUEST_VOWIFI_CALL_INFO, &chained, sizeof chained).error, 2);
    const char* empty = "";
    EXPECT_EQ(request(RIL_REQUEST_VOWIFI_CALL_INFO, &empty, sizeof empty).error, 2);
    EXPECT_EQ(request(RIL_REQUEST_IMS_DIAL_STRING, &chained, sizeof chained).error, 2);
    wifi.s = "ap\"1";
    EXPECT_EQ(request(RIL_REQUEST_WIFI_INFO, &wifi, sizeof wifi).error, 2);
    char unterminated[2] = {'a', 'b'};
    EXPECT_EQ(
        request(RIL_REQUEST_CONFERENCE_PARTICIPANT_MODE_1, unterminated, sizeof unterminated).error,
        2);
    EXPECT_EQ(ints(RIL_REQUEST_SEPARATE_CONNECTION, {10}).error, 2);
    EXPECT_TRUE(sent().empty());
}

}  // namespace
