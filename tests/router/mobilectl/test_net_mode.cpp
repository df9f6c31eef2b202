// The 4G/5G LED: period by period, what the "leds" service is told.
#include <libubox/blobmsg_json.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mc_fixture.h"
#include "mc_mobile/mc_ubus.h"
#include "mc_mobile/net_mode.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

bool g_leds_present = true;
int g_lookups = 0;
Lines g_calls;

int fake_lookup(struct ubus_context*, const char* path, uint32_t* id) {
    ++g_lookups;
    *id = 42;
    return strcmp(path, "leds") == 0 && g_leds_present ? 0 : UBUS_STATUS_NOT_FOUND;
}

int fake_invoke(struct ubus_context*, uint32_t id, const char* method, struct blob_attr* msg, int,
                std::string*) {
    char* json = blobmsg_format_json(msg, true);
    g_calls.push_back(std::to_string(id) + " " + method + " " + (json ? json : "?"));
    free(json);
    return 0;
}

class McLed : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        mc_lookup_id = fake_lookup;
        mc_invoke = fake_invoke;
        g_leds_present = true;
        g_lookups = 0;
        g_calls.clear();
        ctx_ = net_mode_alloc();
        ASSERT_NE(ctx_, nullptr);
        // Any connection will do: the calls go to the fakes.
        ASSERT_EQ(net_mode_start(ctx_, reinterpret_cast<ubus_context*>(&dummy_)), 0);
    }
    void TearDown() override {
        net_mode_free(ctx_);
        mc_lookup_id = saved_lookup_;
        mc_invoke = saved_invoke_;
        McTest::TearDown();
    }
    void put(const std::string& rel, const char* text) {
        std::string path = root_ + "/" + rel;
        if (!text) {
            fs::remove(path);
            return;
        }
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    void tick() { ctx_->timer.cb(&ctx_->timer); }

    _NET_MODE_CTX* ctx_ = nullptr;
    int dummy_ = 0;
    int (*const saved_lookup_)(struct ubus_context*, const char*, uint32_t*) = mc_lookup_id;
    int (*const saved_invoke_)(struct ubus_context*, uint32_t, const char*, struct blob_attr*, int,
                               std::string*) = mc_invoke;
};

std::string conn(const char* state) {
    return std::string("42 conn {\"state\":\"") + state +
           "\",\"delay_on\":false,\"delay_off\":false}";
}

TEST_F(McLed, TicksTellTheLedServiceOnlyOfChanges) {
    struct Tick {
        const char* access;  // /tmp/access_mode; null: missing
        const char* backup;  // /tmp/backup_state; null: missing
        const char* type;    // mobile_status.net_status.net_type; null: missing
        Lines calls;         // what this tick sends
        const char* stdout_line;
    } ticks[] = {
        {"wired", nullptr, nullptr, {conn("4g")}, nullptr},  // Ethernet at start: "4g" once
        {"wired", "1", "7", {}, nullptr},
        {"wired", "2", "7", {conn("4g")}, nullptr},  // backup on a 4G link: 1 -> 4
        {"wired", "2", "7", {}, nullptr},
        {"wired", "2", "9x", {conn("5g")}, nullptr},
        {"mobile", "0", "8", {}, nullptr},
        {"mobile", "0", "7", {conn("4g")}, nullptr},
        {"mobile", "0", nullptr, {}, "### error 2\n"},
        {nullptr, "0", "9", {}, "### error 1\n"},
        {"m", nullptr, "9", {conn("5g")}, nullptr},
        {"wired", "x", "9", {conn("4g")}, nullptr},  // back on Ethernet
    };
    int n = 0;
    for (const auto& t : ticks) {
        SCOPED_TRACE(n++);
        put("tmp/access_mode", t.access);
        put("tmp/backup_state", t.backup);
        if (t.type)
            put("etc/config/mobile_status",
                (std::string("config status 'net_status'\n\toption net_type '") + t.type + "'\n")
                    .c_str());
        else
            put("etc/config/mobile_status", nullptr);
        g_calls.clear();
        testing::internal::CaptureStdout();
        tick();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_calls, t.calls);
        if (t.stdout_line) {
            EXPECT_TRUE(contains(out, t.stdout_line)) << out;
        }
        // Re-armed with the period.
        EXPECT_TRUE(ctx_->timer.pending);
    }
    // The object was looked up once and kept.
    EXPECT_EQ(g_lookups, 1);
}

TEST_F(McLed, WithoutTheLedServiceNothingIsSentAndItIsLookedUpEveryPeriod) {
    g_leds_present = false;
    put("tmp/access_mode", "wired");
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_lookups, 3);
    g_leds_present = true;
    tick();
    EXPECT_EQ(g_calls, Lines{conn("4g")});
    EXPECT_EQ(g_lookups, 4);
}

TEST_F(McLed, StartArmsOnePeriodAndFreeStops) {
    EXPECT_EQ(ctx_->period_ms, 5000);
    EXPECT_TRUE(ctx_->timer.pending);
    EXPECT_EQ(net_mode_start(nullptr, reinterpret_cast<ubus_context*>(&dummy_)), -1);
    EXPECT_EQ(net_mode_start(ctx_, nullptr), -1);
    net_mode_free(nullptr);
    EXPECT_TRUE(g_calls.empty());  // nothing before the first period
}

}  // namespace
