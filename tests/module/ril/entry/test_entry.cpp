// RIL_Init, the channel thread, the initialisation sequence, the request gate and
// dispatch, unsolicited forwarding, the channel pool and the wait-for-URC list,
// in one process against the scripted modem. The library's threads live for the
// process, so the cases run in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_modem.h"
#include "kestrel/async_cmd.h"
#include "kestrel/modem_state.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_frame.h"
#include "ril_init_sequence.h"
#include "rild/ril_support.h"
#include "rild/rild_host_state.h"

using rtest::eventually;

namespace {

struct Unsol {
    int id;
    std::string data;
};

// Kept for the life of the process: the library's threads may still report while
// it exits.
std::mutex& g_mutex = *new std::mutex;               // guards g_completions and g_unsols
auto& g_completions = *new std::map<intptr_t, int>;  // token -> error
auto& g_unsols = *new std::vector<Unsol>;

// The daemon's event thread: timed callbacks in time order, one at a time. Its
// state is never destroyed: the thread still waits on it while the process exits.
std::mutex& g_timer_mutex = *new std::mutex;
std::condition_variable& g_timer_cv = *new std::condition_variable;
auto& g_timers =
    *new std::multimap<std::chrono::steady_clock::time_point, std::pair<RIL_TimedCallback, void*>>;

void on_complete(RIL_Token t, int e, void*, size_t) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_completions[reinterpret_cast<intptr_t>(t)] = e;
}

void on_unsol(int id, const void* data, size_t len) {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsols.push_back({id, data ? std::string(static_cast<const char*>(data), len) : ""});
}

void on_timed(RIL_TimedCallback fn, void* param, const struct timeval* rel) {
    auto when = std::chrono::steady_clock::now();
    if (rel) when += std::chrono::seconds(rel->tv_sec) + std::chrono::microseconds(rel->tv_usec);
    std::lock_guard<std::mutex> lk(g_timer_mutex);
    g_timers.emplace(when, std::make_pair(fn, param));
    g_timer_cv.notify_one();
}

void event_loop() {
    std::unique_lock<std::mutex> lk(g_timer_mutex);
    for (;;) {
        if (g_timers.empty()) {
            g_timer_cv.wait(lk);
            continue;
        }
        auto it = g_timers.begin();
        if (it->first > std::chrono::steady_clock::now()) {
            g_timer_cv.wait_until(lk, it->first);
            continue;
        }
        auto job = it->second;
        g_timers.erase(it);
        lk.unlock();
        job.first(job.second);
        lk.lock();
    }
}

const RilHostEnv g_env = {on_complete, on_unsol, on_timed};
const RilCallbackTable* g_table = nullptr;
std::unique_ptr<rtest::TempRoot> g_root;
std::unique_ptr<rtest::FakeModem> g_modem;
std::unique_ptr<rtest::FakeModemd> g_modemd;
int64_t g_init_ms = 0;

RIL_Token tok(intptr_t n) {
    return reinterpret_cast<RIL_Token>(n);
}

int completion(intptr_t token) {
    std::lock_guard<std::mutex> lk(g_mutex);
    auto it = g_completions.find(token);
    return it == g_completions.end() ? -100 : it->second;
}

bool completed(intptr_t token) {
    return eventually([&] { return completion(token) != -100; });
}

std::vector<int> unsol_ids() {
    std::lock_guard<std::mutex> lk(g_mutex);
    std::vector<int> ids;
    for (const auto& u : g_unsols) ids.push_back(u.id);
    return ids;
}

std::vector<std::string> raw_lines() {
    std::lock_guard<std::mutex> lk(g_mutex);
    std::vector<std::string> out;
    for (const auto& u : g_unsols)
        if (u.id == RIL_UNSOL_RAW_AT_LINE) out.push_back(u.data);
    return out;
}

void clear_unsols() {
    std::lock_guard<std::mutex> lk(g_mutex);
    g_unsols.clear();
}

std::vector<std::string> commands_on(int channel) {
    std::vector<std::string> out;
    for (const auto& c : g_modem->transcript())
        if (c.channel == channel) out.push_back(c.text);
    return out;
}

