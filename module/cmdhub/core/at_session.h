// The session thread: the single consumer of host input. It cuts chunks into
// command lines, lets the command tables handle each line or sends it to the
// modem or a plug-in, rewrites error replies for the port's CMEE mode and
// queues the reply for the host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "at_dispatch.h"

class ATRequest;
class ATResponse;
class SessionQueue;

// What the hub needs of the AT plug-in host (without one, lines no table
// takes go to the modem).
struct ATPluginRoute {
    // 6 when the line names a plug-in command.
    std::function<int(const std::string& line)> list_check;
    std::function<void(ATRequest*, ATResponse*)> handle;
};

// What the session is handed by its owner when it is made. A session made
// without them only cuts lines (TakeInput, GetNextATCmd).
struct ATSessionLinks {
    SessionQueue* input = nullptr;   // host input, read by the session alone
    SessionQueue* output = nullptr;  // replies to the host
    // The command tables: 1 when they took the line; the commands of it that
    // no table knows go to the route given (or the modem).
    std::function<int(ATRequest*, ATResponse*, const ATCommandForward&)> dispatch;
    std::function<void(ATRequest*, ATResponse*)> send_to_modem;
    ATPluginRoute plugins;
};

class ATSession {
public:
    explicit ATSession(ATSessionLinks links = {});
    virtual ~ATSession();

    void createSessionloop();
    // One pass: one chunk of input (blocks until there is one).
    void HandleSession();
    // 1 and the command when one was cut from the pending input, else 0.
    int GetNextATCmd(std::string& cmd);
    // A new chunk of input: the stored incomplete command goes in front of it.
    // A command line longer than kMaxPendingInput is discarded up to its line
    // end, in linear time, and answered ERROR.
    void TakeInput(const std::string& chunk);
    // True once after input was discarded that way.
    bool TakeOverflow();

    // The longest line a host sends: AT+SENDPDU= with an SMS of 2047 characters
    // (8,188 hex digits), a comma and a number of up to 31 digits, 8,231 bytes.
    static constexpr size_t kMaxPendingInput = 8256;

    int GetEditMode() const { return m_edit_mode_; }
    // Returns once the start has left any entry an earlier run left open:
    // the modem is in command mode for the first line of any client.
    void WaitStartProbe();

private:
    void sessionthreadfunc();
    // A text or PDU entry an earlier run left open (it ended under a prompt)
    // would take the first commands for SMS text: the modem leaves it with ESC.
    void EndEntryLeftOpen();
    void StartProbeDone();
    static constexpr int kStartProbeBoundMs = 2000;
    void HandleCommand(const std::string& cmd, int& route);
    // A/: the host's own last command line once more, as it went then.
    void RepeatLastLine(int& route);
    // Cuts A/ (and a line end right behind it) off the front of the input.
    bool CutRepeat(std::string& cmd);
    // Keeps the uncut rest of the input for the next read.
    void StoreRest();
    // The input read holds another line to run (a line end, or A/ in front).
    bool LineWaits() const;

    ATSessionLinks links_;
    std::string stored_;
    std::string m_cur_input_;
    // Read by handler and socket threads through the owner's GetEditMode.
    std::atomic<int> m_edit_mode_{0};
    // The last command ended at a bare CR: an LF that opens the next chunk
    // is the rest of that line end.
    bool after_bare_cr_ = false;
    // The last command was an A/ with nothing behind it: a line end that
    // opens the next chunk is its own.
    bool after_repeat_ = false;
    // The host's last command line, for A/ (socket lines never come here).
    std::string last_line_;
    std::mutex start_mu_;  // guards start_probed_
    std::condition_variable start_cv_;
    bool start_probed_ = false;
    bool overflowed_ = false;
    bool discarding_ = false;  // inside a line that was too long
    size_t scan_from_ = 0;     // the front of m_cur_input_ already known to hold no end
};

// A command line as the host meant it: each backspace (S5's default) or DEL
// deletes itself and the byte before it, never a line end.
std::string zor_at_line_edited(const std::string& line);
// The host port's echo after a command line the modem ran whole and
// answered OK: a reset in it (Z, &F) brings the echo back to its start value,
// which the modem cannot do for the hub, and an E after the reset sets it as
// the modem sets its own. -1 when the line holds no reset.
int zor_at_echo_after_reset(const std::string& line);
// True when a CR or LF stands inside the line, before its own end.
bool zor_at_has_inner_line_end(const std::string& line);
