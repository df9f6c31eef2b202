// REFRESH and SEND DTMF against the simulator: the refresh result as the SIM
// refresh (1017), the terminal response once the modem has refreshed, the ISIM
// set up again, and DTMF digits played into a call.
#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_sim.h"
#include "kestrel/ril_stk.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"
#include "rild/ril_records.h"

namespace {

modemsim::TestRig* g_rig = nullptr;

struct Refresh {
    int result;
    std::string files, aid;
};
std::mutex g_mutex;  // guards the lists below
std::vector<Refresh> g_refresh;
std::vector<int> g_unsol;
std::vector<RIL_TimedCallback> g_timed;

void on_complete(RIL_Token, int, void*, size_t) {}
void on_unsol(int id, const void* data, size_t len) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsol.push_back(id);
    if (id == 1017 && data && len == sizeof(RIL_SimRefreshResponse_v7)) {
        auto* r = static_cast<const RIL_SimRefreshResponse_v7*>(data);
        g_refresh.push_back(
            {r->result, r->ef_id ? r->ef_id : "<null>", r->aid ? r->aid : "<null>"});
    }
}
void on_timed(RIL_TimedCallback cb, void*, const struct timeval*) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_timed.push_back(cb);
}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
void on_line(int, const char*, const char*) {}

class CountingClock : public kestrel::RilClock {
public:
    void sleep_ms(int ms) override { now_ += ms; }
    int64_t now_ms() override { return now_; }
    std::atomic<int64_t> now_{0};
};

class StkRefreshDtmf : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        sem_init(&s_sem, 0, 1);
        s_channelsOpened[0] = 1;
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        kestrel::ril_set_clock(&clock_);
        g_rig->control().clear_rules();
        at_send_command(s_ATChannels[0], "ATH", nullptr);
        g_rig->control().clear_transcript();
        s_imsInitISIM[0] = -1;
        std::lock_guard<std::mutex> lk(g_mutex);
        g_refresh.clear();
        g_unsol.clear();
        g_timed.clear();
    }
    void TearDown() override { kestrel::ril_set_clock(nullptr); }

    static std::vector<std::string> responses() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript())
            if (l.text.rfind("AT+SPUSATTERMINAL=", 0) == 0) out.push_back(l.text.substr(18));
        return out;
    }
    static std::vector<std::string> tones() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript())
            if (l.text.rfind("AT+VTS=", 0) == 0) out.push_back(l.text.substr(7));
        return out;
    }
    static std::vector<Refresh> refreshes() {
        std::lock_guard<std::mutex> lk(g_mutex);
        return g_refresh;
    }
    static void line(const std::string& l) { EXPECT_EQ(processStkUnsolicited(0, l.c_str()), 1); }
    // REFRESH (TS 102 223 6.6.13) with its qualifier.
    static std::string refresh(int qualifier) {
        static const char d[] = "0123456789ABCDEF";
        return std::string("D009810301010") + d[qualifier] + "82028182";
    }
    static void active_call() {
        ASSERT_TRUE(g_rig->control().command("call incoming 4912345").ok);
        ASSERT_EQ(at_send_command(s_ATChannels[0], "ATA", nullptr), 0);
    }
    CountingClock clock_;
};

TEST_F(StkRefreshDtmf, RefreshIsAnsweredAfterTheModemsResult) {
    s_imsInitISIM[0] = 1;  // the card has an ISIM application
    line("+SPUSATPROCMDIND: \"" + refresh(1) + "\"");
    EXPECT_TRUE(responses().empty()) << "not before the refresh is done";
    line("+SPUSATREFRESH: 1,2,\"3F007F206F07\",\"3F007F206F46\",\"A0000000871004\"");
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].result, 1);
    EXPECT_EQ(refreshes()[0].files, "3F007F206F07,3F007F206F46");
    EXPECT_EQ(refreshes()[0].aid, "") << "the application id is not passed on";
    EXPECT_TRUE(rtest::eventually([] { return responses().size() == 1; }));
    EXPECT_EQ(responses()[0], "\"810301010182028281830100\"");
    EXPECT_EQ(s_imsInitISIM[0], -1);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_EQ(g_timed.size(), 1u) << "the ISIM is set up again";
}

