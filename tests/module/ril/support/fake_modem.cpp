#include "fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/log.h"
#include "wait_until.h"

namespace rtest {

bool eventually(const std::function<bool()>& f, int ms) {
    return kr_test::wait_until(f, std::chrono::milliseconds(ms));
}

TempRoot::TempRoot() {
    char tmpl[] = "/tmp/kr-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    for (const char* d : {"/dev", "/dev/socket", "/run", "/var", "/var/log"})
        mkdir((path_ + d).c_str(), 0755);
}

TempRoot::~TempRoot() {
    if (path_.size() > 8 && path_.rfind("/tmp/kr-", 0) == 0)
        std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string TempRoot::read_file(const std::string& rel) const {
    common::log_flush();  // this process's own log may be read
    std::ifstream in(path_ + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

FakeModem::FakeModem(const std::string& root, int channels) {
    for (int i = 0; i < channels; ++i) {
        int master, slave;
        char name[128];
        struct termios tio;
        std::memset(&tio, 0, sizeof tio);
        cfmakeraw(&tio);
        if (openpty(&master, &slave, name, &tio, nullptr) < 0) throw std::runtime_error("openpty");
        holders_.push_back(slave);  // keeps the terminal from hanging up between openers
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        masters_.push_back(master);
        slaves_.push_back(name);
        pending_.emplace_back();
        raw_.emplace_back();
        last_.emplace_back();
        std::string link = root + "/dev/stty_lte" + std::to_string(i);
        unlink(link.c_str());
        if (symlink(name, link.c_str()) < 0) throw std::runtime_error("symlink");
    }
    if (pipe(stop_pipe_) < 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

FakeModem::~FakeModem() {
    ssize_t ignored = write(stop_pipe_[1], "x", 1);
    (void)ignored;
    thread_.join();
    for (int fd : masters_) close(fd);
    for (int fd : holders_) close(fd);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void FakeModem::set_reply(const std::string& command, const std::string& reply, int times,
                          bool prefix, bool not_repeated) {
    std::lock_guard<std::mutex> lk(mutex_);
    rules_.insert(rules_.begin(), Rule{command, reply, times, prefix, not_repeated});
}

void FakeModem::clear_rules() {
    std::lock_guard<std::mutex> lk(mutex_);
    rules_.clear();
}

void FakeModem::send(int channel, const std::string& raw) {
    size_t done = 0;
    while (done < raw.size()) {
        ssize_t n = write(masters_[channel], raw.data() + done, raw.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else {
            struct pollfd p = {masters_[channel], POLLOUT, 0};
            poll(&p, 1, 100);
        }
    }
}

std::vector<ModemCommand> FakeModem::transcript() {
    std::lock_guard<std::mutex> lk(mutex_);
    return transcript_;
}

void FakeModem::clear_transcript() {
    std::lock_guard<std::mutex> lk(mutex_);
    transcript_.clear();
    for (auto& r : raw_) r.clear();
}

std::string FakeModem::raw(int channel) {
    std::lock_guard<std::mutex> lk(mutex_);
    return raw_[channel];
}

int FakeModem::count(const std::string& command, int channel) {
    std::lock_guard<std::mutex> lk(mutex_);
    int n = 0;
    for (const auto& c : transcript_)
        if (c.text == command && (channel < 0 || c.channel == channel)) ++n;
    return n;
}

bool FakeModem::wait_for(const std::string& command, int channel, int ms) {
    return eventually([&] { return count(command, channel) > 0; }, ms);
}

void FakeModem::on_command(int channel, const std::string& text) {
    std::string reply = "\r\nOK\r\n";
    const bool repeat = last_[channel] == text;
    last_[channel] = text;
    {
        std::lock_guard<std::mutex> lk(mutex_);
        transcript_.push_back({channel, text});
        for (auto it = rules_.begin(); it != rules_.end(); ++it) {
            bool match = it->prefix ? text.rfind(it->command, 0) == 0 : text == it->command;
            if (!match || it->times == 0) continue;
            reply = it->not_repeated && repeat ? "" : it->reply;
            if (it->times > 0) --it->times;
            break;
        }
    }
    if (!reply.empty()) send(channel, reply);
}

void FakeModem::run() {
    std::vector<struct pollfd> fds;
    for (;;) {
        fds.clear();
        for (int fd : masters_) fds.push_back({fd, POLLIN, 0});
        fds.push_back({stop_pipe_[0], POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds.back().revents) return;
        for (size_t i = 0; i < masters_.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            char buf[4096];
            ssize_t n = read(masters_[i], buf, sizeof buf);
            if (n <= 0) continue;
            {
                std::lock_guard<std::mutex> lk(mutex_);
                raw_[i].append(buf, static_cast<size_t>(n));
            }
            std::string& acc = pending_[i];
            acc.append(buf, static_cast<size_t>(n));
            // A command ends at CR; SMS text ends at Ctrl-Z or ESC.
            for (;;) {
                size_t end = acc.find_first_of("\r\x1a\x1b");
                if (end == std::string::npos) break;
                std::string cmd = acc.substr(0, acc[end] == '\r' ? end : end + 1);
                acc.erase(0, end + 1);
                while (!cmd.empty() && cmd[0] == '\n') cmd.erase(0, 1);
                if (!cmd.empty()) on_command(static_cast<int>(i), cmd);
            }
        }
    }
}

FakeModemd::FakeModemd(const std::string& root) {
    std::string path = root + "/dev/socket/modemd";
    unlink(path.c_str());
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(listen_fd_, 4) < 0)
        throw std::runtime_error("modemd listen");
    if (pipe(stop_pipe_) < 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { run(); });
}

FakeModemd::~FakeModemd() {
    ssize_t ignored = write(stop_pipe_[1], "x", 1);
    (void)ignored;
    thread_.join();
    drop_client();
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

bool FakeModemd::wait_client(int ms) {
    return eventually(
        [&] {
            std::lock_guard<std::mutex> lk(mutex_);
            return client_fd_ >= 0;
        },
        ms);
}

bool FakeModemd::send(const std::string& text) {
    std::lock_guard<std::mutex> lk(mutex_);
    if (client_fd_ < 0) return false;
    return write(client_fd_, text.c_str(), text.size() + 1) ==
           static_cast<ssize_t>(text.size() + 1);
}

void FakeModemd::drop_client() {
    std::lock_guard<std::mutex> lk(mutex_);
    if (client_fd_ >= 0) close(client_fd_);
    client_fd_ = -1;
}

std::string FakeModemd::received() {
    std::lock_guard<std::mutex> lk(mutex_);
    return received_;
}

void FakeModemd::run() {
    for (;;) {
        int client;
        {
            std::lock_guard<std::mutex> lk(mutex_);
            client = client_fd_;
        }
        struct pollfd fds[3] = {
            {listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(fds, client >= 0 ? 3 : 2, 50) < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lk(mutex_);
                if (client_fd_ >= 0) close(client_fd_);
                client_fd_ = fd;
                ++connections_;
            }
        }
        if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
            char buf[1024];
            ssize_t n = read(client, buf, sizeof buf);
            std::lock_guard<std::mutex> lk(mutex_);
            if (n > 0) {
                received_.append(buf, static_cast<size_t>(n));
            } else if (client_fd_ == client) {
                close(client_fd_);
                client_fd_ = -1;
            }
        }
    }
}

}  // namespace rtest
