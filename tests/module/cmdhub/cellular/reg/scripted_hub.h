// The registration and power rows in-process: the call rows' rig (device root,
// key-value store, timer on its test clock, port bound to a host recorder and
// a scripted modem), with the registration state reset and the data
// sessions' calls recorded.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call_rig.h"
#include "data_events.h"
#include "zor_netreg.h"

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
// An information line and OK, as the host gets them.
inline std::string info(const std::string& line) {
    return "\r\n" + line + "\r\n" + kOk;
}

class ScriptedHub : public CallRig {
protected:
    void SetUp() override {
        CallRig::SetUp();
        zor_netreg_reset_for_test();
        zor_data_events_observe([this](const char* call) {
            std::lock_guard<std::mutex> lk(events_mu_);
            events_.push_back(call);
        });
    }
    void TearDown() override {
        zor_data_events_observe(nullptr);
        zor_netreg_reset_for_test();
        CallRig::TearDown();
    }
    // What the modem received since the last call, without the line ends.
    std::vector<std::string> sent() {
        std::vector<std::string> s = CallRig::sent();
        for (auto& c : s)
            while (!c.empty() && (c.back() == '\r' || c.back() == '\n')) c.pop_back();
        return s;
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lk(events_mu_);
        std::vector<std::string> s;
        s.swap(events_);
        return s;
    }
    // Moves the test clock on by usec and lets what became due run.
    std::string advance_us(long usec) {
        zor_timer_test_clock_advance(usec / 1000000, usec % 1000000);
        return step(0);
    }
    // Waits up to 3 s for the work of a detached thread.
    template <typename F>
    static bool eventually(F cond) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::mutex events_mu_;  // guards events_
    std::vector<std::string> events_;
};