// No channel of the pool is taken: the SIM poll that follows radio on takes one
// for a moment, on a thread of its own.
bool pool_idle() {
    for (int ch = 1; ch < MAX_AT_CHANNELS; ++ch) {
        ChannelInfo& info = s_channelInfo[ch];
        pthread_mutex_lock(&info.mutex);
        bool busy = info.busy != 0;
        pthread_mutex_unlock(&info.mutex);
        if (busy) return false;
    }
    return true;
}

const std::vector<std::string>& kInitSequence = rtest::kRilInitSequence;

class RilEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_root = std::make_unique<rtest::TempRoot>();
        setenv("DEVICE_ROOT", g_root->path().c_str(), 1);
        g_modem = std::make_unique<rtest::FakeModem>(g_root->path());
        // A handshake command written again gets no second answer, which would
        // answer the pool's first command in its place.
        for (const char* handshake : {"AT", "AT+CMUX=0"})
            g_modem->set_reply(handshake, "\r\nOK\r\n", -1, false, true);
        g_modem->set_reply("AT+CFUN?", "\r\n+CFUN: 1\r\n\r\nOK\r\n");
        // No card: the SIM family answers absent.
        g_modem->set_reply("AT+CPIN?", "\r\n+CME ERROR: 10\r\n");
        g_modemd = std::make_unique<rtest::FakeModemd>(g_root->path());
        std::thread(event_loop).detach();
        auto t0 = std::chrono::steady_clock::now();
        g_table = RIL_Init(&g_env, 0, nullptr);
        g_init_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - t0)
                        .count();
    }
};

TEST_F(RilEntry, InitReturnsTheTableWithoutWaitingForTheModem) {
    ASSERT_NE(g_table, nullptr);
    EXPECT_LT(g_init_ms, 1000);
    EXPECT_EQ(g_table->version, 12);
    EXPECT_STREQ(g_table->getVersion(), "android reference-ril 1.0");
    EXPECT_EQ(g_table->supports(4242), 1);
    g_table->onCancel(tok(1));
    EXPECT_EQ(g_table->currentState(), RADIO_STATE_UNAVAILABLE);
    ASSERT_TRUE(g_modemd->wait_client());
    EXPECT_TRUE(eventually([] { return rild_channel_state_get() == 0; }));
    usleep(300 * 1000);
    EXPECT_TRUE(g_modem->transcript().empty()) << "nothing is sent before the modem is alive";
}

TEST_F(RilEntry, GateRefusesWhileUnavailableWithoutTakingAChannel) {
    g_table->onRequest(RIL_REQUEST_DIAL, nullptr, 0, tok(10));
    g_table->onRequest(RIL_REQUEST_LAST_CALL_FAIL_CAUSE, nullptr, 0, tok(18));
    EXPECT_EQ(completion(10), RIL_E_RADIO_NOT_AVAILABLE) << "completed at once";
    EXPECT_EQ(completion(18), RIL_E_RADIO_NOT_AVAILABLE);
}

TEST_F(RilEntry, ChannelsOpenAfterAliveAndTheSequenceRunsInOrder) {
    // A request that passes the gate waits for the pool until the channels open.
    std::thread([] {
        g_table->onRequest(RIL_REQUEST_SET_RADIO_CAPABILITY, nullptr, 0, tok(1));
    }).detach();
    usleep(200 * 1000);
    EXPECT_EQ(completion(1), -100);

    ASSERT_TRUE(g_modemd->send("Modem Alive"));
    // the whole opening sequence: long under qemu on a loaded machine
    ASSERT_TRUE(g_modem->wait_for("AT+CTZR=1", -1, 60000));
    std::vector<std::string> seq = commands_on(1);
    // Channel 1 first carries the watcher's handshake (ten attempts, and a
    // command answered late written again), then the pool's commands.
    auto pool = std::find_if(seq.begin(), seq.end(),
                             [](const std::string& c) { return c != "AT" && c != "AT+CMUX=0"; });
    EXPECT_GE(pool - seq.begin(), 20);
    seq.erase(seq.begin(), pool);
    ASSERT_GE(seq.size(), kInitSequence.size());
    EXPECT_EQ(std::vector<std::string>(seq.begin(), seq.begin() + kInitSequence.size()),
              kInitSequence);
    // Afterwards only the SIM poll that follows radio on.
    for (size_t i = kInitSequence.size(); i < seq.size(); ++i) EXPECT_EQ(seq[i], "AT+CPIN?");
    EXPECT_TRUE(commands_on(0).empty()) << "channel 0 carries no commands";
    EXPECT_TRUE(completed(1));
    EXPECT_EQ(completion(1), RIL_E_REQUEST_NOT_SUPPORTED) << "no family takes it yet";
    EXPECT_TRUE(eventually([] { return rild_channel_state_get() == 1; }));
}

