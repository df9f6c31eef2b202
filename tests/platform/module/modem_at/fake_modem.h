// A scripted modem peer on a pseudo-terminal, for tests that need the modem
// AT library's channel without the full simulator.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kr_test {

// Makes a short temporary folder ("/tmp/kr-XXXXXX") and removes it at the end.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
    void write_file(const std::string& rel, const std::string& text) const;
    std::string read_file(const std::string& rel) const;

private:
    std::string path_;
};

// A pseudo-terminal whose slave (raw mode) is linked at `link`; we keep the
// master end.
class PtyEnd {
public:
    explicit PtyEnd(const std::string& link);
    ~PtyEnd();
    int fd() const { return master_; }
    const std::string& name() const { return name_; }  // "/dev/pts/<n>"
    void write_bytes(const std::string& bytes);
    // Bytes the slave side wrote that nobody has read (0 when none).
    size_t pending();

private:
    int master_ = -1;
    int slave_ = -1;
    std::string link_;
    std::string name_;
};

// What a modem publishes for the modem AT library (modem_at/modem_channel.h):
// the ready file under `root` naming `pty` as its hub channel, held (locked)
// while this lives, removed at the end.
class PublishedChannel {
public:
    PublishedChannel(const std::string& root, const std::string& pty);
    ~PublishedChannel();
    PublishedChannel(const PublishedChannel&) = delete;
    PublishedChannel& operator=(const PublishedChannel&) = delete;
    // As a killed modem leaves it: the file stays, nobody holds it.
    void abandon();

private:
    std::string path_;
    int fd_ = -1;
    bool abandoned_ = false;
};

struct ScriptedReply {
    std::string reply;  // sent as it stands
    int delay_ms = 0;
    std::string urc_before;  // sent ahead of the reply (while the command runs)
};

class FakeModem {
public:
    // Links the channel at <root>/dev/stty_hub and publishes it as a running
    // modem does.
    explicit FakeModem(const std::string& root);
    ~FakeModem();

    // Reply for a command line (without its line end, exact text).
    void on(const std::string& cmd, ScriptedReply reply);
    void on(const std::string& cmd, const std::string& reply) {
        on(cmd, ScriptedReply{reply, 0, {}});
    }
    void send_urc(const std::string& text);  // e.g. "\r\n+CREG: 1\r\n"
    std::vector<std::string> commands();     // every command received
    bool wait_commands(size_t n, int timeout_ms = 3000);

private:
    void loop();
    void answer(const std::string& cmd);

    PtyEnd pty_;
    PublishedChannel published_;
    std::mutex mu_;  // guards script_ and commands_
    std::condition_variable cv_;
    std::map<std::string, ScriptedReply> script_;
    std::vector<std::string> commands_;
    std::atomic<bool> stop_{false};
    bool in_text_ = false;
    std::thread thread_;
};

}  // namespace kr_test
