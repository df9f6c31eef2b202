// ubusd: the broker. Clients connect on a Unix socket; it keeps the object
// registry, routes method calls and their replies, and fans events out to
// the listeners whose pattern matches.
#include <fcntl.h>
#include <getopt.h>
#include <libubox/uloop.h>
#include <libubox/usock.h>
#include <libubox/ustream.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/log.h"
#include "proto.h"

using namespace ubusproto;

namespace {

// A client whose unread output passes this is dropped rather than buffered for ever.
constexpr int kMaxPendingOut = 16 * 1024 * 1024;
// Calls the owner never answers are forgotten after this.
constexpr int kRouteTimeoutMs = 120 * 1000;
// Connections kept at most for one client process; one past them is closed at
// once. Per process, so that a program that leaks connections locks out only
// itself; the broker's descriptors bound the whole (it keeps one spare).
constexpr size_t kMaxClientsPerProcess = 256;

struct Client {
    ustream_fd s{};
    uint32_t id = 0;
    pid_t pid = 0;  // the process that connected
    bool closing = false;
};

struct Object {
    uint32_t id;
    std::string path;  // empty for anonymous objects (event handlers)
    uint32_t owner;
    std::vector<char> sig;  // the "sig" table as added, or empty
};

struct Listener {
    uint32_t objid;
    uint32_t owner;
    std::string pattern;
};

struct Route {
    uint32_t caller;
    uint32_t caller_seq;
    uint32_t owner;
    int64_t started_ms;
};

std::map<uint32_t, std::unique_ptr<Client>> g_clients;
std::map<pid_t, size_t> g_clients_of_process;  // open connections by process
std::map<uint32_t, Object> g_objects;
std::map<std::string, uint32_t> g_paths;
std::vector<Listener> g_listeners;
std::map<uint32_t, Route> g_routes;
uint32_t g_next_client = 1;
uint32_t g_next_object = 0x10000000;
uint32_t g_next_route = 1;
uloop_fd g_server{};
// A descriptor held back for the moment the others run out: given up, it lets
// the broker take a waiting connection off the listener and close it, which
// would otherwise stay readable and keep the loop spinning.
int g_spare_fd = -1;
uloop_timeout g_sweep{};
std::vector<uint32_t> g_doomed;
uloop_timeout g_reaper{};

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Msg {
    blob_buf b{};
    explicit Msg(int type) { blob_buf_init(&b, type); }
    ~Msg() { blob_buf_free(&b); }
    Msg(const Msg&) = delete;
    Msg& operator=(const Msg&) = delete;
};

void drop_client(Client* c);

void send_to(uint32_t client, Msg& m) {
    auto it = g_clients.find(client);
    if (it == g_clients.end() || it->second->closing) return;
    Client* c = it->second.get();
    ustream_write(&c->s.stream, reinterpret_cast<const char*>(m.b.head),
                  static_cast<int>(blob_raw_len(m.b.head)), false);
    if (ustream_pending_data(&c->s.stream, true) > kMaxPendingOut) {
        LOG_W("ubusd: client %08x does not read, dropping it", c->id);
        drop_client(c);
    }
}

void send_status(uint32_t client, uint32_t seq, int status, uint32_t objid = 0) {
    Msg m(UBUS_MSG_STATUS);
    blobmsg_add_u32(&m.b, "seq", seq);
    blobmsg_add_u32(&m.b, "status", static_cast<uint32_t>(status));
    if (objid) blobmsg_add_u32(&m.b, "objid", objid);
    send_to(client, m);
}

void remove_object(uint32_t objid) {
    auto it = g_objects.find(objid);
    if (it == g_objects.end()) return;
    if (!it->second.path.empty()) g_paths.erase(it->second.path);
    g_objects.erase(it);
    for (size_t i = 0; i < g_listeners.size();) {
        if (g_listeners[i].objid == objid)
            g_listeners.erase(g_listeners.begin() + static_cast<long>(i));
        else
            i++;
    }
}

void handle_add_object(Client* c, blob_attr** tb, uint32_t seq) {
    std::string path = tb[F_PATH] ? blobmsg_get_string(tb[F_PATH]) : "";
    if (!path.empty() && g_paths.count(path)) {
        send_status(c->id, seq, UBUS_STATUS_INVALID_ARGUMENT);
        return;
    }
    uint32_t id = g_next_object++;
    Object obj{id, path, c->id, {}};
    if (tb[F_SIG]) {
        const char* p = reinterpret_cast<const char*>(tb[F_SIG]);
        obj.sig.assign(p, p + blob_pad_len(tb[F_SIG]));
    }
    g_objects[id] = std::move(obj);
    if (!path.empty()) g_paths[path] = id;
    send_status(c->id, seq, UBUS_STATUS_OK, id);
}

void handle_remove_object(Client* c, blob_attr** tb, uint32_t seq) {
    uint32_t objid = tb[F_OBJID] ? blobmsg_get_u32(tb[F_OBJID]) : 0;
    auto it = g_objects.find(objid);
    if (it == g_objects.end() || it->second.owner != c->id) {
        // Only the owner may take an object away.
        send_status(c->id, seq,
                    it == g_objects.end() ? UBUS_STATUS_NOT_FOUND : UBUS_STATUS_PERMISSION_DENIED);
        return;
    }
    remove_object(objid);
    send_status(c->id, seq, UBUS_STATUS_OK);
}

void handle_lookup(Client* c, blob_attr** tb, uint32_t seq) {
    std::string pattern = tb[F_PATH] ? blobmsg_get_string(tb[F_PATH]) : "";
    bool found = false;
    for (const auto& [path, id] : g_paths) {
        if (!pattern.empty() && !pattern_matches(pattern, path)) continue;
        const Object& obj = g_objects[id];
        Msg m(UBUS_MSG_DATA);
        blobmsg_add_u32(&m.b, "seq", seq);
        blobmsg_add_string(&m.b, "path", path.c_str());
        blobmsg_add_u32(&m.b, "objid", id);
        if (!obj.sig.empty())
            blobmsg_add_blob(&m.b, reinterpret_cast<blob_attr*>(const_cast<char*>(obj.sig.data())));
        send_to(c->id, m);
        found = true;
    }
    send_status(c->id, seq, found ? UBUS_STATUS_OK : UBUS_STATUS_NOT_FOUND);
}

void handle_invoke(Client* c, blob_attr** tb, uint32_t seq) {
    uint32_t objid = tb[F_OBJID] ? blobmsg_get_u32(tb[F_OBJID]) : 0;
    auto it = g_objects.find(objid);
    if (it == g_objects.end() || it->second.path.empty()) {
        send_status(c->id, seq, UBUS_STATUS_NOT_FOUND);
        return;
    }
    if (!tb[F_METHOD]) {
        send_status(c->id, seq, UBUS_STATUS_INVALID_ARGUMENT);
        return;
    }
    uint32_t route = g_next_route++;
    if (g_next_route == 0) g_next_route = 1;
    g_routes[route] = Route{c->id, seq, it->second.owner, now_ms()};
    Msg m(UBUS_MSG_INVOKE);
    blobmsg_add_u32(&m.b, "seq", route);
    blobmsg_add_u32(&m.b, "objid", objid);
    blobmsg_add_string(&m.b, "method", blobmsg_get_string(tb[F_METHOD]));
    if (tb[F_DATA])
        blobmsg_add_blob(&m.b, tb[F_DATA]);
    else
        blobmsg_add_field(&m.b, BLOBMSG_TYPE_TABLE, "data", nullptr, 0);
    blobmsg_add_u32(&m.b, "peer", c->id);
    send_to(it->second.owner, m);
}

// A reply (data or status) of an owner to a routed call.
void handle_reply(Client* c, int type, blob_attr** tb, uint32_t route) {
    auto it = g_routes.find(route);
    if (it == g_routes.end() || it->second.owner != c->id) return;  // late or not its call
    Route r = it->second;
    Msg m(type);
    blobmsg_add_u32(&m.b, "seq", r.caller_seq);
    if (type == UBUS_MSG_DATA) {
        if (tb[F_DATA]) blobmsg_add_blob(&m.b, tb[F_DATA]);
    } else {
        blobmsg_add_u32(&m.b, "status",
                        tb[F_STATUS] ? blobmsg_get_u32(tb[F_STATUS])
                                     : static_cast<uint32_t>(UBUS_STATUS_UNKNOWN_ERROR));
        g_routes.erase(it);
    }
    send_to(r.caller, m);
}

void handle_event_register(Client* c, blob_attr** tb, uint32_t seq) {
    uint32_t objid = tb[F_OBJID] ? blobmsg_get_u32(tb[F_OBJID]) : 0;
    auto it = g_objects.find(objid);
    if (it == g_objects.end() || it->second.owner != c->id || !tb[F_PATH] ||
        !*blobmsg_get_string(tb[F_PATH])) {
        send_status(c->id, seq, UBUS_STATUS_INVALID_ARGUMENT);
        return;
    }
    g_listeners.push_back(Listener{objid, c->id, blobmsg_get_string(tb[F_PATH])});
    send_status(c->id, seq, UBUS_STATUS_OK);
}

void handle_event(Client* c, blob_attr** tb, uint32_t seq) {
    if (!tb[F_TYPE] || !*blobmsg_get_string(tb[F_TYPE])) {
        send_status(c->id, seq, UBUS_STATUS_INVALID_ARGUMENT);
        return;
    }
    std::string type = blobmsg_get_string(tb[F_TYPE]);
    std::vector<Listener> targets;
    for (const Listener& l : g_listeners)
        if (pattern_matches(l.pattern, type)) targets.push_back(l);
    for (const Listener& l : targets) {
        Msg m(MSG_EVENT);
        blobmsg_add_u32(&m.b, "objid", l.objid);
        blobmsg_add_string(&m.b, "type", type.c_str());
        if (tb[F_DATA])
            blobmsg_add_blob(&m.b, tb[F_DATA]);
        else
            blobmsg_add_field(&m.b, BLOBMSG_TYPE_TABLE, "data", nullptr, 0);
        send_to(l.owner, m);
    }
    send_status(c->id, seq, UBUS_STATUS_OK);
}

void handle_frame(Client* c, const blob_attr* frame) {
    blob_attr* tb[F_COUNT];
    int type = static_cast<int>(blob_id(frame));
    if (!parse_frame(frame, tb)) {
        LOG_W("ubusd: malformed message of type %d from %08x", type, c->id);
        if (tb[F_SEQ]) send_status(c->id, blobmsg_get_u32(tb[F_SEQ]), UBUS_STATUS_INVALID_ARGUMENT);
        return;
    }
    uint32_t seq = tb[F_SEQ] ? blobmsg_get_u32(tb[F_SEQ]) : 0;
    switch (type) {
        case UBUS_MSG_ADD_OBJECT:
            handle_add_object(c, tb, seq);
            break;
        case UBUS_MSG_REMOVE_OBJECT:
            handle_remove_object(c, tb, seq);
            break;
        case UBUS_MSG_LOOKUP:
            handle_lookup(c, tb, seq);
            break;
        case UBUS_MSG_INVOKE:
            handle_invoke(c, tb, seq);
            break;
        case UBUS_MSG_DATA:
        case UBUS_MSG_STATUS:
            handle_reply(c, type, tb, seq);
            break;
        case MSG_EVENT_REGISTER:
            handle_event_register(c, tb, seq);
            break;
        case MSG_EVENT:
            handle_event(c, tb, seq);
            break;
        default:
            send_status(c->id, seq, UBUS_STATUS_INVALID_COMMAND);
            break;
    }
}

void reap_cb(uloop_timeout*) {
    std::vector<uint32_t> doomed;
    doomed.swap(g_doomed);
    for (uint32_t id : doomed) g_clients.erase(id);
}

// Everything of a client goes at once; its callers get "No response".
void drop_client(Client* c) {
    if (c->closing) return;
    c->closing = true;
    uint32_t id = c->id;
    std::vector<uint32_t> objs;
    for (const auto& [objid, obj] : g_objects)
        if (obj.owner == id) objs.push_back(objid);
    for (uint32_t objid : objs) remove_object(objid);
    std::vector<std::pair<uint32_t, Route>> orphaned;
    for (auto it = g_routes.begin(); it != g_routes.end();) {
        if (it->second.owner == id || it->second.caller == id) {
            if (it->second.owner == id && it->second.caller != id) orphaned.push_back(*it);
            it = g_routes.erase(it);
        } else {
            ++it;
        }
    }
    auto held = g_clients_of_process.find(c->pid);
    if (held != g_clients_of_process.end() && --held->second == 0) g_clients_of_process.erase(held);
    ustream_free(&c->s.stream);
    close(c->s.fd.fd);
    for (const auto& [route, r] : orphaned)
        send_status(r.caller, r.caller_seq, UBUS_STATUS_NO_DATA);
    // The record may still be on the stack of a callback: free it from the loop.
    g_doomed.push_back(id);
    uloop_timeout_set(&g_reaper, 0);
}

void client_read(ustream* s, int) {
    Client* c = container_of(s, Client, s.stream);
    while (!c->closing) {
        int len = 0;
        char* data = ustream_get_read_buf(s, &len);
        if (!data) break;
        size_t flen = frame_length(data, static_cast<size_t>(len));
        if (flen == SIZE_MAX) {
            LOG_W("ubusd: bad frame length from %08x, closing", c->id);
            drop_client(c);
            return;
        }
        if (flen == 0 || static_cast<size_t>(len) < flen) break;
        std::vector<char> frame(data, data + flen);
        ustream_consume(s, static_cast<int>(flen));
        handle_frame(c, reinterpret_cast<const blob_attr*>(frame.data()));
    }
}

void client_state(ustream* s) {
    Client* c = container_of(s, Client, s.stream);
    if (s->eof || s->write_error) drop_client(c);
}

// Out of descriptors: the waiting connection is closed. False when there was
// none to spare.
bool turn_away_without_descriptor(int listen_fd) {
    if (g_spare_fd < 0) return false;
    close(g_spare_fd);
    int cfd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd >= 0) close(cfd);
    g_spare_fd = fcntl(listen_fd, F_DUPFD_CLOEXEC, 0);
    LOG_W("ubusd: out of descriptors, refused a client");
    return cfd >= 0;
}

