#include "modemsim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string_view>
#include <thread>

#include "common/device_path.h"
#include "common/log.h"
#include "control_exec.h"
#include "diag_channel.h"
#include "modem.h"
#include "modem_at/modem_channel.h"
#include "modemsim/channels.h"
#include "ofono_daemon.h"
#include "ofono_world.h"

namespace modemsim {
namespace {

static_assert(std::string_view(MODEMSIM_READY_FILE) == MODEM_AT_READY_FILE,
              "the modem AT library reads the ready file");

constexpr size_t kMaxQueued = 1 << 20;
constexpr size_t kMaxControlLine = 64 * 1024;
constexpr int kHupRecheckMs = 20;

int64_t monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool mkdirs(const std::string& path) {
    for (size_t p = 1; p <= path.size(); p++) {
        if (p == path.size() || path[p] == '/') {
            std::string part = path.substr(0, p);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

int listen_unix(const std::string& path, std::string* why) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        *why = "socket path too long: " + path;
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    // only our own user may steer the simulated world
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        *why = "bind " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// Writes as much as the descriptor takes now; false when it is gone.
bool flush_out(int fd, std::string& out) {
    while (!out.empty()) {
        // sockets must not raise SIGPIPE in a test program that runs us in-process
        ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(fd, out.data(), out.size());
        if (n > 0) {
            out.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return false;
        }
    }
    return true;
}

// AT traffic goes to <root>/var/log/modemsim.log; without a device root (the
// simulator inside a test program) it is not logged, so that it stays out of
// the host's syslog.
void trace(int ch, const char* dir, const std::string& bytes) {
    if (!common::on_build_host()) return;
    LOG_D("%s: %s %s", channel_name(ch), dir, printable(bytes).c_str());
}

struct Client {
    int fd = -1;
    std::string in, out;
};

// A connection of an oFono client: its event connection ("events") or a
// request connection bound to one ("client <id>").
struct OfonoConn {
    Client c;
    int client = 0;
    bool events = false;
    bool bound = false;
};

}  // namespace

std::vector<std::string> channel_links(const std::string& root) {
    std::vector<std::string> links;
    for (int i = 0; i < MODEMSIM_RIL_CHANNEL_COUNT; i++)
        links.push_back(root + MODEMSIM_RIL_CHANNEL_PREFIX + std::to_string(i));
    links.push_back(root + MODEM_AT_CHANNEL);
    links.push_back(root + MODEMSIM_DIAG_CHANNEL);
    return links;
}

void remove_channel_links(const std::string& root) {
    struct stat st {};
    for (const auto& link : channel_links(root))
        if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(link.c_str());
}

struct Simulator::Impl : ModemIo, ModemdPeer {
    Options opt;
    Modem modem{*this};
    int wake[2] = {-1, -1};
    struct Pty {
        int master = -1;
        std::string link;
        std::string name;  // the pseudo-terminal, "/dev/pts/<n>"
        std::string out;
        bool hup = true;  // nobody has the device open
    } ptys[kAtChannelCount], diag_pty;
    int control_fd = -1, modemd_fd = -1, ofono_fd = -1;
    std::string control_path, modemd_path, ofono_path, ready_path;
    // The ready file, locked while we run (modem_at/modem_channel.h).
    int ready_fd = -1;
    std::map<int, Client> control_conns, modemd_conns;
    std::map<int, OfonoConn> ofono_conns;
    std::map<int, int> ofono_event_fds;  // client id -> its event connection
    struct Timer {
        int64_t due;
        std::function<void()> fn;
    };
    std::map<uint64_t, Timer> timers;
    uint64_t next_timer = 1;
    std::thread thread;
    bool set_up = false;

    explicit Impl(Options o) : opt(std::move(o)) {}
    ~Impl() override { teardown(); }

    std::string at_root(const char* path) const { return opt.root + path; }

    Pty* pty_for(int ch) {
        if (ch == kDiagChannel) return &diag_pty;
        return ch >= 0 && ch < kAtChannelCount ? &ptys[ch] : nullptr;
    }

    // A pseudo-terminal in raw mode, linked at link; "" or why it failed.
    std::string open_pty(Pty& p, const std::string& link) {
        p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0)
            return "cannot open a pseudo-terminal";
        char name[128];
        if (ptsname_r(p.master, name, sizeof name) != 0) return "ptsname failed";
        // raw mode is set once on the slave side; it stays while we hold the master
        int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) return std::string("cannot open ") + name;
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(slave, TCSANOW, &t);
        close(slave);
        set_nonblock(p.master);
        p.name = name;
        p.link = link;
        unlink(p.link.c_str());
        if (symlink(name, p.link.c_str()) != 0) return "cannot link " + p.link;
        return {};
    }

    // ---- ModemIo ----
    void write(int ch, const std::string& bytes) override {
        Pty* pp = pty_for(ch);
        if (!pp || pp->master < 0) return;
        Pty& p = *pp;
        pollfd pfd{p.master, POLLOUT, 0};
        if (poll(&pfd, 1, 0) >= 0 && (pfd.revents & POLLHUP)) {
            // nobody reads the device: a real port loses it too
            p.hup = true;
            return;
        }
        p.hup = false;
        trace(ch, "AT<", bytes);
        if (p.out.size() + bytes.size() > kMaxQueued) {
            LOG_W("%s: output queue full, dropping %zu bytes", channel_name(ch), bytes.size());
            return;
        }
        p.out += bytes;
        flush_out(p.master, p.out);
    }
    uint64_t add_timer(int delay_ms, std::function<void()> fn) override {
        uint64_t id = next_timer++;
        timers[id] = Timer{monotonic_us() + static_cast<int64_t>(delay_ms) * 1000, std::move(fn)};
        return id;
    }
    void cancel_timer(uint64_t id) override { timers.erase(id); }
    int64_t now_us() override { return monotonic_us(); }

    // ---- ModemdPeer ----
    int modemd_send(const std::string& text) override {
        int n = 0;
        for (auto& [fd, c] : modemd_conns) {
            c.out.append(text.c_str(), text.size() + 1);
            flush_out(fd, c.out);
            n++;
        }
        return n;
    }
    int modemd_clients() const override { return static_cast<int>(modemd_conns.size()); }

    void ofono_event(int client, const std::string& line) override {
        auto it = ofono_event_fds.find(client);
        if (it == ofono_event_fds.end()) return;
        auto conn = ofono_conns.find(it->second);
        if (conn == ofono_conns.end()) return;
        conn->second.c.out += line + "\n";
        flush_out(conn->first, conn->second.c.out);
    }

    bool setup(std::string* error) {
        std::string why;
        auto fail = [&](const std::string& w) {
            if (error) *error = w;
            LOG_E("modemsim: %s", w.c_str());
            teardown();
            return false;
        };
        if (opt.root.empty() || opt.root[0] != '/')
            return fail("the root must be an absolute path");
        while (opt.root.size() > 1 && opt.root.back() == '/') opt.root.pop_back();
        // Links a killed simulator left must not lead anyone to another
        // program's pseudo-terminal, also when this start fails.
        remove_channel_links(opt.root);
        for (const auto& [k, v] : opt.state)
            if (!modem.state().set(k, v)) return fail("bad state value: " + k + "=" + v);
        modem.init_reported();
        modem.ofono().boot();
        modem.settle();
        std::string dev = at_root("/dev"), sock_dir = at_root("/dev/socket"), run = at_root("/run");
        if (!mkdirs(dev) || !mkdirs(sock_dir) || !mkdirs(run)) return fail("cannot create " + dev);
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe failed");
        for (int i = 0; i < kAtChannelCount; i++) {
            std::string link = i < 4 ? at_root(MODEMSIM_RIL_CHANNEL_PREFIX) + std::to_string(i)
                                     : at_root(MODEM_AT_CHANNEL);
            std::string why_pty = open_pty(ptys[i], link);
            if (!why_pty.empty()) return fail(why_pty);
        }
        std::string why_diag = open_pty(diag_pty, at_root(MODEMSIM_DIAG_CHANNEL));
        if (!why_diag.empty()) return fail(why_diag);
        control_path = at_root(MODEMSIM_CONTROL_SOCKET);
        modemd_path = at_root(MODEMSIM_MODEMD_SOCKET);
        ready_path = at_root(MODEMSIM_READY_FILE);
        if ((control_fd = listen_unix(control_path, &why)) < 0) return fail(why);
        if ((modemd_fd = listen_unix(modemd_path, &why)) < 0) return fail(why);
        ofono_path = at_root(OFONO_DAEMON_SOCKET);
        if ((ofono_fd = listen_unix(ofono_path, &why)) < 0) return fail(why);
        // Our pid and each channel's pseudo-terminal, locked for as long as we
        // run: a killed simulator's file is there still, but nobody holds it.
        std::string text = std::to_string(getpid()) + "\n";
        auto publish = [&](const Pty& p) {
            text += p.link.substr(opt.root.size()) + " " + p.name + "\n";
        };
        for (const Pty& p : ptys) publish(p);
        publish(diag_pty);
        std::string tmp = ready_path + ".tmp";
        ready_fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (ready_fd < 0 || flock(ready_fd, LOCK_EX) != 0 ||
            ::write(ready_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return fail("cannot write " + tmp);
        if (rename(tmp.c_str(), ready_path.c_str()) != 0) return fail("cannot write " + ready_path);
        set_up = true;
        LOG_I("modemsim ready on %s", opt.root.c_str());
        return true;
    }

    void teardown() {
        if (!ready_path.empty()) unlink(ready_path.c_str());
        if (ready_fd >= 0) close(ready_fd);
        ready_fd = -1;
        for (auto& [fd, c] : control_conns) close(fd);
        for (auto& [fd, c] : modemd_conns) close(fd);
        for (auto& [fd, c] : ofono_conns) close(fd);
        control_conns.clear();
        modemd_conns.clear();
        ofono_conns.clear();
        ofono_event_fds.clear();
        if (ofono_fd >= 0) {
            close(ofono_fd);
            unlink(ofono_path.c_str());
            ofono_fd = -1;
        }
        if (control_fd >= 0) {
            close(control_fd);
            unlink(control_path.c_str());
            control_fd = -1;
        }
        if (modemd_fd >= 0) {
            close(modemd_fd);
            unlink(modemd_path.c_str());
            modemd_fd = -1;
        }
        auto close_pty = [](Pty& p) {
            if (p.master >= 0) close(p.master);
            p.master = -1;
            if (!p.link.empty()) unlink(p.link.c_str());
            p.link.clear();
        };
        for (auto& p : ptys) close_pty(p);
        close_pty(diag_pty);
        for (int& fd : wake) {
            if (fd >= 0) close(fd);
            fd = -1;
        }
        set_up = false;
    }

    void accept_clients(int listen_fd, std::map<int, Client>& into, bool modemd) {
        while (true) {
            int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            Client& c = into[fd];
            c.fd = fd;
            if (modemd) {
                // the daemon greets every client with the modem's state
                static const char kAlive[] = "Modem Alive";
                c.out.append(kAlive, sizeof kAlive);
                flush_out(fd, c.out);
            }
        }
    }

    // Reads a client; false when it is gone.
    bool read_client(Client& c) {
        char buf[4096];
        while (true) {
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n > 0) {
                c.in.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
    }

    bool serve_control(Client& c) {
        // A client may send its lines and end its side at once (printf ... | socat):
        // what it sent is still run and answered before it is let go.
        bool alive = read_client(c);
        size_t nl;
        while ((nl = c.in.find('\n')) != std::string::npos) {
            std::string line = c.in.substr(0, nl);
            c.in.erase(0, nl + 1);
            c.out += run_control(modem, *this, line);
        }
        if (c.in.size() > kMaxControlLine) {
            c.out += "ERR line too long\n";
            c.in.clear();
        }
        if (!alive && !c.in.empty()) {
            // the end of input ends the last line too
            c.out += run_control(modem, *this, c.in);
            c.in.clear();
        }
        return flush_out(c.fd, c.out) && alive;
    }

    bool serve_modemd(Client& c) {
        bool alive = read_client(c);
        // messages are texts ended by NUL; a peer that sends bare text gets each read as one
        size_t p = 0;
        while (p < c.in.size()) {
            size_t z = c.in.find('\0', p);
            if (z == std::string::npos) z = c.in.size();
            if (z > p) modem.record(kModemdChannel, c.in.substr(p, z - p));
            p = z + 1;
        }
        c.in.clear();
        return alive && flush_out(c.fd, c.out);
    }

    bool serve_ofono(OfonoConn& oc) {
        Client& c = oc.c;
        bool alive = read_client(c);
        size_t nl;
        while ((nl = c.in.find('\n')) != std::string::npos) {
            std::string line = c.in.substr(0, nl);
            c.in.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!oc.bound && line == "events") {
                oc.bound = oc.events = true;
                oc.client = modem.ofono().open_client();
                ofono_event_fds[oc.client] = c.fd;
                c.out += "OK " + std::to_string(oc.client) + "\n";
                continue;
            }
            if (!oc.bound && line.rfind("client ", 0) == 0) {
                int id = std::atoi(line.c_str() + 7);
                if (!ofono_event_fds.count(id)) {
                    c.out += "ERR no such client\n";
                    continue;
                }
                oc.bound = true;
                oc.client = id;
                c.out += "OK\n";
                continue;
            }
            // requests on an event connection are not served: it carries events only
            c.out += (oc.events ? std::string("ERR event connection")
                                : modem.ofono().request(oc.client, line)) +
                     "\n";
            modem.flush_urcs();
        }
        if (c.in.size() > kMaxControlLine) {
            c.out += "ERR line too long\n";
            c.in.clear();
        }
        return flush_out(c.fd, c.out) && alive;
    }

    void drop_ofono(int fd) {
        auto it = ofono_conns.find(fd);
        if (it == ofono_conns.end()) return;
        if (it->second.events) {
            modem.ofono().close_client(it->second.client);
            ofono_event_fds.erase(it->second.client);
        }
        close(fd);
        ofono_conns.erase(it);
    }

    void run_timers() {
        int64_t now = monotonic_us();
        while (true) {
            auto due = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= now &&
                    (due == timers.end() || it->second.due < due->second.due))
                    due = it;
            if (due == timers.end()) break;
            auto fn = std::move(due->second.fn);
            timers.erase(due);
            fn();
            modem.settle();
        }
    }

    void loop() {
        bool stop = false;
        while (!stop) {
            std::vector<pollfd> fds;
            std::vector<int> kinds;  // 0 wake, 1 pty, 2/3/6 control, modemd and ofono listen, 4/5/7
                                     // their clients
            std::vector<int> refs;
            auto add = [&](int fd, short ev, int kind, int ref) {
                fds.push_back(pollfd{fd, ev, 0});
                kinds.push_back(kind);
                refs.push_back(ref);
            };
            add(wake[0], POLLIN, 0, 0);
            bool any_hup = false;
            for (int i = 0; i <= kAtChannelCount; i++) {
                int ch = i < kAtChannelCount ? i : kDiagChannel;
                Pty& p = *pty_for(ch);
                if (p.hup) {
                    // a closed device reports POLLHUP all the time: look again shortly
                    pollfd pfd{p.master, POLLIN, 0};
                    poll(&pfd, 1, 0);
                    p.hup = (pfd.revents & POLLHUP) && !(pfd.revents & POLLIN);
                    if (p.hup) {
                        p.out.clear();
                        any_hup = true;
                        continue;
                    }
                }
                add(p.master, static_cast<short>(POLLIN | (p.out.empty() ? 0 : POLLOUT)), 1, ch);
            }
            add(control_fd, POLLIN, 2, 0);
            add(modemd_fd, POLLIN, 3, 0);
            add(ofono_fd, POLLIN, 6, 0);
            for (auto& [fd, oc] : ofono_conns)
                add(fd, static_cast<short>(POLLIN | (oc.c.out.empty() ? 0 : POLLOUT)), 7, fd);
            for (auto& [fd, c] : control_conns)
                add(fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 4, fd);
            for (auto& [fd, c] : modemd_conns)
                add(fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 5, fd);

            int timeout = -1;
            if (!timers.empty()) {
                int64_t now = monotonic_us(), first = INT64_MAX;
                for (const auto& kv : timers) first = std::min(first, kv.second.due);
                timeout = first <= now ? 0 : static_cast<int>((first - now + 999) / 1000);
            }
            if (any_hup && (timeout < 0 || timeout > kHupRecheckMs)) timeout = kHupRecheckMs;
            int n = poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) {
                LOG_E("modemsim: poll failed: %s", std::strerror(errno));
                break;
            }
            for (size_t i = 0; n > 0 && i < fds.size(); i++) {
                short re = fds[i].revents;
                if (!re) continue;
                switch (kinds[i]) {
                    case 0:
                        stop = true;
                        break;
                    case 1: {
                        Pty& p = *pty_for(refs[i]);
                        if (re & POLLIN) {
                            char buf[4096];
                            ssize_t r;
                            while ((r = read(p.master, buf, sizeof buf)) > 0) {
                                trace(refs[i], "AT>", std::string(buf, static_cast<size_t>(r)));
                                if (refs[i] == kDiagChannel)
                                    modem.diag().input(buf, static_cast<size_t>(r));
                                else
                                    modem.input(refs[i], buf, static_cast<size_t>(r));
                            }
                        } else if (re & POLLHUP) {
                            p.hup = true;
                        }
                        if (re & POLLOUT) flush_out(p.master, p.out);
                        break;
                    }
                    case 2:
                        accept_clients(control_fd, control_conns, false);
                        break;
                    case 3:
                        accept_clients(modemd_fd, modemd_conns, true);
                        break;
                    case 4: {
                        auto it = control_conns.find(refs[i]);
                        if (it == control_conns.end()) break;
                        if (!serve_control(it->second) ||
                            (re & (POLLERR | POLLHUP) && !(re & POLLIN))) {
                            close(it->first);
                            control_conns.erase(it);
                        }
                        break;
                    }
                    case 6:
                        while (true) {
                            int fd =
                                accept4(ofono_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                            if (fd < 0) break;
                            ofono_conns[fd].c.fd = fd;
                        }
                        break;
                    case 7: {
                        auto it = ofono_conns.find(refs[i]);
                        if (it == ofono_conns.end()) break;
                        if (!serve_ofono(it->second)) drop_ofono(refs[i]);
                        break;
                    }
                    case 5: {
                        auto it = modemd_conns.find(refs[i]);
                        if (it == modemd_conns.end()) break;
                        if (!serve_modemd(it->second)) {
                            close(it->first);
                            modemd_conns.erase(it);
                        }
                        break;
                    }
                }
            }
            run_timers();
            modem.flush_urcs();
        }
    }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() {
    stop();
}

bool Simulator::setup(std::string* error) {
    return impl_->setup(error);
}

void Simulator::run() {
    if (impl_->set_up) impl_->loop();
}

void Simulator::request_stop() {
    if (impl_->wake[1] >= 0) {
        char b = 1;
        ssize_t r = ::write(impl_->wake[1], &b, 1);
        (void)r;
    }
}

bool Simulator::start(std::string* error) {
    if (impl_->thread.joinable()) return true;
    if (!impl_->set_up && !setup(error)) return false;
    impl_->thread = std::thread([this] { impl_->loop(); });
    return true;
}

void Simulator::stop() {
    if (impl_->thread.joinable()) {
        request_stop();
        impl_->thread.join();
    }
    impl_->teardown();
}

}  // namespace modemsim