TEST_F(RilEntry, RadioStateMovesAndIsReported) {
    ASSERT_TRUE(
        eventually([] { return g_table->currentState() == RADIO_STATE_SIM_LOCKED_OR_ABSENT; }));
    // Off, then on with the SIM not ready, then absent: each change is reported once.
    std::vector<int> expected = {1000, 1019, 1000, 1019, 1000, 1019};
    // The reports follow the state's change on the thread that made it.
    EXPECT_TRUE(eventually([&] { return unsol_ids().size() >= expected.size(); }));
    EXPECT_EQ(unsol_ids(), expected);
    clear_unsols();
    setRadioState(1, RADIO_STATE_SIM_LOCKED_OR_ABSENT);
    EXPECT_TRUE(unsol_ids().empty()) << "the same state again reports nothing";
}

TEST_F(RilEntry, UnknownRequestCompletesWithSixAndReturnsItsChannel) {
    ASSERT_TRUE(eventually(pool_idle));
    g_table->onRequest(5000, nullptr, 0, tok(5000));
    EXPECT_EQ(completion(5000), RIL_E_REQUEST_NOT_SUPPORTED);
    EXPECT_EQ(getChannel(0), 1);
    EXPECT_EQ(getChannel(0), 2);
    EXPECT_EQ(getChannel(0), 3);
    for (int ch = 1; ch <= 3; ++ch) putChannel(ch);
    EXPECT_EQ(getChannel(1), -1);
}

TEST_F(RilEntry, GateByRadioState) {
    struct Case {
        int state, request, error;
    } cases[] = {
        // Passed on: SIM I/O without its record fails in the SIM family.
        {RADIO_STATE_OFF, RIL_REQUEST_SIM_IO, RIL_E_GENERIC_FAILURE},
        // Passed on: the call family answers the cause from memory.
        {RADIO_STATE_OFF, RIL_REQUEST_LAST_CALL_FAIL_CAUSE, RIL_E_SUCCESS},
        {RADIO_STATE_OFF, RIL_REQUEST_QUERY_AVAILABLE_NETWORKS, RIL_E_RADIO_NOT_AVAILABLE},
        {RADIO_STATE_OFF, RIL_REQUEST_DIAL, RIL_E_RADIO_NOT_AVAILABLE},
        // Passed on: the route evaluation without its record fails in the data family.
        {RADIO_STATE_OFF, RIL_REQUEST_EVALUATE_URSP_RULES, RIL_E_GENERIC_FAILURE},
        // Passed on: the misc family gets no IMEI from a modem that is not there.
        {RADIO_STATE_UNAVAILABLE, RIL_REQUEST_GET_IMEI, RIL_E_GENERIC_FAILURE},
        {RADIO_STATE_UNAVAILABLE, RIL_REQUEST_SIM_IO, RIL_E_RADIO_NOT_AVAILABLE},
        {RADIO_STATE_UNAVAILABLE, 5000, RIL_E_RADIO_NOT_AVAILABLE},
        // Passed on: a dial without its record fails in the call family.
        {RADIO_STATE_SIM_LOCKED_OR_ABSENT, RIL_REQUEST_DIAL, RIL_E_GENERIC_FAILURE},
    };
    intptr_t t = 100;
    for (const auto& c : cases) {
        setRadioState(1, c.state);
        g_table->onRequest(c.request, nullptr, 0, tok(++t));
        EXPECT_EQ(completion(t), c.error) << "state " << c.state << " request " << c.request;
    }
    setRadioState(1, RADIO_STATE_SIM_LOCKED_OR_ABSENT);
}

