// The SIM family's card access and locks against the modem simulator, in
// process: SIM I/O, APDUs and logical channels, authentication, the ISIM,
// facility locks with the fixed-dialling completion, and the SIM-lock requests.
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/async_cmd.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_sim.h"
#include "kestrel/ril_sim_file.h"
#include "kestrel/ril_stk.h"
#include "kestrel/ril_stk_bip.h"
#include "kestrel/ril_stk_context.h"
#include "kestrel/ril_stk_response.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"
#include "property.h"

namespace {

modemsim::TestRig* g_rig = nullptr;
constexpr int kCh = 1;

struct Completion {
    int error = -1;
    size_t length = 0;
    std::vector<int> ints;
    int sw1 = -1, sw2 = -1;
    bool has_text = false;
    std::string text;  // the I/O answer's response, or a text answer
};
enum class Shape { Ints, Io, Text };
std::mutex g_mutex;  // guards the lists and g_shape
Shape g_shape = Shape::Ints;
std::vector<Completion> g_done;
struct Unsol {
    int id;
    std::string data;
};
std::vector<Unsol> g_unsol;

void on_complete(RIL_Token, int e, void* data, size_t len) {
    std::lock_guard<std::mutex> lk(g_mutex);
    Completion c;
    c.error = e;
    c.length = len;
    if (data && g_shape == Shape::Io && len == sizeof(RIL_SIM_IO_Response)) {
        auto* r = static_cast<RIL_SIM_IO_Response*>(data);
        c.sw1 = r->sw1;
        c.sw2 = r->sw2;
        c.has_text = r->simResponse != nullptr;
        if (c.has_text) c.text = r->simResponse;
    } else if (data && g_shape == Shape::Text) {
        c.text.assign(static_cast<char*>(data), strnlen(static_cast<char*>(data), len));
    } else {
        auto* v = static_cast<int*>(data);
        for (size_t i = 0; data && i < len / sizeof(int); ++i) c.ints.push_back(v[i]);
    }
    g_done.push_back(c);
}
void on_unsol(int id, const void* data, size_t len) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsol.push_back({id, data ? std::string(static_cast<const char*>(data), len) : ""});
}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
void on_line(int, const char* line, const char*) {
    if (!processSimUnsolicited(0, line)) processStkUnsolicited(0, line);
}

std::string b64(const std::vector<unsigned char>& b) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    base64_encode(b.data(), &out[0], static_cast<int>(b.size()));
    out.resize(std::strlen(out.c_str()));
    return out;
}
std::vector<unsigned char> unb64(const std::string& s) {
    std::vector<unsigned char> out(3 * (s.size() / 4 + 1));
    int n = base64_decode(s.c_str(), out.data());
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}
std::vector<unsigned char> seq(unsigned char from, size_t n) {
    std::vector<unsigned char> v;
    for (size_t i = 0; i < n; ++i) v.push_back(static_cast<unsigned char>(from + i));
    return v;
}
std::string hex(const std::vector<unsigned char>& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) s += std::string{d[c >> 4], d[c & 15]};
    return s;
}

class SimCardModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        sem_init(&s_sem, 0, 1);
        s_radioState[0] = RADIO_STATE_SIM_READY;
        s_channelsOpened[0] = 1;  // the pool of the toolkit's sends
        pthread_t tid;
        pthread_create(&tid, nullptr, startAsyncCmdHandlerLoop, nullptr);
        pthread_detach(tid);
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        g_rig->control().clear_rules();
        state("sim.usim", "1");
        state("card.isim", "0");
        state("card.channels", "");
        state("card.proactive", "");
        s_imsInitISIM[0] = -1;
        s_simSessionId[0] = -1;
        getSimType(kCh);
        g_rig->control().clear_transcript();
        property_set("persist.sys.reliance.simlock", "false");
        std::lock_guard<std::mutex> lk(g_mutex);
        g_done.clear();
        g_unsol.clear();
    }
    void state(const std::string& k, const std::string& v) {
        ASSERT_TRUE(g_rig->control().set_state(k, v)) << k;
    }
    void rule(const std::string& pattern, std::vector<std::string> reply) {
        g_rig->control().add_rule(pattern, reply);
    }
    // Runs a request; with wait false it may stay open.
    Completion request(int id, void* data, size_t len, Shape shape = Shape::Ints) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
            g_shape = shape;
        }
        auto t = reinterpret_cast<RIL_Token>(1);
        EXPECT_EQ(
            processSimRequests(id, data, len, t, kCh) || processStkRequests(id, data, len, t, kCh),
            1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u) << "completed exactly once";
        return g_done.empty() ? Completion() : g_done.back();
    }
    Completion strings(int id, std::vector<const char*> s, Shape shape = Shape::Ints) {
        std::vector<char*> p;
        for (const char* x : s) p.push_back(const_cast<char*>(x));
        return request(id, p.data(), p.size() * sizeof(char*), shape);
    }
    Completion sim_io(int command, int fileid, const char* path, int p3, const char* data = nullptr,
                      const char* pin2 = nullptr) {
        RIL_SIM_IO_v6 io = {command, fileid, const_cast<char*>(path), 0,
                            0,       p3,     const_cast<char*>(data), const_cast<char*>(pin2),
                            nullptr};
        return request(RIL_REQUEST_SIM_IO, &io, sizeof io, Shape::Io);
    }
    Completion apdu(int id, RIL_SIM_APDU a) { return request(id, &a, sizeof a, Shape::Io); }
    Completion auth(int context, const std::string& data) {
        RIL_SimAuthentication a = {context, const_cast<char*>(data.c_str()), nullptr};
        return request(RIL_REQUEST_SIM_AUTHENTICATION, &a, sizeof a, Shape::Io);
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1")) out.push_back(l.text);
        return out;
    }
    // Waits for a command on any channel (the toolkit's workers take pool channels).
    static bool sent_anywhere(const std::string& text) {
        return rtest::eventually([&] {
            for (const auto& l : g_rig->control().transcript())
                if (l.text == text) return true;
            return false;
        });
    }
    std::vector<Unsol> unsols() {
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_unsol;
    }
    size_t done_count() {
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_done.size();
    }
};

