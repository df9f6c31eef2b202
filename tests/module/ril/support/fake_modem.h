// A scripted modem on pseudo-terminals and a fake modem-control daemon, for the
// radio library's tests. Commands are answered from rules (exact text or prefix);
// anything without a rule gets "OK".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rtest {

// Polls `f` until it holds or `ms` pass. The default only bounds a hang: a
// loaded two-core machine, under qemu too, may take long for what is quick alone.
bool eventually(const std::function<bool()>& f, int ms = 60000);

// A short temporary device root with dev/, run/ and var/log/; removed on destruction.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string& path() const { return path_; }
    std::string read_file(const std::string& rel) const;

private:
    std::string path_;
};

struct ModemCommand {
    int channel;
    std::string text;  // without its line end
};

class FakeModem {
public:
    // Makes `channels` pseudo-terminals linked as <root>/dev/stty_lte<n>.
    FakeModem(const std::string& root, int channels = 4);
    ~FakeModem();

    // Reply for a command: raw bytes written back ("" withholds the reply).
    // times < 0: always; otherwise for that many commands. With `not_repeated`
    // the command gets no reply when it repeats the one before it on its
    // channel: the watcher's handshake writes its command again only when the
    // answer was later than a second, and a modem with a processor of its own
    // would have answered in time.
    void set_reply(const std::string& command, const std::string& reply, int times = -1,
                   bool prefix = false, bool not_repeated = false);
    void clear_rules();
    // Raw bytes from the modem on a channel (URCs, late replies).
    void send(int channel, const std::string& raw);
    std::vector<ModemCommand> transcript();
    // Every byte the channel received since the last clear_transcript().
    std::string raw(int channel);
    void clear_transcript();
    int count(const std::string& command, int channel = -1);
    bool wait_for(const std::string& command, int channel = -1, int ms = 60000);
    std::string slave_path(int channel) const { return slaves_[channel]; }
    int master_fd(int channel) const { return masters_[channel]; }

private:
    struct Rule {
        std::string command;
        std::string reply;
        int times;
        bool prefix;
        bool not_repeated;
    };
    void run();
    void on_command(int channel, const std::string& text);

    std::vector<int> masters_;
    std::vector<int> holders_;
    std::vector<std::string> slaves_;
    std::vector<std::string> pending_;
    std::mutex mutex_;  // guards rules_ and transcript_
    std::vector<Rule> rules_;
    std::vector<ModemCommand> transcript_;
    std::vector<std::string> raw_;
    std::vector<std::string> last_;  // the last command of each channel; the modem's thread's
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

// The modem-control daemon's socket at <root>/dev/socket/modemd.
class FakeModemd {
public:
    explicit FakeModemd(const std::string& root);
    ~FakeModemd();
    bool wait_client(int ms = 5000);
    bool send(const std::string& text);  // with its NUL
    void drop_client();
    std::string received();
    int connections() const { return connections_.load(); }

private:
    void run();
    int listen_fd_ = -1;
    int client_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<int> connections_{0};
    std::mutex mutex_;  // guards client_fd_ and received_
    std::string received_;
    std::thread thread_;
};

}  // namespace rtest
