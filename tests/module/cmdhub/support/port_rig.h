// The host port bound in-process, for the rows' tests: what the hub writes to
// the host is recorded, and each command it sends the modem is recorded and
// answered (the reply the test gave for it, else a default, or an answer of
// the rig's own). The rigs in the rows' test folders are built on it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "at_port.h"
#include "at_urc.h"
#include "cmdbase/at_request.h"

namespace kr_test {

// A command as the hub sends it, without its line end.
inline std::string bare_command(std::string cmd) {
    while (!cmd.empty() && (cmd.back() == '\r' || cmd.back() == '\n')) cmd.pop_back();
    return cmd;
}

class PortRig {
public:
    // The modem's reply to a command as the hub sends it (line end included);
    // nullopt: the modem stays silent.
    using Answer = std::function<std::optional<std::string>(const std::string& cmd)>;

    struct Setup {
        // The bound router; null: an address of the rig's own, which the rows
        // only compare.
        CmdHub* router = nullptr;
        // Replaces the script (it may still ask scripted()); unset: the script.
        Answer answer;
        // The reply to a command the script has none for; nullopt: silence.
        std::optional<std::string> otherwise = std::string("OK\r\n");
        // The test's own thread is the host port's line, as the session's is.
        bool host_line = false;
        // Leaves the port record as it was (no echo, URC or hook reset).
        bool keep_record = false;
        // Whether the host's next line waits on the port; unset: never.
        std::function<bool()> host_input_pending;
    };

    PortRig() = default;
    PortRig(const PortRig&) = delete;
    PortRig& operator=(const PortRig&) = delete;

    void bind(Setup setup) {
        answer_ = std::move(setup.answer);
        otherwise_ = std::move(setup.otherwise);
        host_line_ = setup.host_line;
        CmdHub* router = setup.router ? setup.router : reinterpret_cast<CmdHub*>(tag_);
        ATPortLinks links;
        links.host_output = [this](const std::string& t) { to_host(t); };
        links.host_urc_output = links.host_output;
        links.wake_session = [] {};
        links.send_to_modem = [this](ATRequest* req, ATResponse* rsp) { to_modem(req, rsp); };
        links.edit_mode = [] { return 0; };
        links.host_input_pending = std::move(setup.host_input_pending);
        zor_at_port_bind(router, links);
        if (!setup.keep_record) zor_at_port_reset_for_test();
        if (host_line_) zor_at_set_host_line(true);
    }
    // The port record reset and its router gone.
    void unbind() {
        zor_at_port_reset_for_test();
        if (host_line_) zor_at_set_host_line(false);
        zor_at_port_record().router = nullptr;
    }
    CmdHub* router() const { return zor_at_port_record().router.load(); }

    // The modem's reply to a command (its line end does not count).
    void reply(const std::string& cmd, const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        replies_[bare_command(cmd)] = text;
    }
    // The reply the test gave for a command, if it gave one.
    std::optional<std::string> scripted(const std::string& cmd) {
        std::lock_guard<std::mutex> lk(mu_);
        auto it = replies_.find(bare_command(cmd));
        if (it == replies_.end()) return std::nullopt;
        return it->second;
    }

    // The commands the modem received, as sent: all of them, or those since
    // the last take.
    std::vector<std::string> sent() {
        std::lock_guard<std::mutex> lk(mu_);
        return sent_;
    }
    std::vector<std::string> take_sent() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<std::string> s;
        s.swap(sent_);
        return s;
    }

    // What the host got: all of it, or since the last take.
    std::string host() {
        std::lock_guard<std::mutex> lk(mu_);
        return host_;
    }
    std::string take_host() {
        std::lock_guard<std::mutex> lk(mu_);
        std::string t;
        t.swap(host_);
        return t;
    }
    void clear_host() { take_host(); }
    // Output that reaches the host outside the port (a URC the road passed by).
    void to_host(const std::string& text) {
        std::lock_guard<std::mutex> lk(mu_);
        host_ += text;
    }

    // A command to the modem as the hub sends it, and its reply.
    void to_modem(ATRequest* req, ATResponse* rsp) {
        const std::string cmd = req->GetCommandText();
        {
            std::lock_guard<std::mutex> lk(mu_);
            sent_.push_back(cmd);
        }
        // outside the lock: an answer may wait for the test
        std::optional<std::string> text = answer_ ? answer_(cmd) : scripted(cmd);
        if (!answer_ && !text) text = otherwise_;
        if (text) rsp->AppendResponse(text->c_str());
    }

private:
    alignas(void*) char tag_[1] = {};  // only its address is used, as the default router
    Answer answer_;
    std::optional<std::string> otherwise_;
    bool host_line_ = false;
    std::mutex mu_;  // guards the fields below
    std::map<std::string, std::string> replies_;
    std::vector<std::string> sent_;
    std::string host_;
};

}  // namespace kr_test