TEST_F(SimCardModemsim, SimIoConvertsGetResponseOnAUsimOnly) {
    Completion fcp = sim_io(192, 28486, "3F007FFF", 15);
    EXPECT_EQ(fcp.error, 0);
    EXPECT_EQ(fcp.sw1, 144);
    EXPECT_EQ(fcp.text, "000000110000040000000000000000") << "size 17, transparent";
    EXPECT_EQ(sent().back(), "AT+CRSM=192,28486,0,0,15,0,\"3F007FFF\"");
    Completion read = sim_io(176, 28486, "3F007FFF", 0);
    EXPECT_EQ(read.text, "004B65737472656CFFFFFFFFFFFFFFFFFF");
    Completion record = sim_io(192, 28480, "3F007FFF", 15);
    EXPECT_EQ(record.text, "00000038000004000000000000011C");
    // A SIM's own answer passes as it is.
    state("sim.usim", "0");
    getSimType(kCh);
    Completion sim = sim_io(192, 28486, "3F007F20", 15);
    EXPECT_EQ(sim.text,
              "000000116F4604"
              "00FFFFFF010200"
              "00");
    // A USIM answer that is not an FCP template is refused.
    state("sim.usim", "1");
    getSimType(kCh);
    rule("AT+CRSM=192,*", {"+CRSM: 144,0,\"0102\"", "OK"});
    EXPECT_EQ(sim_io(192, 28486, "3F007FFF", 15).error, 2);
    g_rig->control().clear_rules();
    // Texts that would change the command are refused before anything is sent.
    g_rig->control().clear_transcript();
    EXPECT_EQ(sim_io(176, 28486, "3F00\",\"7FFF", 0).error, 2);
    EXPECT_EQ(sim_io(214, 28486, "3F007FFF", 1, "0G").error, 2);
    EXPECT_EQ(sim_io(176, 28486, "3F007FFF", 0, nullptr, "12a4").error, 3);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sim_io(214, 28486, "3F007FFF", 2, "AB01", "5678").error, 0);
    EXPECT_EQ(sent().back(), "AT+CRSM=214,28486,0,0,2,\"AB01\",\"3F007FFF\"");
}

TEST_F(SimCardModemsim, ImsFilesGoThroughTheIsimSession) {
    EXPECT_EQ(sim_io(176, 28418, "3F007FFF", 0).error, 2);
    EXPECT_TRUE(sent().empty()) << "no session: nothing sent";
    state("card.isim", "1");
    state("card.isim_session", "7");
    EXPECT_EQ(initISIM(kCh), 1);
    EXPECT_EQ(s_simSessionId[0], 7);
    EXPECT_EQ(initISIM(kCh), 1);
    EXPECT_EQ(sent().size(), 1u) << "the ISIM state is read once";
    Completion impi = sim_io(176, 28418, "3F007FFF", 0);
    EXPECT_EQ(impi.error, 0);
    EXPECT_EQ(sent().back(), "AT+CRLA=7,176,28418,0,0,0,0,\"3F007FFF\"");
    EXPECT_EQ(impi.text.substr(0, 4), "8014");
}

TEST_F(SimCardModemsim, ApduFormsOnBothChannels) {
    struct Case {
        int id;
        RIL_SIM_APDU a;
        const char* command;  // "" when refused without a command
    } cases[] = {
        {RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC,
         {0, 0x00, 0xA4, 0x04, 0x00, 2, const_cast<char*>("3F00")},
         "AT+CSIM=14,\"00a40400023F00\""},
        {RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC,
         {0, 0x80, 0xF2, 0x00, 0x00, -1, nullptr},
         "AT+CSIM=8,\"80f20000\""},
        {RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC,
         {0, 0x00, 0xB0, 0x00, 0x00, 16, nullptr},
         "AT+CSIM=10,\"00b0000010\""},
        {RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL,
         {1, 0x01, 0xB0, 0x00, 0x00, 16, nullptr},
         "AT+CGLA=1,10,\"01b0000010\""},
        {RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL,
         {1, 0x01, 0xA4, 0x04, 0x00, 2, const_cast<char*>("6F07")},
         "AT+CGLA=1,14,\"01a40400026F07\""},
        {RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC, {0, 256, 0xB0, 0, 0, 0, nullptr}, ""},
        {RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC, {0, 0, 0xB0, 0, 0, 2, const_cast<char*>("0G")}, ""},
    };
    state("card.channels", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        g_rig->control().clear_transcript();
        Completion r = apdu(c.id, c.a);
        if (*c.command == '\0') {
            EXPECT_EQ(r.error, 2);
            EXPECT_TRUE(sent().empty());
            continue;
        }
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.sw1, 0x90);
        EXPECT_EQ(r.text, "");
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0], c.command);
    }
    // An answer shorter than its status words is no answer.
    rule("AT+CSIM=*", {"+CSIM: 2,\"90\"", "OK"});
    EXPECT_EQ(apdu(RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC, {0, 0x80, 0xF2, 0, 0, 0, nullptr}).error,
              2);
}

