#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "proc_rule.h"
#include "timebase.h"
#include "watch.h"

using namespace mendwatch;

namespace {

TEST(TickBits, MaskedBitsPerCycle) {
    timing() = Timing{};
    struct Case {
        uint32_t cycle;
        int mask;
        int expect;
    } cases[] = {
        {1, 3, 1},       {59, 14, 0},   {60, 14, 2},      {60, 3, 3},   {3600, 14, 6},
        {86400, 14, 14}, {86400, 3, 3}, {604800, 31, 31}, {120, 14, 2}, {7200, 14, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tick_bits(c.cycle) & c.mask, c.expect) << "cycle " << c.cycle;
}

// A handler table whose handle records the calls and answers as told.
std::vector<std::string> g_calls;
int g_answer = 0;
int record_handle(watch_event* ev) {
    g_calls.push_back(std::string(ev->name) + ":" + std::to_string(ev->state));
    return g_answer;
}

class QueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_answer = 0;
        std::memset(table_, 0, sizeof table_);
        table_[0] = {0, 3, nullptr, nullptr, record_handle, kMonitorRegistered};
        timing() = Timing{};
        timing().local_hour = [this] { return hour_; };
    }
    void TearDown() override { timing() = Timing{}; }
    void post(const char* name, uint8_t queue, uint8_t monitor = 0) {
        watch_event ev = make_event(monitor, 0, queue);
        event_set_name(ev, name);
        q_.enqueue(&ev);
    }
    watch_monitor table_[kMonitorSlots];
    EventQueues q_;
    int hour_ = 12;
};

TEST_F(QueueTest, EleventhEventIsLostAndQueueTwoRefused) {
    for (int i = 0; i < 11; ++i) post(("e" + std::to_string(i)).c_str(), kQueueNow);
    post("bad", 2);
    EXPECT_EQ(q_.pending(kQueueNow), 10);
    q_.run(table_, kQueueNow);
    ASSERT_EQ(g_calls.size(), 10u);
    EXPECT_EQ(g_calls.front(), "e0:1");
    EXPECT_EQ(g_calls.back(), "e9:1");
    EXPECT_EQ(q_.pending(kQueueNow), 0);
    q_.enqueue(nullptr);  // refused, no crash
}

TEST_F(QueueTest, NonzeroAnswerGetsSecondTryInSamePass) {
    g_answer = 1;
    post("retry", kQueueNow);
    q_.pass(table_, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"retry:1", "retry:2"}));
    EXPECT_EQ(q_.pending(kQueueNow), 0);
}

TEST_F(QueueTest, UnknownMonitorsAndMissingHandlersAreSkipped) {
    post("far", kQueueNow, 7);
    table_[1] = {1, 14, nullptr, nullptr, nullptr, kMonitorRegistered};
    post("nohandler", kQueueNow, 1);
    q_.run(table_, kQueueNow);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(q_.pending(kQueueNow), 2);  // kept, never handled
}

TEST_F(QueueTest, QuietHourQueueRunsOnlyInTheQuietHour) {
    post("night", kQueueQuietHour);
    post("now", kQueueNow);
    hour_ = 6;
    q_.pass(table_, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"now:1"}));
    EXPECT_EQ(q_.pending(kQueueQuietHour), 1);
    hour_ = 3;
    q_.pass(table_, 3);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"now:1", "night:1"}));
    EXPECT_EQ(q_.pending(kQueueQuietHour), 0);
}

TEST(QuietHour, AlwaysOneToFive) {
    timing() = Timing{};
    bool seen[6] = {};
    for (int i = 0; i < 200; ++i) {
        watch_init();
        int h = quiet_hour();
        ASSERT_GE(h, 1);
        ASSERT_LE(h, 5);
        seen[h] = true;
    }
    for (int h = 1; h <= 5; ++h) EXPECT_TRUE(seen[h]) << h;
}

TEST(ProcRule, ExactNameFirstMatch) {
    EXPECT_STREQ(proc_rule_find("dropbear")->restart, "/etc/init.d/dropbear restart");
    EXPECT_EQ(proc_rule_find("ubusd")->crash_queue, 1);
    EXPECT_STREQ(proc_rule_find("ubusd")->restart, "reboot");
    EXPECT_EQ(proc_rule_find("dropbea"), nullptr);
    EXPECT_EQ(proc_rule_find("dropbear "), nullptr);
    EXPECT_EQ(proc_rule_find(""), nullptr);
    EXPECT_EQ(proc_rule_find(nullptr), nullptr);
    for (int i = 0; i < kProcRuleCount; ++i)
        EXPECT_LE(std::strlen(proc_rule_table()[i].restart), 63u) << proc_rule_table()[i].name;
}

}  // namespace
