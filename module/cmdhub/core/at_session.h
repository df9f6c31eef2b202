// The session thread: the single consumer of host input. It cuts chunks into
// command lines, lets the command tables handle each line or sends it to the
// modem or a plug-in, rewrites error replies for the port's CMEE mode and
// queues the reply for the host.
#pragma once

#include <atomic>
#include <string>

class CmdHub;

class ATSession {
public:
    explicit ATSession(CmdHub* hub);
    virtual ~ATSession();

    void createSessionloop();
    // One pass: one chunk of input (blocks until there is one).
    void HandleSession();
    // 1 and the command when one was cut from the pending input, else 0.
    int GetNextATCmd(std::string& cmd);
    // A new chunk of input: the stored incomplete command goes in front of it.
    void TakeInput(const std::string& chunk);

    int GetEditMode() const { return m_edit_mode_; }

private:
    void sessionthreadfunc();
    void HandleCommand(const std::string& cmd, int& route);

    CmdHub* hub_;
    std::string stored_;
    std::string m_cur_input_;
    // Read by handler and socket threads through CmdHub::GetEditMode.
    std::atomic<int> m_edit_mode_{0};
    // The last command ended at a bare CR: an LF that opens the next chunk
    // is the rest of that line end.
    bool after_bare_cr_ = false;
};