TEST_F(SimCardModemsim, PendingProactiveCommandIsFetchedAndTerminalResponseEndsTheSession) {
    std::string command = hex(seq(0xD0, 0x20));
    state("card.proactive", command);
    Completion r = apdu(RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC, {0, 0x80, 0xF2, 0, 0, 0, nullptr});
    EXPECT_EQ(r.sw1, 0x91);
    EXPECT_EQ(r.sw2, 0x20);
    EXPECT_EQ(sent().back(), "AT+CSIM=10,\"a012000020\"");
    auto u = unsols();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].id, 1013);
    EXPECT_EQ(u[0].data, command) << "the command without its status words, no NUL";
    Completion tr = apdu(RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC,
                         {0, 0x80, 0x14, 0, 0, 3, const_cast<char*>("810301")});
    EXPECT_EQ(tr.sw1, 0x90);
    u = unsols();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[1].id, 1012);
    // On a logical channel the FETCH goes there.
    state("card.channels", "2");
    state("card.proactive", "D003010203");
    apdu(RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL, {2, 0x81, 0xF2, 0, 0, 0, nullptr});
    EXPECT_EQ(sent().back(), "AT+CGLA= 2, 10,\"a012000005\"");
    EXPECT_EQ(unsols().back().data, "D003010203");
}

TEST_F(SimCardModemsim, LogicalChannelsOpenAndCloseWithTheirErrors) {
    char aid[] = "A0000000871004";
    Completion open = request(RIL_REQUEST_SIM_OPEN_CHANNEL, aid, sizeof aid);
    EXPECT_EQ(open.error, 0);
    EXPECT_EQ(open.ints, (std::vector<int>{1, 0x90, 0}));
    EXPECT_EQ(sent().back(), "AT+SPCCHO=\"A0000000871004\"");
    EXPECT_EQ(strings(RIL_REQUEST_SIM_OPEN_CHANNEL_WITH_P2, {"A0000000871004", "04"}).ints,
              (std::vector<int>{2, 0x62, 0x03, 0x82, 0x01, 0x78, 0x90, 0}));
    EXPECT_EQ(sent().back(), "AT+SPCCHO=\"A0000000871004,0xFF, 04\"");
    EXPECT_EQ(apdu(RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL, {9, 0x01, 0xB0, 0, 0, 1, nullptr}).error,
              601)
        << "CME 21";
    int one = 1;
    EXPECT_EQ(request(RIL_REQUEST_SIM_CLOSE_CHANNEL, &one, sizeof one).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_SIM_CLOSE_CHANNEL, &one, sizeof one).error, 2);
    struct Case {
        std::string cme;
        int request, error;
    } cases[] = {
        {"+CME ERROR: 20", RIL_REQUEST_SIM_OPEN_CHANNEL, 16},
        {"+CME ERROR: 22", RIL_REQUEST_SIM_OPEN_CHANNEL, 17},
        {"+CME ERROR: 13", RIL_REQUEST_SIM_OPEN_CHANNEL, 2},
        {"+CME ERROR: 50", RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL, 601},
        {"+CME ERROR: 13", RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL, 2},
        {"+CME ERROR: 20", RIL_REQUEST_SIM_GET_ATR, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cme);
        g_rig->control().clear_rules();
        rule("AT+SPCCHO=*", {c.cme});
        rule("AT+CGLA=*", {c.cme});
        rule("AT+SPATR?", {c.cme});
        Completion r =
            c.request == RIL_REQUEST_SIM_OPEN_CHANNEL
                ? request(RIL_REQUEST_SIM_OPEN_CHANNEL, aid, sizeof aid)
            : c.request == RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL
                ? apdu(RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL, {2, 0x01, 0xB0, 0, 0, 1, nullptr})
                : request(RIL_REQUEST_SIM_GET_ATR, nullptr, 0, Shape::Text);
        EXPECT_EQ(r.error, c.error);
    }
    g_rig->control().clear_rules();
    Completion atr = request(RIL_REQUEST_SIM_GET_ATR, nullptr, 0, Shape::Text);
    EXPECT_EQ(atr.text, g_rig->control().state("card.atr"));
    EXPECT_EQ(atr.length, atr.text.size()) << "without its NUL";
    char bad[] = "A000\"";
    g_rig->control().clear_transcript();
    EXPECT_EQ(request(RIL_REQUEST_SIM_OPEN_CHANNEL, bad, sizeof bad).error, 2);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SimCardModemsim, AuthenticationAkaSyncFailureAndGsm) {
    std::vector<unsigned char> rand = seq(0x10, 16), autn = seq(0x80, 16);
    std::vector<unsigned char> in = {16};
    in.insert(in.end(), rand.begin(), rand.end());
    in.push_back(16);
    in.insert(in.end(), autn.begin(), autn.end());
    Completion aka = auth(129, b64(in));
    EXPECT_EQ(aka.error, 0);
    EXPECT_EQ(aka.sw1, 0x90);
    EXPECT_EQ(sent().back(), "AT^MBAU=\"" + hex(rand) + "\",\"" + hex(autn) + "\"");
    // DB, RES (the simulator's: RAND's first 8 bytes), CK, IK
    std::vector<unsigned char> want = {0xDB, 8};
    want.insert(want.end(), rand.begin(), rand.begin() + 8);
    want.push_back(16);
    want.insert(want.end(), autn.begin(), autn.end());
    want.push_back(16);
    want.insert(want.end(), rand.begin(), rand.end());
    EXPECT_EQ(unb64(aka.text), want);

    state("card.aka_status", "3");
    std::vector<unsigned char> sync = unb64(auth(129, b64(in)).text);
    ASSERT_GE(sync.size(), 2u);
    EXPECT_EQ(sync[0], 0xDC);
    EXPECT_EQ(sync[1], 14);
    EXPECT_EQ(sync.size(), 16u);
    state("card.aka_status", "0");

    // GSM: SRES first, then Kc (the modem gives Kc, SRES).
    std::vector<unsigned char> gsm = {16};
    gsm.insert(gsm.end(), rand.begin(), rand.end());
    Completion g = auth(128, b64(gsm));
    EXPECT_EQ(sent().back(), "AT^MBAU=\"" + hex(rand) + "\"");
    std::vector<unsigned char> gwant = {4};
    gwant.insert(gwant.end(), rand.begin(), rand.begin() + 4);
    gwant.push_back(8);
    gwant.insert(gwant.end(), rand.begin() + 4, rand.begin() + 12);
    EXPECT_EQ(unb64(g.text), gwant);

    // Lengths beyond the bytes, a text that is not base64, another context.
    g_rig->control().clear_transcript();
    std::vector<unsigned char> shortr = {20};
    shortr.insert(shortr.end(), rand.begin(), rand.end());
    std::vector<unsigned char> shorta(in.begin(), in.begin() + 20);
    for (const std::string& d : {b64(shortr), b64(shorta), std::string("@@@@")})
        EXPECT_EQ(auth(129, d).error, 2) << d;
    EXPECT_EQ(auth(130, b64(in)).error, 2);
    EXPECT_TRUE(sent().empty());
    rule("AT^MBAU=*", {"^MBAU: 1", "OK"});
    EXPECT_EQ(auth(129, b64(in)).error, 2);
}

