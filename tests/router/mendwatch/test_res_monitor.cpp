#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/log.h"
#include "device_root_test.h"
#include "monitors.h"
#include "timebase.h"
#include "watch.h"

using namespace mendwatch;

namespace {

proc_sample sample(uint32_t pid, const char* name, uint32_t prev, uint32_t cur, uint32_t rss = 0) {
    proc_sample s;
    std::memset(&s, 0, sizeof s);
    s.pid = pid;
    std::strncpy(s.name, name, sizeof s.name - 1);
    s.prev_ticks = prev;
    s.cur_ticks = cur;
    s.rss_kib = rss;
    return s;
}

int drop_handle(watch_event*) {
    return 0;
}

// Empties the program's queues and counts what was waiting.
int drain(int queue) {
    int n = event_queues().pending(queue);
    watch_monitor table[kMonitorSlots] = {};
    for (auto& m : table) m.handle = drop_handle;
    event_queues().run(table, queue);
    return n;
}

class ResTest : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        std::filesystem::create_directories(root_ + "/proc");
        drain(kQueueNow);
        drain(kQueueQuietHour);
    }
    void TearDown() override { DeviceRootTest::TearDown(); }
    void write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root_ + path).parent_path());
        std::ofstream(root_ + path) << text;
    }
};

TEST(CpuShare, ZeroDivisorIsNoShare) {
    EXPECT_EQ(cpu_share(50, 0), 0);
    EXPECT_EQ(cpu_share(21, 100), 21);
    EXPECT_EQ(cpu_share(1, 3), 33);
    EXPECT_EQ(cpu_share(4000000000u, 4000000000u), 100);  // no 32-bit overflow
}

TEST(CpuTable, CountGrowsAtTwentyOnePercentAndResetsBelow) {
    ResMonitorState st;
    st.prev_cpu_total = 0;
    st.cpu_total = 100;
    for (int minute = 0; minute < 31; ++minute) {
        st.procs = {sample(10, "busy", 0, 21), sample(11, "calm", 0, 20)};
        cpu_table_update(st);
    }
    EXPECT_EQ(st.cpu[0].pid, 10u);
    EXPECT_EQ(st.cpu[0].count, 31);
    EXPECT_EQ(st.cpu[0].share, 21);
    EXPECT_EQ(st.cpu[1].count, 0);
    EXPECT_EQ(st.cpu[1].share, 20);

    // The same pid under another name (reused) starts again.
    st.procs = {sample(10, "other", 0, 50)};
    cpu_table_update(st);
    EXPECT_EQ(st.cpu[0].count, 1);
    EXPECT_EQ(st.cpu[1].pid, 0u);

    st.procs = {sample(10, "other", 0, 20)};
    cpu_table_update(st);
    EXPECT_EQ(st.cpu[0].count, 0);
}

TEST_F(ResTest, HourStepPostsAboveThirtyMinutes) {
    ResMonitorState st;
    st.cpu[0] = {10, "dropbear", 50, 31};
    st.cpu[1] = {11, "uhttpd", 50, 30};
    res_hour_step(st);
    EXPECT_EQ(drain(kQueueQuietHour), 1);
    EXPECT_EQ(drain(kQueueNow), 0);
}

TEST_F(ResTest, MinuteStepWithoutCpuTimeKeepsTheTable) {
    write("/proc/stat", "cpu 100 0 0 900\n");
    write("/proc/42/stat", "42 (spin) R 1 42 42 0 -1 0 0 0 0 0 500 0 0 0 20 0 1 0 1 1 10\n");
    ResMonitorState st;
    st.cpu_total = 1000;
    st.prev_cpu_total = 900;
    st.procs = {sample(42, "spin", 0, 400)};
    st.cpu[0] = {42, "spin", 60, 12};
    res_minute_step(st);  // the total has not moved: no division, no change
    EXPECT_EQ(st.cpu[0].count, 12);
    EXPECT_EQ(st.procs[0].cur_ticks, 400u);

    write("/proc/stat", "cpu 200 0 0 900\n");  // 100 more jiffies, 100 of them the spinner's
    res_minute_step(st);
    EXPECT_EQ(st.cpu[0].share, 100);
    EXPECT_EQ(st.cpu[0].count, 13);
}

