// The W_DISABLE threads and the radio sequence they drive, in-process: GPIO 142
// in a device root (an edge is a write of its value file), connmanctl a
// recording stub, the modem a stand-in that records what it is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "at_port.h"
#include "call_context.h"
#include "common/log.h"
#include "gpio_root.h"
#include "kr_stubs/stubs.h"
#include "port_rig.h"
#include "property.h"
#include "wait_until.h"
#include "zor_gpio_flags.h"
#include "zor_pin_cmds.h"
#include "zor_wdisable.h"

namespace {

using kr_test::wait_until;

std::string prop(const char* key) {
    char v[PROPERTY_VALUE_MAX] = {};
    property_get(key, v, "");
    return v;
}

class Wdisable : public GpioRootTest {
protected:
    void SetUp() override {
        GpioRootTest::SetUp();
        add_gpio(WDISABLE_GPIO, "1");
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/connmanctl"));
        kr_test::PortRig::Setup port;
        port.otherwise = "\r\nOK\r\n";
        port.keep_record = true;
        port_.bind(port);
        zor_wdisable_event_init();
        zor_wdisable_worker_pause_set_ms(5);
        zor_tgpio_wdisable_taken_set(false);
    }
    void TearDown() override {
        stop_threads();
        zor_tgpio_wdisable_taken_set(false);
        zor_kzfmode_flag_set(0);
        zor_wdisable_worker_pause_set_ms(500);
        GpioRootTest::TearDown();
    }

    void start_threads() {
        listener_ = std::thread([this] {
            gpio_listen_thread(nullptr);
            listener_done_ = true;
        });
        worker_ = std::thread([this] {
            gpio_process_thread(nullptr);
            worker_done_ = true;
        });
    }
    // As +TGPIO taking the pin does it, with the switch off so that the last
    // wake switches nothing.
    void stop_threads() {
        if (!listener_.joinable() && !worker_.joinable()) return;
        zor_kzfmode_flag_set(0);
        zor_tgpio_wdisable_taken_set(true);
        zor_wdisable_event_signal();
        edge(get(zor_gpio_file(WDISABLE_GPIO, "value")));
        if (listener_.joinable()) listener_.join();
        if (worker_.joinable()) worker_.join();
    }
    void edge(const std::string& level) { put(zor_gpio_file(WDISABLE_GPIO, "value"), level); }
    void switch_on() {
        property_set("persist.zor_gpio.kzfmode", "1");
        zor_kzfmode_flag_set(1);
    }
    std::string log() {
        common::log_flush();
        std::ifstream f(root_ + "/var/log/test_cmdhub_wdisable.log");
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    bool logged(const std::string& text, int times = 1) {
        return wait_until([&] {
            std::string l = log();
            int n = 0;
            for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) ++n;
            return n >= times;
        });
    }
    std::vector<std::string> calls() { return kr_stubs::read_argv_log(root_); }
    std::vector<std::string> sent() { return port_.sent(); }

    kr_test::PortRig port_;
    std::thread listener_, worker_;
    std::atomic<bool> listener_done_{false}, worker_done_{false};
};

TEST_F(Wdisable, RadioSequence) {
    property_set("zor_at.airplane_mode", "0");
    EXPECT_EQ(set_radio_on(false), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"connmanctl setonline 0"});
    EXPECT_EQ(prop("connman.cellular.autoconnect"), "0");
    EXPECT_EQ(prop("zor_at.airplane_mode"), "1");
    EXPECT_TRUE(sent().empty());  // off sends the modem nothing
    kr_stubs::clear_argv_log(root_);
    EXPECT_EQ(set_radio_on(true), 0);
    EXPECT_EQ(calls(), std::vector<std::string>{"connmanctl setonline 1"});
    EXPECT_EQ(prop("zor_at.airplane_mode"), "0");
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+SFUN=2\r\n"});
}

TEST_F(Wdisable, EdgesSwitchTheRadioWhileTheSwitchIsOn) {
    property_set("zor_at.airplane_mode", "0");
    switch_on();
    start_threads();
    // the listener watches the pin from its first read on: an edge before
    // that is no edge to it
    ASSERT_TRUE(logged("gpio_listen first time"));
    ASSERT_TRUE(logged("gpiolisten: start wait"));
    EXPECT_TRUE(calls().empty());  // the level at start-up switches nothing
    edge("0");
    // the marker is the off sequence's last step
    ASSERT_TRUE(wait_until([&] { return prop("zor_at.airplane_mode") == "1"; }));
    EXPECT_EQ(calls(), std::vector<std::string>{"connmanctl setonline 0"});
    EXPECT_EQ(prop("connman.cellular.autoconnect"), "0");
    ASSERT_TRUE(logged("gpiolisten: start wait", 2));
    edge("1");
    // AT+SFUN=2 is the sequence's last step
    ASSERT_TRUE(wait_until([&] { return !sent().empty(); }));
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+SFUN=2\r\n"});
    EXPECT_EQ(calls().back(), "connmanctl setonline 1");
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(prop("zor_at.airplane_mode"), "0");
}

TEST_F(Wdisable, NoSwitchingWhileTheSwitchIsOff) {
    start_threads();
    ASSERT_TRUE(logged("gpio_listen first time: gpio_val = 1"));
    ASSERT_TRUE(logged("gpiolisten: last_online_state = 1"));
    edge("0");
    ASSERT_TRUE(logged("gpio_listen:  gpio_val = 0"));
    edge("1");
    ASSERT_TRUE(logged("gpio_listen:  gpio_val = 1"));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(logged("gpiolisten: kzfmode off, wait"));
    // +KZFMODE=1 wakes the worker; the level is still the one it last saw, so
    // it waits for the next edge, which switches.
    Call c("+KZFMODE", ZOR_AT_MODE_SET, {"1"});
    EXPECT_EQ(zor_at_exec_kzfmode(&c.ctx), ZOR_AT_OK);
    ASSERT_TRUE(logged("gpiolisten: start wait"));
    EXPECT_TRUE(calls().empty());
    edge("0");
    ASSERT_TRUE(wait_until([&] { return !calls().empty(); }));
    EXPECT_EQ(calls(), std::vector<std::string>{"connmanctl setonline 0"});
}

TEST_F(Wdisable, TgpioTakingThePinEndsBothThreads) {
    start_threads();
    ASSERT_TRUE(logged("gpio_listen first time"));
    ASSERT_TRUE(logged("gpiolisten: last_online_state = 1"));
    Call c("+TGPIO", ZOR_AT_MODE_SET, {"151", "0"});
    EXPECT_EQ(zor_at_exec_tgpio(&c.ctx), ZOR_AT_OK);
    EXPECT_EQ(zor_tgpio_wdisable_taken_get(), 1);
    // the listener at its next wake (the +TGPIO write was one), the worker at its
    // next pause once woken
    zor_wdisable_event_signal();
    EXPECT_TRUE(wait_until([&] { return listener_done_ && worker_done_; }));
    EXPECT_TRUE(calls().empty());
}

TEST_F(Wdisable, AnInputThatCannotBeExportedEndsTheListener) {
    remove(zor_gpio_file(WDISABLE_GPIO, "value"));
    remove("/sys/class/gpio/export");
    EXPECT_EQ(zor_get_wdisable_gpio_value(), 1);
    listener_ = std::thread([this] {
        gpio_listen_thread(nullptr);
        listener_done_ = true;
    });
    EXPECT_TRUE(wait_until([&] { return listener_done_.load(); }));
    EXPECT_TRUE(logged("export w_disable gpio fail"));
}

}  // namespace