TEST_F(SimCardModemsim, IsimIdentitiesImsSwitchAndSimPower) {
    std::vector<const char*> ids = {"sip:conf@ims", "urn:gsma:imei:1", "sip:me@ims", "me@ims",
                                    "ims.example",  "http://xcap",     "bsf.example"};
    EXPECT_EQ(strings(RIL_REQUEST_INIT_ISIM, ids).ints, std::vector<int>{0});
    std::vector<std::string> want = {"AT+ISIM=1",
                                     "AT+IMPU=\"sip:me@ims\"",
                                     "AT+IMPI=\"me@ims\"",
                                     "AT+DOMAIN=\"ims.example\"",
                                     "AT+XCAPRTURI=\"http://xcap\"",
                                     "AT+BSF=\"bsf.example\"",
                                     "AT+INSTANCEID=\"urn:gsma:imei:1\"",
                                     "AT+CONFURI=0,\"sip:conf@ims\""};
    EXPECT_EQ(sent(), want);
    g_rig->control().clear_transcript();
    state("card.isim", "1");
    s_imsInitISIM[0] = -1;
    EXPECT_EQ(strings(RIL_REQUEST_INIT_ISIM, ids).ints, std::vector<int>{1});
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+ISIM=1", "AT+IMSCOUNTCFG=1",
                                                "AT+INSTANCEID=\"urn:gsma:imei:1\"",
                                                "AT+CONFURI=0,\"sip:conf@ims\""}));
    ids[2] = "sip:\"x";
    EXPECT_EQ(strings(RIL_REQUEST_INIT_ISIM, ids).error, 2);
    ids[2] = "sip:me@ims";
    ids[0] = "";
    EXPECT_EQ(strings(RIL_REQUEST_INIT_ISIM, ids).error, 2);

    EXPECT_EQ(request(RIL_REQUEST_ENABLE_IMS, nullptr, 0).error, 0);
    EXPECT_EQ(g_rig->control().state("ims.enabled"), "1");
    EXPECT_EQ(request(RIL_REQUEST_DISABLE_IMS, nullptr, 0).error, 0);
    EXPECT_EQ(g_rig->control().state("ims.enabled"), "0");

    g_rig->control().clear_transcript();
    int off = 0;
    requestSIMPower(kCh, &off, reinterpret_cast<RIL_Token>(1));
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+SPDISABLESIM=1", "AT+SFUN=3"}));
    EXPECT_EQ(unsols().back().id, 1019);
    int on = 1;
    requestSIMPower(kCh, &on, reinterpret_cast<RIL_Token>(1));
    EXPECT_EQ(sent().back(), "AT+SFUN=2");
}

TEST_F(SimCardModemsim, FacilityQueriesClassesAndTheFixedDiallingService) {
    rule("AT+CLCK=\"AO\",2,\"\",7", {"+CLCK: 1,1", "+CLCK: 0,4", "+CLCK: 1", "OK"});
    EXPECT_EQ(strings(RIL_REQUEST_QUERY_FACILITY_LOCK, {"AO", "", "7", ""}).ints,
              (std::vector<int>{1, 5}))
        << "last status, classes OR-ed";
    EXPECT_EQ(strings(RIL_REQUEST_QUERY_FACILITY_LOCK, {"SC", "", "0", ""}).ints,
              (std::vector<int>{1, 0}));
    EXPECT_EQ(sent().back(), "AT+CLCK=\"SC\",2,\"\"");
    struct Case {
        const char *usim, *table;
        int status;
    } cases[] = {{"1", "0A", 1}, {"1", "08", 2}, {"0", "30", 1}, {"0", "20", 2}};
    state("sim.fd_enabled", "1");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.usim) + " " + c.table);
        state("sim.usim", c.usim);
        state(*c.usim == '1' ? "card.ust" : "card.sst", c.table);
        getSimType(kCh);
        EXPECT_EQ(strings(RIL_REQUEST_QUERY_FACILITY_LOCK, {"FD", "", "0", ""}).ints,
                  (std::vector<int>{c.status, 0}));
        EXPECT_EQ(sent().back(), std::string("AT+CRSM=176,28472,0,0,1,0,\"") +
                                     (*c.usim == '1' ? "3F007FFF" : "3F007F20") + "\"");
    }
    state("sim.fd_enabled", "0");
    // Wrong shapes and texts answer with the facility's count and send nothing.
    g_rig->control().clear_transcript();
    EXPECT_EQ(strings(RIL_REQUEST_SET_FACILITY_LOCK, {"SC", "1", "1234"}).error, 2);
    EXPECT_EQ(strings(RIL_REQUEST_SET_FACILITY_LOCK, {"S\"", "1", "1234", "", ""}).error, 2);
    Completion pw = strings(RIL_REQUEST_SET_FACILITY_LOCK, {"SC", "1", "12\"4", "", ""});
    EXPECT_EQ(pw.error, 3);
    EXPECT_EQ(pw.ints, std::vector<int>{3});
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+XX=0"}) << "only the count";
}

