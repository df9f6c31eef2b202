#include "mc_dial/mc_peer_link.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <libubox/uloop.h>
#include <libubox/usock.h>
#include <libubox/ustream.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/device_path.h"
#include "common/unique_fd.h"
#include "mc_dial/dial_ctx.h"
#include "mc_dial/dial_files.h"
#include "mc_dial/mc_backup.h"
#include "mc_dial/mc_hybrid.h"
#include "mc_dial/mc_uci.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_ubus.h"

namespace {

constexpr char kPort[] = "10010";
constexpr char kBridge[] = "br-lan";
constexpr size_t kValueMax = 319;
constexpr size_t kChunk = 128;
constexpr int kReplyWaitMs = 3500;  // "more than 3 whole seconds"
// A line that has not ended within this many bytes is no line of the protocol.
constexpr int kLineMax = 4096;
// The peer needs one or two connections at a time: more are refused, so that
// its address cannot use up the daemon's descriptors.
constexpr size_t kMaxClients = 4;
// A connection that brings no whole line for this long is closed (silent, or
// trickling a line in).
constexpr int kLineTimeoutMs = 10000;
// Answers the peer does not read: past this, its lines wait until it does.
constexpr int kPendingMax = 4096;
// Out of descriptors: the listener rests this long rather than spin on accept.
constexpr int kAcceptPauseMs = 1000;

const char* const kTransferred[] = {
    "/tmp/hybrid_dns",          "/tmp/hybrid_lan_ip",          "/tmp/sync.tar",
    "/tmp/hybrid_dns.complete", "/tmp/hybrid_lan_ip.complete", "/tmp/sync.tar.complete",
};

bool transferred(const std::string& name) {
    for (const char* f : kTransferred)
        if (name == f) return true;
    return false;
}

struct Client {
    struct ustream_fd s;
    int total;
    struct uloop_timeout timer;  // the line time-out, or a close or resume from the loop
    bool closing;                // closed when the timer fires
    bool resume;                 // lines held back for unread answers go on
};

Client* next_client = nullptr;
std::vector<Client*> g_clients;  // the open connections of the TCP server
struct uloop_fd g_tcp_server, g_udp_server;
struct uloop_timeout g_accept_pause;
bool g_accept_paused = false;
std::thread::id g_server_thread;  // the loop that serves them

// The member as a string, at most 319 characters; false when absent or no string.
bool get_json_object(const cJSON* root, const char* name, std::string& out) {
    const cJSON* m = cJSON_GetObjectItemCaseSensitive(root, name);
    if (!cJSON_IsString(m) || !m->valuestring) return false;
    out = std::string(m->valuestring).substr(0, kValueMax);
    return true;
}

// The transferred files live in /tmp: replaced by a new file and a rename, or
// appended to only when the name is a plain file of its own (dial_files.h).
bool write_bytes(const std::string& device_file, const uint8_t* data, size_t n, bool append) {
    if (append) return dial_append_file(device_file, data, n);
    return dial_write_file(device_file, std::string(reinterpret_cast<const char*>(data), n));
}

// The address parsed as a socket address, with its zone.
bool parse_addr(const std::string& text, sockaddr_in6& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* res = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    memcpy(&out, res->ai_addr, sizeof out);
    freeaddrinfo(res);
    return true;
}

std::string addr_text(const sockaddr_in6& a) {
    char buf[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    return buf;
}

// Lines are taken only from the peer's own address (on br-lan for link-local).
bool from_peer(const sockaddr_in6& src) {
    std::string peer;
    sockaddr_in6 want{};
    if (hybrid_peer_address(peer) != 0 || !parse_addr(peer, want)) {
        mc_log(MC_LOG_ERR, "=== no peer, %s refused\n", addr_text(src).c_str());
        return false;
    }
    bool same =
        memcmp(&src.sin6_addr, &want.sin6_addr, sizeof want.sin6_addr) == 0 &&
        (!IN6_IS_ADDR_LINKLOCAL(&want.sin6_addr) || src.sin6_scope_id == want.sin6_scope_id);
    if (!same) mc_log(MC_LOG_ERR, "=== %s is not the peer, refused\n", addr_text(src).c_str());
    return same;
}

void client_close(Client* c) {
    g_clients.erase(std::remove(g_clients.begin(), g_clients.end(), c), g_clients.end());
    uloop_timeout_cancel(&c->timer);
    ustream_free(&c->s.stream);
    close(c->s.fd.fd);
    delete c;
    mc_log(MC_LOG_DEBUG, "Connection closed\n");
}

// The stream's callbacks run inside its own descriptor handler, which still
// uses the stream when they return: a close from there waits for the loop.
void client_close_later(Client* c) {
    c->closing = true;
    ustream_set_read_blocked(&c->s.stream, true);
    uloop_timeout_set(&c->timer, 0);
}

void client_read_cb(struct ustream* s, int);

void client_timer_cb(struct uloop_timeout* t) {
    Client* c = container_of(t, Client, timer);
    if (c->closing) {
        client_close(c);
    } else if (c->resume) {
        c->resume = false;
        uloop_timeout_set(&c->timer, kLineTimeoutMs);
        client_read_cb(&c->s.stream, 0);
    } else {
        mc_log(MC_LOG_ERR, "=== no line from the peer in %d ms, connection closed\n",
               kLineTimeoutMs);
        client_close(c);
    }
}

void client_read_cb(struct ustream* s, int) {
    Client* c = container_of(s, Client, s.stream);
    while (!c->closing && !ustream_read_blocked(s)) {
        int len = 0;
        char* buf = ustream_get_read_buf(s, &len);
        if (!buf || len <= 0) return;
        // One cap for a line, however it was cut into segments.
        char* nl = static_cast<char*>(memchr(buf, '\n', std::min(len, kLineMax)));
        if (!nl) {
            if (len >= kLineMax) {
                mc_log(MC_LOG_ERR, "=== line too long, connection closed\n");
                client_close_later(c);
            }
            return;  // a partial line waits for the rest
        }
        *nl = '\0';
        int n = static_cast<int>(nl - buf) + 1;
        server_handle_line(buf);
        ustream_write(s, "\n", 1, false);
        ustream_consume(s, n);
        c->total += n;
        uloop_timeout_set(&c->timer, kLineTimeoutMs);
        // Answers are written as the peer takes them, never waited for; a peer
        // that takes none gets no more lines read until it does.
        if (ustream_pending_data(s, true) > kPendingMax) ustream_set_read_blocked(s, true);
    }
}

void client_state_cb(struct ustream* s) {
    Client* c = container_of(s, Client, s.stream);
    if (!s->eof && !s->write_error) return;
    mc_log(MC_LOG_DEBUG, "eof!, pending: %d, total: %d\n", ustream_pending_data(s, true), c->total);
    client_close(c);
}

void client_write_cb(struct ustream* s, int bytes) {
    Client* c = container_of(s, Client, s.stream);
    mc_log(MC_LOG_DEBUG, "Wrote %d bytes, pending: %d\n", bytes, ustream_pending_data(s, true));
    if (!c->closing && ustream_read_blocked(s) && ustream_pending_data(s, true) == 0) {
        ustream_set_read_blocked(s, false);
        // Lines already read are taken from the loop (see client_close_later).
        c->resume = true;
        uloop_timeout_set(&c->timer, 0);
    }
}

void accept_resume_cb(struct uloop_timeout*) {
    g_accept_paused = false;
    if (g_tcp_server.cb && g_tcp_server.fd > 0) uloop_fd_add(&g_tcp_server, ULOOP_READ);
}

void server_cb(struct uloop_fd* fd, unsigned int) {
    if (!next_client) next_client = new Client();
    sockaddr_in6 src{};
    socklen_t len = sizeof src;
    int cfd = accept4(fd->fd, reinterpret_cast<sockaddr*>(&src), &len, SOCK_CLOEXEC);
    if (cfd < 0) {
        mc_log(MC_LOG_ERR, "Accept failed\n");
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays queued: taken once descriptors are back.
            uloop_fd_delete(fd);
            g_accept_paused = true;
            g_accept_pause.cb = accept_resume_cb;
            uloop_timeout_set(&g_accept_pause, kAcceptPauseMs);
        }
        return;
    }
    if (!from_peer(src)) {
        close(cfd);
        return;
    }
    if (g_clients.size() >= kMaxClients) {
        mc_log(MC_LOG_ERR, "=== %zu peer connections open, one more refused\n", g_clients.size());
        close(cfd);
        return;
    }
    Client* c = next_client;
    next_client = nullptr;
    c->s.stream.string_data = true;
    c->s.stream.notify_read = client_read_cb;
    c->s.stream.notify_state = client_state_cb;
    c->s.stream.notify_write = client_write_cb;
    ustream_fd_init(&c->s, cfd);
    // Buffer no more than about two lines.
    c->s.stream.r.max_buffers = 2 * kLineMax / c->s.stream.r.buffer_len;
    c->timer.cb = client_timer_cb;
    uloop_timeout_set(&c->timer, kLineTimeoutMs);
    g_clients.push_back(c);
    mc_log(MC_LOG_DEBUG, "New connection\n");
}

void server_udp_cb(struct uloop_fd* fd, unsigned int) {
    char buf[1025];
    sockaddr_in6 src{};
    socklen_t len = sizeof src;
    ssize_t n = recvfrom(fd->fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (n < 0) {
        mc_log(MC_LOG_ERR, "=== udp read state=%d, errno=%s\n", static_cast<int>(n),
               strerror(errno));
        return;
    }
    if (n == 0) {
        mc_log(MC_LOG_ERR, "=== udp read state=0\n");
        return;
    }
    if (!from_peer(src)) return;
    buf[n] = '\0';
    char* nl = static_cast<char*>(memrchr(buf, '\n', static_cast<size_t>(n)));
    if (!nl) return;  // no whole line
    *nl = '\0';
    server_handle_line(buf);
}

int listen_on(int type, struct uloop_fd& server, uloop_fd_handler cb, const char* name) {
    mc_log(MC_LOG_NOTICE, "===============%s=====================\n", name);
    std::string own;
    int fd = -1;
    if (hybrid_own_address(own) == 0)
        fd = usock(type | USOCK_SERVER | USOCK_IPV6ONLY | USOCK_NUMERIC | USOCK_NONBLOCK,
                   own.c_str(), kPort);
    if (fd < 0) {
        mc_log(MC_LOG_ERR, "%s\n", own.empty() ? "no address on br-lan" : strerror(errno));
        mc_log(MC_LOG_ERR, "===============%s_error=====================\n", name);
        return 1;
    }
    server.fd = fd;
    server.cb = cb;
    g_server_thread = std::this_thread::get_id();
    uloop_fd_add(&server, ULOOP_READ);
    return 0;
}

// The peer's MAC in uci, "xx-xx-xx-xx-xx-xx", by this router's mode.
bool peer_mac(uint8_t mac[6]) {
    int mode = hybrid_check_mode();
    char* text = nullptr;
    if (mode == 3) {
        char* id = mc_uci_get_package_option("hybrid_mesh_settings", nullptr, "deviceid");
        if (id && *id)
            text = mc_uci_get_package_option("bind_device_list", id, "mac");
        else
            mc_log(MC_LOG_ERR, "get hybrid_dev_id failed\n");
        free(id);
    } else if (mode == 2) {
        for (int i = 0; i < 64 && !text; ++i) {
            char path[64], role[16] = "";
            snprintf(path, sizeof path, "bind_device_list.@device[%d].role", i);
            if (mc_uci_get(path, role, sizeof role) != 0) break;
            if (strcmp(role, "AP") != 0) continue;
            snprintf(path, sizeof path, "bind_device_list.@device[%d].mac", i);
            char v[32] = "";
            if (mc_uci_get(path, v, sizeof v) == 0) text = strdup(v);
        }
    } else {
        return false;
    }
    unsigned b[6];
    char tail;
    bool ok = text && sscanf(text, "%2x-%2x-%2x-%2x-%2x-%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                             &b[5], &tail) == 6;
    free(text);
    if (!ok) {
        mc_log(MC_LOG_ERR, "get hybrid_dev_id mac failed\n");
        return false;
    }
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<uint8_t>(b[i]);
    return true;
}

std::string bridge_zone() {
    unsigned idx = if_nametoindex(kBridge);
    return idx ? std::to_string(idx) : "";
}

int own_address(std::string& addr) {
    common::UniqueFd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq ifr{};
    strncpy(ifr.ifr_name, kBridge, IFNAMSIZ - 1);
    std::string zone = bridge_zone();
    if (!s || zone.empty() || ioctl(s.get(), SIOCGIFHWADDR, &ifr) != 0) return -1;
    addr = hybrid_eui64_addr(reinterpret_cast<const uint8_t*>(ifr.ifr_hwaddr.sa_data), zone);
    return 0;
}

int since_ms(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

// A TCP connection to the peer, or -1 (logged).
int connect_peer(int wait_ms, const char* what) {
    std::string addr;
    if (hybrid_peer_address(addr) != 0) return -1;
    int fd =
        usock(USOCK_TCP | USOCK_NONBLOCK | USOCK_NUMERIC | USOCK_IPV6ONLY, addr.c_str(), kPort);
    if (fd < 0) {
        mc_log(MC_LOG_ERR, "=== hybird mesh usock faild: %s:%s -> %s\n", addr.c_str(), kPort, what);
        return -1;
    }
    if (usock_wait_ready(fd, wait_ms) != 0) {
        mc_log(MC_LOG_ERR, "=== usock connect error\n");
        close(fd);
        return -1;
    }
    return fd;
}

// Waits up to `ms` for `events` on `fd` (poll's result for it), answering the
// peer's own lines meanwhile: both routers' clients run in their loops, and a
// peer that sends to us while we wait for its answer waits for ours in turn.
// Only the loop's own thread serves.
int wait_serving(int fd, short events, int ms) {
    auto start = std::chrono::steady_clock::now();
    bool serving = std::this_thread::get_id() == g_server_thread;
    for (;;) {
        std::vector<pollfd> p{{fd, events, 0}};
        std::vector<uloop_fd*> served;
        if (serving) {
            for (struct uloop_fd* s : {&g_tcp_server, &g_udp_server})
                if (s->cb && s->fd > 0 && !(s == &g_tcp_server && g_accept_paused))
                    served.push_back(s);
            // Connections whose reading rests are left to the loop.
            for (Client* c : g_clients)
                if (!c->s.stream.eof && !c->s.stream.write_error && !c->closing &&
                    !c->s.stream.read_blocked)
                    served.push_back(&c->s.fd);
        }
        for (uloop_fd* u : served) p.push_back(pollfd{u->fd, POLLIN, 0});
        int left = ms - since_ms(start);
        int n = poll(p.data(), p.size(), left > 0 ? left : 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || p[0].revents) return n < 0 ? n : p[0].revents ? 1 : 0;
        for (size_t i = 1; i < p.size(); ++i) {
            if (!p[i].revents) continue;
            uloop_fd* u = served[i - 1];
            // a line served before may have closed a connection of this round
            bool open = u == &g_tcp_server || u == &g_udp_server ||
                        std::any_of(g_clients.begin(), g_clients.end(),
                                    [u](Client* c) { return &c->s.fd == u; });
            if (open) u->cb(u, ULOOP_READ);
        }
    }
}

// One line out, its "\n" back.
int exchange(int fd, const std::string& line) {
    mc_log(MC_LOG_DEBUG, "send:%d: %s", static_cast<int>(line.size()), line.c_str());
    size_t off = 0;
    auto start = std::chrono::steady_clock::now();
    while (off < line.size()) {
        ssize_t n = send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || since_ms(start) > kReplyWaitMs ||
            wait_serving(fd, POLLOUT, kReplyWaitMs - since_ms(start)) < 0) {
            mc_log(MC_LOG_ERR, "usock send error\n");
            return -1;
        }
    }
    char reply[129];
    for (;;) {
        int left = kReplyWaitMs - since_ms(start);
        if (left <= 0 || wait_serving(fd, POLLIN, left) <= 0) break;
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n == 1 || (n > 0 && reply[0] == '\n')) return 0;
        break;
    }
    mc_log(MC_LOG_ERR, "usock recv error\n");
    return -1;
}

}  // namespace

int (*hybrid_peer_address)(std::string&) = get_ipv6_addr;
int (*hybrid_own_address)(std::string&) = own_address;

std::string hybrid_eui64_addr(const uint8_t mac[6], const std::string& zone) {
    char buf[64];
    snprintf(buf, sizeof buf, "fe80::%02x%02x:%02xff:fe%02x:%02x%02x%%%s", mac[0] ^ 2, mac[1],
             mac[2], mac[3], mac[4], mac[5], zone.c_str());
    return buf;
}

int get_ipv6_addr(std::string& addr) {
    uint8_t mac[6];
    std::string zone = bridge_zone();
    if (!peer_mac(mac) || zone.empty()) {
        dial_write_file("/tmp/hybrid_ipv6_addr", "");
        return -1;
    }
    addr = hybrid_eui64_addr(mac, zone);
    dial_write_file("/tmp/hybrid_ipv6_addr", addr + "\n");
    return 0;
}

size_t hybrid_hex_decode(const char* text, uint8_t* out, size_t max) {
    auto value = [](char c) -> unsigned {
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
        return 0;
    };
    size_t n = 0;
    for (const char* p = text; p[0] && p[1] && n < max; p += 2)
        out[n++] = static_cast<uint8_t>(((value(p[0]) * 16) & 0xff) | value(p[1]));
    return n;
}

void server_handle_line(const char* line) {
    cJSON* root = cJSON_Parse(line);
    std::string msg, file, value;
    if (root && get_json_object(root, "msg", msg)) {
        dial_write_file("/tmp/socket6_msg", msg + "\n");
        mc_log(MC_LOG_INFO, "save msg: %s\n", msg.c_str());
        dial_backup_sw_boost(g_dial_ctx);
        mc_log(MC_LOG_DEBUG, "backup sw boost\n");
    } else if (root && get_json_object(root, "heartbeat", msg)) {
        dial_write_file("/tmp/socket6_heartbeat", msg + "\n");
        if (g_dial_ctx) hybrid_peer_heartbeat_timer_reset(g_dial_ctx);
        mc_log(MC_LOG_DEBUG, "save heartbeat: %s\n", msg.c_str());
    } else if (root && get_json_object(root, "file", file) && transferred(file) &&
               (get_json_object(root, "write", value) || get_json_object(root, "append", value) ||
                get_json_object(root, "new", value))) {
        uint8_t bytes[kChunk];
        size_t n = hybrid_hex_decode(value.c_str(), bytes, sizeof bytes);
        std::string v;
        if (get_json_object(root, "write", v)) {
            if (n > 0 && !write_bytes(file, bytes, n, false))
                mc_log(MC_LOG_ERR, "=== %s write faild\n", file.c_str());
            mc_log(MC_LOG_DEBUG, "hybird mesh file write\n");
        } else if (get_json_object(root, "append", v)) {
            if (!write_bytes(file, bytes, n, true))
                mc_log(MC_LOG_ERR, "=== %s append faild\n", file.c_str());
            mc_log(MC_LOG_DEBUG, "hybird mesh file append\n");
        } else {
            if (!write_bytes(file, nullptr, 0, false))
                mc_log(MC_LOG_ERR, "=== %s new faild\n", file.c_str());
            mc_log(MC_LOG_DEBUG, "hybird mesh file new\n");
        }
        dial_backup_sw_delay(g_dial_ctx);
        mc_log(MC_LOG_DEBUG, "backup sw delay\n");
    } else {
        mc_log(MC_LOG_ERR, "[error] unknow command\n");
    }
    cJSON_Delete(root);
}

int send_and_recv(_DIAL_CTX*, const char* line) {
    int fd = connect_peer(3000, line);
    if (fd < 0) return -1;
    int rc = exchange(fd, line);
    close(fd);
    return rc;
}

int send_msg(_DIAL_CTX* ctx, const char* word) {
    char line[64];
    int n = snprintf(line, sizeof line, "{\"msg\":\"%s\"}\n", word);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line || strpbrk(word, "\"\\\n")) {
        mc_log(MC_LOG_ERR, "=== message %s does not fit a line\n", word);
        return -1;
    }
    return send_and_recv(ctx, line);
}

