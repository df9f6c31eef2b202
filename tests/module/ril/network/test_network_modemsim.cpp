// The network family's requests and URCs against the modem simulator, in process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/modem_state.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_signal.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"
#include "property.h"

using rtest::eventually;

namespace {

modemsim::TestRig* g_rig = nullptr;
constexpr int kCh = 1;

// What the library handed the daemon, copied while the call lasts.
struct Completion {
    int error = -1;
    size_t length = 0;
    std::vector<std::string> strs;  // "<null>" for a null entry
    std::vector<int> ints;
};
struct Unsol {
    int id;
    std::vector<int> ints;
};
std::mutex g_mutex;  // guards the three lists
std::vector<Completion> g_done;
std::vector<Unsol> g_unsol;
int g_timed = 0;
bool g_as_strings = false;

void on_complete(RIL_Token, int e, void* data, size_t len) {
    Completion c;
    c.error = e;
    c.length = len;
    if (g_as_strings) {
        auto** s = static_cast<char**>(data);
        for (size_t i = 0; data && i < len / sizeof(char*); ++i)
            c.strs.push_back(s[i] ? s[i] : "<null>");
    } else {
        auto* v = static_cast<int*>(data);
        for (size_t i = 0; data && i < len / sizeof(int); ++i) c.ints.push_back(v[i]);
    }
    std::lock_guard<std::mutex> lk(g_mutex);
    g_done.push_back(c);
}
void on_unsol(int id, const void* data, size_t len) {
    Unsol u{id, {}};
    auto* v = static_cast<const int*>(data);
    for (size_t i = 0; data && i < len / sizeof(int); ++i) u.ints.push_back(v[i]);
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsol.push_back(u);
}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {
    std::lock_guard<std::mutex> lk(g_mutex);
    ++g_timed;
}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};

// The unsolicited lines the reader took on channel 0, the URC channel.
std::vector<std::string> g_urc_lines;  // guarded by g_mutex

void on_line(int channel, const char* line, const char*) {
    if (channel != 0 || line == nullptr) return;
    std::lock_guard<std::mutex> lk(g_mutex);
    g_urc_lines.emplace_back(line);
}

std::string prop(const std::string& key) {
    char v[PROPERTY_VALUE_MAX];
    property_get(key.c_str(), v, "<unset>");
    return v;
}

class NetworkModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        s_isLTE = 1;
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
        std::lock_guard<std::mutex> lk(g_mutex);
        g_done.clear();
        g_unsol.clear();
        g_timed = 0;
    }
    // Runs one request and returns its completion.
    Completion request(int id, void* data = nullptr, size_t len = 0, bool strings = false) {
        g_as_strings = strings;
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        EXPECT_EQ(processNetworkRequests(id, data, len, reinterpret_cast<RIL_Token>(1), kCh), 1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u) << "completed exactly once";
        return g_done.empty() ? Completion() : g_done.back();
    }
    void rule(const std::string& pattern, const std::vector<std::string>& reply) {
        g_rig->control().add_rule(pattern, reply);
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1")) out.push_back(l.text);
        return out;
    }
    // Request 75 once after each step: each completion's error, then its
    // "<cell id>=<rssi>" pairs (pointers to {text, int}, read while the call lasts).
    std::vector<std::string> neighbour_requests(const std::vector<std::function<void()>>& steps) {
        static std::vector<std::string> got;
        got.clear();
        g_as_strings = false;
        RilHostEnv env = kEnv;
        env.OnRequestComplete = [](RIL_Token, int e, void* data, size_t len) {
            got.push_back(std::to_string(e));
            auto** pairs = static_cast<RIL_NeighboringCell**>(data);
            for (size_t i = 0; data && i < len / sizeof(RIL_NeighboringCell*); ++i)
                got.push_back(std::string(pairs[i]->cid) + "=" + std::to_string(pairs[i]->rssi));
        };
        s_rilEnv = &env;
        for (const auto& step : steps) {
            step();
            processNetworkRequests(RIL_REQUEST_GET_NEIGHBORING_CELL_IDS, nullptr, 0,
                                   reinterpret_cast<RIL_Token>(1), kCh);
        }
        s_rilEnv = &kEnv;
        return got;
    }
    std::vector<int> unsol_ids() {
        std::lock_guard<std::mutex> lk(g_mutex);
        std::vector<int> ids;
        for (const auto& u : g_unsol) ids.push_back(u.id);
        return ids;
    }
    std::string led() {
        std::ifstream f(g_rig->path("/run/rgbled/led3"));
        std::string s;
        std::getline(f, s);
        return s;
    }
};