TEST_F(SimCardModemsim, LockFailuresByTheirCmeErrors) {
    struct Case {
        const char* fac;
        const char* mode;
        std::string reply;
        int error;
    } cases[] = {
        {"SC", "1", "+CME ERROR: 3", 0},  {"SC", "0", "+CME ERROR: 3", 2},
        {"SC", "1", "+CME ERROR: 16", 3}, {"FD", "1", "+CME ERROR: 128", 14},
        {"SC", "1", "+CME ERROR: 11", 2}, {"SC", "1", "+CME ERROR: 100", 2},
        {"SC", "1", "ERROR", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply + " " + c.mode);
        g_rig->control().clear_rules();
        rule("AT+CLCK=*", {c.reply});
        Completion r = strings(RIL_REQUEST_SET_FACILITY_LOCK, {c.fac, c.mode, "1234", "", ""});
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.ints, std::vector<int>{3}) << "the facility's count";
    }
    EXPECT_EQ(s_radioState[0], RADIO_STATE_SIM_LOCKED_OR_ABSENT) << "CME 11";
    s_radioState[0] = RADIO_STATE_SIM_READY;
    g_rig->control().clear_rules();
    EXPECT_EQ(strings(RIL_REQUEST_SET_FACILITY_LOCK, {"SC", "1", "1234", "", ""}).ints,
              std::vector<int>{1});
}

TEST_F(SimCardModemsim, FixedDiallingChangeEndsWithItsUrc) {
    // The simulator reports the change with "+CLCK: FD,<mode>".
    std::vector<char*> p = {const_cast<char*>("FD"), const_cast<char*>("1"),
                            const_cast<char*>("5678"), const_cast<char*>(""), nullptr};
    auto start = [&] {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
        }
        processSimRequests(RIL_REQUEST_SET_FACILITY_LOCK, p.data(), p.size() * sizeof(char*),
                           reinterpret_cast<RIL_Token>(1), kCh);
    };
    start();
    ASSERT_TRUE(rtest::eventually([&] { return done_count() == 1; }));
    EXPECT_EQ(g_done[0].error, 0);
    EXPECT_EQ(g_done[0].ints, std::vector<int>{1});
    EXPECT_EQ(g_rig->control().state("sim.fd_enabled"), "1");
    // Another mode fails it; a line of another facility leaves it open.
    rule("AT+CLCK=\"FD\",*", {"OK"});
    start();
    EXPECT_EQ(done_count(), 0u) << "open until the URC";
    ASSERT_TRUE(g_rig->control().inject("lte0", "+CLCK: SC,1"));
    ASSERT_TRUE(g_rig->control().inject("lte0", "+CLCK: FD,0"));
    ASSERT_TRUE(rtest::eventually([&] { return done_count() == 1; }));
    EXPECT_EQ(g_done[0].error, 2);
}

TEST_F(SimCardModemsim, PersonalizationCountersOperatorLockAndDump) {
    state("simlock.spsmpn", "5,0,1");
    EXPECT_EQ(getNetLockRemainTimes(kCh, 1), 4);
    EXPECT_EQ(getNetLockRemainTimes(kCh, 2), 4);
    property_set("persist.sys.reliance.simlock", "true");
    EXPECT_EQ(getNetLockRemainTimes(kCh, 2), 1) << "Reliance: the third value";
    EXPECT_EQ(getNetLockRemainTimes(kCh, 1), 4);
    EXPECT_EQ(getRemainTimes(kCh, "PN"), 1);
    EXPECT_EQ(getRemainTimes(kCh, "XX"), -1);
    int lock = 3;
    EXPECT_EQ(request(RIL_REQUEST_GET_NETWORK_LOCK_REMAIN_TIMES, &lock, sizeof lock).ints,
              std::vector<int>{4});
    int pair[2] = {1, 1};
    EXPECT_EQ(request(RIL_REQUEST_GET_SIM_LOCK_TYPE, pair, sizeof pair).ints, std::vector<int>{0});
    EXPECT_EQ(request(RIL_REQUEST_GET_SIM_LOCK_DUMP, nullptr, 0).ints,
              (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0}));
    rule("AT+SPSMPN=*", {"ERROR"});
    EXPECT_EQ(getNetLockRemainTimes(kCh, 1), -1);
    g_rig->control().clear_rules();

    // The operator lock takes the keyed code of the IMEI.
    property_set("persist.kestrel.simlock.oplock_key", "test-key");
    state("simlock.oplock_key", "test-key");
    EXPECT_EQ(strings(RIL_REQUEST_OPERATOR_LOCK, {"PN", "1"}).error, 0);
    EXPECT_EQ(g_rig->control().state("simlock.locked"), "1");
    state("simlock.oplock_key", "other-key");
    EXPECT_EQ(strings(RIL_REQUEST_OPERATOR_LOCK, {"PN", "0"}).error, 3);
    rule("AT+CGSN", {"86000000000001", "OK"});
    g_rig->control().clear_transcript();
    EXPECT_EQ(strings(RIL_REQUEST_OPERATOR_LOCK, {"PN", "0"}).error, 3);
    EXPECT_EQ(sent().back(), "AT+CLCK=\"PN\",0,\"\"") << "a 14-digit IMEI: an empty code";
    EXPECT_EQ(strings(RIL_REQUEST_OPERATOR_LOCK, {"PN"}).error, 2);
    property_set("persist.kestrel.simlock.oplock_key", "");

    EXPECT_EQ(processSimUnsolicited(0, "+SPEXPIRESIM: 1"), 1);
    auto u = unsols();
    ASSERT_FALSE(u.empty());
    EXPECT_EQ(u.back().id, 5013);
    EXPECT_EQ(u.back().data.size(), sizeof(int));
}

