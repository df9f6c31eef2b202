// The mobile service over its local socket: one connection per backend, opened on
// first use and again after any failure.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/device_path.h"
#include "common/log.h"
#include "libcellsvc/backend.h"

namespace cellsvc {
namespace {

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A lock file's flock, released when its descriptor closes (also when the
// process ends, however it ends).
class FileLock : public StoreLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { close(fd_); }

private:
    int fd_;
};

std::unique_ptr<StoreLock> lock_file(const std::string& path, int timeout_ms) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LOG_W("libcellsvc: cannot open %s: %s", path.c_str(), strerror(errno));
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<FileLock>(fd);
    if (errno != EWOULDBLOCK) {
        close(fd);
        return nullptr;
    }
    // Another process holds it: a thread waits in flock, so the wait ends the
    // moment the lock is free and is still bounded. Given up, the thread lets go
    // of the lock as soon as it gets it.
    struct Wait {
        std::mutex mu;  // guards the flags
        std::condition_variable cv;
        bool done = false, got = false, abandoned = false;
    };
    auto w = std::make_shared<Wait>();
    std::thread([w, fd] {
        int r;
        do {
            r = flock(fd, LOCK_EX);
        } while (r != 0 && errno == EINTR);
        std::lock_guard<std::mutex> l(w->mu);
        if (w->abandoned) {
            close(fd);
            return;
        }
        w->done = true;
        w->got = r == 0;
        w->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> l(w->mu);
    if (!w->cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return w->done; })) {
        w->abandoned = true;
        LOG_W("libcellsvc: %s still held by another process", path.c_str());
        return nullptr;
    }
    if (!w->got) {
        close(fd);
        return nullptr;
    }
    return std::make_unique<FileLock>(fd);
}

class SocketBackend : public Backend {
public:
    explicit SocketBackend(std::string path) : path_(std::move(path)) {}
    ~SocketBackend() override { disconnect(); }

    bool at(const std::string& line, int timeout_ms, AtReply& out) override {
        Message rep;
        // The service gets a little less time than we wait, so that its own
        // time-out answer reaches us.
        int svc = std::min(timeout_ms > 200 ? timeout_ms - 100 : timeout_ms, kMaxAtTimeoutMs);
        if (!call("AT", {std::to_string(svc)}, line, timeout_ms, rep) || rep.args.empty())
            return false;
        if (!at_status_from_name(rep.args[0], out.status)) return false;
        out.text = rep.body;
        // Timeout and Down: the module did not answer.
        return out.status != AtStatus::Timeout && out.status != AtStatus::Down;
    }

    bool urc(UrcMode mode, const std::string& prefix, int timeout_ms, bool& found,
             std::string& text) override {
        const char* m = mode == UrcMode::Last ? "last" : mode == UrcMode::Take ? "take" : "clear";
        Message rep;
        if (!call("URC", {m, prefix}, {}, timeout_ms, rep) || rep.args.empty()) return false;
        found = rep.args[0] == "1";
        text = rep.body;
        return true;
    }

    bool job(JobOp op, const std::string& name, const std::string& line, int timeout_ms,
             JobReply& out) override {
        return job_call(op, name, line, job_timeout_ms_, timeout_ms, out);
    }
    bool start_job(const std::string& name, const std::string& line, int job_ms, int timeout_ms,
                   JobReply& out) override {
        return job_call(JobOp::Start, name, line, job_ms, timeout_ms, out);
    }
    bool job_call(JobOp op, const std::string& name, const std::string& line, int job_ms,
                  int timeout_ms, JobReply& out) {
        const char* o = op == JobOp::Start ? "start" : op == JobOp::Get ? "get" : "cancel";
        Message rep;
        if (!call("JOB", {o, name, std::to_string(job_ms)}, line, timeout_ms, rep) ||
            rep.args.size() < 2)
            return false;
        const std::string& s = rep.args[0];
        out.state = s == "running"  ? JobState::Running
                    : s == "done"   ? JobState::Done
                    : s == "failed" ? JobState::Failed
                                    : JobState::None;
        out.age_s = atoi(rep.args[1].c_str());
        out.text = rep.body;
        return true;
    }

    bool get(const std::string& store, const std::vector<std::string>& keys, int timeout_ms,
             std::map<std::string, std::string>& out) override {
        std::string body;
        for (const auto& k : keys) body += k + "\n";
        Message rep;
        if (!call("GET", {store}, body, timeout_ms, rep) || rep.args.empty() || rep.args[0] != "ok")
            return false;
        out = parse_pairs(rep.body);
        return true;
    }

