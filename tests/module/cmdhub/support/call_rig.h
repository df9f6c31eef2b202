// The call rows in-process: a fresh device root with the key-value store, the
// timer on its test clock, and the port bound to a host recorder and a
// scripted modem (port_rig.h: command -> reply in the modem's form, "OK\r\n"
// by default). The cellular, data and device rows' rigs build on it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "at_dispatch.h"
#include "at_timer.h"
#include "at_urc.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "device_root_test.h"
#include "kv_storage.h"
#include "port_rig.h"
#include "property.h"
#include "zor_audio.h"
#include "zor_call.h"
#include "zor_pm.h"

class CallRig : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        write("/sys/power/wake_lock", "");
        write("/sys/power/wake_unlock", "");
        ASSERT_EQ(zor_at_timer_init(), 0);
        zor_timer_use_test_clock(true);
        ASSERT_EQ(zor_kv_init(0), 1);
        hub_ = std::make_unique<CmdHub>(CmdHubSetup{});
        kr_test::PortRig::Setup port;
        port.router = hub_.get();
        port.host_line = true;
        port.host_input_pending = [this] { return line_waits_.load(); };
        port_.bind(port);
        zor_call_reset_for_test();
        zor_audio_reset_for_test();
        zor_pm_reset_for_test();
    }
    void TearDown() override {
        zor_audio_reset_for_test();
        zor_call_reset_for_test();
        port_.unbind();
        zor_kv_storage_close_for_test();
        zor_timer_use_test_clock(false);
        DeviceRootTest::TearDown();
    }

    void write(const std::string& device, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root_ + device).parent_path());
        std::ofstream(root_ + device, std::ios::binary) << text;
    }
    bool exists(const std::string& device) { return std::filesystem::exists(root_ + device); }

    // A URC from the modem, through the hub's URC road; what the host got.
    std::string urc(const std::string& text) {
        zor_at_urc_process(text.c_str());  // writes what reaches the host itself
        return take();
    }
    // A host command line through the tables: the reply as the host port
    // frames it, or "->modem" when the line goes to the modem (which then sees it).
    std::string at(const std::string& line) {
        ATRequest req(line);
        ATResponse rsp;
        if (!zor_at_cmd_dispatch(&req, &rsp)) {
            ATResponse ignored;
            port_.to_modem(&req, &ignored);
            return "->modem";
        }
        return "\r\n" + rsp.GetReponse();
    }
    // Moves the test clock on, lets every timer that became due run, then the
    // deferred calls; what the host got meanwhile.
    std::string step(long sec) {
        zor_timer_test_clock_advance(sec, 1);  // past a deadline that falls on the step
        settle();
        zor_at_idle_proc_run();
        return take();
    }
    std::string take() { return port_.take_host(); }
    std::vector<std::string> sent() { return port_.take_sent(); }
    void reply(const std::string& cmd, const std::string& text) { port_.reply(cmd, text); }
    void customer(const char* type) { ASSERT_EQ(property_set("ro.zor.customer_type", type), 0); }

    std::unique_ptr<CmdHub> hub_;
    kr_test::PortRig port_;
    std::atomic<bool> line_waits_{false};  // the host's next line is on the port

private:
    // Returns once the timer thread has run what is due now: a callback asked
    // for now runs behind every earlier deadline.
    static void settled(void* self) {
        auto* rig = static_cast<CallRig*>(self);
        std::lock_guard<std::mutex> lk(rig->mu_);
        rig->settled_ = true;
        rig->cv_.notify_all();
    }
    void settle() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            settled_ = false;
        }
        ASSERT_NE(zor_timer_request_callback(settled, this, nullptr), nullptr);
        std::unique_lock<std::mutex> lk(mu_);
        ASSERT_TRUE(cv_.wait_for(lk, std::chrono::seconds(60), [this] { return settled_; }));
    }

    std::mutex mu_;  // guards settled_
    std::condition_variable cv_;
    bool settled_ = false;
};
