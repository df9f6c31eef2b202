// A running cmdhub in a fresh device root: the modem simulator on its
// channel and the host port a pseudo-terminal at <root>/dev/ttyGS2.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_modem.h"
#include "modemsim/testrig.h"

class NetNamespace;

namespace kr_test {

// How long the waits for an event give it by default: a loaded two-core
// machine may take seconds for what takes milliseconds alone. Only a failing
// wait lasts that long.
constexpr int kEventWaitMs = 15000;

struct HubOptions {
    bool write_ini = true;
    std::string ini;                       // default: the shipped settings
    std::string host_port = "dev/ttyGS2";  // where the test links the host pty
    int modem_timeout_ms =
        6000;  // a loaded machine answers late, and a late reply is taken for the next one
    std::string binary;  // default: the cmdhub of this build, with the test start
    // Simulator state before it starts (ofono.boot_modem= for no oFono modem).
    modemsim::TestRig::StateList sim_state;
    // The simulator in the test (by default) or as its own program, which a
    // test can kill and start again (rig().crash(), rig().start_again()).
    modemsim::TestRig::Mode sim_mode = modemsim::TestRig::Mode::InProcess;
    // Runs with the root in place, before the hub starts (files, properties).
    std::function<void(const std::string& root)> before_start;
    std::vector<std::string> args;                              // after argv[0]
    std::vector<std::pair<std::string, std::string>> env;       // name, value
    std::vector<std::pair<std::string, std::string>> symlinks;  // path in the root, target
    // The hub runs inside this namespace (tests/support/net_namespace.h), which
    // must outlive the run; null: the test's own.
    const NetNamespace* netns = nullptr;
    // Keep what the hub sent the modem during its start-up in modem().commands()
    // (its hooks' commands and the cell reports' start a moment later; by
    // default they start once the hub serves the host).
    bool keep_startup_commands = false;
};

// The options of a hub of another build of the program (the test rows' one).
inline HubOptions hub_binary(const std::string& binary) {
    HubOptions o;
    o.binary = binary;
    return o;
}

// The simulator as the hub's tests use it.
class SimModem {
public:
    explicit SimModem(modemsim::Control& ctl) : ctl_(ctl) {}
    // Reply lines for a command (pattern as the simulator's rules take it).
    void on(const std::string& pattern, const std::vector<std::string>& lines, int delay_ms = 0);
    void silent(const std::string& pattern);
    void inject(const std::string& text);  // a URC on the hub channel
    // Every line the hub channel received since the hub finished its start-up
    // (control characters as \xHH).
    std::vector<std::string> commands();
    void clear();  // forgets the transcript
    // Leaves what the hub channel received so far out of commands() and the waits.
    void skip_received();
    // The sequence number of the last line the hub channel received.
    uint64_t last_received();
    bool wait_command(const std::string& pattern, int timeout_ms = kEventWaitMs);
    // A line after the one numbered seq, whether skipped or not.
    bool wait_command_after(const std::string& pattern, uint64_t seq,
                            int timeout_ms = kEventWaitMs);
    bool wait_commands(size_t n, int timeout_ms = kEventWaitMs);
    // A line of the simulator's control socket ("diag list", "set id.imei ...").
    modemsim::Reply control(const std::string& line) { return ctl_.command(line); }

private:
    modemsim::Control& ctl_;
    uint64_t after_ = 0;  // transcript lines up to this sequence number are skipped
};

// A place in the hub's log: its file and the length it had then.
struct LogMark {
    dev_t dev = 0;
    ino_t ino = 0;  // 0: there was no log yet
    size_t offset = 0;
};

class HubRun {
public:
    explicit HubRun(HubOptions opts = {});
    ~HubRun();

    bool started() const { return pid_ > 0 && ready_; }
    // Ends the hub with SIGTERM (it saves its key files) and starts it again in
    // the same root; true once it is ready.
    bool restart();
    // An environment variable of the hub from its next start on; nullptr
    // leaves it out.
    void set_env(const std::string& name, const char* value);
    SimModem& modem() { return modem_; }
    modemsim::TestRig& rig() { return rig_; }
    const std::string& root() const { return rig_.root(); }
    void write_file(const std::string& rel, const std::string& text);
    std::string read_file(const std::string& rel);

