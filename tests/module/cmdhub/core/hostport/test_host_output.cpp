// A host that stops reading: what is queued for it is kept (bounded), and
// reopening the port loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hub_fixture.h"

using kr_test::HubRun;

namespace {

std::string urcs(int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "\r\n+CMTI: " + std::to_string(i) + "\r\n";
    return text;
}

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

class HostOutput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
    }
    static kr_test::HubOptions options() {
        kr_test::HubOptions o;
        // the whole burst stays in one log file: its one line about dropping is checked
        o.env.push_back({"KR_LOG_FILE_CAP", "268435456"});
        return o;
    }
    HubRun hub_{options()};
};

TEST_F(HostOutput, StalledWritesLoseNothingWhenThePortIsReopened) {
    hub_.pause_reading(true);
    const int n = 3000;  // more than the port buffers, well below the bound
    for (int i = 0; i < n; i += 500) hub_.modem().inject(urcs(i, i + 500));
    // Writes stall past a second: the hub reopens the port.
    ASSERT_TRUE(hub_.wait_log("Restart write m_pc_write_fd!", 60000)) << hub_.log().size();
    hub_.pause_reading(false);
    ASSERT_NE(hub_.read_until("+CMTI: " + std::to_string(n - 1) + "\r\n", 10000), "");
    EXPECT_EQ(count(hub_.transcript(), "+CMTI: "), size_t(n));
    EXPECT_EQ(hub_.command("AT+GCAP"), "\r\n+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n");
}

TEST_F(HostOutput, QueueForAHostThatNeverReadsIsBoundedByDroppingOldUrcs) {
    hub_.pause_reading(true);
    const int n = 30000;  // about 450 KB
    for (int i = 0; i < n; i += 1000) hub_.modem().inject(urcs(i, i + 1000));
    ASSERT_TRUE(hub_.wait_log("the oldest URCs are dropped", 15000)) << hub_.log().size();
    // A command answered meanwhile: its reply is never dropped.
    hub_.send("AT+GCAP\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    hub_.pause_reading(false);
    ASSERT_NE(hub_.read_until("+GCAP: +CGSM,+CLTE\r\n\r\nOK\r\n", 15000), "");
    hub_.modem().inject("\r\n+CMTI: last\r\n");
    EXPECT_NE(hub_.read_until("\r\n+CMTI: last\r\n", 15000), "");
    std::string all = hub_.transcript();
    EXPECT_LT(count(all, "+CMTI: "), size_t(n));
    EXPECT_NE(all.find("\r\n+CMTI: " + std::to_string(n - 1) + "\r\n"), std::string::npos)
        << "the newest are kept";

    EXPECT_EQ(count(hub_.log(), "the oldest URCs are dropped"), 1u) << "logged once for the burst";
    EXPECT_TRUE(hub_.wait_log("URCs were dropped while the host did not read"));
}

}  // namespace
