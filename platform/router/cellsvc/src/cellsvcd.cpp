// cellsvcd: the router's mobile service (build-host stand-in).
//
// Owns the serial port to the module and runs one AT transaction on it at a time for
// all clients, keeps the URCs that later calls read (USSD answers, new SMS), runs
// long scans as background jobs, and keeps the router-side state (profiles and
// configuration items) in files under the device root. One poll loop, no threads.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cellsvc/proto.h"
#include "common/device_path.h"
#include "common/log.h"

namespace {

using namespace cellsvc;

std::atomic<bool> g_stop{false};

void on_signal(int) {
    g_stop = true;
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// URCs the service keeps for later calls, newest last; at most kUrcKeep of each.
constexpr const char* kUrcPrefixes[] = {"+CUSD:",  "+CMTI:",  "+CMT:",   "+CDSI:", "+CREG:",
                                        "+CEREG:", "+CGREG:", "+CGEV:",  "+SIM:",  "+SIM ",
                                        "RING",    "+CLIP:",  "+ECIND:", "+CPIN:"};
constexpr size_t kUrcKeep = 16;
constexpr int kDefaultAtTimeoutMs = 10000;
constexpr int kProbeTimeoutMs = 2000;
constexpr size_t kMaxReply = 64 * 1024;
constexpr size_t kMaxQueue = 64;
constexpr size_t kMaxClients = 32;
constexpr size_t kMaxJobs = 16;
constexpr size_t kMaxStoreKeys = 4096;

bool starts_with(const std::string& s, const char* p) {
    return s.compare(0, strlen(p), p) == 0;
}

// mkdir -p, each new folder with `mode`.
void make_dirs(const std::string& path, mode_t mode) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), mode);
    }
}

const char* urc_prefix_of(const std::string& line) {
    for (const char* p : kUrcPrefixes)
        if (starts_with(line, p)) return p;
    return nullptr;
}

// The command's name as a reply would carry it: "AT+CUSD=1,..." -> "+CUSD".
std::string command_name(const std::string& line) {
    std::string up;
    size_t i = 0;
    if (line.size() >= 2 && (line[0] == 'A' || line[0] == 'a') &&
        (line[1] == 'T' || line[1] == 't'))
        i = 2;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '=' || c == '?' || c == ';' || c == ' ' || c == ':') break;
        up += char(toupper(static_cast<unsigned char>(c)));
    }
    return up;
}

struct Client {
    int fd = -1;
    uint64_t id = 0;
    std::string in;
    std::string out;
};

struct Transaction {
    uint64_t client = 0;  // 0: a background job
    uint32_t seq = 0;
    std::string line;
    int timeout_ms = kDefaultAtTimeoutMs;
    std::string job;
    bool probe = false;  // ours, after a time-out; its answer goes nowhere
    // The time-out counts from the request: a command whose client has given up
    // while it waited is never sent (a PIN try the user was told failed stays unused).
    int64_t expires_ms = 0;
};

struct Job {
    enum State { Running, Done, Failed } state = Running;
    std::string reply;
    int64_t finished_ms = 0;
    bool cancelled = false;
};