TEST_F(NetworkModemsim, RegistrationRepliesStoredDetailAndLed) {
    struct Case {
        int request;
        const char* line;
        int error;
        std::vector<std::string> strs;
        int detail;
        const char* led;
    } cases[] = {
        {RIL_REQUEST_DATA_REGISTRATION_STATE,
         "+CEREG: 2,2",
         0,
         {"2", "<null>", "<null>", "<null>", "<null>", "3"},
         2,
         "3"},
        {RIL_REQUEST_VOICE_REGISTRATION_STATE,
         "+CREG: 1",
         0,
         {"1", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "0", "<null>", "<null>",
          "<null>", "<null>", "<null>", "<null>", "<null>"},
         1,
         "2"},
        {RIL_REQUEST_VOICE_REGISTRATION_STATE,
         "+CREG: 2,8",
         0,
         {"10", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "0", "<null>", "<null>",
          "<null>", "<null>", "<null>", "<null>", "<null>"},
         10,
         "3"},
        {RIL_REQUEST_VOICE_REGISTRATION_STATE,
         "+CREG: 2,5,\"00AB\",\"0001F00D\",2",
         0,
         {"5", "ab", "1f00d", "3", "<null>", "<null>", "<null>", "0", "<null>", "<null>", "<null>",
          "<null>", "<null>", "<null>", "<null>"},
         5,
         "2"},  // roaming voice: green with packet service down
        {RIL_REQUEST_VOICE_REGISTRATION_STATE,
         "+CREG: 2,6",
         0,
         {"6", "<null>", "<null>", "<null>", "<null>", "<null>", "<null>", "0", "<null>", "<null>",
          "<null>", "<null>", "<null>", "<null>", "<null>"},
         4,
         "3"},
        {RIL_REQUEST_DATA_REGISTRATION_STATE_NR,
         "+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",13",
         0,
         {"1", "1a2b", "c0ffee1", "14", "<null>", "3", "<null>", "<null>", "<null>", "1", "0", "1"},
         1,
         "2"},
        {RIL_REQUEST_DATA_REGISTRATION_STATE_NR,
         "+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",7",
         0,
         {"1", "1a2b", "c0ffee1", "14", "<null>", "3", "<null>", "<null>", "<null>", "-1", "-1",
          "-1"},
         1,
         "2"},
        {RIL_REQUEST_DATA_REGISTRATION_STATE,
         "+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",7,0,0,0",
         2,
         {},
         1,
         nullptr},
        {RIL_REQUEST_DATA_REGISTRATION_STATE, "+CEREG: 2,x", 2, {}, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g_rig->control().clear_rules();
        const char* cmd =
            c.request == RIL_REQUEST_VOICE_REGISTRATION_STATE ? "AT+CREG?" : "AT+CEREG?";
        rule(cmd, {c.line, "OK"});
        Completion got = request(c.request, nullptr, 0, true);
        EXPECT_EQ(got.error, c.error);
        EXPECT_EQ(got.strs, c.strs);
        if (c.error) continue;
        EXPECT_EQ(c.request == RIL_REQUEST_VOICE_REGISTRATION_STATE ? s_CSRegStateDetail[0]
                                                                    : s_PSRegStateDetail[0],
                  c.detail);
        EXPECT_EQ(led(), c.led);
    }
    EXPECT_EQ(s_nrStatusNotRestricted[0], 0);
    g_rig->control().clear_rules();
    rule("AT+CREG?", {"ERROR"});
    EXPECT_EQ(request(RIL_REQUEST_VOICE_REGISTRATION_STATE, nullptr, 0, true).error, 2);
}

TEST_F(NetworkModemsim, VoiceQueryIn4GTakesTheTacAndImsGivesTheRecord) {
    rule("AT+CEREG?", {"+CEREG: 2,1,\"BEEF\",\"0C0FFEE1\",7", "OK"});
    ASSERT_EQ(request(RIL_REQUEST_DATA_REGISTRATION_STATE, nullptr, 0, true).error, 0);
    ASSERT_EQ(s_in4G[0], 1);
    rule("AT+CREG?", {"+CREG: 2,1,\"1A2B\",\"0C0FFEE1\",7", "OK"});
    Completion voice = request(RIL_REQUEST_VOICE_REGISTRATION_STATE, nullptr, 0, true);
    ASSERT_EQ(voice.strs.size(), 15u);
    EXPECT_EQ(voice.strs[1], "beef");
    rule("AT+CIREG?", {"+CIREG: 1,1,0", "OK"});
    Completion ims = request(RIL_REQUEST_IMS_REGISTRATION_STATE);
    EXPECT_EQ(ims.ints, (std::vector<int>{1, 1, 0, -1, -1, -1, -1}));
    EXPECT_EQ(s_imsRegistered[0], 1);
    // The model's own reply.
    g_rig->control().clear_rules();
    g_rig->control().set_state("ims.reg", "1");
    EXPECT_EQ(request(RIL_REQUEST_IMS_REGISTRATION_STATE).ints[1], 1);
    s_imsBearerEstablished[0] = 1;
    EXPECT_EQ(request(RIL_REQUEST_GET_IMS_BEARER_STATE).ints, std::vector<int>{1});
}

// The library's report modes are its own: asked on a pool channel, they shape
// the URCs of channel 0 whatever the host asks on the hub's channel, and the
// long +CEREG form tells the library that it is on LTE.
TEST_F(NetworkModemsim, RegistrationUrcsKeepTheFormTheLibraryAskedFor) {
    ASSERT_EQ(at_send_command(s_ATChannels[kCh], "AT+CEREG=2", nullptr), 0);
    // the host's short form, as the hub passes AT+CEREG=1 on
    int hub = open(g_rig->hub_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(hub, 0);
    ASSERT_EQ(write(hub, "AT+CEREG=1\r", 11), 11);
    std::string answer;
    ASSERT_TRUE(eventually(
        [&] {
            char buf[64];
            ssize_t n = read(hub, buf, sizeof buf);
            if (n > 0) answer.append(buf, size_t(n));
            return answer.find("OK\r\n") != std::string::npos;
        },
        15000));
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_urc_lines.clear();
    }
    const std::string lte = "+CEREG: 1,\"1A2B\",\"0C0FFEE1\",7";
    auto seen = [&](const std::string& line) {
        return eventually(
            [&] {
                std::lock_guard<std::mutex> lk(g_mutex);
                for (const auto& l : g_urc_lines)
                    if (l == line) return true;
                return false;
            },
            15000);
    };
    ASSERT_TRUE(g_rig->control().set_state("reg.eps", "2"));
    ASSERT_TRUE(seen("+CEREG: 2"));
    ASSERT_TRUE(g_rig->control().set_state("reg.eps", "1"));
    EXPECT_TRUE(seen(lte));
    EXPECT_EQ(processNetworkUnsolicited(0, lte.c_str()), 1);
    EXPECT_EQ(s_in4G[0], 1);
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        for (const auto& l : g_urc_lines) EXPECT_NE(l, "+CEREG: 1") << "the host's form";
    }
    at_send_command(s_ATChannels[kCh], "AT+CEREG=0", nullptr);
    close(hub);
}

