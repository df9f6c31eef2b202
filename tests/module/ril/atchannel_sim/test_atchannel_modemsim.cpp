// The channel layer and the modem-state watcher against the modem simulator.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/modem_state.h"
#include "modemsim/testrig.h"

using rtest::eventually;

namespace {

std::mutex g_mutex;  // guards g_unsol
std::vector<std::string> g_unsol;
std::atomic<int> g_closed{0};
modemsim::TestRig* g_rig = nullptr;

void on_unsolicited(int, const char* line, const char* pdu) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsol.push_back(line);
    if (pdu) g_unsol.push_back(std::string("pdu:") + pdu);
}

bool saw(const std::string& line) {
    std::lock_guard<std::mutex> lk(g_mutex);
    for (const auto& l : g_unsol)
        if (l == line) return true;
    return false;
}

void on_closed(int sim) {
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) at_close(s_ATChannels[i]);
    stop_reader(sim);
    ++g_closed;
}

void open_channels() {
    init_channels(0);
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
        int fd = open(g_rig->channel_path(i).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_NE(at_open(fd, i, ("Channel" + std::to_string(i)).c_str(), on_unsolicited), nullptr);
    }
    ASSERT_EQ(start_reader(0), 0);
}

bool modem_up() {
    return __atomic_load_n(&s_modemState, __ATOMIC_ACQUIRE) == 0;
}

std::vector<std::string> lines(const AtResponseRecord* r) {
    std::vector<std::string> out;
    for (auto* p = r ? r->p_intermediates : nullptr; p; p = p->p_next) out.push_back(p->line);
    return out;
}

class RilChannelModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_rig = new modemsim::TestRig;
        ASSERT_TRUE(g_rig->ok()) << g_rig->error();
        setenv("DEVICE_ROOT", g_rig->root().c_str(), 1);
        at_set_on_reader_closed(on_closed);
        pthread_t tid;
        ASSERT_EQ(pthread_create(&tid, nullptr, detectModemState, nullptr), 0);
        pthread_detach(tid);
        // The simulator reports the modem alive to every new modemd client.
        ASSERT_TRUE(eventually(modem_up, 15000));
        open_channels();
    }
    // The reader and watcher live on with the process; they only see the modem go.
    static void TearDownTestSuite() {
        delete g_rig;
        g_rig = nullptr;
    }
};

TEST_F(RilChannelModemsim, SendVariants) {
    AtChannelRecord* ch = s_ATChannels[1];
    AtResponseRecord* r = nullptr;
    ASSERT_EQ(at_send_command_singleline(ch, "AT+CSQ", "+CSQ:", &r), 0);
    EXPECT_EQ(lines(r), std::vector<std::string>{"+CSQ: 20,99"});
    at_response_free(r);
    ASSERT_EQ(at_send_command(ch, "AT+CGDCONT=1,\"IP\",\"internet\"", nullptr), 0);
    ASSERT_EQ(at_send_command_multiline(ch, "AT+CGDCONT?", "+CGDCONT:", &r), 0);
    ASSERT_EQ(lines(r).size(), 1u);
    EXPECT_EQ(lines(r)[0].rfind("+CGDCONT: 1,\"IP\",\"internet\"", 0), 0u);
    at_response_free(r);
    ASSERT_EQ(at_send_command_numeric(s_ATChannels[2], "AT+CGSN", &r), 0);
    EXPECT_EQ(lines(r).size(), 1u);
    at_response_free(r);
    ASSERT_EQ(at_send_command(s_ATChannels[3], "AT+NOSUCHCMD", &r), 0);
    EXPECT_EQ(r->success, 0);
    at_response_free(r);
}

TEST_F(RilChannelModemsim, SmsSendWritesThePduAtThePrompt) {
    const char* pdu = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
    AtResponseRecord* r = nullptr;
    ASSERT_EQ(at_send_command_sms(s_ATChannels[2], "AT+CMGS=23", pdu, "+CMGS:", &r), 0);
    EXPECT_EQ(r->success, 1);
    ASSERT_EQ(lines(r).size(), 1u);
    EXPECT_EQ(lines(r)[0].rfind("+CMGS: ", 0), 0u);
    at_response_free(r);
}