TEST_F(SimCardModemsim, WhiteListKindsAndTheOverflow) {
    struct Case {
        const char* list;
        int error;
        const char* text;
    } cases[] = {
        {"1,1,ab,1,22,,4,5,6,7,8", 0, "1,1,ab,0122000405060708"},
        {"2,2,01,1,2,310,260,3", 0, "2,2,00101,310260"},
        {"3,1,262,01,2,ab,cd", 0, "3,1,26201abcd"},
        {"4,1,262,01,2,xy", 0, "4,1,26201,xy"},
        {"5,1,262,01,2,a,b", 0, "5,1,26201,a,b"},
        {"1,1,abcdefghijklmnop,11,22,33,44,55,66,77,88", 0, "1,1,abcdefghijklmnop"},
        {"2,0", 0, "2,0"},
        {"6,1,262,01,2", 2, ""},
        {"2,100000,262,01,2", 2, ""},
        {"2,2,262,01,2", 2, ""},
        {"2,x", 2, ""},
    };
    int kind = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        state("simlock.whitelist", c.list);
        Completion r =
            request(RIL_REQUEST_GET_SIM_LOCK_WHITE_LIST, &kind, sizeof kind, Shape::Text);
        EXPECT_EQ(r.error, c.error);
        if (c.error == 0) {
            EXPECT_EQ(r.text, c.text);
            EXPECT_EQ(r.length, r.text.size() + 1) << "with its NUL";
        }
    }
    EXPECT_EQ(sent().back(), "AT+SPSMNW=2,\"90817263\",1");
    property_set("persist.kestrel.simlock.wl_password", "11112222");
    EXPECT_EQ(request(RIL_REQUEST_GET_SIM_LOCK_WHITE_LIST, &kind, sizeof kind, Shape::Text).error,
              2)
        << "CME 16";
    property_set("persist.kestrel.simlock.wl_password", "90817263");
}

TEST_F(SimCardModemsim, ToolkitResponsesAndEnvelopesReachTheCard) {
    auto all_sent = [] {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript()) out.push_back(l.text);
        return out;
    };
    StkCommandDetails det = {1, STK_OPEN_CHANNEL, 0, 0};
    StkResponseMessage msg = {0x00, 0, 0};
    EXPECT_EQ(sendTerminalResponse(&det, &msg, 0, STK_TR_PLAIN, nullptr), 1);
    EXPECT_EQ(all_sent().back(), "AT+SPUSATTERMINAL=\"010301400082028281030100\"");
    EXPECT_EQ(sendEventLoop(10, 1, 0, 5, 0, 0), 1);
    EXPECT_EQ(all_sent().back(), "AT+SPUSATENVECMD=\"D60B99010A82028281B8020105\"");
    EXPECT_EQ(sendEventLoop(8, 1, 0, 5, 0, 0), 0) << "no such event: nothing sent";
    rule("AT+SPUSATTERMINAL=*", {"+CME ERROR: 50"});
    EXPECT_EQ(sendTerminalResponse(&det, &msg, 0, STK_TR_PLAIN, nullptr), 0);
}

