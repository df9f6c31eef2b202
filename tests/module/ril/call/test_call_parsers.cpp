// The call family without a modem: the +CLCCS and +CLCC parsers, the emergency
// test, the cause map and the call lines with what they report and schedule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/ril_call.h"
#include "kestrel/ril_sim.h"

extern "C" int s_imsRegistered[SIM_COUNT];

namespace {

struct Unsol {
    int id;
    std::string payload;
};
struct Timed {
    RIL_TimedCallback fn;
    void* param;
    long delay_ms;
};
std::mutex g_mutex;  // guards the lists
std::vector<Unsol> g_unsol;
std::vector<Timed> g_timed;
std::vector<std::string> g_done;

std::string ints(const void* data, size_t len) {
    std::string out = "ints:";
    const int* v = static_cast<const int*>(data);
    for (size_t i = 0; i < len / sizeof(int); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out;
}

// The payloads as rild-host shows them.
std::string payload(int id, const void* data, size_t len) {
    if (data == nullptr || len == 0) return "-";
    switch (id) {
        case 5002:
        case 5005:
        case 5008:
            return "str:" + std::string(static_cast<const char*>(data));
        case 5001: {
            const auto* d = static_cast<const RIL_VideoCallStatus*>(data);
            return "dsci:" + std::to_string(d->id) + "," + std::to_string(d->stat) + "," +
                   std::to_string(d->type) + "," + d->number + "," + std::to_string(d->cause) +
                   "," + std::to_string(d->location);
        }
        case 3005: {
            struct R {
                int v;
                char* s;
            };
            const auto* r = static_cast<const R*>(data);
            return "rec:" + std::to_string(r->v) + "," + r->s;
        }
        case 3006: {
            auto* const* v = static_cast<char* const*>(data);
            std::string out = "strs:";
            for (size_t i = 0; i < len / sizeof(char*); ++i)
                out += (i ? "," : "") + std::string(v[i]);
            return out;
        }
        default:
            return ints(data, len);
    }
}

void on_complete(RIL_Token, int e, void* data, size_t len) {
    std::string text = std::to_string(e);
    if (len == sizeof(RIL_LastCallFailCauseInfo) && data) {
        const auto* c = static_cast<const RIL_LastCallFailCauseInfo*>(data);
        text += " " + std::to_string(c->cause_code) + "," + c->vendor_cause;
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(text);
}
void on_unsol(int id, const void* data, size_t len) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsol.push_back({id, payload(id, data, len)});
}
void on_timed(RIL_TimedCallback fn, void* param, const struct timeval* t) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_timed.push_back({fn, param, t ? t->tv_sec * 1000 + t->tv_usec / 1000 : 0});
}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};

class CallUnit : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVICE_ROOT", root.path().c_str(), 1);
        s_rilEnv = &kEnv;
        kestrel::reset_call_state();
        setSimPresent(0, 1);
        s_imsRegistered[0] = 0;
        clear();
    }
    void TearDown() override {
        drop_records();
        s_rilEnv = nullptr;
        unsetenv("DEVICE_ROOT");
    }
    void clear() {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_unsol.clear();
        g_timed.clear();
        g_done.clear();
    }
    // The follow-ups that own a record free it when told of another SIM.
    void drop_records() {
        std::vector<Timed> timed;
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            timed.swap(g_timed);
        }
        for (const auto& t : timed) {
            if (t.fn == onCallCSFallBackAccept || t.fn == onSSCallCSFallBackAccept ||
                t.fn == redialWhileCallFailed || t.fn == dialEmergencyWhileCallFailed) {
                *static_cast<int*>(t.param) = 1;
                t.fn(t.param);
            }
        }
    }
    std::string request(int id, const void* data, size_t len) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        EXPECT_EQ(processCallRequest(id, const_cast<void*>(data), len,
                                     reinterpret_cast<RIL_Token>(1), -1),
                  1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u);
        return g_done.empty() ? "" : g_done.back();
    }
    void store_list(const char* list) {
        EXPECT_EQ(
            request(RIL_REQUEST_STORE_NETWORK_ECC_LIST, list, list ? std::strlen(list) + 1 : 0),
            "0");
    }
    rtest::TempRoot root;
};