    // Raw bytes to the host port.
    void send(const std::string& bytes);
    // Waits until the host output after the mark holds `needle`; returns the
    // output after the mark (and moves the mark past it) or "" on time-out.
    std::string read_until(const std::string& needle, int timeout_ms = kEventWaitMs);
    // Waits until the output after the mark ends in a final result line.
    std::string read_reply(int timeout_ms = kEventWaitMs);
    // As read_reply, with what came behind the final result in the same read
    // of the port: what a client that reads the port has in hand when it
    // sends its next command.
    std::string read_answer(int timeout_ms = kEventWaitMs);
    // Sends a line with CR LF and returns the host's output up to its final result.
    std::string command(const std::string& line);
    // Echo off, then "AT" until its reply is the bare OK: the start-up's own
    // output no longer lands in a reply. true once it is.
    bool settle(int tries = 30);
    // Everything the host received so far.
    std::string transcript();
    // Waits until the host's output from `from` on holds `needle`, without
    // moving the mark; the place after it, or npos on time-out.
    size_t wait_output(const std::string& needle, size_t from, int timeout_ms = kEventWaitMs);
    void pause_reading(bool paused) { paused_ = paused; }
    std::string log();
    // Every log file of the root (the hub's, the simulator's, the stubs'), one after the other.
    std::string all_logs();
    pid_t pid() const { return pid_; }
    // Sends the signal and reaps the hub; its wait status, or -1 on time-out.
    int signal_and_wait(int sig, int timeout_ms = 5000);
    // Waits until the hub's log holds the text.
    bool wait_log(const std::string& text, int timeout_ms = kEventWaitMs);
    // Where the log ends now; the lines written after it, also across the
    // log's rotation.
    LogMark log_mark();
    std::string log_since(const LogMark& mark);
    // Waits until a line written after the mark holds the text: a line that
    // an earlier step also writes does not count.
    bool wait_log(const std::string& text, const LogMark& after, int timeout_ms = kEventWaitMs);

private:
    void reader();
    void start_process();
    void stop_process();
    // Up to the first final result after the mark, or to the end of the read
    // that brought it (whole_read); "" when none came in time.
    std::string read_final(int timeout_ms, bool whole_read);

    HubOptions opts_;
    modemsim::TestRig rig_;
    SimModem modem_;
    std::unique_ptr<PtyEnd> host_;
    pid_t pid_ = -1;
    bool ready_ = false;
    std::string start_error_;  // why the last start failed, if it did
    std::mutex mu_;            // guards out_, read_ends_ and mark_
    std::condition_variable cv_;
    std::string out_;
    std::vector<size_t> read_ends_;  // where each read of the port ended in out_
    size_t mark_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::thread reader_;
};

// How often `needle` stands in `hay` (overlaps counted).
inline size_t occurrences(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// The last `n` bytes of a text (a log, for a failure's message).
inline std::string tail_of(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
}

// True when the text ends in a final result line (or the SMS prompt).
bool ends_in_final(const std::string& text);

// A URC as the host gets it: a blank line in front, unless it came while
// the end of a command still ran and was held back until then (without).
inline bool is_urc_output(const std::string& got, const std::string& urc) {
    return got == "\r\n" + urc || got == urc;
}

// The output that came before the URC it ends in, the URC in either of those
// forms. Held back, it follows a line end of its own; written at once, its
// blank line follows one (or comes first). The whole output when it does not
// end in the URC.
inline std::string before_urc(const std::string& got, const std::string& urc) {
    if (got.size() < urc.size() || got.compare(got.size() - urc.size(), urc.size(), urc) != 0)
        return got;
    std::string before = got.substr(0, got.size() - urc.size());
    const size_t n = before.size();
    if (before == "\r\n" || (n >= 4 && before.compare(n - 4, 4, "\r\n\r\n") == 0))
        before.resize(n - 2);
    return before;
}

}  // namespace kr_test
