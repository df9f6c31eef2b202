// The hub's tables and port record in this process, bound to a scripted
// modem: host lines go through the dispatcher, URCs through the URC road,
// and what the host and the modem would see is kept for the test.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../../support/device_root_test.h"
#include "at_dispatch.h"
#include "at_port.h"
#include "at_timer.h"
#include "at_urc.h"
#include "cmd_hub.h"
#include "cmdbase/at_request.h"
#include "data_events.h"
#include "zor_netreg.h"

const std::string kOk = "\r\nOK\r\n";
const std::string kError = "\r\nERROR\r\n";
// An information line and OK, as the host gets them.
inline std::string info(const std::string& line) { return "\r\n" + line + "\r\n" + kOk; }

class ScriptedHub : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        static bool timer_started = false;
        if (!timer_started) {
            zor_timer_use_test_clock(true);
            ASSERT_EQ(zor_at_timer_init(), 0);
            timer_started = true;
        }
        hub_ = std::make_unique<CmdHub>(CmdHubSetup{});
        ATPortLinks links;
        links.host_output = [this](const std::string& t) {
            std::lock_guard<std::mutex> lk(mu_);
            host_ += t;
        };
        links.host_urc_output = links.host_output;
        links.wake_session = [] {};
        links.send_to_modem = [this](ATRequest* req, ATResponse* rsp) { modem(req, rsp); };
        links.edit_mode = [] { return 0; };
        zor_at_port_bind(hub_.get(), links);
        zor_at_port_reset_for_test();
        zor_at_set_host_line(true);
        zor_at_port_record().input_seen = 1;
        zor_netreg_reset_for_test();
        zor_data_events_observe([this](const char* call) {
            std::lock_guard<std::mutex> lk(mu_);
            events_.push_back(call);
        });
    }
    void TearDown() override {
        zor_data_events_observe(nullptr);
        zor_at_port_reset_for_test();
        zor_at_set_host_line(false);
        zor_at_port_record().router = nullptr;
        DeviceRootTest::TearDown();
    }

    // The modem's reply to a command (its text without the line end), as the
    // modem AT library hands it over: "+CREG: 0,1\r\nOK\r\n".
    void reply(const std::string& cmd, const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        replies_[cmd] = text;
    }
    // A line from the host; the reply as the host gets it, or "(modem)" when
    // the hub passes the line on.
    std::string at(const std::string& line) {
        ATRequest req(line);
        ATResponse rsp;
        if (!zor_at_cmd_dispatch(hub_.get(), &req, &rsp)) return "(modem)";
        return rsp.GetReponse();
    }
    // A URC from the modem; what reached the host because of it.
    std::string urc(const std::string& text) {
        take_host();
        if (!zor_at_urc_process(text.c_str(), hub_.get())) {
            std::lock_guard<std::mutex> lk(mu_);
            host_ += text;  // the road's caller writes what nobody kept
        }
        return take_host();
    }
    std::string take_host() {
        std::lock_guard<std::mutex> lk(mu_);
        std::string s;
        s.swap(host_);
        return s;
    }
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<std::string> s;
        s.swap(sent_);
        return s;
    }
    size_t sent_count() {
        std::lock_guard<std::mutex> lk(mu_);
        return sent_.size();
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<std::string> s;
        s.swap(events_);
        return s;
    }

    // Waits up to 3 s for work of the timer or a worker thread.
    template <typename F>
    static bool eventually(F cond) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!cond()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::unique_ptr<CmdHub> hub_;

private:
    void modem(ATRequest* req, ATResponse* rsp) {
        std::string cmd = req->GetCommandText();
        while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == '\n')) cmd.pop_back();
        std::string text = "OK\r\n";
        {
            std::lock_guard<std::mutex> lk(mu_);
            sent_.push_back(cmd);
            auto it = replies_.find(cmd);
            if (it != replies_.end()) text = it->second;
        }
        rsp->AppendResponse(text.c_str());
    }

    std::mutex mu_;  // guards everything below
    std::string host_;
    std::map<std::string, std::string> replies_;
    std::vector<std::string> sent_;
    std::vector<std::string> events_;
};
