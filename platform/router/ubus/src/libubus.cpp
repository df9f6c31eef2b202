#include <libubus.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "proto.h"

using namespace ubusproto;

namespace {

constexpr int kControlTimeoutMs = 5000;  // broker answers to add/remove/lookup
constexpr int kSendTimeoutMs = 5000;     // writing one frame to the broker

struct State {
    std::string rbuf;                       // bytes read, not yet cut into frames
    std::deque<std::vector<char>> pending;  // frames set aside while a call waited
    std::map<uint32_t, ubus_object*> objects;
    std::set<uint32_t> listeners;  // object ids that are event handlers
    uint32_t seq = 0;
    bool dead = false;
};

State* state(ubus_context* ctx) {
    return static_cast<State*>(ctx->priv_state);
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void default_connection_lost(ubus_context* ctx) {
    if (ctx->sock.registered) uloop_end();
}

void mark_dead(ubus_context* ctx) {
    State* st = state(ctx);
    if (st->dead) return;
    st->dead = true;
    if (ctx->sock.registered) uloop_fd_delete(&ctx->sock);
    if (ctx->connection_lost) ctx->connection_lost(ctx);
}

// A message under construction.
struct Frame {
    blob_buf b{};
    explicit Frame(int type) { blob_buf_init(&b, type); }
    ~Frame() { blob_buf_free(&b); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
};

bool send_frame(ubus_context* ctx, Frame& f) {
    State* st = state(ctx);
    if (st->dead || ctx->sock.fd < 0) return false;
    const char* p = reinterpret_cast<const char*>(f.b.head);
    size_t len = blob_raw_len(f.b.head);
    if (len > kMaxFrame) return false;
    // A broker that stops reading must not hang the caller for ever; a frame
    // sent in part leaves the stream out of step, so the connection is lost.
    int64_t deadline = now_ms() + kSendTimeoutMs;
    while (len > 0) {
        ssize_t n = send(ctx->sock.fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            int64_t left = deadline - now_ms();
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && left > 0) {
                pollfd pfd = {ctx->sock.fd, POLLOUT, 0};
                poll(&pfd, 1, static_cast<int>(left));
                continue;
            }
            mark_dead(ctx);
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there, waiting up to timeout_ms (< 0: for ever) for the first
// bytes. False when the connection ended.
bool read_more(ubus_context* ctx, int timeout_ms) {
    State* st = state(ctx);
    if (st->dead) return false;
    pollfd pfd = {ctx->sock.fd, POLLIN, 0};
    int r = poll(&pfd, 1, timeout_ms);
    if (r < 0) return errno == EINTR;
    if (r == 0) return true;
    char buf[16384];
    ssize_t n = recv(ctx->sock.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
        st->rbuf.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    mark_dead(ctx);
    return false;
}

// Cuts the next whole frame off the read buffer.
bool next_frame(ubus_context* ctx, std::vector<char>& out) {
    State* st = state(ctx);
    size_t len = frame_length(st->rbuf.data(), st->rbuf.size());
    if (len == SIZE_MAX) {
        // The broker never sends this: the stream is out of step.
        st->rbuf.clear();
        mark_dead(ctx);
        return false;
    }
    if (len == 0 || st->rbuf.size() < len) return false;
    out.assign(st->rbuf.begin(), st->rbuf.begin() + static_cast<long>(len));
    st->rbuf.erase(0, len);
    return true;
}

uint32_t get_u32(blob_attr* a, uint32_t def = 0) {
    return a ? blobmsg_get_u32(a) : def;
}

void send_status(ubus_context* ctx, uint32_t seq, int status) {
    Frame f(UBUS_MSG_STATUS);
    blobmsg_add_u32(&f.b, "seq", seq);
    blobmsg_add_u32(&f.b, "status", static_cast<uint32_t>(status));
    send_frame(ctx, f);
}

void handle_invoke(ubus_context* ctx, blob_attr* tb[F_COUNT]) {
    State* st = state(ctx);
    uint32_t seq = get_u32(tb[F_SEQ]);
    uint32_t objid = get_u32(tb[F_OBJID]);
    auto it = st->objects.find(objid);
    if (it == st->objects.end() || !tb[F_METHOD]) {
        send_status(ctx, seq, UBUS_STATUS_NOT_FOUND);
        return;
    }
    ubus_object* obj = it->second;
    const char* method = blobmsg_get_string(tb[F_METHOD]);
    const ubus_method* m = nullptr;
    for (int i = 0; i < obj->n_methods; i++) {
        if (obj->methods[i].name && strcmp(obj->methods[i].name, method) == 0) {
            m = &obj->methods[i];
            break;
        }
    }
    if (!m || !m->handler) {
        send_status(ctx, seq, UBUS_STATUS_METHOD_NOT_FOUND);
        return;
    }
    std::vector<char> msg = plain_container(tb[F_DATA]);
    std::string method_name = method;  // the frame may not outlive a nested call
    ubus_request_data req{};
    req.object = objid;
    req.peer = get_u32(tb[F_PEER]);
    req.seq = seq;
    req.fd = -1;
    req.req_fd = -1;
    int ret =
        m->handler(ctx, obj, &req, method_name.c_str(), reinterpret_cast<blob_attr*>(msg.data()));
    if (!req.deferred) send_status(ctx, seq, ret);
}

void handle_event(ubus_context* ctx, blob_attr* tb[F_COUNT]) {
    State* st = state(ctx);
    uint32_t objid = get_u32(tb[F_OBJID]);
    if (!st->listeners.count(objid) || !tb[F_TYPE]) return;
    auto it = st->objects.find(objid);
    if (it == st->objects.end()) return;
    ubus_event_handler* ev = container_of(it->second, ubus_event_handler, obj);
    std::vector<char> msg = plain_container(tb[F_DATA]);
    std::string type = blobmsg_get_string(tb[F_TYPE]);
    if (ev->cb) ev->cb(ctx, ev, type.c_str(), reinterpret_cast<blob_attr*>(msg.data()));
}

void dispatch(ubus_context* ctx, std::vector<char>& frame) {
    blob_attr* attr = reinterpret_cast<blob_attr*>(frame.data());
    blob_attr* tb[F_COUNT];
    if (!parse_frame(attr, tb)) return;
    switch (static_cast<int>(blob_id(attr))) {
        case UBUS_MSG_INVOKE:
            handle_invoke(ctx, tb);
            break;
        case MSG_EVENT:
            handle_event(ctx, tb);
            break;
        default:
            break;  // late replies of calls that timed out
    }
}

void process_pending(ubus_context* ctx) {
    State* st = state(ctx);
    ctx->stack_depth++;
    while (!st->dead) {
        std::vector<char> frame;
        if (!st->pending.empty()) {
            frame = std::move(st->pending.front());
            st->pending.pop_front();
        } else if (!next_frame(ctx, frame)) {
            break;
        }
        dispatch(ctx, frame);
    }
    ctx->stack_depth--;
}

void pending_timer_cb(uloop_timeout* t) {
    ubus_context* ctx = container_of(t, ubus_context, pending_timer);
    process_pending(ctx);
}

void sock_cb(uloop_fd* u, unsigned int) {
    ubus_context* ctx = container_of(u, ubus_context, sock);
    ubus_handle_event(ctx);
}

// Waits for the status of request seq, handing its data frames to on_data and
// setting aside everything else. Returns the status.
template <typename OnData>
int wait_status(ubus_context* ctx, uint32_t seq, int timeout_ms, OnData on_data,
                uint32_t* objid = nullptr) {
    State* st = state(ctx);
    int64_t deadline = timeout_ms > 0 ? now_ms() + timeout_ms : -1;
    int status = UBUS_STATUS_TIMEOUT;
    bool done = false;
    while (!done) {
        std::vector<char> frame;
        if (!next_frame(ctx, frame)) {
            if (st->dead) return UBUS_STATUS_CONNECTION_FAILED;
            int wait = -1;
            if (deadline >= 0) {
                int64_t left = deadline - now_ms();
                if (left <= 0) break;
                wait = static_cast<int>(left);
            }
            if (!read_more(ctx, wait)) return UBUS_STATUS_CONNECTION_FAILED;
            continue;
        }
        blob_attr* attr = reinterpret_cast<blob_attr*>(frame.data());
        int type = static_cast<int>(blob_id(attr));
        blob_attr* tb[F_COUNT];
        if ((type == UBUS_MSG_STATUS || type == UBUS_MSG_DATA) && parse_frame(attr, tb) &&
            tb[F_SEQ] && blobmsg_get_u32(tb[F_SEQ]) == seq) {
            if (type == UBUS_MSG_DATA) {
                on_data(tb);
            } else {
                status = static_cast<int>(get_u32(tb[F_STATUS], UBUS_STATUS_UNKNOWN_ERROR));
                if (objid) *objid = get_u32(tb[F_OBJID]);
                done = true;
            }
            continue;
        }
        if (type == UBUS_MSG_INVOKE || type == MSG_EVENT) st->pending.push_back(std::move(frame));
    }
    // Frames that came in the same read as the status sit in rbuf: the socket will not wake
    // the loop for them again.
    if (!st->pending.empty() || !st->rbuf.empty()) uloop_timeout_set(&ctx->pending_timer, 0);
    return status;
}

int simple_request(ubus_context* ctx, Frame& f, uint32_t seq, uint32_t* objid = nullptr) {
    if (!send_frame(ctx, f)) return UBUS_STATUS_CONNECTION_FAILED;
    return wait_status(
        ctx, seq, kControlTimeoutMs, [](blob_attr**) {}, objid);
}

int connect_socket(ubus_context* ctx, const char* path) {
    std::string p = path ? std::string(path) : std::string(UBUS_UNIX_SOCKET);
    if (!p.empty() && p[0] == '/') p = device_path(p);
    sockaddr_un sun{};
    sun.sun_family = AF_UNIX;
    if (p.size() >= sizeof sun.sun_path) return -1;
    memcpy(sun.sun_path, p.c_str(), p.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sun), sizeof sun) < 0) {
        close(fd);
        return -1;
    }
    ctx->sock.fd = fd;
    State* st = state(ctx);
    st->dead = false;
    st->rbuf.clear();
    // The broker greets every client with its id.
    int64_t deadline = now_ms() + kControlTimeoutMs;
    std::vector<char> frame;
    while (!next_frame(ctx, frame)) {
        int64_t left = deadline - now_ms();
        if (st->dead || left <= 0 || !read_more(ctx, static_cast<int>(left))) {
            close(fd);
            ctx->sock.fd = -1;
            return -1;
        }
    }
    blob_attr* attr = reinterpret_cast<blob_attr*>(frame.data());
    blob_attr* tb[F_COUNT];
    if (blob_id(attr) != UBUS_MSG_HELLO || !parse_frame(attr, tb)) {
        close(fd);
        ctx->sock.fd = -1;
        return -1;
    }
    ctx->local_id = get_u32(tb[F_PEER]);
    return 0;
}

void add_signature(blob_buf* b, const ubus_method* methods, int n) {
    void* sig = blobmsg_open_table(b, "sig");
    for (int i = 0; i < n; i++) {
        if (!methods[i].name) continue;
        void* m = blobmsg_open_table(b, methods[i].name);
        for (int j = 0; j < methods[i].n_policy; j++) {
            if (methods[i].policy && methods[i].policy[j].name)
                blobmsg_add_u32(b, methods[i].policy[j].name,
                                static_cast<uint32_t>(methods[i].policy[j].type));
        }
        blobmsg_close_table(b, m);
    }
    blobmsg_close_table(b, sig);
}

}  // namespace

extern "C" {

const char* ubus_strerror(int error) {
    static const char* const texts[__UBUS_STATUS_LAST] = {
        "Success",
        "Invalid command",
        "Invalid argument",
        "Method not found",
        "Not found",
        "No response",
        "Permission denied",
        "Request timed out",
        "Operation not supported",
        "Unknown error",
        "Connection failed",
        "Out of memory",
        "Parsing message data failed",
        "System error",
    };
    if (error < 0 || error >= __UBUS_STATUS_LAST) return "Unknown error";
    return texts[error];
}

struct ubus_context* ubus_connect(const char* path) {
    ubus_context* ctx = new (std::nothrow) ubus_context{};
    if (!ctx) return nullptr;
    INIT_LIST_HEAD(&ctx->requests);
    INIT_LIST_HEAD(&ctx->pending);
    ctx->sock.fd = -1;
    ctx->sock.cb = sock_cb;
    ctx->pending_timer.cb = pending_timer_cb;
    ctx->connection_lost = default_connection_lost;
    ctx->priv_state = new (std::nothrow) State;
    if (!ctx->priv_state || connect_socket(ctx, path) < 0) {
        delete state(ctx);
        delete ctx;
        return nullptr;
    }
    return ctx;
}

int ubus_reconnect(struct ubus_context* ctx, const char* path) {
    bool was_registered = ctx->sock.registered;
    if (was_registered) uloop_fd_delete(&ctx->sock);
    if (ctx->sock.fd >= 0) close(ctx->sock.fd);
    ctx->sock.fd = -1;
    State* st = state(ctx);
    st->pending.clear();
    if (connect_socket(ctx, path) < 0) return UBUS_STATUS_CONNECTION_FAILED;
    // Objects belonged to the old connection; add them again.
    std::map<uint32_t, ubus_object*> old;
    old.swap(st->objects);
    std::set<uint32_t> old_listeners;
    old_listeners.swap(st->listeners);
    for (auto& [id, obj] : old) {
        if (old_listeners.count(id)) continue;
        obj->id = 0;
        ubus_add_object(ctx, obj);
    }
    if (was_registered) ubus_add_uloop(ctx);
    return UBUS_STATUS_OK;
}

void ubus_free(struct ubus_context* ctx) {
    if (!ctx) return;
    if (ctx->sock.registered) uloop_fd_delete(&ctx->sock);
    uloop_timeout_cancel(&ctx->pending_timer);
    if (ctx->sock.fd >= 0) close(ctx->sock.fd);
    delete state(ctx);
    delete ctx;
}

void ubus_handle_event(struct ubus_context* ctx) {
    State* st = state(ctx);
    if (!st->dead) read_more(ctx, 0);
    process_pending(ctx);
}

int ubus_lookup(struct ubus_context* ctx, const char* path, ubus_lookup_handler_t cb, void* priv) {
    State* st = state(ctx);
    uint32_t seq = ++st->seq;
    Frame f(UBUS_MSG_LOOKUP);
    blobmsg_add_u32(&f.b, "seq", seq);
    if (path) blobmsg_add_string(&f.b, "path", path);
    if (!send_frame(ctx, f)) return UBUS_STATUS_CONNECTION_FAILED;
    return wait_status(ctx, seq, kControlTimeoutMs, [&](blob_attr** tb) {
        if (!cb || !tb[F_PATH] || !tb[F_OBJID]) return;
        std::vector<char> sig = plain_container(tb[F_SIG]);
        std::string p = blobmsg_get_string(tb[F_PATH]);
        ubus_object_data data{};
        data.id = blobmsg_get_u32(tb[F_OBJID]);
        data.path = p.c_str();
        data.signature = reinterpret_cast<blob_attr*>(sig.data());
        cb(ctx, &data, priv);
    });
}

int ubus_lookup_id(struct ubus_context* ctx, const char* path, uint32_t* id) {
    if (!path || !id) return UBUS_STATUS_INVALID_ARGUMENT;
    struct Found {
        uint32_t id = 0;
        bool found = false;
    } found;
    int ret = ubus_lookup(
        ctx, path,
        [](ubus_context*, ubus_object_data* obj, void* priv) {
            Found* f = static_cast<Found*>(priv);
            if (!f->found) {
                f->id = obj->id;
                f->found = true;
            }
        },
        &found);
    if (ret != UBUS_STATUS_OK) return ret;
    if (!found.found) return UBUS_STATUS_NOT_FOUND;
    *id = found.id;
    return UBUS_STATUS_OK;
}

int ubus_add_object(struct ubus_context* ctx, struct ubus_object* obj) {
    if (!obj) return UBUS_STATUS_INVALID_ARGUMENT;
    State* st = state(ctx);
    if (obj->id && st->objects.count(obj->id)) return UBUS_STATUS_INVALID_ARGUMENT;
    uint32_t seq = ++st->seq;
    Frame f(UBUS_MSG_ADD_OBJECT);
    blobmsg_add_u32(&f.b, "seq", seq);
    if (obj->name) blobmsg_add_string(&f.b, "path", obj->name);
    add_signature(&f.b, obj->methods, obj->n_methods);
    uint32_t id = 0;
    int ret = simple_request(ctx, f, seq, &id);
    if (ret != UBUS_STATUS_OK) return ret;
    obj->id = id;
    if (obj->type) obj->type->id = id;
    st->objects[id] = obj;
    return UBUS_STATUS_OK;
}

int ubus_remove_object(struct ubus_context* ctx, struct ubus_object* obj) {
    if (!obj) return UBUS_STATUS_INVALID_ARGUMENT;
    State* st = state(ctx);
    auto it = st->objects.find(obj->id);
    if (it == st->objects.end() || it->second != obj) return UBUS_STATUS_INVALID_ARGUMENT;
    uint32_t seq = ++st->seq;
    Frame f(UBUS_MSG_REMOVE_OBJECT);
    blobmsg_add_u32(&f.b, "seq", seq);
    blobmsg_add_u32(&f.b, "objid", obj->id);
    int ret = simple_request(ctx, f, seq);
    // Gone from our side whatever the broker said: it drops everything of a
    // connection that ends.
    st->objects.erase(obj->id);
    st->listeners.erase(obj->id);
    obj->id = 0;
    return ret == UBUS_STATUS_CONNECTION_FAILED ? UBUS_STATUS_OK : ret;
}

int ubus_register_event_handler(struct ubus_context* ctx, struct ubus_event_handler* ev,
                                const char* pattern) {
    if (!ev || !pattern || !*pattern) return UBUS_STATUS_INVALID_ARGUMENT;
    State* st = state(ctx);
    if (!ev->obj.id) {
        ev->obj.name = nullptr;
        ev->obj.methods = nullptr;
        ev->obj.n_methods = 0;
        int ret = ubus_add_object(ctx, &ev->obj);
        if (ret != UBUS_STATUS_OK) return ret;
        st->listeners.insert(ev->obj.id);
    }
    uint32_t seq = ++st->seq;
    Frame f(MSG_EVENT_REGISTER);
    blobmsg_add_u32(&f.b, "seq", seq);
    blobmsg_add_u32(&f.b, "objid", ev->obj.id);
    blobmsg_add_string(&f.b, "path", pattern);
    return simple_request(ctx, f, seq);
}

int ubus_send_event(struct ubus_context* ctx, const char* id, struct blob_attr* data) {
    if (!id || !*id) return UBUS_STATUS_INVALID_ARGUMENT;
    State* st = state(ctx);
    uint32_t seq = ++st->seq;
    Frame f(MSG_EVENT);
    blobmsg_add_u32(&f.b, "seq", seq);
    blobmsg_add_string(&f.b, "type", id);
    add_data(&f.b, data);
    return simple_request(ctx, f, seq);
}

int ubus_send_reply(struct ubus_context* ctx, struct ubus_request_data* req,
                    struct blob_attr* msg) {
    if (!req) return UBUS_STATUS_INVALID_ARGUMENT;
    Frame f(UBUS_MSG_DATA);
    blobmsg_add_u32(&f.b, "seq", req->seq);
    add_data(&f.b, msg);
    if (blob_raw_len(f.b.head) > UBUS_MAX_MSGLEN) return UBUS_STATUS_INVALID_ARGUMENT;
    return send_frame(ctx, f) ? UBUS_STATUS_OK : UBUS_STATUS_CONNECTION_FAILED;
}

void ubus_defer_request(struct ubus_context*, struct ubus_request_data* req,
                        struct ubus_request_data* new_req) {
    *new_req = *req;
    req->deferred = true;
}

void ubus_complete_deferred_request(struct ubus_context* ctx, struct ubus_request_data* req,
                                    int ret) {
    send_status(ctx, req->seq, ret);
}

int ubus_invoke(struct ubus_context* ctx, uint32_t obj, const char* method, struct blob_attr* msg,
                ubus_data_handler_t cb, void* priv, int timeout) {
    if (!method) return UBUS_STATUS_INVALID_ARGUMENT;
    State* st = state(ctx);
    uint32_t seq = ++st->seq;
    Frame f(UBUS_MSG_INVOKE);
    blobmsg_add_u32(&f.b, "seq", seq);
    blobmsg_add_u32(&f.b, "objid", obj);
    blobmsg_add_string(&f.b, "method", method);
    add_data(&f.b, msg);
    if (blob_raw_len(f.b.head) > UBUS_MAX_MSGLEN) return UBUS_STATUS_INVALID_ARGUMENT;
    if (!send_frame(ctx, f)) return UBUS_STATUS_CONNECTION_FAILED;
    ubus_request req{};
    INIT_LIST_HEAD(&req.list);
    INIT_LIST_HEAD(&req.pending);
    req.ctx = ctx;
    req.priv = priv;
    req.peer = obj;
    req.seq = seq;
    req.data_cb = cb;
    req.fd = -1;
    int ret = wait_status(ctx, seq, timeout, [&](blob_attr** tb) {
        if (!cb) return;
        std::vector<char> data = plain_container(tb[F_DATA]);
        cb(&req, UBUS_MSG_DATA, reinterpret_cast<blob_attr*>(data.data()));
    });
    req.status_code = ret;
    return ret;
}

}  // extern "C"