TEST_F(CallUnit, ClccsLinesGiveVoLteRecords) {
    struct Case {
        const char* line;
        int result = 0, index = 0, isMT = 0, state = 0, mpty = 0, numberType = 0, toa = 0;
        const char* media = nullptr;
        const char* number = nullptr;  // null: not given
        int presentation = 0;
    } cases[] = {
        {"+CLCCS: 1,0,0,0,\"\",0,6,0,2,145,\"+4912345\"", 0, 1, 0, 0, 0, 2, 145, "", "+4912345", 0},
        {"+CLCCS: 2,1,1,2,\"m=audio\",0,5,0,1,129,\"0301\",0,0,1,2", 0, 2, 1, 4, 0, 1, 129,
         "m=audio", "0301", 2},
        {"+CLCCS: 3,0,0,0,\"\",0,2", 0, 3, 0, 2, 0, 2, 128, "", nullptr, 0},  // defaults
        {"+CLCCS: 3,0", -1},                                                  // no stat
        {"+CLCCS: 4,0,,,,,13", 0, 4, 0, 1, 0, 2, 128, "", nullptr, 0},        // empty fields
        {"+CLCCS: 1,0,0,0,\"\",0,7,0,2,129,\"1\"", -1},  // stat 7 is not a call state
        {"+CLCCS: 1,0,0,0,\"\",0,4,0,2,129,\"sip:anonymous@anonymous.invalid\"", 0, 1, 0, 3, 0, 2,
         129, "", "", 0},
        {"+CLCCS: 5,0,0,0,\"\",0,6,0,2,129,\"77\",0,0,0,0,1", 0, 5, 0, 1, 0, 2, 129, "", "77", 0},
        {"+CLCCS: 6,0,0,0,\"\",0,12,1,2,129,\"8\"", 0, 6, 0, 5, 1, 2, 129, "", "8", 0},
        {"+CLCCS:", -1},
        {"garbage", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> line(c.line, c.line + std::strlen(c.line) + 1);
        RIL_Call_VoLTE r;
        std::memset(&r, 0, sizeof r);
        ASSERT_EQ(callFromCLCCLineVoLTE(line.data(), &r), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.isMT, c.isMT);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.mpty, c.mpty);
        EXPECT_EQ(r.numberType, c.numberType);
        EXPECT_EQ(r.toa, c.toa);
        ASSERT_NE(r.mediaDescription, nullptr);
        EXPECT_STREQ(r.mediaDescription, c.media);
        if (c.number)
            EXPECT_STREQ(r.number, c.number);
        else
            EXPECT_EQ(r.number, nullptr);
        EXPECT_EQ(r.numberPresentation, c.presentation);
    }
}