TEST_F(NetworkModemsim, RegistrationUrcs) {
    s_PSRegState[0] = 1;
    s_LTEDetached[0] = 0;
    EXPECT_EQ(processNetworkUnsolicited(0, "+CEREG: 0"), 1);
    EXPECT_EQ(s_LTEDetached[0], 1);
    EXPECT_EQ(s_PSRegState[0], 0);
    EXPECT_EQ(s_in4G[0], 0);
    EXPECT_EQ(unsol_ids(), std::vector<int>{1002});
    EXPECT_EQ(g_timed, 1) << "the 5G display wait is cancelled";
    EXPECT_EQ(processNetworkUnsolicited(0, "+CEREG: 1,\"1A2B\",\"0C0FFEE1\",7"), 1);
    EXPECT_EQ(s_PSRegState[0], 1);
    EXPECT_EQ(s_in4G[0], 1);
    EXPECT_EQ(processNetworkUnsolicited(0, "+CEREG: 1,\"1A2B\",\"0C0FFEE1\",x"), 1);
    EXPECT_EQ(unsol_ids().size(), 2u) << "an AcT that does not parse raises nothing";

    s_isNR = 1;
    EXPECT_EQ(processNetworkUnsolicited(0, "+C5GREG: 1,\"1A2B\",\"0C0FFEE1\",11"), 1);
    EXPECT_EQ(s_isSA, 1);
    rule("AT+C5GREG?", {"+C5GREG: 2,1,\"1A2B\",\"0C0FFEE1\",11", "OK"});
    EXPECT_EQ(request(RIL_REQUEST_DATA_REGISTRATION_STATE, nullptr, 0, true).strs[3], "20");
    EXPECT_EQ(processNetworkUnsolicited(0, "+C5GREG: 4"), 1);
    EXPECT_EQ(s_isSA, 0);
    EXPECT_EQ(unsol_ids().size(), 3u) << "status 4 raises nothing";
    g_rig->control().clear_transcript();
    request(RIL_REQUEST_DATA_REGISTRATION_STATE, nullptr, 0, true);
    EXPECT_EQ(sent().front(), "AT+CEREG?");
    s_isNR = 0;

    struct Case {
        const char* line;
        std::vector<int> ids;
    } others[] = {
        {"+CREG: 1", {1002}},
        {"+CGREG: 1", {1002}},
        {"+CIREGU: 1", {1037, 3008}},
        {"+CIREGU: x", {}},
        {"^CONN: 11,1,1", {3002}},
        {"^CONN: 5,1,1", {}},
        {"^CONN: 11,1", {}},
        {"+SPPCI: 1F", {}},
        {"+SPPCI: zz", {}},
        {"+SPFREQSCAN: 255", {5024}},
        {"+SPNRCHANNEL: (1,2,7,4)", {5023}},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.line);
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_unsol.clear();
        }
        EXPECT_EQ(processNetworkUnsolicited(0, c.line), 1);
        EXPECT_EQ(unsol_ids(), c.ids);
    }
    EXPECT_EQ(s_imsBearerEstablished[0], 1);
    EXPECT_EQ(prop("gsm.cell.physical_cellid"), "31");
    EXPECT_EQ(processNetworkUnsolicited(0, "+SPNWNAME: \"Long\",\"Short\",\"001\",\"01\""), 1);
    EXPECT_EQ(prop("persist.radio.nitz.operator"), "001,01,LongShort");
    EXPECT_EQ(processNetworkUnsolicited(0, "+CMTI: \"SM\",1"), 0);
}

