// The oFono client library on a build host: every call goes to the modem
// simulator's telephony daemon, which holds the modems and records the calls.
//
// Two connections per process: requests and their immediate replies on one
// (serialised by request_mutex), completions and notifications on the other,
// which is watched from the GLib default main context so that every callback
// runs there and never inside the request that caused it.
#include "ofono_client.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/log.h"
#include "ofono_daemon.h"

// The record is part of the library's interface; it holds no pointers, so the
// size is the same on the 32-bit module and on a build host.
static_assert(sizeof(ofono_netreg_info) == 24, "ofono_netreg_info is 24 bytes");

namespace {

constexpr int kReplyTimeoutMs = 3000;

struct Watch {
    ofono_notification_cb cb = nullptr;
    void* user = nullptr;
    ofono_destroy_cb destroy = nullptr;
};

struct Pending {
    ofono_set_cb set = nullptr;
    ofono_get_mode_cb get = nullptr;
    void* user = nullptr;
};

}  // namespace

struct ofono_modem {
    int id = 0;
    std::string path;
    std::map<int, Watch> watches;  // guarded by Link::state_mutex
};

namespace {

struct Link {
    // Guards req_fd and one request/reply exchange; taken before state_mutex.
    std::mutex request_mutex;
    int req_fd = -1;
    // Guards everything below; never held while a callback runs.
    std::mutex state_mutex;
    int ev_fd = -1;
    guint ev_source = 0;
    std::string ev_buf;
    int client = 0;
    std::map<int, ofono_modem*> handles;
    std::map<uint64_t, Pending> pending;
    uint64_t next_token = 1;
    ofono_modems_changed_cb modems_cb = nullptr;
};

// Never destroyed: a callback may still be dispatched while the process exits.
Link& the_link() {
    static Link* link = new Link;
    return *link;
}

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int connect_daemon() {
    std::string path = device_path(OFONO_DAEMON_SOCKET);
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_line(int fd, const std::string& line) {
    std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One line from a blocking descriptor; what follows it stays in buf.
bool read_line(int fd, std::string& buf, std::string& line, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    while (true) {
        size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            return true;
        }
        int left = static_cast<int>(deadline - now_ms());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char tmp[1024];
        ssize_t r = read(fd, tmp, sizeof tmp);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf.append(tmp, static_cast<size_t>(r));
    }
}

std::vector<std::string> split_words(const std::string& s, size_t max_words) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < s.size() && out.size() + 1 < max_words) {
        size_t b = s.find_first_not_of(' ', p);
        if (b == std::string::npos) return out;
        size_t e = s.find(' ', b);
        if (e == std::string::npos) e = s.size();
        out.push_back(s.substr(b, e - b));
        p = e;
    }
    size_t b = s.find_first_not_of(' ', p);
    if (b != std::string::npos) out.push_back(s.substr(b));
    return out;
}

long to_long(const std::string& s, long fallback) {
    if (s.empty()) return fallback;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    return *end == '\0' ? v : fallback;
}

// A completion that could not be asked for still arrives, from the main context.
struct FailedCompletion {
    Pending p;
};

gboolean run_failed_completion(gpointer data) {
    auto* f = static_cast<FailedCompletion*>(data);
    if (f->p.set) f->p.set(OFONO_ERR_NO_LINK, nullptr, f->p.user);
    if (f->p.get) f->p.get(OFONO_ERR_NO_LINK, nullptr, f->p.user);
    delete f;
    return G_SOURCE_REMOVE;
}

void fail_later(const Pending& p) {
    if (!p.set && !p.get) return;
    g_idle_add(run_failed_completion, new FailedCompletion{p});
}