TEST_F(SimCardModemsim, ToolkitCommandWaitsForTheServiceAndRequestsReachTheModem) {
    kestrel::stk_clear_service_state();
    setSimPresent(0, 1);
    // DISPLAY TEXT "Hi!" (TS 102 223 6.6.1): not handled here, for the daemon.
    const std::string display = "D00F8103012180820281028D0404486921";
    EXPECT_EQ(processStkUnsolicited(0, ("+SPUSATPROCMDIND: \"" + display + "\"").c_str()), 1);
    EXPECT_TRUE(unsols().empty()) << "held until the service runs";
    EXPECT_EQ(request(RIL_REQUEST_REPORT_STK_SERVICE_IS_RUNNING, nullptr, 0).error, 0);
    auto u = unsols();
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].id, 1013);
    EXPECT_EQ(u[0].data, display);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(request(RIL_REQUEST_REPORT_STK_SERVICE_IS_RUNNING, nullptr, 0).error, 0);
    EXPECT_EQ(unsols().size(), 1u) << "replayed once";
    EXPECT_EQ(sent().back(), "AT+SPUSATPROFILE?");
    processStkUnsolicited(0, ("+SPUSATPROCMDIND: \"" + display + "\"").c_str());
    EXPECT_EQ(unsols().size(), 2u) << "running: at once";

    struct Type {
        const char* hex;
        int type;
    } types[] = {{"D00F810301218082", 0x21}, {"D0818F8103014001", 0x40}, {"D00F8103", -1}};
    for (const auto& t : types) EXPECT_EQ(stkCommandType(t.hex), t.type) << t.hex;

    char tr[] = "810301218082028281830100";
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, tr, sizeof tr).error, 0);
    EXPECT_EQ(sent().back(), std::string("AT+SPUSATTERMINAL=\"") + tr + "\"");
    char env[] = "D30782020181900101";
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_ENVELOPE_COMMAND, env, sizeof env).error, 0);
    EXPECT_EQ(sent().back(), std::string("AT+SPUSATENVECMD=\"") + env + "\"");
    char empty[] = "";
    char bad[] = "81\"";
    g_rig->control().clear_transcript();
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, empty, sizeof empty).error, 44);
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, nullptr, 0).error, 44);
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, bad, sizeof bad).error, 2);
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_ENVELOPE_COMMAND, bad, sizeof bad).error, 2);
    EXPECT_TRUE(sent().empty());
    rule("AT+SPUSATTERMINAL=*", {"+CME ERROR: 50"});
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, tr, sizeof tr).error, 2);
    int accept = 1;
    EXPECT_EQ(
        request(RIL_REQUEST_STK_HANDLE_CALL_SETUP_REQUESTED_FROM_SIM, &accept, sizeof accept).error,
        0);
    EXPECT_EQ(sent().back(), "AT+SPUSATCALLSETUP=1");
    EXPECT_EQ(request(RIL_REQUEST_STK_GET_PROFILE, nullptr, 0, Shape::Text).text,
              "+SPUSATPROFILE: \"FFFFFFFF7F\"");
    rule("AT+SPIPCONTEXT?",
         {"+SPIPCONTEXT: 2,1,\"ims\",1", "+SPIPCONTEXT: 1,1,\"internet\",1", "OK"});
    EXPECT_EQ(request(RIL_REQUEST_STK_GET_ACTIVE_APN, nullptr, 0, Shape::Text).text, "internet");
    g_rig->control().clear_rules();
    rule("AT+SPIPCONTEXT?", {"+SPIPCONTEXT: 1,1,\"\",1", "OK"});
    EXPECT_EQ(request(RIL_REQUEST_STK_GET_ACTIVE_APN, nullptr, 0, Shape::Text).error, 2);
}

TEST_F(SimCardModemsim, ToolkitLines) {
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_unsol.clear();
    }
    EXPECT_EQ(processStkUnsolicited(0, "+SPUSATENDSESSIONIND"), 1);
    EXPECT_EQ(processStkUnsolicited(0, "+SPUSATDISPLAY: \"D00C81030121808202810286\""), 1);
    EXPECT_EQ(processStkUnsolicited(0, "+SPUSATSETUPCALL: \"D00D81030110008202818386\""), 1);
    EXPECT_EQ(processStkUnsolicited(0, "+SPUSATCALLCTRL: 0,0,0,1,\"Calling\",1,2,3,4,\"x\""), 1);
    EXPECT_EQ(processStkUnsolicited(0, "+SPUSATCALLCTRL: 0,0,0,0"), 1);
    EXPECT_EQ(processStkUnsolicited(0, "+SPUSATCALLCTRL: 0,0,0,1,\"\",1,2,3,4,\"x\""), 1);
    EXPECT_EQ(processStkUnsolicited(0, "+SPUSATPROCMDIND: \"ZZ\""), 1);
    EXPECT_EQ(processStkUnsolicited(0, "+CMTI: \"SM\",1"), 0);
    auto u = unsols();
    ASSERT_EQ(u.size(), 4u);
    EXPECT_EQ(u[0].id, 1012);
    EXPECT_EQ(u[1].id, 1014);
    EXPECT_EQ(u[1].data, "D00C81030121808202810286");
    EXPECT_EQ(u[2].id, 1013);
    EXPECT_EQ(u[3].id, 1044);
    EXPECT_EQ(u[3].data, "Calling");
    // A BIP command is answered from a worker: OPEN CHANNEL without packet
    // service gets 0x20 with "no service".
    s_PSRegState[0] = 0;
    processStkUnsolicited(0, "+SPUSATPROCMDIND: \"D009810301400182028182\"");
    EXPECT_TRUE(sent_anywhere("AT+SPUSATTERMINAL=\"8103014001820282818302200435010039020000\""));
    EXPECT_EQ(stkContextCount(0), 0) << "no context, no id";
}

