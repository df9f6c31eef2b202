#include "fake_modem.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "modem_at/modem_channel.h"

namespace kr_test {

TempRoot::TempRoot() {
    char tmpl[] = "/tmp/kr-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
    for (const char* d : {"dev", "etc/cmdhub", "home/root", "run", "var/log"})
        std::system(("mkdir -p " + path_ + "/" + d).c_str());
}

TempRoot::~TempRoot() {
    if (path_.size() > 8 && path_.compare(0, 8, "/tmp/kr-") == 0)
        std::system(("rm -rf " + path_).c_str());
}

void TempRoot::write_file(const std::string& rel, const std::string& text) const {
    std::ofstream(path_ + "/" + rel) << text;
}

std::string TempRoot::read_file(const std::string& rel) const {
    std::ifstream in(path_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

PtyEnd::PtyEnd(const std::string& link) : link_(link) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("openpt");
    const char* name = ptsname(master_);
    name_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios tio;
    tcgetattr(slave_, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    unlink(link_.c_str());
    if (symlink(name, link_.c_str()) != 0) throw std::runtime_error("symlink " + link_);
}

PtyEnd::~PtyEnd() {
    unlink(link_.c_str());
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
}

void PtyEnd::write_bytes(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = write(master_, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        off += static_cast<size_t>(w);
    }
}

size_t PtyEnd::pending() {
    struct pollfd p = {master_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return 0;
    int n = 0;
    return ioctl(master_, FIONREAD, &n) == 0 && n > 0 ? size_t(n) : 1;
}

PublishedChannel::PublishedChannel(const std::string& root, const std::string& pty)
    : path_(root + MODEM_AT_READY_FILE) {
    std::string tmp = path_ + ".tmp";
    fd_ = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::string text = std::to_string(getpid()) + "\n" MODEM_AT_CHANNEL " " + pty + "\n";
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0 ||
        write(fd_, text.data(), text.size()) != ssize_t(text.size()) ||
        rename(tmp.c_str(), path_.c_str()) != 0)
        throw std::runtime_error("cannot publish " + path_);
}

PublishedChannel::~PublishedChannel() {
    if (!abandoned_) unlink(path_.c_str());
    if (fd_ >= 0) close(fd_);
}

void PublishedChannel::abandon() {
    abandoned_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

FakeModem::FakeModem(const std::string& root)
    : pty_(root + "/dev/stty_hub"), published_(root, pty_.name()) {
    thread_ = std::thread([this] { loop(); });
}

FakeModem::~FakeModem() {
    stop_ = true;
    thread_.join();
}

void FakeModem::on(const std::string& cmd, ScriptedReply reply) {
    std::lock_guard<std::mutex> lk(mu_);
    script_[cmd] = std::move(reply);
}

void FakeModem::send_urc(const std::string& text) {
    pty_.write_bytes(text);
}

std::vector<std::string> FakeModem::commands() {
    std::lock_guard<std::mutex> lk(mu_);
    return commands_;
}

bool FakeModem::wait_commands(size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                        [&] { return commands_.size() >= n; });
}

void FakeModem::answer(const std::string& cmd) {
    ScriptedReply r;
    bool scripted = false;
    {
        std::lock_guard<std::mutex> lk(mu_);
        commands_.push_back(cmd);
        auto it = script_.find(cmd);
        if (it != script_.end()) {
            r = it->second;
            scripted = true;
        }
    }
    cv_.notify_all();
    if (!scripted) {
        if (in_text_) {
            r.reply = "\r\n+CMGS: 7\r\n\r\nOK\r\n";
        } else if (cmd.compare(0, 8, "AT+CMGS=") == 0) {
            r.reply = "\r\n> ";
        } else {
            r.reply = "\r\nOK\r\n";
        }
    }
    in_text_ = r.reply.size() >= 2 && r.reply.compare(r.reply.size() - 2, 2, "> ") == 0;
    if (!r.urc_before.empty()) pty_.write_bytes(r.urc_before);
    if (r.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.delay_ms));
    if (!r.reply.empty()) pty_.write_bytes(r.reply);
}

void FakeModem::loop() {
    std::string buf;
    char chunk[512];
    while (!stop_) {
        struct pollfd p = {pty_.fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(pty_.fd(), chunk, sizeof chunk);
        if (n <= 0) continue;
        buf.append(chunk, static_cast<size_t>(n));
        for (;;) {
            // In SMS text the unit ends at Ctrl-Z or ESC, else at CR (or at a
            // Ctrl-Z, for text the hub's own prompt asked for).
            size_t end = in_text_ ? buf.find_first_of("\x1a\x1b") : buf.find_first_of("\r\x1a");
            if (end == std::string::npos) break;
            bool text_unit = in_text_ || buf[end] == '\x1a';
            std::string cmd = buf.substr(0, end + (text_unit ? 1 : 0));
            buf.erase(0, end + 1);
            if (!buf.empty() && buf[0] == '\n') buf.erase(0, 1);
            // the LF of a CR LF that came in a read of its own
            if (!in_text_)
                cmd.erase(0, cmd.find_first_not_of('\n') == std::string::npos
                                 ? cmd.size()
                                 : cmd.find_first_not_of('\n'));
            if (cmd.empty()) continue;
            answer(cmd);
        }
    }
}

}  // namespace kr_test
