#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "at_timer.h"
#include "timer_passes.h"

namespace {

// What ran, in order, from the timer thread.
struct Recorder {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> ran;

    void add(const std::string& s) {
        std::lock_guard<std::mutex> l(m);
        ran.push_back(s);
        cv.notify_all();
    }
    bool wait_for(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return ran.size() >= n; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> l(m);
        return ran;
    }
};

Recorder* g_rec;

void record(void* name) {
    g_rec->add(static_cast<const char*>(name));
}
void record_other(void* name) {
    g_rec->add(std::string("other:") + static_cast<const char*>(name));
}

// Runs first in its pass and asks for "later" with no delay.
void record_and_request(void* name) {
    g_rec->add(static_cast<const char*>(name));
    zor_timer_request_callback(record, const_cast<char*>("later"), nullptr);
}

timeval tv(long sec, long usec) {
    timeval t;
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

class Timer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zor_at_timer_init(), 0);  // a second start is a no-op
        zor_timer_use_test_clock(true);
        g_rec = &rec;
    }
    void TearDown() override {
        for (ATTimerCallback cb : {record, record_other, record_and_request})
            zor_timer_cancel_callback(cb, nullptr);
        zor_timer_use_test_clock(false);
        g_rec = nullptr;
    }
    Recorder rec;
};

TEST_F(Timer, RunsInDeadlineOrderAndLatestFirstOnTies) {
    timeval t3 = tv(3, 0), t1 = tv(1, 0), t2 = tv(2, 0);
    ASSERT_NE(zor_timer_request_callback(record, const_cast<char*>("a3"), &t3), nullptr);
    ASSERT_NE(zor_timer_request_callback(record, const_cast<char*>("b1"), &t1), nullptr);
    ASSERT_NE(zor_timer_request_callback(record, const_cast<char*>("c2"), &t2), nullptr);
    ASSERT_NE(zor_timer_request_callback(record, const_cast<char*>("d2"), &t2), nullptr);
    zor_timer_test_clock_advance(1, 999999);
    ASSERT_TRUE(rec.wait_for(1));
    zor_timer_test_clock_advance(3, 0);
    ASSERT_TRUE(rec.wait_for(4));
    EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"b1", "d2", "c2", "a3"}));
}

TEST_F(Timer, NothingRunsBeforeItsDeadline) {
    timeval t = tv(10, 0);
    ASSERT_EQ(zor_timer_schedule_callback(record, const_cast<char*>("x"), &t), 1);
    zor_timer_test_clock_advance(9, 999999);
    ASSERT_TRUE(kr_test::timer_caught_up());
    EXPECT_TRUE(rec.snapshot().empty());
    zor_timer_test_clock_advance(0, 1);
    EXPECT_TRUE(rec.wait_for(1));
}

// A request made by a callback with no delay waits for the next pass, behind
// the callbacks that were already due.
TEST_F(Timer, RequestFromCallbackRunsInALaterPass) {
    timeval t = tv(1, 0);
    zor_timer_request_callback(record, const_cast<char*>("second"), &t);
    zor_timer_request_callback(record_and_request, const_cast<char*>("first"), &t);
    zor_timer_test_clock_advance(1, 0);
    ASSERT_TRUE(rec.wait_for(3));
    EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"first", "second", "later"}));
}

TEST_F(Timer, CancelRemovesEveryRequestOfTheFunction) {
    timeval t = tv(1, 0);
    zor_timer_request_callback(record, const_cast<char*>("1"), &t);
    zor_timer_request_callback(record, const_cast<char*>("2"), &t);
    zor_timer_request_callback(record_other, const_cast<char*>("3"), &t);
    zor_timer_cancel_callback(record, nullptr);
    zor_timer_cancel_callback(record, nullptr);  // finds nothing
    zor_timer_test_clock_advance(2, 0);
    ASSERT_TRUE(kr_test::timer_caught_up());
    EXPECT_EQ(rec.snapshot(), (std::vector<std::string>{"other:3"}));
}

TEST_F(Timer, DeadlineCarriesMicroseconds) {
    timeval now;
    zor_timer_now(&now);
    zor_timer_test_clock_advance(0, (1500000 - now.tv_usec) % 1000000);  // now at .500000
    zor_timer_now(&now);
    ASSERT_EQ(now.tv_usec, 500000);
    timeval rel = tv(2, 999999);
    ATTimedCallback* req = zor_timer_request_callback(record, const_cast<char*>("x"), &rel);
    ASSERT_NE(req, nullptr);  // cannot have run: the test clock stands still
    EXPECT_EQ(req->event.deadline_sec, now.tv_sec + 3);
    EXPECT_EQ(req->event.deadline_usec, 499999);
}

// On the real clock: a callback that re-arms itself runs again each time.
int g_rearm_left;
std::chrono::steady_clock::time_point g_rearm_start;
void rearm(void*) {
    g_rec->add("tick");
    if (--g_rearm_left > 0) {
        timeval t = tv(0, 20000);
        zor_timer_request_callback(rearm, nullptr, &t);
    }
}

TEST_F(Timer, CallbackThatRearmsItselfOnTheRealClock) {
    zor_timer_use_test_clock(false);
    g_rearm_left = 5;
    auto start = std::chrono::steady_clock::now();
    timeval t = tv(0, 20000);
    ASSERT_NE(zor_timer_request_callback(rearm, nullptr, &t), nullptr);
    ASSERT_TRUE(rec.wait_for(5));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(rec.wait_for(6, 100));
}

TEST_F(Timer, NullTimeRunsAtOnce) {
    zor_timer_use_test_clock(false);
    ASSERT_NE(zor_timer_request_callback(record, const_cast<char*>("now"), nullptr), nullptr);
    EXPECT_TRUE(rec.wait_for(1));
    EXPECT_EQ(zor_timer_request_callback(nullptr, nullptr, nullptr), nullptr);
}

}  // namespace
