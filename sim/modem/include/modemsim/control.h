// Client of the simulator's control socket (protocol in sim/modem/README.md).
//
//   modemsim::Control ctl(root);
//   ctl.add_rule("AT+CSQ", {"+CSQ: 5,99", "OK"});
//   ctl.inject("hub", "+CMTI: \"SM\",1");
//   ctl.wait_for_line("lte1", "AT+CGACT=1,*", 2000);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modemsim/wildcard.h"

namespace modemsim {

struct Reply {
    bool ok = false;
    std::string value;               // text after "OK " or "ERR "
    std::vector<std::string> lines;  // data lines of a listing
};

struct RuleOptions {
    std::string channel;  // "" for every channel
    int delay_ms = 0;
    int times = -1;     // -1: for ever
    bool hold = false;  // the reply waits for release_rule()
};

struct TranscriptLine {
    uint64_t seq = 0;
    double time_s = 0;    // monotonic
    std::string channel;  // lte0..lte3, hub, modemd
    std::string text;     // control characters as \xHH
};

class Control {
public:
    // root: the simulator's device root.
    explicit Control(std::string root);
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Connects (retrying up to timeout_ms); command() connects on first use.
    bool connect(int timeout_ms = 2000);
    void disconnect();

    // One command line; a failed connection gives ok = false, value "no connection".
    Reply command(const std::string& line);

    // Texts given to these helpers are taken as they stand (they are escaped
    // for the line); a '\n' in an injected text separates URC lines.
    bool inject(const std::string& channel, const std::string& text);
    // Returns the rule id, or -1.
    int add_rule(const std::string& pattern, const std::vector<std::string>& reply,
                 const RuleOptions& opt = {});
    int add_silent_rule(const std::string& pattern, const RuleOptions& opt = {});
    bool remove_rule(int id);
    // Sends the reply a hold rule keeps back; false when none is held.
    bool release_rule(int id);
    bool clear_rules();
    bool set_state(const std::string& key, const std::string& value);
    // "" when the key is unknown.
    std::string state(const std::string& key);
    std::vector<TranscriptLine> transcript(const std::string& channel = "");
    bool clear_transcript();
    // Waits until a received line matches pattern ('*', '?'); seq_after skips older lines.
    bool wait_for_line(const std::string& channel, const std::string& pattern, int timeout_ms,
                       uint64_t seq_after = 0);
    // Returns how many clients got it, or -1.
    int modemd_send(const std::string& text);
    // The initial attach APN, as the telephony daemon hands it over: the error
    // code ("initapn.error", 0 when taken), or -1 when the command failed.
    int set_init_apn(const std::string& text);
    std::string init_apn();

private:
    std::string path_;
    int fd_ = -1;
    std::string buf_;
    bool read_line(std::string& line, int timeout_ms);
};

}  // namespace modemsim