    bool set(const std::string& store, const std::map<std::string, std::string>& kv,
             int timeout_ms) override {
        Message rep;
        return call("SET", {store}, format_pairs(kv), timeout_ms, rep) && !rep.args.empty() &&
               rep.args[0] == "ok";
    }

    bool exit_service(int timeout_ms) override {
        Message rep;
        return call("EXIT", {}, {}, timeout_ms, rep) && !rep.args.empty() && rep.args[0] == "ok";
    }

    // The lock file lies beside the service's socket: /var/run/cellsvc.<store>.lock.
    std::unique_ptr<StoreLock> lock_store(const std::string& store, int timeout_ms) override {
        std::string base = path_.substr(0, path_.rfind('.'));
        return lock_file(device_path(base + "." + store + ".lock"), timeout_ms);
    }

    bool busy() const override {
        std::lock_guard<std::mutex> lock(mu_);
        return last_busy_;
    }

private:
    static constexpr int job_timeout_ms_ = 200000;

    bool connect_locked() {
        if (fd_ >= 0) return true;
        std::string path = device_path(path_);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof(addr.sun_path)) return false;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            return false;
        }
        fd_ = fd;
        in_.clear();
        return true;
    }

    void disconnect() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        in_.clear();
    }

    bool call(const std::string& op, std::vector<std::string> args, const std::string& body,
              int timeout_ms, Message& rep) {
        std::lock_guard<std::mutex> lock(mu_);
        last_busy_ = false;
        int64_t deadline = now_ms() + timeout_ms;
        if (!connect_locked()) {
            LOG_W("libcellsvc: mobile service not reachable at %s", device_path(path_).c_str());
            return false;
        }
        Message req;
        req.seq = ++seq_;
        req.op = op;
        req.args = std::move(args);
        req.body = body;
        std::string frame = encode_frame(format_message(req));
        size_t off = 0;
        while (off < frame.size()) {
            ssize_t n = ::send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
            if (n > 0) {
                off += size_t(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                // A service that turned us away may have closed before we sent.
                char buf[256];
                ssize_t got = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
                if (got > 0) in_.append(buf, size_t(got));
                std::string payload;
                bool bad = false;
                Message m;
                if (take_frame(in_, payload, bad) && parse_message(payload, m) && m.op == kBusyOp)
                    tell_busy();
                disconnect();
                return false;
            }
        }
        for (;;) {
            std::string payload;
            bool bad = false;
            while (take_frame(in_, payload, bad)) {
                Message m;
                if (!parse_message(payload, m)) continue;
                if (m.op == kBusyOp) {
                    tell_busy();
                    disconnect();
                    return false;
                }
                // Late answers to requests we gave up on are dropped here.
                if (m.seq == req.seq && m.op == op) {
                    rep = std::move(m);
                    busy_told_ = false;
                    return true;
                }
            }
            if (bad) {
                disconnect();
                return false;
            }
            int64_t left = deadline - now_ms();
            if (left <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, int(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof(buf));
            if (n <= 0) {
                disconnect();
                return false;
            }
            in_.append(buf, size_t(n));
        }
    }

    // Every client slot of the service is taken: said once (on standard error
    // too, for the one at the command line) until a call gets through again,
    // since what the member then reports is no answer of the module.
    void tell_busy() {
        LOG_W("libcellsvc: the mobile service is busy");
        if (!busy_told_) fprintf(stderr, "The mobile service is busy, try again later.\n");
        busy_told_ = true;
        last_busy_ = true;
    }

    std::string path_;
    // guards the connection, its buffer, seq_, busy_told_ and last_busy_; one call at a time
    mutable std::mutex mu_;
    bool busy_told_ = false;
    bool last_busy_ = false;  // the last call was turned away
    int fd_ = -1;
    std::string in_;
    uint32_t seq_ = 0;
};

std::mutex g_default_mu;  // guards g_default
std::shared_ptr<Backend> g_default;

}  // namespace

std::shared_ptr<Backend> socket_backend(const std::string& socket_path) {
    return std::make_shared<SocketBackend>(socket_path);
}

void set_default_backend(std::shared_ptr<Backend> b) {
    std::lock_guard<std::mutex> lock(g_default_mu);
    g_default = std::move(b);
}

std::shared_ptr<Backend> default_backend() {
    std::lock_guard<std::mutex> lock(g_default_mu);
    if (!g_default) g_default = socket_backend();
    return g_default;
}

}  // namespace cellsvc