void dispatch_event(const std::string& line) {
    Link& l = the_link();
    std::vector<std::string> w = split_words(line, 4);
    if (w.size() >= 3 && w[0] == "modems") {
        ofono_modems_changed_cb cb;
        {
            std::lock_guard<std::mutex> g(l.state_mutex);
            cb = l.modems_cb;
        }
        if (cb) cb(w[1].c_str(), w[2] == "1");
        return;
    }
    if (w.size() >= 3 && w[0] == "done") {
        Pending p;
        {
            std::lock_guard<std::mutex> g(l.state_mutex);
            auto it = l.pending.find(std::strtoull(w[1].c_str(), nullptr, 10));
            if (it == l.pending.end()) return;
            p = it->second;
            l.pending.erase(it);
        }
        int error = static_cast<int>(to_long(w[2], OFONO_ERR_FAILED));
        if (p.set) p.set(error, nullptr, p.user);
        if (p.get) p.get(error, error == 0 && w.size() > 3 ? w[3].c_str() : nullptr, p.user);
        return;
    }
    if (w.size() >= 4 && w[0] == "notify") {
        int id = static_cast<int>(to_long(w[1], 0));
        int type = static_cast<int>(to_long(w[2], -1));
        Watch watch;
        {
            std::lock_guard<std::mutex> g(l.state_mutex);
            auto it = l.handles.find(id);
            if (it == l.handles.end()) return;
            auto wit = it->second->watches.find(type);
            if (wit == it->second->watches.end()) return;
            watch = wit->second;
        }
        if (!watch.cb) return;
        if (type == OFONO_NOTIFY_NETREG) {
            std::vector<std::string> f = split_words(w[3], 6);
            if (f.size() != 6) return;
            ofono_netreg_info info{};
            info.status = static_cast<int32_t>(to_long(f[0], 0));
            info.technology = static_cast<int32_t>(to_long(f[1], -1));
            if (info.technology == 7) info.technology = OFONO_TECH_LTE;  // 27.007 E-UTRAN
            info.lac = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 10));
            info.cell_id = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 10));
            if (f[4] != "-") g_strlcpy(info.mcc, f[4].c_str(), sizeof info.mcc);
            if (f[5] != "-") g_strlcpy(info.mnc, f[5].c_str(), sizeof info.mnc);
            watch.cb(type, &info, watch.user);
        } else {
            int iface = static_cast<int>(to_long(w[3], 0));
            watch.cb(type, &iface, watch.user);
        }
    }
}

// The daemon went away: what was pending will not complete; tell the callers.
void drop_events_locked(Link& l, std::vector<Pending>& orphans) {
    // the watch goes before its descriptor, whose number may come back at once
    if (l.ev_source) g_source_remove(l.ev_source);
    if (l.ev_fd >= 0) close(l.ev_fd);
    l.ev_fd = -1;
    l.ev_source = 0;
    l.ev_buf.clear();
    l.client = 0;
    for (auto& [token, p] : l.pending) orphans.push_back(p);
    l.pending.clear();
}

gboolean on_events(gint fd, GIOCondition cond, gpointer) {
    Link& l = the_link();
    std::vector<std::string> lines;
    bool gone = false;
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        if (fd != l.ev_fd) return G_SOURCE_REMOVE;
        char buf[4096];
        while (true) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                l.ev_buf.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            gone = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        if (cond & (G_IO_HUP | G_IO_ERR)) gone = true;
        size_t nl;
        while ((nl = l.ev_buf.find('\n')) != std::string::npos) {
            lines.push_back(l.ev_buf.substr(0, nl));
            l.ev_buf.erase(0, nl + 1);
        }
    }
    for (const auto& line : lines) dispatch_event(line);
    if (!gone) return G_SOURCE_CONTINUE;
    std::vector<Pending> orphans;
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        if (fd == l.ev_fd) {
            l.ev_source = 0;  // this source ends by returning G_SOURCE_REMOVE
            drop_events_locked(l, orphans);
        }
    }
    LOG_W("ofono: the telephony daemon closed the connection");
    for (const auto& p : orphans) {
        if (p.set) p.set(OFONO_ERR_NO_LINK, nullptr, p.user);
        if (p.get) p.get(OFONO_ERR_NO_LINK, nullptr, p.user);
    }
    return G_SOURCE_REMOVE;
}