TEST_F(StkRefreshDtmf, ResetGetsNoResponseAndAResultAloneOnlyReports) {
    s_stkServiceRunning[0] = 1;
    line("+SPUSATPROCMDIND: \"" + refresh(4) + "\"");
    EXPECT_EQ(s_stkServiceRunning[0], 0) << "a UICC reset stops the toolkit service";
    line("+SPUSATREFRESH: 0,0,\"\",\"\"");
    // a later REFRESH with qualifier 0: its response is the only one
    line("+SPUSATPROCMDIND: \"" + refresh(0) + "\"");
    line("+SPUSATREFRESH: 0,0,\"\",\"\"");
    EXPECT_TRUE(rtest::eventually([] { return !responses().empty(); }));
    EXPECT_EQ(responses(), std::vector<std::string>{"\"810301010082028281830100\""});
    // nothing pending: 1017 only
    line("+SPUSATREFRESH: 0,0,\"\",\"\"");
    EXPECT_EQ(refreshes().size(), 3u);
    EXPECT_EQ(responses().size(), 1u);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_TRUE(g_timed.empty()) << "no ISIM";
}

TEST_F(StkRefreshDtmf, RefreshLines) {
    std::string many = "+SPUSATREFRESH: 0,30";
    for (int i = 0; i < 30; ++i) many += ",\"3F007F206F07\"";
    line(many + ",\"\"");
    ASSERT_EQ(refreshes().size(), 1u);
    EXPECT_EQ(refreshes()[0].files.size(), 127u);
    s_imsInitISIM[0] = 1;
    line("+SPUSATREFRESH: 0,0,\"\",\"\"");
    EXPECT_EQ(s_imsInitISIM[0], 1) << "result 0 and no files: the ISIM stays";
    line("+SPUSATREFRESH: 2,0,\"\",\"\"");
    EXPECT_EQ(s_imsInitISIM[0], -1);
    for (const char* bad : {"+SPUSATREFRESH: x", "+SPUSATREFRESH: 0,2,\"6F07\"",
                            "+SPUSATREFRESH: 0,-1,\"\",\"\"", "+SPUSATREFRESH: 0,0,\"\""})
        line(bad);
    EXPECT_EQ(refreshes().size(), 3u) << "malformed lines are dropped";
}

// SEND DTMF (TS 102 223 6.6.24) with DTMF STRING objects.
std::string send_dtmf(const std::vector<std::string>& strings) {
    std::string body =
        "8103011400"
        "82028183";
    for (const auto& s : strings) {
        char len[3];
        std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(s.size() / 2));
        body += "AC" + std::string(len) + s;
    }
    char len[3];
    std::snprintf(len, sizeof len, "%02X", static_cast<unsigned>(body.size() / 2));
    return "+SPUSATDISPLAY: \"D0" + std::string(len) + body + "\"";
}

TEST_F(StkRefreshDtmf, DtmfDigitsGoIntoTheCall) {
    active_call();
    g_rig->control().clear_transcript();
    line(send_dtmf({"21F3"}));
    EXPECT_TRUE(rtest::eventually([] { return !responses().empty(); }));
    EXPECT_EQ(tones(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(responses()[0], "\"810301140082028281830100\"");

    // A B C(pause) 1 E(skips 2) 3, then 1 E 2 with the E at an odd place.
    g_rig->control().clear_transcript();
    int64_t before = clock_.now_ms();
    line(send_dtmf({"BA1C2EF3", "E1F2"}));
    EXPECT_TRUE(rtest::eventually([] { return !responses().empty(); }));
    EXPECT_EQ(tones(), (std::vector<std::string>{"*", "#", "1", "3", "1", "2"}));
    EXPECT_EQ(clock_.now_ms() - before, 2500);
    at_send_command(s_ATChannels[0], "ATH", nullptr);
}

TEST_F(StkRefreshDtmf, DtmfWithoutACallIsRefused) {
    line(send_dtmf({"21F3"}));
    EXPECT_TRUE(rtest::eventually([] { return !responses().empty(); }));
    EXPECT_EQ(responses()[0], "\"81030114008202828183022007\"");
    EXPECT_TRUE(tones().empty());
}

}  // namespace