TEST_F(NetworkModemsim, OperatorRequestsAgainstTheModel) {
    Completion op = request(RIL_REQUEST_OPERATOR, nullptr, 0, true);
    EXPECT_EQ(op.strs, (std::vector<std::string>{"Kestrel Net", "Kestrel", "00101"}));
    EXPECT_EQ(sent().back(), "AT+COPS=3, 0");
    EXPECT_EQ(request(RIL_REQUEST_QUERY_NETWORK_SELECTION_MODE).ints, std::vector<int>{0});
    EXPECT_EQ(request(RIL_REQUEST_SET_NETWORK_SELECTION_AUTOMATIC).error, 0);
    auto s = sent();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s[s.size() - 2], "AT+COPS=0");
    EXPECT_EQ(s.back(), "AT+CGAUTO=1");

    struct Case {
        const char* oper;
        int act;
        const char* mode_prop;
        int error;
        const char* cmd;  // null: nothing sent
    } cases[] = {
        {"00101", 7, "manual", 0, "AT+COPS=1,2,\"00101\",7"},
        {"00101", -1, "manual", 0, "AT+COPS=1,2,\"00101\""},
        {"00101 2", -1, "manual", 0, "AT+COPS=1,2,\"00101\",2"},
        {"00101", 7, "automatic", 0, "AT+COPS=4,2,\"00101\",7"},
        {"00102", 7, "manual", 2, "AT+COPS=1,2,\"00102\",7"},
        {"001\r01", 7, "manual", 2, nullptr},
        {"00\"1", 7, "manual", 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oper);
        ASSERT_EQ(property_set("persist.sys.cops.mode", c.mode_prop), 0);
        g_rig->control().clear_transcript();
        std::string oper = c.oper;
        RIL_NetworkSelection m{&oper[0], c.act};
        EXPECT_EQ(request(RIL_REQUEST_SET_NETWORK_SELECTION_MANUAL, &m, sizeof m).error, c.error);
        if (c.cmd) {
            ASSERT_FALSE(sent().empty());
            EXPECT_EQ(sent().back(), c.cmd);
        } else {
            EXPECT_TRUE(sent().empty());
        }
    }
    EXPECT_EQ(request(RIL_REQUEST_SET_NETWORK_SELECTION_MANUAL).error, 2);

    g_rig->control().set_state("oper.others", "1,Other (A),Oth,00102,2;7,Odd,O,00104,7");
    Completion list = request(RIL_REQUEST_QUERY_AVAILABLE_NETWORKS, nullptr, 0, true);
    EXPECT_EQ(list.strs, (std::vector<std::string>{"Kestrel Net", "Kestrel", "00101 7", "current",
                                                   "Other (A)", "Oth", "00102 2", "available",
                                                   "Odd", "O", "00104 7", "unknown"}));
    EXPECT_EQ(s_manualSearchNetworkId, -1);
    rule("AT+COPS=?", {"+COPS: (2,\"A\",\"A\",\"00101\",7),,,,(0-4),(0-2)", "OK"});
    EXPECT_EQ(request(RIL_REQUEST_QUERY_AVAILABLE_NETWORKS, nullptr, 0, true).error, 2);
}

