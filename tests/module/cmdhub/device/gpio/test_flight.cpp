// Flight mode's settings, +KZFMODE and the on-demand reading of W_DISABLE.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "at_api.h"
#include "call_context.h"
#include "cmdbase/at_request.h"
#include "gpio_root.h"
#include "property.h"
#include "zor_gpio_flags.h"
#include "zor_wdisable.h"

namespace {

using namespace std::string_literals;

class Flight : public GpioRootTest {
protected:
    void SetUp() override {
        GpioRootTest::SetUp();
        add_gpio(WDISABLE_GPIO, "1");
    }
    int kzfmode(int mode, std::vector<std::string> args, std::string* out) {
        Call c("+KZFMODE", mode, std::move(args));
        int rc = zor_at_exec_kzfmode(&c.ctx);
        *out = c.out();
        return rc;
    }
};

TEST_F(Flight, PropertiesParseAsNumbers) {
    struct Case {
        const char* text;
        int airplane, kzfmode;
    } cases[] = {{"1", 1, 1},  {"01", 1, 1}, {"0", 0, 0}, {"2", 1, 0},
                 {"-1", 1, 0}, {"x", 0, 0},  {"", 0, 0}};
    for (const auto& c : cases) {
        property_set("zor_at.airplane_mode", c.text);
        property_set("persist.zor_gpio.kzfmode", c.text);
        EXPECT_EQ(zor_at_airplane_mode_get(), c.airplane) << c.text;
        EXPECT_EQ(zor_gpio_kzfmode_get(), c.kzfmode) << c.text;
    }
    zor_at_airplane_mode_set(true);
    EXPECT_EQ(zor_at_airplane_mode_get(), 1);
    zor_at_airplane_mode_set(false);
    EXPECT_EQ(zor_at_airplane_mode_get(), 0);
}

TEST_F(Flight, Kzfmode) {
    std::string out;
    EXPECT_EQ(kzfmode(ZOR_AT_MODE_TEST, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+KZFMODE: (0,1)");
    EXPECT_EQ(kzfmode(ZOR_AT_MODE_SET, {"1"}, &out), ZOR_AT_OK);
    EXPECT_EQ(zor_kzfmode_flag_get(), 1);
    EXPECT_EQ(kzfmode(ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+KZFMODE: 1");
    for (std::vector<std::string> bad :
         std::vector<std::vector<std::string>>{{"2"}, {"1", "0"}, {"-1"}, {"a"}, {"1x"}, {""}}) {
        EXPECT_EQ(kzfmode(ZOR_AT_MODE_SET, bad, &out), ZOR_AT_ERROR) << bad[0];
        EXPECT_EQ(zor_gpio_kzfmode_get(), 1);
    }
    EXPECT_EQ(kzfmode(ZOR_AT_MODE_EXEC, {}, &out), ZOR_AT_ERROR);
    EXPECT_EQ(kzfmode(ZOR_AT_MODE_SET, {"0"}, &out), ZOR_AT_OK);
    EXPECT_EQ(zor_kzfmode_flag_get(), 0);
    EXPECT_EQ(kzfmode(ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+KZFMODE: 0");
    // Setting the switch signalled the worker: one pending event, taken here.
    zor_wdisable_event_wait();
}

TEST_F(Flight, ReadsTheInputOnDemand) {
    struct Case {
        const char* value;
        const char* direction;
        int want;
    } cases[] = {{"0", "in", 0}, {"1", "in", 1}, {"0", "out", 0}, {"0\n", "", 0}};
    for (const auto& c : cases) {
        add_gpio(WDISABLE_GPIO, c.value, c.direction);
        EXPECT_EQ(zor_get_wdisable_gpio_value(), c.want) << c.value << c.direction;
        EXPECT_EQ(get(zor_gpio_file(WDISABLE_GPIO, "direction")).substr(0, 2), "in");
    }
    // Unreadable counts as 1: not exportable, or the direction cannot be set.
    remove(zor_gpio_file(WDISABLE_GPIO, "direction"));
    testing::internal::CaptureStderr();
    put(zor_gpio_file(WDISABLE_GPIO, "value"), "0");
    EXPECT_EQ(zor_get_wdisable_gpio_value(), 1);
    remove(zor_gpio_file(WDISABLE_GPIO, "value"));
    remove("/sys/class/gpio/export");
    EXPECT_EQ(zor_get_wdisable_gpio_value(), 1);
    testing::internal::GetCapturedStderr();
}

// A signal given while nobody waits is kept for the next wait, once.
TEST(WdisableEvent, ASignalBeforeTheWaitIsNotLost) {
    zor_wdisable_event_signal();
    zor_wdisable_event_signal();
    std::atomic<int> woken{0};
    std::thread waiter([&] {
        zor_wdisable_event_wait();  // the pending event
        woken = 1;
        zor_wdisable_event_wait();  // blocks: two signals made one event
        woken = 2;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (woken < 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(woken.load(), 1);
    zor_wdisable_event_signal();
    waiter.join();
    EXPECT_EQ(woken.load(), 2);
}

}  // namespace