TEST_F(RilEntry, RawLinesAreForwardedOnlyWhileTheHubIsConnected) {
    clear_unsols();
    __atomic_store_n(&g_cmd_hub_connected, 0, __ATOMIC_RELEASE);
    g_modem->send(0, "\r\n+CREG: 1\r\n");
    usleep(200 * 1000);
    EXPECT_TRUE(raw_lines().empty());

    __atomic_store_n(&g_cmd_hub_connected, 1, __ATOMIC_RELEASE);
    g_modem->send(0, "\r\n+CREG: 2\r\n");
    g_modem->send(2, "\r\n+CMT: ,3\r\n000102\r\n");
    ASSERT_TRUE(eventually([] { return raw_lines().size() == 3; }));
    EXPECT_EQ(raw_lines(),
              (std::vector<std::string>{std::string("+CREG: 2\0", 9), std::string("+CMT: ,3\0", 9),
                                        std::string("000102\0", 7)}));

    clear_unsols();
    setRadioState(1, RADIO_STATE_UNAVAILABLE);
    g_modem->send(0, "\r\n+CREG: 3\r\n");
    usleep(200 * 1000);
    EXPECT_TRUE(raw_lines().empty()) << "nothing is forwarded while the radio is unavailable";
    __atomic_store_n(&g_cmd_hub_connected, 0, __ATOMIC_RELEASE);
    setRadioState(1, RADIO_STATE_SIM_LOCKED_OR_ABSENT);
}

TEST_F(RilEntry, PoolHandsOutThreeChannelsAndTheFirstFreed) {
    ASSERT_TRUE(eventually(pool_idle));
    int a = getChannel(0), b = getChannel(0), c = getChannel(0);
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({1, 2, 3}));
    auto fourth = std::async(std::launch::async, [] { return getChannel(0); });
    EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    putChannel(2);
    EXPECT_EQ(fourth.get(), 2);
    for (int ch = 1; ch <= 3; ++ch) putChannel(ch);
}

TEST_F(RilEntry, ThreeRequestThreadsSendAtOnce) {
    g_modem->clear_transcript();
    g_modem->set_reply("AT+CPAS", "");
    std::vector<std::future<int>> senders;
    for (int i = 0; i < 3; ++i)
        senders.push_back(std::async(std::launch::async, [] {
            int ch = getChannel(0);
            AtResponseRecord* r = nullptr;
            int err = at_send_command_singleline(s_ATChannels[ch], "AT+CPAS", "+CPAS:", &r);
            at_response_free(r);
            putChannel(ch);
            return err;
        }));
    for (int ch = 1; ch <= 3; ++ch) ASSERT_TRUE(g_modem->wait_for("AT+CPAS", ch));
    for (int ch = 1; ch <= 3; ++ch) g_modem->send(ch, "\r\n+CPAS: 0\r\n\r\nOK\r\n");
    for (auto& s : senders) EXPECT_EQ(s.get(), 0);
}