// With request_mutex held: both connections up, or false.
bool ensure_link(Link& l) {
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        if (l.req_fd >= 0 && l.ev_fd >= 0) return true;
    }
    if (l.req_fd >= 0) close(l.req_fd);
    l.req_fd = -1;
    int ev = connect_daemon();
    if (ev < 0) return false;
    std::string buf, line;
    if (!send_line(ev, "events") || !read_line(ev, buf, line, kReplyTimeoutMs) ||
        line.rfind("OK ", 0) != 0) {
        close(ev);
        return false;
    }
    int client = static_cast<int>(to_long(line.substr(3), 0));
    int req = connect_daemon();
    std::string rbuf;
    if (req < 0 || !send_line(req, "client " + std::to_string(client)) ||
        !read_line(req, rbuf, line, kReplyTimeoutMs) || line != "OK") {
        if (req >= 0) close(req);
        close(ev);
        return false;
    }
    fcntl(ev, F_SETFL, fcntl(ev, F_GETFL) | O_NONBLOCK);
    std::vector<Pending> orphans;
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        drop_events_locked(l, orphans);
        l.ev_fd = ev;
        l.ev_buf = buf;
        l.client = client;
        l.ev_source = g_unix_fd_add(ev, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                    on_events, nullptr);
    }
    for (const auto& p : orphans) fail_later(p);
    l.req_fd = req;
    return true;
}

// Both connections down, so that the next request starts afresh.
void reset_link(Link& l) {
    if (l.req_fd >= 0) close(l.req_fd);
    l.req_fd = -1;
    std::vector<Pending> orphans;
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        drop_events_locked(l, orphans);
    }
    for (const auto& p : orphans) fail_later(p);
}

// One request; true with the text after "OK" (and a blank) in value. A link
// that broke since its last use (the daemon restarted) is made again once.
bool request(const std::string& line, std::string* value = nullptr) {
    Link& l = the_link();
    std::lock_guard<std::mutex> g(l.request_mutex);
    std::string reply;
    for (int attempt = 0;; attempt++) {
        bool fresh = l.req_fd < 0;
        if (!ensure_link(l)) return false;
        std::string buf;
        if (send_line(l.req_fd, line) && read_line(l.req_fd, buf, reply, kReplyTimeoutMs)) break;
        reset_link(l);
        if (fresh || attempt > 0) {
            // only the call's name: its arguments may carry an APN password
            LOG_W("ofono: no answer to %s", line.substr(0, line.find(' ')).c_str());
            return false;
        }
    }
    if (reply != "OK" && reply.rfind("OK ", 0) != 0) return false;
    if (value) *value = reply.size() > 3 ? reply.substr(3) : std::string();
    return true;
}

uint64_t add_pending(const Pending& p) {
    Link& l = the_link();
    std::lock_guard<std::mutex> g(l.state_mutex);
    uint64_t token = l.next_token++;
    l.pending[token] = p;
    return token;
}

// An asynchronous request: registered before it is sent, so that its
// completion can never be missed.
int async_request(const std::string& line_head, const Pending& p) {
    uint64_t token = add_pending(p);
    if (request(line_head + " " + std::to_string(token))) return 1;
    Link& l = the_link();
    bool still_pending = false;
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        still_pending = l.pending.erase(token) != 0;
    }
    if (still_pending) fail_later(p);
    return 0;
}

bool valid_path(const char* path) {
    if (!path || path[0] != '/') return false;
    for (const char* c = path; *c; c++)
        if (*c == ' ' || *c == '\n' || *c == '\r') return false;
    return std::strlen(path) <= 64;
}

}  // namespace

extern "C" {

int ofono_init(void) {
    std::string v;
    return request("ofono_init", &v) && v == "1" ? 1 : 0;
}

ofono_string_list* ofono_get_modems(void) {
    auto* list = static_cast<ofono_string_list*>(g_malloc0(sizeof(ofono_string_list)));
    std::string v;
    if (!request("ofono_get_modems", &v)) return list;
    std::vector<std::string> w = split_words(v, 1000);
    long n = w.empty() ? 0 : to_long(w[0], 0);
    if (n <= 0 || static_cast<size_t>(n) + 1 != w.size()) return list;
    list->data = static_cast<char**>(g_malloc0((static_cast<size_t>(n) + 1) * sizeof(char*)));
    for (long i = 0; i < n; i++) list->data[i] = g_strdup(w[static_cast<size_t>(i) + 1].c_str());
    list->count = static_cast<int>(n);
    return list;
}

void ofono_string_list_free(ofono_string_list* list) {
    if (!list) return;
    request("ofono_string_list_free");
    for (int i = 0; i < list->count; i++) g_free(list->data[i]);
    g_free(list->data);
    g_free(list);
}

ofono_modem* ofono_modem_init(const char* path) {
    if (!valid_path(path)) return nullptr;
    std::string v;
    if (!request(std::string("ofono_modem_init ") + path, &v)) return nullptr;
    auto* m = new ofono_modem;
    m->id = static_cast<int>(to_long(v, 0));
    m->path = path;
    Link& l = the_link();
    std::lock_guard<std::mutex> g(l.state_mutex);
    l.handles[m->id] = m;
    return m;
}

void ofono_modem_deinit(ofono_modem* modem) {
    if (!modem) return;
    Link& l = the_link();
    std::map<int, Watch> watches;
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        l.handles.erase(modem->id);
        watches.swap(modem->watches);
    }
    request("ofono_modem_deinit " + std::to_string(modem->id));
    for (auto& [type, w] : watches)
        if (w.destroy) w.destroy(w.user);
    delete modem;
}