TEST_F(ResTest, MinuteStepFollowsNameAndKeepsSmallestRss) {
    write("/proc/stat", "cpu 200 0 0 900\n");
    write("/proc/42/stat", "42 (a (b)) R 1 42 42 0 -1 0 0 0 0 0 500 0 0 0 20 0 1 0 1 1 300\n");
    write("/proc/43/stat", "43 (newname) R 1 42 42 0 -1 0 0 0 0 0 900 0 0 0 20 0 1 0 1 1 10\n");
    ResMonitorState st;
    st.cpu_total = 1000;
    st.procs = {sample(42, "a (b)", 0, 400, 2000), sample(43, "oldname", 0, 100, 40),
                sample(44, "gone", 7, 9, 1)};
    res_minute_step(st);
    EXPECT_EQ(st.procs[0].pid, 42u);  // 100 ticks in the minute
    EXPECT_EQ(st.procs[0].cur_ticks, 500u);
    EXPECT_EQ(st.procs[0].rss_kib, 1200u);
    EXPECT_EQ(st.procs[1].pid, 44u);  // unreadable: left as it was
    EXPECT_EQ(st.procs[1].prev_ticks, 7u);
    EXPECT_EQ(st.procs[2].pid, 43u);  // pid reused: nothing taken over
    EXPECT_EQ(st.procs[2].cur_ticks, 100u);
    EXPECT_EQ(st.procs[2].prev_ticks, 100u);
    EXPECT_EQ(st.procs[2].rss_kib, 40u);
}

TEST(MemSlope, LeastSquaresTruncated) {
    int flat[kMemSamples], grow[kMemSamples], shrink[kMemSamples];
    for (int i = 0; i < kMemSamples; ++i) {
        flat[i] = 5000;
        grow[i] = 1000 + 201 * i;
        shrink[i] = 50000 - 201 * i;
    }
    EXPECT_EQ(mem_slope(flat), 0);
    EXPECT_EQ(mem_slope(grow), 201);
    EXPECT_EQ(mem_slope(shrink), -201);
}

TEST_F(ResTest, LeakNeedsFifteenSamplesSlopeAndQuarterOfMemory) {
    ResMonitorState st;
    st.mem_total = 40000;  // a quarter is 10000
    int posted = 0;
    for (int day = 0; day < 16; ++day) {
        st.procs = {sample(50, "dnsmasq", 0, 0, 9000 + 201 * day), sample(51, "flat", 0, 0, 500)};
        res_day_step(st);
        int n = drain(kQueueQuietHour);
        if (day < 14) {
            EXPECT_EQ(n, 0) << "day " << day;
        }
        posted += n;
    }
    EXPECT_EQ(st.mem[0].count, 15);
    EXPECT_EQ(st.mem[0].samples[14], 9000 + 201 * 15);
    EXPECT_EQ(st.mem[0].samples[0], 9000 + 201 * 1);  // oldest dropped
    EXPECT_EQ(posted, 2);  // days 15 and 16 (newest 12015 and 12216 > 10000)

    st.mem_total = 100000;  // newest no longer above a quarter
    st.procs = {sample(50, "dnsmasq", 0, 0, 20000)};
    res_day_step(st);
    EXPECT_EQ(drain(kQueueQuietHour), 0);
}

TEST(DailyReport, FormatsWithoutStrayConversions) {
    ResMonitorState st;
    st.cpu[0] = {10, "dropbear", 50, 31};
    st.mem[0].pid = 10;
    std::strcpy(st.mem[0].name, "dnsmasq");
    st.mem[0].count = 2;
    st.mem[0].samples[0] = 1200;
    st.mem[0].samples[1] = 1300;
    std::vector<std::string> lines = daily_report_lines(st);
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], std::string(113, '*') + "\n");
    EXPECT_EQ(lines[1],
              "[1]          dnsmasq day= 2  1200  1300     0     0     0     0     0     0     0"
              "     0     0     0     0     0     0\n");
    EXPECT_EQ(lines[6], std::string(113, '*') + "\n");
    EXPECT_EQ(lines[7], "num     process-name   time  cpu-usage \n");
    EXPECT_EQ(lines[8], "[1]         dropbear time=31 50%\n");
    EXPECT_EQ(lines[9], "[2]                  time= 0  0%\n");
}

}  // namespace