// Cell information: each RAT from its own fixture; the operator asked numerically.
TEST_F(NetworkModemsim, CellInformationPerRat) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rules;
        int error;
        std::vector<std::pair<int, int>> serving;  // index, value
        std::vector<std::pair<int, int>> listed;   // first listed cell
    } cases[] = {
        {"lte, five digits",
         {{"AT+COPS?", "+COPS: 0,2,\"46000\",7"},
          {"AT+CEREG?", "+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",7"},
          {"AT+SPQ4GNCELLEX=4,4", "+SPQ4GNCELL: 100,200,-9500,-1100,1,300,400,-9000,-1200"}},
         0,
         {{0, 3},
          {1, 1},
          {2, 3},
          {4, -1000},
          {5, -1},
          {6, 460},
          {7, 0},
          {8, 2},
          {9, 0x0c0ffee1},
          {10, 200},
          {11, 0x1a2b},
          {12, 100},
          {13, 45},
          {14, 95},
          {15, 11}},
         {{0, 3},
          {1, 0},
          {4, INT_MAX},
          {5, 0},
          {6, INT_MAX},
          {8, 0},
          {9, INT_MAX},
          {10, 400},
          {12, 300},
          {13, 50},
          {14, 90}}},
        {"lte, six digits",
         {{"AT+COPS?", "+COPS: 0,2,\"310410\",7"},
          {"AT+CEREG?", "+CEREG: 2,5,\"1A2B\",\"0C0FFEE1\",7"},
          {"AT+SPQ4GNCELLEX=4,4", "+SPQ4GNCELL: 100,200,-9500,-1100,0"}},
         0,
         {{1, 1}, {6, 310}, {7, 410}, {8, 3}},
         {}},
        {"nr, 36-bit cell id",
         {{"AT+COPS?", "+COPS: 0,2,\"00101\",11"},
          {"AT+C5GREG?", "+C5GREG: 2,1,\"1A2B\",\"ABCDEF012\",11"},
          {"AT+SPQ5GNCELLEX", "+SPQ5GNCELL: 1,2,-9000,-1000,5,-300,-400,8,0"}},
         0,
         {{0, 6},
          {9, 2},
          {10, 0x1a2b},
          {11, 1},
          {12, static_cast<int>(0xBCDEF012)},
          {13, 0xA},
          {14, 3},
          {15, 4},
          {16, 8},
          {17, 90},
          {18, 10},
          {19, 5}},
         {}},
        {"gsm",
         {{"AT+COPS?", "+COPS: 0,2,\"00101\",0"},
          {"AT+CREG?", "+CREG: 2,1,\"1A2B\",\"0C0F\",0"},
          {"AT+SPQ2GNCELL",
           "+SPQ2GNCELL: \"x\",0,5,6,2,\"1A2B0C10\",70,7,300,\"1A2B0C11\",-10,1,2"}},
         0,
         {{0, 1}, {9, 0x1a2b}, {10, 0x0c0f}, {11, 5}, {12, 6}, {13, 21}, {14, 99}},
         {{9, 0x1a2b}, {10, 0x0c10}, {11, 7}, {12, 44}, {13, 31}, {14, INT_MAX}}},
        {"wcdma",
         {{"AT+COPS?", "+COPS: 0,2,\"00101\",2"},
          {"AT+CREG?", "+CREG: 2,1,\"1A2B\",\"0C0FFEE1\",2"},
          {"AT+SPQ3GNCELLEX=4,3", "+SPQ3GNCELL: \"x\",0,10,20,1,30,40,50"}},
         0,
         {{0, 4}, {9, 0x1a2b}, {10, 0x0c0ffee1}, {11, 20}, {12, 10}, {13, 255}, {14, 255}, {15, 0}},
         {{0, 4},
          {9, INT_MAX},
          {10, INT_MAX},
          {11, 40},
          {12, 30},
          {13, 23},
          {14, INT_MAX},
          {15, 0}}},
        {"a long-format modem", {{"AT+COPS?", "+COPS: 0,0,\"Kestrel Net\",7"}}, 2, {}, {}},
        {"count beyond the cells",
         {{"AT+COPS?", "+COPS: 0,2,\"00101\",7"},
          {"AT+CEREG?", "+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",7"},
          {"AT+SPQ4GNCELLEX=4,4", "+SPQ4GNCELL: 100,200,-9500,-1100,40000000,1,2,3,4"}},
         2,
         {},
         {}},
    };
    g_rig->control().set_state("signal.rxlev", "40");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
        for (const auto& r : c.rules) rule(r.first, {r.second, "OK"});
        Completion got = request(RIL_REQUEST_GET_CELL_INFO_LIST);
        EXPECT_EQ(got.error, c.error);
        auto s = sent();
        ASSERT_GE(s.size(), 3u);
        EXPECT_EQ(s[0], "AT+COPS=3,2");
        EXPECT_EQ(s[2], "AT+COPS=3,0") << "the long format comes back";
        if (c.error) continue;
        ASSERT_GE(got.ints.size(), 20u);
        for (const auto& [i, v] : c.serving) EXPECT_EQ(got.ints[i], v) << "serving " << i;
        for (const auto& [i, v] : c.listed) EXPECT_EQ(got.ints[20 + i], v) << "listed " << i;
    }
}

