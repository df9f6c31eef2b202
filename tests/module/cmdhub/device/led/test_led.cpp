// The network and signal LEDs and the GPIO start-up hook, in-process: the LED
// pins in a device root with every write recorded, the sleeps of the drives
// made short, the modem a stand-in that answers the signal queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "at_port.h"
#include "call_context.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "gpio_root.h"
#include "netreg_info.h"
#include "port_rig.h"
#include "property.h"
#include "wait_until.h"
#include "zor_call.h"
#include "zor_gpio_flags.h"
#include "zor_gpio_hook.h"
#include "zor_led.h"
#include "zor_netreg.h"
#include "zor_ofono.h"
#include "zor_pin_cmds.h"
#include "zor_wdisable.h"

namespace {

using kr_test::wait_until;
using namespace std::string_literals;

alignas(void*) char g_modem_tag[1];  // stands for the oFono modem

std::string prop(const char* key) {
    char v[PROPERTY_VALUE_MAX] = {};
    property_get(key, v, "");
    return v;
}

// --- the pure rules ---

TEST(LedPattern, SelectorTable) {
    const ZorLedPattern off{false, 0, 0, 0}, on{false, 0, 0, 1};
    const ZorLedPattern slow{true, 3000, 75, 0}, even{true, 600, 600, 0}, fast{true, 75, 75, 0};
    struct Row {
        int customer;
        bool registered, call, data;
        ZorLedPattern want;
    } rows[] = {
        {1, false, false, false, slow}, {1, false, true, true, slow},
        {1, true, false, true, fast},   {1, true, false, false, on},
        {1, true, true, true, fast},    {1, true, true, false, on},  // the call is not consulted
        {0, false, false, false, even}, {0, false, true, true, even},
        {0, true, true, false, off},    {0, true, true, true, off},  // the call wins over data
        {0, true, false, true, fast},   {0, true, false, false, slow},
        {7, true, false, false, slow},
    };
    for (const Row& r : rows) {
        ZorLedPattern got = zor_network_led_pattern(r.customer, r.registered, r.call, r.data);
        EXPECT_TRUE(got == r.want)
            << "customer " << r.customer << " registered " << r.registered << " call " << r.call
            << " data " << r.data << ": blink " << got.blink << " " << got.on_ms << "/"
            << got.off_ms << " level " << got.level;
    }
}

TEST(LedBands, BoundariesOfBothTechnologies) {
    struct Row {
        int v, lte, other;
    } rows[] = {
        // LTE: 111..139 one, above 95 two, above 43 three
        {43, 0, 0},
        {44, 3, 0},
        {95, 3, 1},
        {96, 2, 1},
        {110, 2, 1},
        {111, 1, 1},
        {139, 1, 2},
        {140, 2, 2},
        {-1, 0, 0},
        {140 - 255, 0, 0},
        // others: 86..112 one, above 75 two, above 50 three
        {50, 3, 0},
        {51, 3, 3},
        {75, 3, 3},
        {76, 3, 2},
        {85, 3, 2},
        {86, 3, 1},
        {112, 1, 1},
        {113, 1, 2},
        {113 - 2 * 99, 0, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(zor_eutran_signal_bars(r.v), r.lte) << "LTE v " << r.v;
        EXPECT_EQ(zor_utran_signal_bars(r.v), r.other) << "other v " << r.v;
    }
}

// --- the drives and threads ---

class Leds : public GpioRootTest {
protected:
    void SetUp() override {
        GpioRootTest::SetUp();
        for (int g : ZOR_NETWORK_LED_GPIO) add_gpio(g);
        for (int g : ZOR_SIGNAL_LED_GPIO) add_gpio(g);
        add_gpio(WDISABLE_GPIO, "1");
        put(ZOR_LPG_SLEEP_CTRL, "");
        put("/proc/sys/kernel/sysdump_enable", "0");
        kr_test::PortRig::Setup port;
        port.keep_record = true;
        port.answer = [](const std::string& cmd) -> std::optional<std::string> {
            if (cmd == "AT+CESQ\r\n") return "\r\n+CESQ: 99,99,255,255,20,45\r\n\r\nOK\r\n";
            if (cmd == "AT+CSQ\r\n") return "\r\n+CSQ: 10,99\r\n\r\nOK\r\n";
            return "\r\nOK\r\n";
        };
        port_.bind(port);
        zor_led_sleep_set([this](int ms) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                sleeps_.push_back(ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        zor_tgpio_led_taken_set(false);
        zor_customer_type_reset();
        led_cfg = 0;
        netreg_registered_flags.cs = 0;
        netreg_registered_flags.eps = 0;
        voice_call_active_set(0);
        netif_set_running_probe(nullptr);
    }
    void TearDown() override {
        stop_threads();
        ofono_current_modem = nullptr;
        zor_at_urc_buffer_end_unless_pending();
        zor_at_sms_entry_set(false);
        zor_tgpio_led_taken_set(false);
        zor_led_sleep_set(nullptr);
        zor_gpio_hook_thread_start_set(nullptr);
        netif_set_running_probe(nullptr);
        zor_customer_type_reset();
        GpioRootTest::TearDown();
    }

    void start(void* (*body)(void*)) {
        threads_.emplace_back([body] { body(nullptr); });
    }
    // As +TGPIO taking a network LED's pin does it.
    void stop_threads() {
        zor_tgpio_led_taken_set(true);
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    std::vector<std::string> sent() { return port_.sent(); }
    size_t sleeps_of(int ms) {
        std::lock_guard<std::mutex> lock(mu_);
        return std::count(sleeps_.begin(), sleeps_.end(), ms);
    }
    // The value writes to one GPIO, in order.
    std::vector<std::string> values(int gpio) {
        std::vector<std::string> out;
        std::string prefix = zor_gpio_file(gpio, "value") + "=";
        for (const auto& w : writes())
            if (w.compare(0, prefix.size(), prefix) == 0) out.push_back(w.substr(prefix.size()));
        return out;
    }
    size_t index_of(const std::string& write, size_t from = 0) {
        auto w = writes();
        for (size_t i = from; i < w.size(); ++i)
            if (w[i] == write) return i;
        return std::string::npos;
    }
    std::string log() {
        common::log_flush();
        std::ifstream f(root_ + "/var/log/test_cmdhub_led.log");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }

    kr_test::PortRig port_;
    std::vector<std::thread> threads_;
    std::mutex mu_;  // guards sleeps_
    std::vector<int> sleeps_;
};

TEST_F(Leds, DrivesKeepOrTakeThePin) {
    // a pin that reads 1 keeps its direction; the blink ends dark, exported
    add_gpio(58, "1", "in");
    EXPECT_TRUE(zor_led_blink(0, 75, 75));
    EXPECT_EQ(values(58), (std::vector<std::string>{"1\0"s, "0\0"s}));
    EXPECT_EQ(index_of(gpio_write(58, "direction", "out\0"s)), std::string::npos);
    EXPECT_EQ(index_of("/sys/class/gpio/unexport=58"), std::string::npos);
    // a dark pin becomes an output; the unexport flag gives it back after the hold
    clear_writes();
    EXPECT_TRUE(zor_signal_led_set(2, 1, true));
    EXPECT_EQ(writes(), (std::vector<std::string>{gpio_write(92, "direction", "out\0"s),
                                                  gpio_write(92, "value", "1\0"s),
                                                  "/sys/class/gpio/unexport=92"}));
    EXPECT_EQ(sleeps_of(500), 1u);
    // steady forms write once and do not sleep
    clear_writes();
    EXPECT_TRUE(zor_led_blink(1, 65535, 65535));
    EXPECT_TRUE(zor_led_blink(1, 0, 0));
    EXPECT_EQ(values(32), (std::vector<std::string>{"1\0"s, "0\0"s}));
    EXPECT_EQ(sleeps_of(500), 1u);
    // a bad type or a GPIO that cannot be exported does nothing
    clear_writes();
    remove("/sys/class/gpio/export");
    remove(zor_gpio_file(59, "value"));
    EXPECT_FALSE(zor_led_set(2, 1, false));
    EXPECT_FALSE(zor_led_set(3, 1, false));
    EXPECT_FALSE(zor_signal_led_set(-1, 1, false));
    EXPECT_TRUE(writes().empty());
    // once +TGPIO has the pins, nothing is touched
    zor_tgpio_led_taken_set(true);
    EXPECT_FALSE(zor_led_blink(0, 75, 75));
    EXPECT_FALSE(zor_signal_led_set(0, 1, true));
    EXPECT_TRUE(writes().empty());
}

TEST_F(Leds, LedcfgMovesTheNetworkLed) {
    property_set("zor_at.gpio.ledcfg", "0");
    start(network_searching_process_thread);
    // not registered, customer type 0: GPIO 58 blinks 600/600
    ASSERT_TRUE(wait_until([&] { return values(58).size() >= 4; }));
    EXPECT_TRUE(values(32).size() == 1);  // only the start's off
    EXPECT_GE(sleeps_of(600), 2u);

    // the thread may see the new value before the command has written the
    // sleep control: what follows is looked for after the command's start
    const size_t at = writes().size();
    Call set("+LEDCFG", ZOR_AT_MODE_SET, {"1"});
    EXPECT_EQ(zor_at_exec_ledcfg(&set.ctx), ZOR_AT_OK);
    EXPECT_EQ(set.out(), "");
    EXPECT_EQ(prop("zor_at.gpio.ledcfg"), "1");
    EXPECT_EQ(get(ZOR_LPG_SLEEP_CTRL), "0x490\n");
    EXPECT_NE(index_of(std::string(ZOR_LPG_SLEEP_CTRL) + "=0x490\n", at), std::string::npos);
    // at the next pass all three go off and are given back, then GPIO 32 blinks
    size_t off58 = index_of("/sys/class/gpio/unexport=58", at);
    size_t off32 = index_of("/sys/class/gpio/unexport=32", at);
    ASSERT_TRUE(wait_until([&] {
        off58 = index_of("/sys/class/gpio/unexport=58", at);
        off32 = index_of("/sys/class/gpio/unexport=32", at);
        return off32 != std::string::npos &&
               index_of("/sys/class/gpio/unexport=59", at) != std::string::npos &&
               index_of(gpio_write(32, "value", "1\0"s), off32) != std::string::npos;
    }));
    EXPECT_LT(off58, off32);
    size_t blinking = index_of(gpio_write(32, "value", "1\0"s), off32);
    auto after = writes();
    for (size_t i = blinking; i < after.size(); ++i)
        EXPECT_EQ(after[i].find("gpio58/value"), std::string::npos) << after[i];

    // the same value again writes nothing
    clear_writes();
    Call again("+LEDCFG", ZOR_AT_MODE_SET, {"1"});
    EXPECT_EQ(zor_at_exec_ledcfg(&again.ctx), ZOR_AT_OK);
    EXPECT_EQ(index_of(std::string(ZOR_LPG_SLEEP_CTRL) + "=0x490\n"), std::string::npos);

    Call read("+LEDCFG", ZOR_AT_MODE_READ, {});
    EXPECT_EQ(zor_at_exec_ledcfg(&read.ctx), ZOR_AT_OK);
    EXPECT_EQ(read.out(), "+LEDCFG: 1");
    Call test("+LEDCFG", ZOR_AT_MODE_TEST, {});
    EXPECT_EQ(zor_at_exec_ledcfg(&test.ctx), ZOR_AT_OK);
    EXPECT_EQ(test.out(), "+LEDCFG: (0-2)");
}

TEST_F(Leds, LedcfgRefusesMalformedFormsAndStoresNothing) {
    property_set("zor_at.gpio.ledcfg", "0");
    struct Form {
        int mode;
        std::vector<std::string> args;
    } bad[] = {{ZOR_AT_MODE_SET, {"3"}},      {ZOR_AT_MODE_SET, {"-1"}},
               {ZOR_AT_MODE_SET, {"1", "0"}}, {ZOR_AT_MODE_SET, {"\"1\""}},
               {ZOR_AT_MODE_SET, {"1x"}},     {ZOR_AT_MODE_SET, {}},
               {ZOR_AT_MODE_EXEC, {}}};
    for (const Form& f : bad) {
        Call c("+LEDCFG", f.mode, f.args);
        EXPECT_EQ(zor_at_exec_ledcfg(&c.ctx), ZOR_AT_ERROR) << f.mode << " " << f.args.size();
    }
    EXPECT_EQ(prop("zor_at.gpio.ledcfg"), "0");
    EXPECT_EQ(led_cfg.load(), 0);
    EXPECT_TRUE(writes().empty());
}

TEST_F(Leds, NetworkLedFollowsRegistrationCallAndData) {
    property_set("ro.zor.customer_type", "1");
    netreg_registered_flags.eps = 1;
    static std::atomic<bool> seth2_up{true};
    seth2_up = true;
    netif_set_running_probe(
        [](const char* name) { return seth2_up && std::string(name) == "seth_lte2" ? 1 : 0; });
    EXPECT_EQ(seth_active_index(), 3);
    EXPECT_EQ(seth_if_running("seth_lte2"), 1);
    EXPECT_EQ(seth_if_running("seth_lte0"), 0);
    voice_call_active_set(1);  // not consulted for customer type 1
    start(network_searching_process_thread);
    ASSERT_TRUE(wait_until([&] { return sleeps_of(75) >= 4; }));  // 75/75 with data
    seth2_up = false;
    // registered without data: steadily on, kept exported
    size_t from = writes().size(), held = sleeps_of(500);
    ASSERT_TRUE(wait_until([&] { return sleeps_of(500) >= held + 2; }));
    auto w = writes();
    EXPECT_NE(std::find(w.begin() + from, w.end(), gpio_write(58, "value", "1\0"s)), w.end());
    EXPECT_EQ(values(58).back(), "1\0"s);
    stop_threads();
    EXPECT_EQ(index_of("/sys/class/gpio/unexport=58", from), std::string::npos);
}

TEST_F(Leds, AVoiceCallDarkensTheLedOfOtherCustomers) {
    netreg_registered_flags.cs = 1;
    voice_call_active_set(1);
    int active = 0;
    voice_call_active_get(&active);
    EXPECT_EQ(active, 1);
    start(network_searching_process_thread);
    ASSERT_TRUE(wait_until([&] { return sleeps_of(500) >= 3 + 2; }));  // after the start's three
    EXPECT_EQ(sleeps_of(600) + sleeps_of(75) + sleeps_of(3000), 0u);
    EXPECT_EQ(values(58).back(), "0\0"s);
}

TEST_F(Leds, TgpioOnANetworkLedEndsBothThreads) {
    property_set("ro.zor.customer_type", "1");
    std::atomic<int> ended{0};
    threads_.emplace_back([&] {
        network_searching_process_thread(nullptr);
        ++ended;
    });
    threads_.emplace_back([&] {
        signal_strength_searching_process_thread(nullptr);
        ++ended;
    });
    ASSERT_TRUE(wait_until([&] { return sleeps_of(5000) >= 1 && sleeps_of(3000) >= 1; }));
    Call tgpio("+TGPIO", ZOR_AT_MODE_SET, {"170", "2"});
    EXPECT_EQ(zor_at_exec_tgpio(&tgpio.ctx), ZOR_AT_OK);
    ASSERT_TRUE(wait_until([&] { return ended == 2; }));
    // from then on no LED pin is written
    clear_writes();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& w : writes()) EXPECT_EQ(w.find("/value="), std::string::npos) << w;
    for (auto& t : threads_) t.join();
    threads_.clear();
}

TEST_F(Leds, SignalThreadWaitsForAFreePort) {
    property_set("ro.zor.customer_type", "1");
    ofono_current_modem = reinterpret_cast<ofono_modem*>(g_modem_tag);
    zor_at_urc_buffer_begin();  // a host command is being handled
    start(signal_strength_searching_process_thread);
    ASSERT_TRUE(wait_until([&] { return sleeps_of(5000) >= 1; }));
    ofono_netreg_info lte{1, ZOR_NETREG_TECH_LTE, 0, 0, "001", "01"};
    netreg_info_update(&lte);
    size_t cycles = sleeps_of(5000);
    ASSERT_TRUE(wait_until([&] { return sleeps_of(5000) >= cycles + 3; }));
    zor_at_urc_buffer_end_unless_pending();
    zor_at_sms_entry_set(true);  // SMS text entry is open
    cycles = sleeps_of(5000);
    ASSERT_TRUE(wait_until([&] { return sleeps_of(5000) >= cycles + 3; }));
    EXPECT_TRUE(sent().empty());
    // once the port is free: RSRP index 45, v = 95, all three lit
    zor_at_sms_entry_set(false);
    ASSERT_TRUE(wait_until([&] { return !sent().empty() && values(92).back() == "1\0"s; }));
    EXPECT_EQ(sent().front(), "AT+CESQ\r\n");
    for (int g : ZOR_SIGNAL_LED_GPIO) EXPECT_EQ(values(g).back(), "1\0"s) << g;
    // another technology asks AT+CSQ: RSSI 10, v = 93, one lit
    ofono_netreg_info umts{1, 2, 0, 0, "001", "01"};
    netreg_info_update(&umts);
    ASSERT_TRUE(wait_until([&] {
        auto s = sent();
        return std::find(s.begin(), s.end(), "AT+CSQ\r\n") != s.end() &&
               values(92).back() == "0\0"s;
    }));
    ASSERT_TRUE(wait_until([&] { return values(123).back() == "0\0"s; }));
    EXPECT_EQ(values(122).back(), "1\0"s);
    // not registered: all dark, nothing asked
    ofono_netreg_info none{};
    netreg_info_update(&none);
    ASSERT_TRUE(wait_until([&] { return values(122).back() == "0\0"s; }));
    EXPECT_NE(log().find("[get_eutran_signal_strength_val] rsrp_str:45, rssi:45, rsrp_val:95"),
              std::string::npos);
}

TEST_F(Leds, AReportBeforeTheSignalThreadRunsIsKept) {
    // the oFono worker (phase 1) may report before the thread is first scheduled
    ofono_current_modem = reinterpret_cast<ofono_modem*>(g_modem_tag);
    ofono_netreg_info lte{5, ZOR_NETREG_TECH_LTE, 0, 0, "001", "01"};
    netreg_info_update(&lte);
    start(signal_strength_searching_process_thread);
    ASSERT_TRUE(wait_until([&] { return !sent().empty(); }));
    EXPECT_EQ(sent().front(), "AT+CESQ\r\n");
}

// --- the start-up hook ---

class GpioHook : public Leds {
protected:
    void SetUp() override {
        Leds::SetUp();
        zor_gpio_hook_thread_start_set([this](void* (*)(void*), const char* name) {
            started_.push_back(name);
            return fail_at_ == static_cast<int>(started_.size()) ? 11 : 0;
        });
    }
    std::vector<std::string> started_;
    int fail_at_ = 0;
};

TEST_F(GpioHook, StartsTheThreadsInOrder) {
    property_set("ro.zor.customer_type", "1");
    property_set("zor_at.gpio.ledcfg", "2");
    property_set("persist.zor_gpio.kzfmode", "1");
    EXPECT_EQ(zor_at_gpio_int(0), 0);
    EXPECT_EQ(started_, (std::vector<std::string>{"gpio_process_thread", "gpio_listen_thread",
                                                  "network_searching_process_thread",
                                                  "signal_strength_searching_process_thread"}));
    EXPECT_EQ(led_cfg.load(), 2);
    EXPECT_EQ(get(ZOR_LPG_SLEEP_CTRL), "0x644\n");
    EXPECT_EQ(zor_kzfmode_flag_get(), 1);
    zor_kzfmode_flag_set(0);
}

TEST_F(GpioHook, StartsWithAnEmptyRegistrationRecord) {
    ofono_netreg_info lte{1, ZOR_NETREG_TECH_LTE, 1, 2, "001", "01"};
    netreg_info_update(&lte);
    EXPECT_EQ(zor_at_gpio_int(0), 0);
    ofono_netreg_info now{};
    netreg_info_get(&now);
    EXPECT_EQ(now.status, 0);
    EXPECT_EQ(now.technology, 0);
}

TEST_F(GpioHook, OtherCustomersHaveNoSignalThread) {
    property_set("ro.zor.customer_type", "BRAVEL");
    EXPECT_EQ(zor_customer_type_get(), 0);
    EXPECT_EQ(zor_at_gpio_int(0), 0);
    EXPECT_EQ(started_.size(), 3u);
    EXPECT_EQ(started_.back(), "network_searching_process_thread");
}

TEST_F(GpioHook, TheFirstFailedCreationEndsTheHook) {
    property_set("ro.zor.customer_type", "1");
    fail_at_ = 2;
    EXPECT_EQ(zor_at_gpio_int(0), 1);
    EXPECT_EQ(started_, (std::vector<std::string>{"gpio_process_thread", "gpio_listen_thread"}));
    EXPECT_TRUE(wait_until([&] {
        return log().find("zor_hw_gpio_listen_thread thread_create_fail!") != std::string::npos;
    }));
}

TEST_F(GpioHook, DumpSwitchAndTimerService) {
    property_set("persist.pm.dumpen", "0");
    EXPECT_EQ(zor_at_gpio_int(0), 0);
    EXPECT_EQ(get("/proc/sys/kernel/sysdump_enable"), "0");
    property_set("persist.pm.dumpen", "1");
    EXPECT_EQ(zor_at_gpio_int(0), 0);
    EXPECT_EQ(get("/proc/sys/kernel/sysdump_enable"), "1\n");
    EXPECT_EQ(prop("persist.pm.dumpen"), "1");
    EXPECT_EQ(zor_at_gpio_timer_started(), 1);
    // the service starts once, however often the hook runs
    std::string l = log();
    EXPECT_EQ(l.find("zor_at_timer_init start"), l.rfind("zor_at_timer_init start"));
}

}  // namespace
