#include "modemsim/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "modemsim/channels.h"

namespace modemsim {
namespace {

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Commands whose OK opens a listing ended by ".".
bool is_listing(const std::string& line) {
    auto starts = [&](const char* p) { return line.rfind(p, 0) == 0; };
    if (starts("help") || starts("rule list") || starts("state list") || starts("call list") ||
        starts("ofono list") || starts("pdp list") || starts("diag list") || starts("diag written"))
        return true;
    return starts("transcript") && line.find("clear") == std::string::npos;
}

const int kReplyTimeoutMs = 5000;

// Texts travel in one control line: line ends, backslashes and (in rule replies)
// the line separator are written as escapes.
std::string escape(const std::string& text, bool bar) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '|' && bar)
            out += "\\x7c";
        else
            out += c;
    }
    return out;
}

}  // namespace

Control::Control(std::string root) : path_(std::move(root) + MODEMSIM_CONTROL_SOCKET) {}

Control::~Control() {
    disconnect();
}

void Control::disconnect() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buf_.clear();
}

bool Control::connect(int timeout_ms) {
    if (fd_ >= 0) return true;
    sockaddr_un addr{};
    if (path_.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    int64_t deadline = now_ms() + timeout_ms;
    while (true) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            fd_ = fd;
            return true;
        }
        close(fd);
        if (now_ms() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool Control::read_line(std::string& line, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    while (true) {
        size_t nl = buf_.find('\n');
        if (nl != std::string::npos) {
            line = buf_.substr(0, nl);
            buf_.erase(0, nl + 1);
            return true;
        }
        int left = static_cast<int>(deadline - now_ms());
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        int n = poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char tmp[4096];
        ssize_t r = read(fd_, tmp, sizeof tmp);
        if (r <= 0) return false;
        buf_.append(tmp, static_cast<size_t>(r));
    }
}

Reply Control::command(const std::string& line) {
    Reply reply;
    if (!connect()) {
        reply.value = "no connection";
        return reply;
    }
    std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            disconnect();
            reply.value = "no connection";
            return reply;
        }
        done += static_cast<size_t>(n);
    }
    std::string status;
    if (!read_line(status, kReplyTimeoutMs)) {
        disconnect();
        reply.value = "no reply";
        return reply;
    }
    if (status.rfind("OK", 0) == 0) {
        reply.ok = true;
        reply.value = status.size() > 3 ? status.substr(3) : "";
    } else {
        reply.value = status.size() > 4 ? status.substr(4) : status;
    }
    if (reply.ok && is_listing(line)) {
        std::string l;
        while (read_line(l, kReplyTimeoutMs)) {
            if (l == ".") break;
            if (!l.empty() && l[0] == '.') l.erase(0, 1);
            reply.lines.push_back(l);
        }
    }
    return reply;
}

bool Control::inject(const std::string& channel, const std::string& text) {
    return command("inject " + channel + " " + escape(text, false)).ok;
}

int Control::add_rule(const std::string& pattern, const std::vector<std::string>& reply,
                      const RuleOptions& opt) {
    std::string line = "rule add";
    if (!opt.channel.empty()) line += " chan=" + opt.channel;
    if (opt.delay_ms > 0) line += " delay=" + std::to_string(opt.delay_ms);
    if (opt.times > 0) line += " times=" + std::to_string(opt.times);
    if (opt.hold) line += " hold";
    line += " " + escape(pattern, false) + " =>";
    for (size_t i = 0; i < reply.size(); i++) line += (i ? " | " : " ") + escape(reply[i], true);
    Reply r = command(line);
    return r.ok ? std::atoi(r.value.c_str()) : -1;
}

int Control::add_silent_rule(const std::string& pattern, const RuleOptions& opt) {
    std::string line = "rule add noreply";
    if (!opt.channel.empty()) line += " chan=" + opt.channel;
    if (opt.times > 0) line += " times=" + std::to_string(opt.times);
    Reply r = command(line + " " + escape(pattern, false));
    return r.ok ? std::atoi(r.value.c_str()) : -1;
}

bool Control::remove_rule(int id) {
    return command("rule del " + std::to_string(id)).ok;
}
bool Control::release_rule(int id) {
    return command("rule release " + std::to_string(id)).ok;
}
bool Control::clear_rules() {
    return command("rule clear").ok;
}

int Control::set_init_apn(const std::string& text) {
    Reply r = command("initapn set " + escape(text, false));
    if (!r.ok) return -1;
    return std::atoi(r.value.c_str());
}

std::string Control::init_apn() {
    Reply r = command("initapn get");
    return r.ok ? r.value : std::string();
}

bool Control::set_state(const std::string& key, const std::string& value) {
    return command("state set " + key + " " + value).ok;
}

std::string Control::state(const std::string& key) {
    Reply r = command("state get " + key);
    return r.ok ? r.value : std::string();
}

std::vector<TranscriptLine> Control::transcript(const std::string& channel) {
    std::vector<TranscriptLine> out;
    Reply r = command(channel.empty() ? "transcript" : "transcript " + channel);
    for (const auto& l : r.lines) {
        // "<seq> <seconds> <channel> <text>"
        TranscriptLine t;
        size_t a = l.find(' ');
        size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
        size_t c = b == std::string::npos ? b : l.find(' ', b + 1);
        if (c == std::string::npos) continue;
        t.seq = std::strtoull(l.substr(0, a).c_str(), nullptr, 10);
        t.time_s = std::strtod(l.substr(a + 1, b - a - 1).c_str(), nullptr);
        t.channel = l.substr(b + 1, c - b - 1);
        t.text = l.substr(c + 1);
        out.push_back(std::move(t));
    }
    return out;
}

bool Control::clear_transcript() {
    return command("transcript clear").ok;
}

bool Control::wait_for_line(const std::string& channel, const std::string& pattern, int timeout_ms,
                            uint64_t seq_after) {
    int64_t deadline = now_ms() + timeout_ms;
    while (true) {
        for (const auto& t : transcript(channel))
            if (t.seq > seq_after && wildcard_match(pattern, t.text)) return true;
        if (now_ms() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int Control::modemd_send(const std::string& text) {
    Reply r = command("modemd send " + text);
    return r.ok ? std::atoi(r.value.c_str()) : -1;
}

}  // namespace modemsim
