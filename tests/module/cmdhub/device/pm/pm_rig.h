// Power management in-process, on the call rows' rig (host recorder, scripted
// modem, URC road, timer on its test clock) with the kernel files it writes:
// every write is recorded with the test clock's time, so that a test reads the
// wake locks and GPIO 65's levels as timelines.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "at_timer.h"
#include "call_rig.h"
#include "wait_until.h"
#include "zor_gpio.h"
#include "zor_pm.h"

class PmRig : public CallRig {
protected:
    void SetUp() override {
        CallRig::SetUp();
        for (int gpio : {ZOR_PM_WAKE_GPIO, ZOR_PM_LISTEN_GPIO}) {
            write(zor_gpio_file(gpio, "value"), gpio == ZOR_PM_LISTEN_GPIO ? "1" : "0");
            write(zor_gpio_file(gpio, "direction"), "in");
            write(zor_gpio_file(gpio, "extint_config"), "");
        }
        for (const char* f : {"/sys/class/gpio/export", "/sys/class/gpio/unexport", ZOR_PM_USB_CTRL,
                              ZOR_PM_SYSDUMP_ENABLE, ZOR_PM_SPRD_SYSDUMP})
            write(f, "");
        zor_timer_now(&start_);
        zor_dev_set_write_observer([this](const std::string& path, const std::string& bytes) {
            std::lock_guard<std::mutex> lk(mu_);
            events_.push_back(event_text(path, bytes));
            cv_.notify_all();
        });
    }
    void TearDown() override {
        zor_pm_reset_for_test();
        zor_dev_set_write_observer(nullptr);
        CallRig::TearDown();
    }

    // Start-up as the phase-2 sequence runs it; what it did is forgotten.
    void init() {
        zor_pm_kzlpm_init();
        events();
        sent();
    }
    // Moves the test clock on by ms and lets what became due run; the host output.
    std::string after(long ms) {
        zor_timer_test_clock_advance(ms / 1000, (ms % 1000) * 1000);
        return step(0);  // settles; one more microsecond
    }
    // The recorded writes since the last look, "<ms> <what>" each, of the kinds
    // that start with one of the prefixes ("" for all).
    std::vector<std::string> events(const std::vector<std::string>& kinds = {""}) {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<std::string> out;
        for (const auto& e : events_) {
            std::string what = e.substr(e.find(' ') + 1);
            for (const auto& k : kinds)
                if (what.compare(0, k.size(), k) == 0) {
                    out.push_back(e);
                    break;
                }
        }
        events_.clear();
        return out;
    }
    // Waits (real time: the listener is a thread of its own) for a write of
    // this kind; the recording is kept.
    bool wait_event(const std::string& what) {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] {
            return std::any_of(events_.begin(), events_.end(), [&](const std::string& e) {
                return e.substr(e.find(' ') + 1) == what;
            });
        });
    }
    // Whether a recorded write (kept) holds the text.
    bool seen(const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        return std::any_of(events_.begin(), events_.end(),
                           [&](const std::string& e) { return e.find(text) != std::string::npos; });
    }
    ZorPmState& pm() { return *zor_pm_state_get(); }
    std::string file(const std::string& device) {
        std::ifstream in(root_ + device, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string event_text(const std::string& path, std::string bytes) {
        while (!bytes.empty() && (bytes.back() == '\0' || bytes.back() == '\n')) bytes.pop_back();
        std::string what;
        if (path == "/sys/power/wake_lock")
            what = bytes == ZOR_PM_WAKE_LOCK ? "lock" : "lock " + bytes;
        else if (path == "/sys/power/wake_unlock")
            what = bytes == ZOR_PM_WAKE_LOCK ? "unlock" : "unlock " + bytes;
        else if (path == zor_gpio_file(ZOR_PM_WAKE_GPIO, "value"))
            what = "gpio65=" + bytes;
        else if (path == ZOR_PM_USB_CTRL)
            what = "usb " + bytes;
        else
            what = path + "=" + bytes;
        struct timeval now;
        zor_timer_now(&now);
        long long us = (now.tv_sec - start_.tv_sec) * 1000000LL + (now.tv_usec - start_.tv_usec);
        long ms = static_cast<long>(us / 1000);
        return std::to_string(ms) + " " + what;
    }

    struct timeval start_ {};
    std::mutex mu_;  // guards events_
    std::condition_variable cv_;
    std::vector<std::string> events_;
};