// A store as its file has it: the text of its "key=value" lines, in key order, and
// where each line's key and value lie in it. Kept so, what a store costs in memory
// is about what its file holds (a map of strings costs several times that a key).
class Store {
public:
    explicit Store(std::string name) : name_(std::move(name)) {}
    void load() {
        std::ifstream f(path());
        std::stringstream ss;
        ss << f.rdbuf();
        // Through the map: the lines in key order, each key once.
        text_ = format_pairs(parse_pairs(ss.str()));
        reindex();
    }
    bool get(const std::string& key, std::string& value) const {
        auto it =
            std::lower_bound(index_.begin(), index_.end(), key,
                             [&](const Entry& e, const std::string& k) { return key_of(e) < k; });
        if (it == index_.end() || key_of(*it) != key) return false;
        value = unescape_value(std::string_view(text_).substr(it->value, it->value_len));
        return true;
    }
    std::map<std::string, std::string> all() const {
        std::map<std::string, std::string> kv;
        for (const auto& e : index_)
            kv.emplace(key_of(e),
                       unescape_value(std::string_view(text_).substr(e.value, e.value_len)));
        return kv;
    }
    // Writes a new file and renames it over the old one, so a crash leaves either;
    // what is kept changes only once the new file is in place.
    bool update(const std::map<std::string, std::string>& changes) {
        std::string next;
        next.reserve(text_.size() + 64 * changes.size());
        size_t keys = 0;
        auto line = [&](std::string_view k, std::string_view escaped) {
            next.append(k).append(1, '=').append(escaped).append(1, '\n');
            ++keys;
        };
        auto ch = changes.begin();
        auto put_change = [&] {
            if (!ch->second.empty()) line(ch->first, escape_value(ch->second));
            ++ch;
        };
        for (const auto& e : index_) {
            const std::string_view k = key_of(e);
            while (ch != changes.end() && ch->first < k) put_change();
            if (ch != changes.end() && ch->first == k) {
                put_change();
                continue;
            }
            line(k, std::string_view(text_).substr(e.value, e.value_len));
        }
        while (ch != changes.end()) put_change();
        if (keys > kMaxStoreKeys) return false;
        make_dirs(device_path(kStateDir), 0700);
        std::string tmp = path() + ".tmp";
        // Profiles hold APN credentials: the files are for root only.
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        bool ok = write(fd, next.data(), next.size()) == ssize_t(next.size()) && fsync(fd) == 0;
        ok = close(fd) == 0 && ok;
        if (!ok || rename(tmp.c_str(), path().c_str()) != 0) {
            unlink(tmp.c_str());
            return false;
        }
        text_ = std::move(next);
        reindex();
        return true;
    }

private:
    // One line of text_: its key at `key` (up to the '='), its escaped value after.
    struct Entry {
        uint32_t key, key_len, value, value_len;
    };
    std::string_view key_of(const Entry& e) const {
        return std::string_view(text_).substr(e.key, e.key_len);
    }
    void reindex() {
        index_.clear();
        size_t i = 0;
        while (i < text_.size()) {
            size_t nl = text_.find('\n', i), eq = text_.find('=', i);
            if (nl == std::string::npos) nl = text_.size();
            if (eq < nl)
                index_.push_back(
                    {uint32_t(i), uint32_t(eq - i), uint32_t(eq + 1), uint32_t(nl - eq - 1)});
            i = nl + 1;
        }
        index_.shrink_to_fit();
        text_.shrink_to_fit();
    }
    std::string path() const { return device_path(std::string(kStateDir) + "/" + name_); }
    std::string name_;
    std::string text_;
    std::vector<Entry> index_;
};

class Service {
public:
    Service(std::string port_path) : port_path_(std::move(port_path)) {
        for (const char* s : {"cfg", "prof", "sms", "data"}) stores_.emplace(s, Store(s));
    }