TEST_F(SimCardModemsim, OpenChannelConfirmationAndCloseChannel) {
    onModemReset_Stk();
    s_PSRegState[0] = 1;
    // OPEN CHANNEL with alpha "Open", bearer default, buffer 1400 (TS 102 223 6.6.27)
    const std::string open =
        "D0168103014001820281828504"
        "4F70656E"
        "350103"
        "39020578";
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_unsol.clear();
    }
    processStkUnsolicited(0, ("+SPUSATPROCMDIND: \"" + open + "\"").c_str());
    ASSERT_TRUE(rtest::eventually([&] { return !unsols().empty(); }));
    EXPECT_EQ(unsols()[0].id, 1013);
    EXPECT_EQ(unsols()[0].data,
              "D010810301218182028102"
              "8D05044F70656E")
        << "the DISPLAY TEXT";
    EXPECT_EQ(stkContextCount(0), 1);
    // The user says no: the OPEN CHANNEL hears 0x22 and channel 1 is free again.
    char no[] = "810301218182028281830110";
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, no, sizeof no).error, 0);
    EXPECT_TRUE(
        sent_anywhere("AT+SPUSATTERMINAL=\"810301400182028281830122350103"
                      "39020578\""));
    EXPECT_EQ(stkContextCount(0), 0);
    EXPECT_EQ(stkCurrentOpenChannel(0), 0);

    // Without alpha the channel opens at once (no destination address: 0x30);
    // "single" mode: the next OPEN CHANNEL gets id 1 again.
    const std::string direct =
        "D0108103014001820281823501033902"
        "0578";
    for (int i = 0; i < 2; ++i) {
        g_rig->control().clear_transcript();
        processStkUnsolicited(0, ("+SPUSATPROCMDIND: \"" + direct + "\"").c_str());
        EXPECT_TRUE(
            sent_anywhere("AT+SPUSATTERMINAL=\"810301400182028281830130350103"
                          "39020578\""));
        EXPECT_EQ(stkContextCount(0), 1);
        EXPECT_EQ(stkCurrentOpenChannel(0), 1);
    }
    // CLOSE CHANNEL: another channel 0x3A/0x03, its own channel, then none left 0x3A/0x02.
    processStkUnsolicited(0,
                          "+SPUSATPROCMDIND: \"D00981030141008202"
                          "8122\"");
    EXPECT_TRUE(sent_anywhere("AT+SPUSATTERMINAL=\"81030141008202828183023A03\""));
    processStkUnsolicited(0,
                          "+SPUSATPROCMDIND: \"D00981030141008202"
                          "8121\"");
    EXPECT_TRUE(sent_anywhere("AT+SPUSATTERMINAL=\"810301410082028281830100\""));
    ASSERT_TRUE(rtest::eventually([] { return stkContextCount(0) == 0; }));
    processStkUnsolicited(0,
                          "+SPUSATPROCMDIND: \"D00981030141008202"
                          "8121\"");
    EXPECT_TRUE(sent_anywhere("AT+SPUSATTERMINAL=\"81030141008202828183023A02\""));
    // GET CHANNEL STATUS with no channel: no channel data.
    processStkUnsolicited(0,
                          "+SPUSATPROCMDIND: \"D00981030144008202"
                          "8182\"");
    EXPECT_TRUE(sent_anywhere("AT+SPUSATTERMINAL=\"810301440082028281830100B8020000\""));

    // A 120-byte alpha's DISPLAY TEXT takes the two-byte lengths and parses back.
    std::string alpha;
    for (int i = 0; i < 120; ++i) alpha += "41";
    std::string body =
        "810301400182028182"
        "8578" +
        alpha + "350103";
    std::string longer = "D081" + std::string(1, "0123456789ABCDEF"[(body.size() / 2) >> 4]) +
                         std::string(1, "0123456789ABCDEF"[(body.size() / 2) & 15]) + body;
    {
        std::lock_guard<std::mutex> lk(g_mutex);
        g_unsol.clear();
    }
    processStkUnsolicited(0, ("+SPUSATPROCMDIND: \"" + longer + "\"").c_str());
    ASSERT_TRUE(rtest::eventually([&] { return !unsols().empty(); }));
    std::string display = unsols()[0].data;
    StkBerTlv ber{};
    ASSERT_EQ(parseProCommand(display.c_str(), static_cast<int>(display.size()), &ber), 0);
    EXPECT_EQ(ber.lengthValid, 1);
    const StkTlv* text = ber.first->next->next;
    EXPECT_EQ(text->tag, 0x0D);
    EXPECT_EQ(text->length, 121);
    freeProCommand(&ber);
    char timeout[] = "810301218182028281830120";  // neither 0x or 1x: a time-out
    EXPECT_EQ(request(RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, timeout, sizeof timeout).error, 0);
    EXPECT_TRUE(sent_anywhere("AT+SPUSATTERMINAL=\"810301400182028281830112\""))
        << "0x12 is answered plain";
    onModemReset_Stk();
}

TEST_F(SimCardModemsim, ChannelEventsAreSentOnceAndADroppedCallReportsTheLink) {
    onModemReset_Stk();
    StkContext* ctx = createStkContext();
    initStkContext(ctx, 0, nullptr, nullptr);
    addToStkContextList(ctx, 0);
    ctx->openchannelCid = 3;
    ctx->mChannelEstablished = 1;
    ctx->reported = {1, 0x00, 1};
    ctx->receiveDataLen = 300;
    EXPECT_EQ(sendSetUpEventResponse(ctx, 9, 0, 0), 1);
    EXPECT_TRUE(sent_anywhere("AT+SPUSATENVECMD=\"D60E99010982028281B8028100B701FF\""));
    g_rig->control().clear_transcript();
    EXPECT_EQ(sendEventChannelStatus(ctx, 0), 1);
    EXPECT_EQ(sendEventChannelStatus(ctx, 0), 0) << "the same status: not again";
    EXPECT_EQ(sent().size() + g_rig->control().transcript("lte2").size() +
                  g_rig->control().transcript("lte3").size(),
              1u);
    // The data call under the channel ends with cause 104: link dropped.
    int cid = 3;
    StkEventLoopArg arg = {0, &cid};
    sendEvenLoopThread(&arg);
    EXPECT_TRUE(sent_anywhere("AT+SPUSATENVECMD=\"D60B99010A82028281B8020105\""));
    EXPECT_EQ(ctx->openchannelCid, -1);
    int other = 7;
    arg.cid = &other;
    g_rig->control().clear_transcript();
    sendEvenLoopThread(&arg);
    EXPECT_TRUE(g_rig->control().transcript().empty()) << "no channel on that call";
    putStkContext(ctx);
    onModemReset_Stk();
}

}  // namespace