// The simulated module's own neighbour replies, from its cell table, read as
// the library reads them: GET_NEIGHBORING_CELL_IDS takes the first RAT with
// cells, GET_CELL_INFO_LIST the LTE list.
TEST_F(NetworkModemsim, NeighboursFromTheSimulatedCellTable) {
    auto& ctl = g_rig->control();
    ctl.set_state("cell.lte_neighbors", "1300,102,-98,-12;1850,205,-105,-15");
    auto got =
        neighbour_requests({[] {}, [&] { ctl.set_state("cell.umts_neighbors", "10700,300,-95"); }});
    EXPECT_EQ(got, (std::vector<std::string>{"0", "0066=-98", "00CD=-105", "0", "012C=-95"}));

    Completion cells = request(RIL_REQUEST_GET_CELL_INFO_LIST);
    EXPECT_EQ(cells.error, 0);
    ASSERT_EQ(cells.ints.size(), 60u);  // the serving cell and two neighbours
    EXPECT_EQ(cells.ints[0], 3);        // LTE
    EXPECT_EQ(cells.ints[10], 101);     // PCI
    EXPECT_EQ(cells.ints[12], 1300);    // EARFCN
    EXPECT_EQ(cells.ints[14], 90);      // RSRP
    EXPECT_EQ(cells.ints[20 + 10], 102);
    EXPECT_EQ(cells.ints[40 + 12], 1850);
    EXPECT_EQ(cells.ints[40 + 14], 105);
    EXPECT_EQ(cells.ints[40 + 15], 15);
    ctl.set_state("cell.lte_neighbors", "");
    ctl.set_state("cell.umts_neighbors", "");
}