    int run() {
        for (auto& [n, s] : stores_) s.load();
        if (!listen_socket()) return 1;
        LOG_I("cellsvcd: serving %s, port %s", device_path(kServiceSocket).c_str(),
              port_path_.c_str());
        while (!g_stop) {
            if (port_fd_ < 0 && now_ms() >= next_port_try_) open_port();
            std::vector<pollfd> fds;
            fds.push_back({listen_fd_, POLLIN, 0});
            if (port_fd_ >= 0) fds.push_back({port_fd_, POLLIN, 0});
            for (auto& c : clients_)
                fds.push_back({c->fd, short(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});
            int wait = 1000;
            if (current_)
                wait = int(std::max<int64_t>(0, std::min<int64_t>(deadline_ - now_ms(), wait)));
            int n = poll(fds.data(), fds.size(), wait);
            if (n < 0 && errno != EINTR) {
                LOG_E("cellsvcd: poll: %s", strerror(errno));
                break;
            }
            if (n > 0) {
                size_t i = 0;
                if (fds[i++].revents & POLLIN) accept_client();
                if (port_fd_ >= 0 && fds[i].fd == port_fd_) {
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_port();
                    ++i;
                }
                for (; i < fds.size(); ++i) {
                    Client* c = find_client_fd(fds[i].fd);
                    if (!c) continue;
                    if (fds[i].revents & POLLOUT) flush(*c);
                    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_client(*c);
                }
                reap_clients();
            }
            if (current_ && now_ms() >= deadline_) finish(AtStatus::Timeout);
            start_next();
        }
        for (auto& c : clients_) close(c->fd);
        if (port_fd_ >= 0) close(port_fd_);
        close(listen_fd_);
        unlink(device_path(kServiceSocket).c_str());
        return 0;
    }

private:
    bool listen_socket() {
        std::string path = device_path(kServiceSocket);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof(addr.sun_path)) {
            LOG_E("cellsvcd: socket path too long: %s", path.c_str());
            return false;
        }
        make_dirs(path.substr(0, path.rfind('/')), 0755);
        // Bound under a temporary name and renamed once it listens and is private, so a
        // client that sees the socket can connect to it, and nobody else can.
        std::string tmp = path + ".new";
        if (tmp.size() >= sizeof(addr.sun_path)) tmp = path;
        memcpy(addr.sun_path, tmp.c_str(), tmp.size() + 1);
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listen_fd_ < 0) return false;
        unlink(tmp.c_str());
        if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            chmod(tmp.c_str(), 0600) != 0 || listen(listen_fd_, 16) != 0 ||
            (tmp != path && rename(tmp.c_str(), path.c_str()) != 0)) {
            LOG_E("cellsvcd: cannot listen on %s: %s", path.c_str(), strerror(errno));
            return false;
        }
        return true;
    }

    void open_port() {
        next_port_try_ = now_ms() + 1000;
        std::string path = device_path(port_path_);
        int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (!port_warned_) LOG_W("cellsvcd: cannot open %s: %s", path.c_str(), strerror(errno));
            port_warned_ = true;
            return;
        }
        termios tio{};
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            cfsetispeed(&tio, B115200);
            cfsetospeed(&tio, B115200);
            tio.c_cflag |= CLOCAL | CREAD;
            tcsetattr(fd, TCSANOW, &tio);
        }
        port_fd_ = fd;
        port_warned_ = false;
        line_.clear();
        LOG_I("cellsvcd: port %s open", path.c_str());
    }

    void close_port() {
        if (port_fd_ >= 0) close(port_fd_);
        port_fd_ = -1;
        next_port_try_ = now_ms() + 1000;
        if (current_) finish(AtStatus::Down);
    }

    void accept_client() {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Raw AT reaches every command of the module: only root and our own user.
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != 0 && cred.uid != geteuid())) {
            LOG_W("cellsvcd: refused a client (uid %u)", unsigned(cred.uid));
            close(fd);
            return;
        }
        if (clients_.size() >= kMaxClients) {
            // Told why, so that the caller can say the service is busy
            // rather than report the empty answer as the module's.
            LOG_W("cellsvcd: %zu clients, refused one more", clients_.size());
            Message busy;
            busy.op = kBusyOp;
            std::string frame = encode_frame(format_message(busy));
            ssize_t ignored = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            (void)ignored;
            close(fd);
            return;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->id = ++next_client_id_;
        clients_.push_back(std::move(c));
    }

    Client* find_client_fd(int fd) {
        for (auto& c : clients_)
            if (c->fd == fd) return c.get();
        return nullptr;
    }
    Client* find_client(uint64_t id) {
        for (auto& c : clients_)
            if (c->id == id && c->fd >= 0) return c.get();
        return nullptr;
    }

    void drop_client(Client& c) {
        if (c.fd >= 0) close(c.fd);
        c.fd = -1;
        for (auto it = queue_.begin(); it != queue_.end();)
            it = it->client == c.id ? queue_.erase(it) : it + 1;
    }

    void reap_clients() {
        for (auto it = clients_.begin(); it != clients_.end();)
            it = (*it)->fd < 0 ? clients_.erase(it) : it + 1;
    }

    void read_client(Client& c) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(c.fd, buf, sizeof(buf));
            if (n > 0) {
                c.in.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            drop_client(c);
            return;
        }
        std::string payload;
        bool bad = false;
        while (take_frame(c.in, payload, bad)) {
            Message m;
            if (!parse_message(payload, m)) {
                LOG_W("cellsvcd: malformed request dropped");
                continue;
            }
            handle(c, m);
        }
        if (bad) {
            LOG_W("cellsvcd: oversized frame, client dropped");
            drop_client(c);
        }
    }

    void send(Client& c, const Message& m) {
        c.out += encode_frame(format_message(m));
        flush(c);
    }
    void flush(Client& c) {
        while (!c.out.empty() && c.fd >= 0) {
            ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            drop_client(c);
        }
    }

    void answer(Client& c, const Message& req, std::vector<std::string> args,
                std::string body = {}) {
        Message m;
        m.seq = req.seq;
        m.op = req.op;
        m.args = std::move(args);
        m.body = std::move(body);
        send(c, m);
    }

    // A time-out is whole milliseconds from 1 to kMaxAtTimeoutMs; anything else is
    // a client's fault, refused rather than taken as some other wait.
    static bool parse_timeout(const std::string& s, int& out) {
        if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
            return false;
        long v = strtol(s.c_str(), nullptr, 10);
        if (v < 1 || v > kMaxAtTimeoutMs) return false;
        out = int(v);
        return true;
    }

    // A command line is one line of printable text. Ctrl-Z and ESC too are refused:
    // on the module they end or cancel SMS text entry, so a line holding one could
    // send a message nobody asked for, or close another client's entry.
    static bool valid_command(const std::string& line) {
        if (line.empty() || line.size() > kMaxCommandLine) return false;
        for (unsigned char ch : line)
            if (ch < 0x20 || ch == 0x7f) return false;
        return true;
    }

    void handle(Client& c, const Message& m) {
        if (m.op == "AT") {
            int timeout_ms = 0;
            if (m.args.size() != 1 || !valid_command(m.body) ||
                !parse_timeout(m.args[0], timeout_ms)) {
                answer(c, m, {"error"}, "ERROR\r\n");
                return;
            }
            if (port_fd_ < 0) {
                answer(c, m, {at_status_name(AtStatus::Down)});
                return;
            }
            if (queue_.size() >= kMaxQueue) {
                answer(c, m, {at_status_name(AtStatus::Down)});
                return;
            }
            Transaction t;
            t.client = c.id;
            t.seq = m.seq;
            t.line = m.body;
            t.timeout_ms = timeout_ms;
            t.expires_ms = now_ms() + t.timeout_ms;
            queue_.push_back(std::move(t));
        } else if (m.op == "URC") {
            handle_urc(c, m);
        } else if (m.op == "GET") {
            if (m.args.size() != 1 || !valid_store(m.args[0])) {
                answer(c, m, {"error"});
                return;
            }
            const Store& store = stores_.at(m.args[0]);
            std::map<std::string, std::string> out;
            if (m.body.empty()) {
                out = store.all();
            } else {
                std::istringstream ks(m.body);
                std::string k, v;
                while (std::getline(ks, k))
                    if (store.get(k, v)) out[k] = v;
            }
            answer(c, m, {"ok"}, format_pairs(out));
        } else if (m.op == "SET") {
            if (m.args.size() != 1 || !valid_store(m.args[0])) {
                answer(c, m, {"error"});
                return;
            }
            bool ok = stores_.at(m.args[0]).update(parse_pairs(m.body));
            if (!ok) LOG_E("cellsvcd: cannot store %s", m.args[0].c_str());
            answer(c, m, {ok ? "ok" : "error"});
        } else if (m.op == "JOB") {
            handle_job(c, m);
        } else if (m.op == "EXIT") {
            // The answer goes out first; the loop ends after this round.
            answer(c, m, {"ok"});
            LOG_I("cellsvcd: exit asked by a client");
            g_stop = true;
        } else {
            answer(c, m, {"error"});
        }
    }

    void handle_urc(Client& c, const Message& m) {
        if (m.args.size() != 2) {
            answer(c, m, {"0"});
            return;
        }
        auto& list = urcs_[m.args[1]];
        const std::string& mode = m.args[0];
        if (mode == "clear") {
            list.clear();
            answer(c, m, {"1"});
        } else if (list.empty()) {
            answer(c, m, {"0"});
        } else if (mode == "take") {
            std::string u = list.front();
            list.pop_front();
            answer(c, m, {"1"}, u);
        } else {
            answer(c, m, {"1"}, list.back());
        }
    }

    void handle_job(Client& c, const Message& m) {
        if (m.args.size() != 3 || !valid_key(m.args[1])) {
            answer(c, m, {"none", "0"});
            return;
        }
        const std::string& op = m.args[0];
        const std::string& name = m.args[1];
        auto it = jobs_.find(name);
        int timeout_ms = 0;
        if (op == "start" && (it == jobs_.end() || it->second.state != Job::Running)) {
            if (!valid_command(m.body) || !parse_timeout(m.args[2], timeout_ms) || port_fd_ < 0 ||
                (it == jobs_.end() && jobs_.size() >= kMaxJobs)) {
                answer(c, m, {"failed", "0"});
                return;
            }
            jobs_[name] = Job{};
            Transaction t;
            t.line = m.body;
            t.timeout_ms = timeout_ms;
            t.expires_ms = now_ms() + t.timeout_ms;
            t.job = name;
            queue_.push_back(std::move(t));
            it = jobs_.find(name);
        } else if (op == "cancel" && it != jobs_.end()) {
            for (auto q = queue_.begin(); q != queue_.end();)
                q = q->job == name ? queue_.erase(q) : q + 1;
            // A command already on the line cannot be taken back: its answer is dropped.
            if (current_ && current_->job == name) current_->job.clear();
            jobs_.erase(it);
            answer(c, m, {"none", "0"});
            return;
        }
        if (it == jobs_.end()) {
            answer(c, m, {"none", "0"});
            return;
        }
        const Job& j = it->second;
        const char* st = j.state == Job::Running ? "running"
                         : j.state == Job::Done  ? "done"
                                                 : "failed";
        int64_t age = j.state == Job::Running ? 0 : (now_ms() - j.finished_ms) / 1000;
        answer(c, m, {st, std::to_string(age)}, j.reply);
    }

    void start_next() {
        if (current_ || port_fd_ < 0) return;
        while (!queue_.empty() && queue_.front().expires_ms <= now_ms()) {
            current_ = std::make_unique<Transaction>(std::move(queue_.front()));
            queue_.pop_front();
            LOG_W("cellsvcd: %s expired before the port was free", current_->line.c_str());
            current_->probe = true;  // it never went out: nothing late to take
            finish(AtStatus::Timeout);
        }
        if (queue_.empty()) return;
        current_ = std::make_unique<Transaction>(std::move(queue_.front()));
        queue_.pop_front();
        reply_.clear();
        current_name_ = command_name(current_->line);
        LOG_D("cellsvcd: AT> %s", current_->line.c_str());
        std::string out = current_->line + "\r";
        deadline_ = current_->expires_ms;
        size_t off = 0;
        while (off < out.size()) {
            ssize_t n = write(port_fd_, out.data() + off, out.size() - off);
            if (n > 0) {
                off += size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{port_fd_, POLLOUT, 0};
                if (poll(&p, 1, 1000) <= 0) break;
            } else {
                break;
            }
        }
        if (off < out.size()) {
            LOG_E("cellsvcd: write to port failed");
            close_port();
        }
    }

    void read_port() {
        char buf[1024];
        for (;;) {
            ssize_t n = read(port_fd_, buf, sizeof(buf));
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) port_byte(buf[i]);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            LOG_W("cellsvcd: port closed");
            close_port();
            return;
        }
    }

    void port_byte(char ch) {
        if (ch == '\r' || ch == '\n') {
            if (!line_.empty()) port_line(line_);
            line_.clear();
            return;
        }
        if (line_.size() < 8192) line_ += ch;
        // The text prompt comes without a line end.
        if (line_ == "> " && current_) {
            line_.clear();
            reply_ += "> ";
            finish(AtStatus::Prompt);
        }
    }

    void keep_urc(const char* prefix, const std::string& text) {
        auto& list = urcs_[prefix];
        list.push_back(text);
        while (list.size() > kUrcKeep) list.pop_front();
        LOG_D("cellsvcd: URC %s", text.c_str());
    }

    void port_line(const std::string& line) {
        if (!pending_urc_.empty()) {
            // The second line of a two-line URC (the PDU of +CMT and +CDS).
            keep_urc(pending_prefix_, pending_urc_ + "\r\n" + line);
            pending_urc_.clear();
            return;
        }
        const char* urc = urc_prefix_of(line);
        // Only the read and test forms of these commands answer with their own name
        // (AT+CREG? gives "+CREG: 0,1"); after a set form such a line is a URC, like
        // the network's "+CUSD:" answer that may come before AT+CUSD=1's OK.
        bool ours = current_ && urc && current_->line.find('?') != std::string::npos &&
                    command_name(line) == current_name_;
        if (urc && !ours) {
            if (starts_with(line, "+CMT:") || starts_with(line, "+CDS:")) {
                pending_urc_ = line;
                pending_prefix_ = urc;
                return;
            }
            keep_urc(urc, line);
            return;
        }
        if (!current_) {
            LOG_D("cellsvcd: unsolicited line dropped: %s", line.c_str());
            return;
        }
        if (reply_.empty() && line == current_->line) return;  // echo
        LOG_D("cellsvcd: AT< %s", line.c_str());
        if (reply_.size() + line.size() + 2 <= kMaxReply) reply_ += line + "\r\n";
        switch (classify_final(line)) {
            case FinalKind::Ok:
                finish(AtStatus::Ok);
                break;
            case FinalKind::Error:
                finish(AtStatus::Error);
                break;
            case FinalKind::Prompt:
                finish(AtStatus::Prompt);
                break;
            case FinalKind::None:
                break;
        }
    }

    void finish(AtStatus st) {
        std::unique_ptr<Transaction> t = std::move(current_);
        if (st == AtStatus::Timeout) {
            LOG_W("cellsvcd: no answer to %s", t->line.c_str());
            // A late answer must not be read as the next command's: a plain "AT"
            // goes first and takes whatever is still on its way.
            if (!t->probe) {
                Transaction probe;
                probe.line = "AT";
                probe.timeout_ms = kProbeTimeoutMs;
                probe.expires_ms = now_ms() + kProbeTimeoutMs;
                probe.probe = true;
                queue_.push_front(std::move(probe));
            }
        }
        // Text entry must not stay open on the module: nobody sends the text now.
        if (st == AtStatus::Prompt && port_fd_ >= 0) {
            const char esc = '\x1b';
            if (write(port_fd_, &esc, 1) != 1) LOG_W("cellsvcd: cannot end text entry");
        }
        if (t->client == 0) {
            auto it = jobs_.find(t->job);
            if (!t->job.empty() && it != jobs_.end()) {
                it->second.state = st == AtStatus::Ok ? Job::Done : Job::Failed;
                it->second.reply = reply_;
                it->second.finished_ms = now_ms();
            }
        } else if (Client* c = find_client(t->client)) {
            Message m;
            m.seq = t->seq;
            m.op = "AT";
            m.args = {at_status_name(st)};
            m.body = reply_;
            send(*c, m);
        }
        reply_.clear();
    }

    std::string port_path_;
    int listen_fd_ = -1;
    int port_fd_ = -1;
    bool port_warned_ = false;
    int64_t next_port_try_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    uint64_t next_client_id_ = 0;
    std::deque<Transaction> queue_;
    std::unique_ptr<Transaction> current_;
    std::string current_name_;
    int64_t deadline_ = 0;
    std::string line_;
    std::string reply_;
    std::string pending_urc_;
    const char* pending_prefix_ = nullptr;
    std::map<std::string, std::deque<std::string>> urcs_;
    std::map<std::string, Job> jobs_;
    std::map<std::string, Store> stores_;
};

std::string read_port_setting() {
    std::ifstream f(device_path(kServiceConfig));
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("port=", 0) == 0) return line.substr(5);
    }
    return "/dev/ttyUSB2";
}

}  // namespace

int main(int argc, char** argv) {
    common::log_init("cellsvcd");
    std::string port = read_port_setting();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = argv[++i];
        } else {
            fprintf(stderr, "usage: cellsvcd [--port DEVICE]\n");
            return 2;
        }
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return Service(port).run();
}