TEST_F(RilChannelModemsim, UrcArrivesWhileACommandWaits) {
    modemsim::RuleOptions opt;
    opt.delay_ms = 300;
    opt.times = 1;
    g_rig->control().add_rule("AT+CESQ", {"+CESQ: 1,2,3,4,5,6", "OK"}, opt);
    auto pending = std::async(std::launch::async, [] {
        AtResponseRecord* r = nullptr;
        int err = at_send_command_singleline(s_ATChannels[1], "AT+CESQ", "+CESQ:", &r);
        auto got = lines(r);
        at_response_free(r);
        return std::make_pair(err, got);
    });
    ASSERT_TRUE(g_rig->control().wait_for_line("lte1", "AT+CESQ", 2000));
    ASSERT_TRUE(g_rig->control().inject("lte1", "+CREG: 1"));
    auto [err, got] = pending.get();
    EXPECT_EQ(err, 0);
    EXPECT_EQ(got, std::vector<std::string>{"+CESQ: 1,2,3,4,5,6"});
    EXPECT_TRUE(eventually([] { return saw("+CREG: 1"); }));
}

TEST_F(RilChannelModemsim, SixTimeoutsInARowReportTheModemBlocked) {
    ATTimeoutRow* row = nullptr;
    for (auto& r : s_ATTimeoutTable)
        if (std::strcmp(r.prefix, "AT+CSQ") == 0) row = &r;
    int saved = row->timeoutSec;
    row->timeoutSec = 1;
    modemsim::RuleOptions opt;
    opt.channel = "lte3";
    int rule = g_rig->control().add_silent_rule("AT+CSQ", opt);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(at_send_command(s_ATChannels[3], "AT+CSQ", nullptr), AT_ERROR_TIMEOUT);
    row->timeoutSec = saved;
    g_rig->control().remove_rule(rule);
    EXPECT_TRUE(eventually([] {
        for (const auto& l : g_rig->control().transcript("modemd"))
            if (l.text.find("Modem Blocked") != std::string::npos) return true;
        return false;
    }));
}

// One time-out of these commands is enough, whatever line end they carry.
TEST_F(RilChannelModemsim, OneTimeoutOfAtOrSfun4ReportsTheModemBlocked) {
    auto blocked_reports = [] {
        int n = 0;
        for (const auto& l : g_rig->control().transcript("modemd"))
            if (l.text.find("Modem Blocked") != std::string::npos) ++n;
        return n;
    };
    for (const char* cmd : {"AT\r", "AT+SFUN=4\r\n"}) {
        std::string name(cmd, std::strcspn(cmd, "\r\n"));
        ATTimeoutRow* row = nullptr;
        for (auto& r : s_ATTimeoutTable)
            if (name == r.prefix) row = &r;
        ASSERT_NE(row, nullptr) << name;
        int saved = row->timeoutSec;
        row->timeoutSec = 1;
        modemsim::RuleOptions opt;
        opt.channel = "lte3";
        int rule = g_rig->control().add_silent_rule(name, opt);
        int before = blocked_reports();
        EXPECT_EQ(at_send_command(s_ATChannels[3], cmd, nullptr), AT_ERROR_TIMEOUT) << name;
        row->timeoutSec = saved;
        g_rig->control().remove_rule(rule);
        EXPECT_TRUE(eventually([&] { return blocked_reports() == before + 1; })) << name;
    }
}

TEST_F(RilChannelModemsim, ResetThenAliveAllowsTheReopen) {
    ASSERT_GE(g_rig->control().modemd_send("Modem Reset"), 1);
    ASSERT_TRUE(eventually([] { return g_closed.load() == 1; }));
    EXPECT_EQ(at_send_command(s_ATChannels[1], "AT", nullptr), AT_ERROR_CHANNEL_CLOSED);
    EXPECT_FALSE(modem_up());
    ASSERT_TRUE(g_rig->control().clear_transcript());
    ASSERT_GE(g_rig->control().modemd_send("Modem Alive"), 1);
    ASSERT_TRUE(eventually(modem_up, 15000));
    EXPECT_EQ(g_rig->control().transcript("lte1").size(), 20u) << "ten handshakes";
    open_channels();
    AtResponseRecord* r = nullptr;
    ASSERT_EQ(at_send_command_singleline(s_ATChannels[1], "AT+CSQ", "+CSQ:", &r), 0);
    at_response_free(r);
}

}  // namespace