void server_cb(uloop_fd* fd, unsigned int) {
    for (;;) {
        int cfd = accept4(fd->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (cfd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && turn_away_without_descriptor(fd->fd))
                continue;
            return;
        }
        // No access lists here: only root and the broker's own user may use
        // the bus, which is what the device's default lists allow to call.
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(cfd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            (cred.uid != 0 && cred.uid != geteuid())) {
            LOG_W("ubusd: refused a client of uid %u", static_cast<unsigned>(cred.uid));
            close(cfd);
            continue;
        }
        size_t& held = g_clients_of_process[cred.pid];
        if (held >= kMaxClientsPerProcess) {
            LOG_W("ubusd: process %d has %zu clients, refused one more", static_cast<int>(cred.pid),
                  held);
            close(cfd);
            continue;
        }
        ++held;
        auto c = std::make_unique<Client>();
        c->id = g_next_client++;
        c->pid = cred.pid;
        c->s.stream.notify_read = client_read;
        c->s.stream.notify_state = client_state;
        ustream_fd_init(&c->s, cfd);
        // Room for the largest frame, or it could never be read whole.
        c->s.stream.r.max_buffers =
            static_cast<int>(kMaxFrame / static_cast<size_t>(c->s.stream.r.buffer_len)) + 2;
        Client* raw = c.get();
        g_clients[raw->id] = std::move(c);
        Msg hello(UBUS_MSG_HELLO);
        blobmsg_add_u32(&hello.b, "peer", raw->id);
        send_to(raw->id, hello);
    }
}