int sendHeartbeat(_DIAL_CTX*, const char* state) {
    std::string addr;
    if (hybrid_peer_address(addr) != 0) return -1;
    char line[128];
    int n = snprintf(line, sizeof line, "{\"heartbeat\":\"%s\"}\n", state);
    if (n < 0 || static_cast<size_t>(n) >= sizeof line) return -1;
    common::UniqueFd fd(usock(USOCK_UDP | USOCK_NUMERIC | USOCK_IPV6ONLY, addr.c_str(), kPort));
    if (!fd) {
        mc_log(MC_LOG_ERR, "=== hybird mesh usock(udp) faild: %s:%s -> %s\n", addr.c_str(), kPort,
               state);
        return -1;
    }
    if (send(fd.get(), line, static_cast<size_t>(n), MSG_NOSIGNAL) != n) {
        mc_log(MC_LOG_ERR, "usock(udp) send error\n");
        return -1;
    }
    return 0;
}

int send_file(_DIAL_CTX*, const char* local, const char* remote) {
    if (!transferred(remote)) return -1;
    int fd = connect_peer(500, local);
    if (fd < 0) {
        mc_log(MC_LOG_ERR, "=== hybird mesh usock connect faild(%d): %s:%s ->  %s -> %s\n", -1,
               "peer", kPort, local, remote);
        return -1;
    }
    common::UniqueFd sock(fd);
    // Only a plain file is sent: a link could hand the peer any file of this router.
    int in = dial_open_state_file(local);
    FILE* f = in >= 0 ? fdopen(in, "rb") : nullptr;
    if (!f) {
        if (in >= 0) close(in);
        mc_log(MC_LOG_ERR, "=== file[%s] read faild\n", local);
        return -1;
    }
    std::string r = remote;
    std::vector<std::string> head = {"{\"file\":\"" + r + ".complete\", \"write\":\"30\"}\n",
                                     "{\"file\":\"" + r + "\", \"new\":\"\"}\n"};
    int rc = 0;
    for (const auto& l : head)
        if (rc == 0) rc = exchange(fd, l);
    uint8_t chunk[kChunk];
    size_t n;
    while (rc == 0 && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        std::string hex;
        char two[3];
        for (size_t i = 0; i < n; ++i) {
            snprintf(two, sizeof two, "%02X", chunk[i]);
            hex += two;
        }
        rc = exchange(fd, "{\"file\":\"" + r + "\", \"append\":\"" + hex + "\"}\n");
    }
    if (rc == 0) rc = exchange(fd, "{\"file\":\"" + r + ".complete\", \"write\":\"31\"}\n");
    fclose(f);
    if (rc != 0)
        mc_log(MC_LOG_ERR, "=== hybird mesh usock send faild(%d): %s:%s ->  %s -> %s\n", rc, "peer",
               kPort, local, remote);
    return rc;
}

int file_push(_DIAL_CTX* ctx, const char* local, const char* remote) {
    mc_log(MC_LOG_INFO, "=== file_push /%s -> /%s send\n", local, remote);
    return send_file(ctx, local, remote);
}

HybridPeerOps hybrid_peer = {send_msg, file_push, sendHeartbeat};

int run_server() {
    return listen_on(USOCK_TCP, g_tcp_server, server_cb, "run_server");
}

int run_server_udp() {
    return listen_on(USOCK_UDP, g_udp_server, server_udp_cb, "run_server_udp");
}

void peer_link_stop() {
    uloop_timeout_cancel(&g_accept_pause);
    g_accept_paused = false;
    for (struct uloop_fd* s : {&g_tcp_server, &g_udp_server}) {
        if (s->fd <= 0 || !s->cb) continue;
        uloop_fd_delete(s);
        close(s->fd);
        s->fd = 0;
        s->cb = nullptr;
    }
    while (!g_clients.empty()) client_close(g_clients.back());
    delete next_client;
    next_client = nullptr;
}
