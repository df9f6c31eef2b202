// A device root (gpio_root.h) with the host port bound to a recording host
// output and a scripted modem: each command the hub sends gets the reply
// the test gave for it (else OK).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "at_port.h"
#include "at_urc.h"
#include "cmdbase/at_request.h"
#include "gpio_root.h"
#include "property.h"

class DevcmdRig : public GpioRootTest {
protected:
    void SetUp() override {
        GpioRootTest::SetUp();
        ATPortLinks links;
        links.host_output = [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mu_);
            host_ += text;
        };
        links.host_urc_output = links.host_output;
        links.wake_session = [] {};
        links.send_to_modem = [this](ATRequest* req, ATResponse* rsp) {
            std::string cmd = req->GetCommandText();
            std::string reply = "\r\nOK\r\n";
            {
                std::lock_guard<std::mutex> lock(mu_);
                sent_.push_back(cmd);
                auto it = replies_.find(cmd);
                if (it != replies_.end()) reply = it->second;
            }
            rsp->AppendResponse(reply.c_str());
        };
        links.edit_mode = [] { return 0; };
        zor_at_port_reset_for_test();
        zor_at_port_bind(reinterpret_cast<CmdHub*>(tag_), links);
    }
    void TearDown() override {
        zor_at_port_reset_for_test();
        GpioRootTest::TearDown();
    }
    // The modem's reply to a command as the hub sends it.
    void reply(const std::string& cmd, const std::string& text) {
        std::lock_guard<std::mutex> lock(mu_);
        replies_[cmd] = text;
    }
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lock(mu_);
        return sent_;
    }
    std::string host() {
        std::lock_guard<std::mutex> lock(mu_);
        return host_;
    }
    void clear_host() {
        std::lock_guard<std::mutex> lock(mu_);
        host_.clear();
    }

private:
    alignas(void*) char tag_[1] = {};  // only its address is used, as the bound router
    std::mutex mu_;                    // guards the fields below
    std::map<std::string, std::string> replies_;
    std::vector<std::string> sent_;
    std::string host_;
};