TEST_F(CallUnit, ClccLinesAndTheHeldFlag) {
    struct Case {
        const char* line;
        int result = 0, index = 0, state = 0, toa = 0;
        bool mt = false, voice = false, maybeAdd = false;
    } cases[] = {
        {"+CLCC: 1,0,0,0,0,\"+4912345\",145", 0, 1, 0, 145, false, true, false},
        {"+CLCC: 2,1,1,0,0,\"0301\",129", 0, 2, 1, 129, true, true, true},
        {"+CLCC: 3,1,5,1,0", 0, 3, 5, 0, true, false, true},
        {"+CLCC: 3,1,6,0,0", -1},
        {"+CLCC: 3,1,0,0", -1},
        {"+CLCC: 1,0,0,0,0,\"1\",x", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        s_maybeAddCall = 0;
        std::vector<char> line(c.line, c.line + std::strlen(c.line) + 1);
        RIL_Call r;
        ASSERT_EQ(callFromCLCCLine(line.data(), &r), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.toa, c.toa);
        EXPECT_EQ(r.isMT != 0, c.mt);
        EXPECT_EQ(r.isVoice != 0, c.voice);
        EXPECT_EQ(s_maybeAddCall != 0, c.maybeAdd);
    }
}

TEST_F(CallUnit, EmergencyNumbersFromTheSimStateAndTheNetworkList) {
    int cat = -7;
    setSimPresent(0, 0);
    EXPECT_EQ(isEccNumber(0, "112", &cat), 1);
    EXPECT_EQ(isEccNumber(0, "110", &cat), 1) << "without a SIM the long list";
    setSimPresent(0, 1);
    EXPECT_EQ(isEccNumber(0, "110", &cat), 0);
    EXPECT_EQ(isEccNumber(0, "911", &cat), 1);
    EXPECT_EQ(isEccNumber(0, "11", &cat), 0);
    EXPECT_EQ(cat, -7) << "no category without a network list";

    store_list("460,120@4,999@1,118");
    EXPECT_EQ(kestrel::stored_ecc_list(0), "460,120@4,999@1,118");
    EXPECT_EQ(isEccNumber(0, "120", &cat), 1);
    EXPECT_EQ(cat, 4);
    cat = -1;
    EXPECT_EQ(isEccNumber(0, "118", &cat), 1);
    EXPECT_EQ(cat, -1);
    EXPECT_EQ(isEccNumber(0, "460", &cat), 0) << "the country code is no number";
    EXPECT_EQ(isEccNumber(0, "112", &cat), 0) << "the network's list replaces the defaults";
    EXPECT_EQ(isEccNumber(0, "12", &cat), 0);

    // An empty request stores an empty list, and no byte beyond the data is read.
    store_list(nullptr);
    bool stored = false;
    EXPECT_EQ(kestrel::stored_ecc_list(0, &stored), "");
    EXPECT_TRUE(stored);
    char unterminated[3] = {'4', '6', '0'};
    EXPECT_EQ(request(RIL_REQUEST_STORE_NETWORK_ECC_LIST, unterminated, sizeof unterminated), "0");
    EXPECT_EQ(kestrel::stored_ecc_list(0), "46");
}

TEST_F(CallUnit, LastCallFailCauseMap) {
    const int cases[][2] = {{41, 34},   {0, 16},        {999, 16},     {22, 1},
                            {8, 240},   {21, 17},       {68, 68},      {241, 241},
                            {302, 243}, {12345, 65535}, {65535, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        s_callFailCause[0] = c[0];
        EXPECT_EQ(request(RIL_REQUEST_LAST_CALL_FAIL_CAUSE, nullptr, 0),
                  "0 " + std::to_string(c[1]) + "," + std::to_string(c[0]));
    }
}

TEST_F(CallUnit, RequestsWithoutTheirDataFailWithoutACommand) {
    // Channel -1: a command would fail the send, so error 2 alone does not show
    // the check; these complete before any send.
    int ten = 10;
    EXPECT_EQ(request(RIL_REQUEST_SEPARATE_CONNECTION, &ten, sizeof ten), "2");
    EXPECT_EQ(request(RIL_REQUEST_HANGUP, nullptr, 0), "2");
    EXPECT_EQ(request(RIL_REQUEST_DTMF_STOP, nullptr, 0), "2") << "DTMF stop without a start";
    EXPECT_EQ(request(RIL_REQUEST_EXIT_EMERGENCY_CALLBACK_MODE, nullptr, 0), "2");
    EXPECT_EQ(
        processCallRequest(RIL_REQUEST_RADIO_POWER, nullptr, 0, reinterpret_cast<RIL_Token>(1), -1),
        0);
}

TEST_F(CallUnit, CallLinesReportAndSchedule) {
    struct Case {
        const char* line;
        int taken;
        std::vector<std::string> unsol;  // "<id> <payload>"
        std::vector<std::string> timed;  // "<callback> <delay ms>"
    } cases[] = {
        {"RING", 1, {}, {}},
        {"+CRING: VOICE", 1, {}, {}},
        {"NO CARRIER", 1, {}, {}},
        {"+CCWA: \"0301\",129,1", 1, {}, {}},
        {"^DSCI: 1,0,2,0,0,\"+4912345\",145", 1, {"1001 -"}, {}},
        {"^DSCI: 1,0,6,0,0,\"112\",129,0,380", 1, {}, {"emergency 0"}},
        {"^DSCI: 1,0,6,0,0,\"\",129,0,380", 1, {"1001 -"}, {}},
        {"^DSCI: 1,0,6,0,0,\"\",129,0,381", 1, {"1001 -"}, {}},
        {"^DSCI: 1,0,6,0,0,\"+4912345\",145,0,381", 1, {}, {"redial 0"}},
        {"^DSCI: 1,0,6,0,0,\"+4912345\",145,0,400", 1, {}, {"redial 0"}},
        {"^DSCI: 1,0,6,0,0,\"+4912345\",145,0,16", 1, {"1001 -"}, {}},
        {"^DSCI: 2,0,0,1,0,\"+49\",145,0,0", 1, {"1001 -", "5001 dsci:2,0,1,+49,0,0"}, {}},
        {"^DSCI: 2,0,6,3,0,\"+49\",145,1,16,7", 1, {"1001 -", "5001 dsci:2,6,3,+49,16,7"}, {}},
        {"^DSCI: 2,0,0,1,0,\"+49\",145,0,0,x", 1, {"1001 -", "5001 dsci:2,0,1,+49,0,0"}, {}},
        {"^DSCI: 1,0", 1, {}, {}},
        {"^DSCI: 1,0,2,0,0", 1, {}, {}},
        {"+CMCCSI: 1,0,0,0,\"\",0,6,0,2,129,\"+49\",0,0", 1, {"1001 -"}, {}},
        {"+CMCCSI: 1,0,0,0,\"\",1,6,0,2,129,\"+49\",0,0", 1, {}, {}},
        {"+CMCCSI: 1,0,0,0,\"\",0,6,0,2,129,\"+49\",0", 1, {}, {}},
        {"+CMCCSS: 1,2", 1, {}, {}},
        {"+CIREPH: 1", 1, {"1039 ints:1"}, {"srvcc 0", "cs 50"}},
        {"+CIREPH: 5", 1, {"1039 ints:5"}, {"srvcc 0", "cs 50"}},
        {"+CIREPH: 0", 1, {"1039 ints:0"}, {"ims 50"}},
        {"+CIREPH: 3", 1, {"1039 ints:3"}, {"srvcc 0", "ims 50"}},
        {"+CIREPH: x", 1, {}, {}},
        {"+SPIMSPDPINFO: 5,0,2", 1, {}, {"downgrade 0"}},
        {"+SPIMSPDPINFO: 5,0,2,1", 1, {}, {"downgrade 0"}},
        {"+SPIMSPDPINFO: ,0,2", 1, {}, {"downgrade 0"}},
        {"+SPIMSPDPINFO: 5,1,2", 1, {}, {}},
        {"+SPIMSPDPINFO: 5,0,2,0", 1, {}, {}},
        {"+SPIMSPDPINFO: 5,0,2,x", 1, {}, {}},
        {"+SPIMSPDPINFO: 5,0", 1, {}, {}},
        {"+SPDVTCODECRI: 3,1,2,3", 1, {"5000 ints:3,1,2,3"}, {}},
        {"+SPDVTCODECRI: 2", 1, {"5000 ints:2"}, {}},
        {"+SPDVTCODECRI: 3,1", 1, {}, {}},
        {"+SPDVTSTRRI: \"abc\"", 1, {"5002 str:abc"}, {}},
        {"+SPDVTSENDRI: 1,2", 1, {"5003 ints:1,2"}, {}},
        {"+SPDVTSENDRI: 1,2,3", 1, {"5003 ints:1,2,3"}, {}},
        {"+SPDVTSENDRI: 1", 1, {}, {}},
        {"+SPDVTMMTI: 4", 1, {"5004 ints:4"}, {}},
        {"+SPDVTRELEASING: \"bye\"", 1, {"5005 str:bye"}, {}},
        {"+SPDVTRECARI: 1", 1, {"5006 ints:1"}, {}},
        {"+SPVTMDSTRT: 0", 1, {"5007 ints:0"}, {}},
        {"+SPDVTRING: 1", 1, {}, {}},
        {"+SPDVTCLOSED", 1, {}, {}},
        {"+SCSFB: 3", 1, {}, {"csfb 0"}},
        {"+CSSSFB: 2", 1, {}, {"sscsfb 0"}},
        {"+SCSFB: x", 1, {}, {}},
        {"+IMSHOU: 1", 1, {"3003 ints:1"}, {}},
        {"+IMSHORSTU: 2", 1, {"3004 ints:2"}, {}},
        {"+IMSHOLTEINFU: 1,\"m=audio\"", 1, {"3005 rec:1,m=audio"}, {}},
        {"+IMSHOLTEINFU: 1", 1, {}, {}},
        {"+IMSREGADDR: \"10.0.0.1\"", 1, {"3006 strs:10.0.0.1"}, {}},
        {"+IMSREGADDR: \"10.0.0.1\",\"2001:db8::1\"", 1, {"3006 strs:10.0.0.1,2001:db8::1"}, {}},
        {"+WIFIPARAM: 1,2,3,4", 1, {"3007 ints:1,2,3,4"}, {}},
        {"+WIFIPARAM: 1,2,3", 1, {}, {}},
        {"+EARLYMEDIA: 1", 1, {"5020 ints:1"}, {}},
        {"+CEN2: 4,120", 0, {}, {}},
        {"+CREG: 1", 0, {}, {}},
        {"OK", 0, {}, {}},
    };
    auto name = [](RIL_TimedCallback fn) -> std::string {
        if (fn == dialEmergencyWhileCallFailed) return "emergency";
        if (fn == redialWhileCallFailed) return "redial";
        if (fn == excuteSrvccPendingOperate) return "srvcc";
        if (fn == sendCSCallStateChanged) return "cs";
        if (fn == sendIMSCallStateChanged) return "ims";
        if (fn == onDowngradeToVoice) return "downgrade";
        if (fn == onCallCSFallBackAccept) return "csfb";
        if (fn == onSSCallCSFallBackAccept) return "sscsfb";
        return "?";
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        drop_records();
        clear();
        EXPECT_EQ(processCallUnsolicited(0, c.line), c.taken);
        std::vector<std::string> unsol, timed;
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            for (const auto& u : g_unsol) unsol.push_back(std::to_string(u.id) + " " + u.payload);
            for (const auto& t : g_timed)
                timed.push_back(name(t.fn) + " " + std::to_string(t.delay_ms));
        }
        EXPECT_EQ(unsol, c.unsol);
        EXPECT_EQ(timed, c.timed);
    }
}

TEST_F(CallUnit, DsciKeepsTheVideoCallAndHeldCalls) {
    processCallUnsolicited(0, "^DSCI: 2,0,0,1,0,\"+49\",145,0,0");
    EXPECT_EQ(s_videoCallId, 2);
    processCallUnsolicited(0, "^DSCI: 3,0,6,1,0,\"+49\",145,0,16");
    EXPECT_EQ(s_videoCallId, 2) << "another call's end";
    processCallUnsolicited(0, "^DSCI: 2,0,6,1,0,\"+49\",145,0,16");
    EXPECT_EQ(s_videoCallId, -1);
    EXPECT_EQ(s_maybeAddCall, 0);
    processCallUnsolicited(0, "^DSCI: 1,0,1,0,0,\"+49\",145");
    EXPECT_EQ(s_maybeAddCall, 1);

    processCallUnsolicited(0, "+CMCCSS: 1");
    s_imsRegistered[0] = 1;
    processCallUnsolicited(0, "+CMCCSS: 1");
    std::lock_guard<std::mutex> lk(g_mutex);
    int ims = 0;
    for (const auto& u : g_unsol) ims += u.id == 3000;
    EXPECT_EQ(ims, 1) << "only while IMS is registered";
}

TEST_F(CallUnit, TheLastCallsEndChecksTheInCallRecording) {
    std::filesystem::create_directories(root.path() + "/proc/vaudio");
    const std::string file = root.path() + "/proc/vaudio/close";
    std::ofstream(file) << "1";
    process_calls(2);
    process_calls(1);
    process_calls(0);
    process_calls(0);  // no call before: nothing
    std::ofstream(file) << "0";
    process_calls(1);
    process_calls(0);
    const std::string log_path = root.path() + "/var/log/test_ril_call_parsers.log";
    auto count = [&](const std::string& text) {
        std::ifstream in(log_path);
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos;
        return n;
    };
    EXPECT_TRUE(rtest::eventually([&] { return count("no incall recording") == 1; }));
    EXPECT_EQ(count("This is the Last PhoneCall"), 2);
    EXPECT_EQ(count("write /proc/vaudio/close len = 1"), 1);
    EXPECT_EQ(count("> incall recording"), 1);
}

TEST_F(CallUnit, FollowUpsOfAnotherSimDoNothing) {
    int other = 1;
    sendCSCallStateChanged(&other);
    sendIMSCallStateChanged(&other);
    onDowngradeToVoice(&other);
    excuteSrvccPendingOperate(&other);
    EXPECT_EQ(queryEccNetworkList(&other), nullptr);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_TRUE(g_unsol.empty());
}

}  // namespace
