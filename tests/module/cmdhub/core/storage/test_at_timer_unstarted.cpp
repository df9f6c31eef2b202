// Before the service starts, requests are refused and nothing ever runs.
#include <gtest/gtest.h>

#include <atomic>

#include "at_timer.h"
#include "timer_passes.h"

namespace {

std::atomic<int> g_runs{0};
void count(void*) {
    ++g_runs;
}

TEST(TimerNotStarted, RefusesRequestsUntilInit) {
    EXPECT_EQ(zor_timer_request_callback(count, nullptr, nullptr), nullptr);
    EXPECT_EQ(zor_timer_schedule_callback(count, nullptr, nullptr), 0);
    zor_timer_cancel_callback(count, nullptr);  // does nothing
    ASSERT_EQ(zor_at_timer_init(), 0);
    // The refused request does not come back; a new one runs.
    ASSERT_EQ(zor_timer_schedule_callback(count, nullptr, nullptr), 1);
    ASSERT_TRUE(kr_test::timer_caught_up());
    EXPECT_EQ(g_runs.load(), 1);
}

}  // namespace