TEST_F(NetworkModemsim, NeighboursSignalAndEngineering) {
    rule("AT+Q2GNCELL", {"+Q2GNCELL:", "OK"});
    rule("AT+Q3GNCELL", {"+Q3GNCELL:", "OK"});
    rule("AT+SPQ4GNCELL", {"+SPQ4GNCELL: \"x\",0,2,\"a\",\"101\",-90,\"b\",\"102\",-80", "OK"});
    auto got = neighbour_requests(
        {[] {},
         [] {
             g_rig->control().add_rule("AT+SPQ4GNCELL", {"+SPQ4GNCELL: \"x\",0,0", "OK"});
         },
         [] {
             g_rig->control().add_rule("AT+SPQ4GNCELL",
                                       {"+SPQ4GNCELL: \"x\",0,9,\"a\",\"1\",2", "OK"});
         }});
    EXPECT_EQ(got, (std::vector<std::string>{"0", "101=-90", "102=-80", "2", "2"}));
    g_rig->control().clear_rules();
    g_rig->control().set_state("signal.rxlev", "40");
    g_rig->control().set_state("signal.rsrp", "50");
    Completion sig = request(RIL_REQUEST_SIGNAL_STRENGTH);
    ASSERT_EQ(sig.ints.size(), 20u);
    EXPECT_EQ(sig.ints[0], 21);
    EXPECT_EQ(sig.ints[8], 91);
    EXPECT_EQ(request(RIL_REQUEST_SIGNAL_STRENGTH_VENDOR).ints, sig.ints);
    EXPECT_EQ(request(RIL_REQUEST_SET_UNSOL_CELL_INFO_LIST_RATE).error, 2);
    rule("AT+SAC", {"OK"});
    EXPECT_EQ(request(RIL_REQUEST_SAC).error, 0);
    rule("AT+SPENGMD=0,6,0", {"lte engineering 1", "OK"});
    g_as_strings = false;
    Completion eng = request(RIL_REQUEST_QUERY_LTE_CTCC_0);
    EXPECT_EQ(eng.error, 0);
    EXPECT_EQ(eng.length, std::strlen("lte engineering 1") + 1);
    EXPECT_EQ(processNetworkRequests(9999, nullptr, 0, nullptr, kCh), 0);
}

}  // namespace