// The wait-for-URC list's time, moved by the test; the library's sleeps stay
// real. It begins at the real clock's time and lives for the process, since the
// wait thread may still be reading it when the test puts the real one back.
class MovedClock : public kestrel::RilClock {
public:
    MovedClock() : now_(kestrel::ril_clock().now_ms()) {}
    void sleep_ms(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    int64_t now_ms() override { return now_; }
    void advance(int ms) {
        now_ += ms;
        kestrel::ril_clock_moved();
    }

private:
    std::atomic<int64_t> now_;
};

TEST_F(RilEntry, WaitForUrcListCompletesOnItsLineOrTimesOut) {
    static MovedClock& clock = *new MovedClock;
    kestrel::ril_set_clock(&clock);
    struct RealClockAfter {
        ~RealClockAfter() { kestrel::ril_set_clock(nullptr); }
    } real_clock_after;
    // Times the real clock does not reach while the test waits: only the
    // test's clock brings them.
    int* expected_mode = static_cast<int*>(std::malloc(sizeof(int)));
    *expected_mode = 0;
    addAsyncCmdList(0, tok(200), "+CLCK:", expected_mode, 1000);
    addAsyncCmdList(0, tok(201), "+SPTESTMODE:", nullptr, 100);
    addAsyncCmdList(0, tok(202), "+CLCK:", nullptr, 500);
    addAsyncCmdList(0, tok(203), "+CLCK:", nullptr, 300);
    addAsyncCmdList(0, tok(204), "+SPTESTMODE:", nullptr, 0);
    addAsyncCmdList(0, tok(205), "+SPTESTMODE:", nullptr, 1000);

    checkAndCompleteRequest(1, "+CLCK:", "+CLCK: 1");  // completes, if at all, before it returns
    EXPECT_EQ(completion(200), -100) << "a line for another SIM completes nothing";

    checkAndCompleteRequest(0, "+CLCK:", "+CLCK: FD,0");
    // The lock family's dispatcher: an entry without its expected mode fails.
    EXPECT_EQ(completion(203), RIL_E_GENERIC_FAILURE) << "the entry that expires first";
    EXPECT_EQ(completion(200), -100);
    EXPECT_EQ(completion(202), -100);

    removeAsyncCmdList(tok(999), "+CLCK:");
    removeAsyncCmdList(tok(202), "+CLCK:");
    checkAndCompleteRequest(0, "+CLCK:", "+CLCK: FD,0");
    EXPECT_EQ(completion(200), RIL_E_SUCCESS) << "the mode it waited for";

    // The clock has not moved: an entry of no time is due at once, the others not.
    EXPECT_TRUE(completed(204)) << "timeout 0 runs on the next pass";
    EXPECT_EQ(completion(204), RIL_E_GENERIC_FAILURE);
    EXPECT_EQ(completion(201), -100);
    clock.advance(100 * 1000);
    EXPECT_TRUE(completed(201));
    EXPECT_EQ(completion(201), RIL_E_GENERIC_FAILURE);
    checkAndCompleteRequest(0, "+SPTESTMODE:", "+SPTESTMODE: 1");
    EXPECT_EQ(completion(205), RIL_E_SUCCESS) << "the work-mode family's dispatcher";
    EXPECT_NE(g_root->read_file("/var/log/test_ril_entry.log")
                  .find("AT command wait for URC +SPTESTMODE: timeout"),
              std::string::npos);
    // Due entries run in the order of their times: one due after the removed
    // entry's time has run once that time has passed.
    addAsyncCmdList(0, tok(206), "+CLCK:", nullptr, 500);
    clock.advance(500 * 1000);
    EXPECT_TRUE(completed(206));
    EXPECT_EQ(completion(202), -100) << "a removed entry never completes";
}

TEST_F(RilEntry, ModemResetMakesTheRadioUnavailableUntilReopened) {
    clear_unsols();
    g_modem->clear_transcript();
    ASSERT_TRUE(g_modemd->send("Modem Reset"));
    ASSERT_TRUE(eventually([] { return g_table->currentState() == RADIO_STATE_UNAVAILABLE; }));
    EXPECT_EQ(s_channelsClosed[0], 1);
    EXPECT_TRUE(eventually([] { return unsol_ids().size() >= 2; }));
    EXPECT_EQ(unsol_ids(), (std::vector<int>{1000, 1019}));
    int ch = getChannel(0);
    EXPECT_EQ(at_send_command(s_ATChannels[ch], "AT+CMEE=1", nullptr), AT_ERROR_CHANNEL_CLOSED);
    setRadioState(ch, RADIO_STATE_SIM_READY);
    EXPECT_EQ(g_table->currentState(), RADIO_STATE_UNAVAILABLE) << "forced while closed";
    putChannel(ch);

    ASSERT_TRUE(g_modemd->send("Modem Alive"));
    // the whole opening sequence: long under qemu on a loaded machine
    ASSERT_TRUE(g_modem->wait_for("AT+CTZR=1", -1, 60000));
    EXPECT_EQ(g_modem->count("ATE0Q0V1"), 1) << "the sequence runs again";
    EXPECT_TRUE(
        eventually([] { return g_table->currentState() == RADIO_STATE_SIM_LOCKED_OR_ABSENT; }));
}

}  // namespace
