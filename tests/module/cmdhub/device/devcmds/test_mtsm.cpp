// +MTSM: the set checks, the read forms, the zone readings and the report
// thread, whose reports reach the host port's output directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "call_context.h"
#include "devcmd_rig.h"
#include "wait_until.h"
#include "zor_mtsm.h"

namespace {

using namespace std::chrono_literals;

std::string zone(int z) {
    char path[64];
    snprintf(path, sizeof path, ZOR_THERMAL_ZONE_FMT, z);
    return path;
}

class Mtsm : public DevcmdRig {
protected:
    void SetUp() override {
        DevcmdRig::SetUp();
        mtsm_set_second_ms(1);
        temps({"30000", "31000", "32000"});
        ASSERT_EQ(mtsm("0"), "OK");
    }
    void TearDown() override {
        mtsm_report_stop();
        mtsm_settings.mode = 0;
        mtsm_set_second_ms(1000);
        DevcmdRig::TearDown();
    }
    // Zone files 0..2 ("" leaves a zone out).
    void temps(const std::vector<std::string>& t) {
        for (int z = 0; z < 3; z++) {
            if (t[z].empty())
                remove(zone(z));
            else
                put(zone(z), t[z] + "\n");
        }
    }
    // The reply text, or "ERROR".
    std::string run(int mode, std::vector<std::string> args = {}) {
        Call c("+MTSM", mode, std::move(args));
        int rc = at_exec_mtsm_cmd(&c.ctx);
        if (rc == ZOR_AT_ERROR) return "ERROR";
        EXPECT_EQ(rc, ZOR_AT_OK);
        return c.out().empty() ? "OK" : c.out();
    }
    // AT+MTSM=<args> with the arguments split at commas.
    std::string mtsm(const std::string& args) {
        std::vector<std::string> v;
        size_t start = 0;
        for (size_t at; (at = args.find(',', start)) != std::string::npos; start = at + 1)
            v.push_back(args.substr(start, at - start));
        v.push_back(args.substr(start));
        return run(ZOR_AT_MODE_SET, v);
    }
    std::string read() { return run(ZOR_AT_MODE_READ); }
    // Waits until the thread has made n more passes.
    bool passes(unsigned n) {
        unsigned want = mtsm_report_passes() + n;
        return kr_test::wait_until([&] { return mtsm_report_passes() >= want; });
    }
};

TEST_F(Mtsm, FormsAndBadArguments) {
    EXPECT_EQ(run(ZOR_AT_MODE_TEST), "+MTSM: (0-3,6-7),(1-255),(0-125),(0-125)");
    EXPECT_EQ(run(ZOR_AT_MODE_EXEC), "ERROR");
    mtsm_set_second_ms(100000);  // the reports of these sets never come
    EXPECT_EQ(mtsm("3,10,20,60"), "OK");
    EXPECT_EQ(read(), "+MTSM: 3,10,20,60");
    for (const char* bad : {"2,0", "2,256", "4,1", "5", "8", "-1", "2,1,1,1,1", "3,10,30",
                            "3,10,126,126", "3,10,-1,5", "x", "2,x", "", "2,"}) {
        EXPECT_EQ(mtsm(bad), "ERROR") << bad;
        EXPECT_EQ(read(), "+MTSM: 3,10,20,60") << bad;  // nothing changed
    }
    EXPECT_EQ(mtsm("2,5,x,y"), "OK");  // low and high are read for mode 3 only
    EXPECT_EQ(read(), "+MTSM: 2,5");
    EXPECT_EQ(mtsm("3,10,0"), "OK");  // high defaults to 0, as low
    EXPECT_EQ(read(), "+MTSM: 3,10,0,0");
    EXPECT_EQ(mtsm("1"), "+MTSM: 32");
    EXPECT_EQ(read(), "+MTSM: 0");
    EXPECT_EQ(mtsm("0,255"), "OK");
    EXPECT_EQ(read(), "+MTSM: 0");
}

TEST_F(Mtsm, Readings) {
    struct Case {
        std::vector<std::string> zones;
        const char* mode;
        const char* out;
    } cases[] = {
        {{"41500", "43999", ""}, "1", "+MTSM: 43"},
        {{"", "", ""}, "1", "+MTSM: -50"},
        {{"-1500", "", ""}, "1", "+MTSM: -1"},  // truncated toward zero
        {{"90000", "45000", "47999"}, "6", "+MTSM: 47"},
        {{"90000", "45000", "47999"}, "7", "+MTSM: 45"},
        {{"90000", "45000", ""}, "6", "+MTSM: -50"},
    };
    for (const auto& c : cases) {
        temps(c.zones);
        EXPECT_EQ(mtsm(c.mode), c.out) << c.mode << " " << c.zones[0] << "/" << c.zones[1];
    }
    int v = 0;
    EXPECT_EQ(mtsm_read_sensor_temperature(3, &v), -1);
    EXPECT_EQ(mtsm_read_sensor_temperature(-1, &v), -1);
}

TEST_F(Mtsm, ModeTwoReportsEveryPass) {
    EXPECT_EQ(mtsm("2,1"), "OK");
    ASSERT_TRUE(passes(3));
    EXPECT_EQ(host().substr(0, 26), "\r\n+MTSM: 32\r\n\r\n+MTSM: 32\r\n");
    // mode 0 stops it: no pass follows
    EXPECT_EQ(mtsm("0"), "OK");
    EXPECT_FALSE(mtsm_report_running());
    unsigned after = mtsm_report_passes();
    clear_host();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(mtsm_report_passes(), after);
    EXPECT_EQ(host(), "");
}

TEST_F(Mtsm, ModeThreeReportsOutsideTheRange) {
    EXPECT_EQ(mtsm("3,1,20,60"), "OK");
    struct Step {
        const char* temp;
        const char* report;  // null: none
    } steps[] = {{"40000", nullptr},
                 {"19999", "\r\n+MTSM: 19\r\n"},
                 {"20000", nullptr},
                 {"60999", nullptr},
                 {"61000", "\r\n+MTSM: 61\r\n"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.temp);
        temps({s.temp, "", ""});
        ASSERT_TRUE(passes(2));  // the first may have read the temperature before
        clear_host();
        ASSERT_TRUE(passes(2));
        if (s.report)
            EXPECT_EQ(host().substr(0, std::string(s.report).size()), s.report);
        else
            EXPECT_EQ(host(), "");
    }
    // the thresholds are read again at every pass: 0..0 shows all but 0
    EXPECT_EQ(mtsm("3,1,0"), "OK");
    temps({"0", "", ""});
    ASSERT_TRUE(passes(2));
    clear_host();
    ASSERT_TRUE(passes(2));
    EXPECT_EQ(host(), "");
    temps({"1000", "", ""});
    ASSERT_TRUE(passes(2));
    EXPECT_NE(host().find("+MTSM: 1\r\n"), std::string::npos);
}

// The thread is stopped through its condition, never cancelled: a stop comes
// during its sleep, and a thread that ended itself leaves nothing behind.
TEST_F(Mtsm, StopsAndRestartsCleanly) {
    mtsm_set_second_ms(1000);
    EXPECT_EQ(mtsm("2,255"), "OK");
    ASSERT_TRUE(mtsm_report_running());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mtsm("0"), "OK");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(mtsm_report_running());

    mtsm_set_second_ms(1);
    EXPECT_EQ(mtsm("2,1"), "OK");
    ASSERT_TRUE(passes(1));
    EXPECT_EQ(mtsm("1"), "+MTSM: 32");  // the thread ends at its next pass
    ASSERT_TRUE(kr_test::wait_until([] { return !mtsm_report_running(); }));
    unsigned ended = mtsm_report_passes();
    EXPECT_EQ(mtsm("0"), "OK");
    EXPECT_EQ(mtsm("2,1"), "OK");
    EXPECT_EQ(mtsm("2,1"), "OK");  // a second start replaces the first
    ASSERT_TRUE(passes(2));
    EXPECT_GT(mtsm_report_passes(), ended);
    EXPECT_EQ(mtsm("6"), "+MTSM: 32");
    ASSERT_TRUE(kr_test::wait_until([] { return !mtsm_report_running(); }));
    EXPECT_EQ(mtsm("3,1,0,0"), "OK");
    ASSERT_TRUE(passes(1));
    EXPECT_EQ(mtsm("0"), "OK");
    EXPECT_FALSE(mtsm_report_running());
}

}  // namespace