void sweep_cb(uloop_timeout* t) {
    int64_t now = now_ms();
    std::vector<std::pair<uint32_t, Route>> stale;
    for (const auto& entry : g_routes)
        if (now - entry.second.started_ms > kRouteTimeoutMs) stale.push_back(entry);
    for (const auto& [route, r] : stale) {
        g_routes.erase(route);
        send_status(r.caller, r.caller_seq, UBUS_STATUS_TIMEOUT);
    }
    uloop_timeout_set(t, 10000);
}

void usage() {
    fprintf(stderr, "Usage: ubusd [-s <socket>]\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string socket_path = UBUS_UNIX_SOCKET;
    int ch;
    while ((ch = getopt(argc, argv, "s:A:h")) != -1) {
        switch (ch) {
            case 's':
                socket_path = optarg;
                break;
            case 'A':
                break;  // access lists are not kept by this broker
            default:
                usage();
                return 1;
        }
    }
    common::log_init("ubusd");
    signal(SIGPIPE, SIG_IGN);
    std::string path = socket_path[0] == '/' ? device_path(socket_path) : socket_path;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = path.substr(0, slash);
        for (size_t p = dir.find('/', 1); p != std::string::npos; p = dir.find('/', p + 1))
            mkdir(dir.substr(0, p).c_str(), 0755);
        mkdir(dir.c_str(), 0755);
    }
    unlink(path.c_str());
    // usock maps an absolute path under the device root itself. Every user
    // may connect; who may use the bus is checked per connection.
    mode_t old = umask(0111);
    int fd = usock(USOCK_UNIX | USOCK_SERVER | USOCK_NONBLOCK, socket_path.c_str(), nullptr);
    umask(old);
    if (fd < 0) {
        fprintf(stderr, "Failed to bind socket %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    uloop_init();
    g_spare_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    g_server.fd = fd;
    g_server.cb = server_cb;
    uloop_fd_add(&g_server, ULOOP_READ);
    g_sweep.cb = sweep_cb;
    g_reaper.cb = reap_cb;
    uloop_timeout_set(&g_sweep, 10000);
    LOG_I("ubusd: listening on %s", path.c_str());
    uloop_run();
    for (auto& entry : g_clients) {
        if (!entry.second->closing) {
            ustream_free(&entry.second->s.stream);
            close(entry.second->s.fd.fd);
        }
    }
    g_clients.clear();
    uloop_done();
    if (g_spare_fd >= 0) close(g_spare_fd);
    close(fd);
    unlink(path.c_str());
    return 0;
}