int ofono_has_interface(ofono_modem* modem, int iface) {
    if (!modem) return 0;
    std::string v;
    return request("ofono_has_interface " + std::to_string(modem->id) + " " + std::to_string(iface),
                   &v) &&
                   v == "1"
               ? 1
               : 0;
}

int ofono_register_notification_callback(ofono_modem* modem, int type, ofono_notification_cb cb,
                                         void* user_data, ofono_destroy_cb destroy) {
    if (!modem || type < 0 || type > 31) return 0;
    Link& l = the_link();
    Watch old;
    bool had = false;
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        auto it = modem->watches.find(type);
        if (it != modem->watches.end()) {
            old = it->second;
            had = true;
        }
        modem->watches[type] = Watch{cb, user_data, destroy};
    }
    if (had && old.destroy) old.destroy(old.user);
    if (request("ofono_register_notification_callback " + std::to_string(modem->id) + " " +
                std::to_string(type)))
        return 1;
    std::lock_guard<std::mutex> g(l.state_mutex);
    modem->watches.erase(type);
    return 0;
}

void ofono_set_modems_changed_callback(ofono_modems_changed_cb cb) {
    Link& l = the_link();
    {
        std::lock_guard<std::mutex> g(l.state_mutex);
        l.modems_cb = cb;
    }
    request(std::string("ofono_set_modems_changed_callback ") + (cb ? "1" : "0"));
}

int ofono_network_set_mode(ofono_modem* modem, int mode, ofono_set_cb cb, void* user_data) {
    Pending p;
    p.set = cb;
    p.user = user_data;
    if (!modem || mode < 0) {
        fail_later(p);
        return 0;
    }
    return async_request(
        "ofono_network_set_mode " + std::to_string(modem->id) + " " + std::to_string(mode), p);
}

int ofono_network_get_mode(ofono_modem* modem, ofono_get_mode_cb cb, void* user_data) {
    Pending p;
    p.get = cb;
    p.user = user_data;
    if (!modem) {
        fail_later(p);
        return 0;
    }
    return async_request("ofono_network_get_mode " + std::to_string(modem->id), p);
}

int ofono_connman_set_roaming_allowed(ofono_modem* modem, int allowed, ofono_set_cb cb,
                                      void* user_data) {
    Pending p;
    p.set = cb;
    p.user = user_data;
    if (!modem) {
        fail_later(p);
        return 0;
    }
    // without a callback nobody waits: token 0 asks for no completion
    std::string head = "ofono_connman_set_roaming_allowed " + std::to_string(modem->id) + " " +
                       (allowed ? "1" : "0");
    if (cb) return async_request(head, p);
    return request(head + " 0") ? 1 : 0;
}

int ofono_connman_set_init_apn(ofono_modem* modem, const char* apn, ofono_set_cb cb,
                               void* user_data) {
    Pending p;
    p.set = cb;
    p.user = user_data;
    if (!modem || !apn) {
        fail_later(p);
        return 0;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const char* c = apn; *c; ++c) {
        hex += kHex[static_cast<unsigned char>(*c) >> 4];
        hex += kHex[static_cast<unsigned char>(*c) & 15];
    }
    std::string head = "ofono_connman_set_init_apn " + std::to_string(modem->id) + " " + hex;
    if (cb) return async_request(head, p);
    return request(head + " 0") ? 1 : 0;
}

int ofono_connman_get_roaming_allowed(ofono_modem* modem, int* allowed) {
    if (!modem || !allowed) return 0;
    std::string v;
    if (!request("ofono_connman_get_roaming_allowed " + std::to_string(modem->id), &v)) return 0;
    *allowed = v == "1" ? 1 : 0;
    return 1;
}

}  // extern "C"
