// The hybrid-mesh peer link: the line handler, the hex decoder and the address
// builder, and the servers and clients over loopback (the peer's address
// pointed at ::1): framing, file transfers byte for byte, heartbeats, and lines
// from an address that is not the peer's.
#include <arpa/inet.h>
#include <libubox/uloop.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "mc_dial/mc_peer_link.h"
#include "mc_fixture.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

int loopback(std::string& addr) {
    addr = "::1";
    return 0;
}
int elsewhere(std::string& addr) {
    addr = "fe80::1%1";
    return 0;
}

class McPeerLink : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        fs::create_directories(root_ + "/tmp");
        fs::create_directories(root_ + "/etc/config");
        saved_peer_ = hybrid_peer_address;
        saved_own_ = hybrid_own_address;
    }
    void TearDown() override {
        hybrid_peer_address = saved_peer_;
        hybrid_own_address = saved_own_;
        McTest::TearDown();
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
        std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
    }
    bool has(const std::string& rel) const { return fs::exists(root_ + "/" + rel); }
    std::string log() {
        common::log_flush();
        return read("/var/log/mobilectl.log");
    }

    // Runs `client` on a thread of its own while this thread serves the link.
    void serve_while(const std::function<void()>& client) {
        uloop_init();
        ASSERT_EQ(run_server(), 0);
        ASSERT_EQ(run_server_udp(), 0);
        std::atomic<bool> done{false};
        std::thread t([&] {
            client();
            done = true;
        });
        struct Watch {
            struct uloop_timeout t;
            std::atomic<bool>* done;
        } w{};
        w.done = &done;
        w.t.cb = [](struct uloop_timeout* t) {
            auto* self = reinterpret_cast<Watch*>(t);
            if (*self->done)
                uloop_end();
            else
                uloop_timeout_set(t, 10);
        };
        uloop_timeout_set(&w.t, 10);
        uloop_run();
        t.join();
        uloop_timeout_cancel(&w.t);
        peer_link_stop();
        uloop_done();
    }

    int (*saved_peer_)(std::string&) = nullptr;
    int (*saved_own_)(std::string&) = nullptr;
};

// A TCP connection to the loopback server, raw.
int raw_connect() {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(10010);
    a.sin6_addr = in6addr_loopback;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Only ends a hang: a loaded machine may take long to answer.
    timeval tv{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// The server's end of a loopback connection from `client`: this process holds both.
int server_end(int client) {
    sockaddr_in6 own{};
    socklen_t len = sizeof own;
    if (getsockname(client, reinterpret_cast<sockaddr*>(&own), &len) != 0) return -1;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        int fd = std::atoi(e.path().filename().c_str());
        sockaddr_in6 peer{};
        len = sizeof peer;
        if (fd != client && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin6_family == AF_INET6 && peer.sin6_port == own.sin6_port)
            return fd;
    }
    return -1;
}

// Whether the server has read all that `client` sent: acknowledged, so it
// reached the server's socket, and no longer waiting there.
bool server_took_all(int client, int server) {
    int unacked = -1, unread = -1;
    return ioctl(client, SIOCOUTQ, &unacked) == 0 && unacked == 0 &&
           ioctl(server, FIONREAD, &unread) == 0 && unread == 0;
}

// One datagram to the loopback server.
void send_datagram(const std::string& text) {
    int u = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(10010);
    a.sin6_addr = in6addr_loopback;
    sendto(u, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(u);
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string read_n(int fd, size_t n) {
    std::string out;
    char buf[64];
    while (out.size() < n) {
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0) break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

TEST_F(McPeerLink, HexDecoder) {
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"", {}},
        {"30", {0x30}},
        {"31", {0x31}},
        {"0aFf", {0x0a, 0xff}},
        {"414", {0x41}},                  // the odd last digit is dropped
        {"zz", {(35 * 16 & 0xff) | 35}},  // letters count 10 to 35, kept to 8 bits
        {"-1", {0x01}},                   // anything else counts 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t out[128];
        size_t n = hybrid_hex_decode(c.text, out, sizeof out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);
    }
    std::string many(400, 'A');
    uint8_t out[128];
    EXPECT_EQ(hybrid_hex_decode(many.c_str(), out, sizeof out), 128u);
}

TEST_F(McPeerLink, LinkLocalAddressOfAMac) {
    const uint8_t mac[6] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    EXPECT_EQ(hybrid_eui64_addr(mac, "3"), "fe80::081b:2cff:fe3d:4e5f%3");
    const uint8_t local[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(hybrid_eui64_addr(local, "12"), "fe80::0200:00ff:fe00:0001%12");
    // Routers that are neither side have no peer; the file is left empty.
    write("etc/config/sysmode", "config sysmode 'sysmode'\n\toption mode 'ap'\n");
    write("tmp/hybrid_ipv6_addr", "fe80::1%1\n");
    std::string addr;
    EXPECT_EQ(get_ipv6_addr(addr), -1);
    EXPECT_EQ(read("/tmp/hybrid_ipv6_addr"), "");
}

TEST_F(McPeerLink, LineHandler) {
    struct Case {
        const char* line;
        const char* file;  // the file the line leaves (rel), null: none checked
        const char* text;  // its content; null: missing
    } cases[] = {
        {"{\"msg\":\"ewan_offline\"}", "tmp/socket6_msg", "ewan_offline\n"},
        {"{\"heartbeat\":\"app_tre_sync\"}", "tmp/socket6_heartbeat", "app_tre_sync\n"},
        {"{\"file\":\"/tmp/hybrid_dns.complete\", \"write\":\"30\"}", "tmp/hybrid_dns.complete",
         "0"},
        {"{\"file\":\"/tmp/hybrid_dns\", \"new\":\"\"}", "tmp/hybrid_dns", ""},
        {"{\"file\":\"/tmp/hybrid_dns\", \"append\":\"6e616d65\"}", "tmp/hybrid_dns", "name"},
        {"{\"file\":\"/tmp/hybrid_dns\", \"append\":\"3a3\"}", "tmp/hybrid_dns", "name:"},
        {"{\"file\":\"/tmp/hybrid_dns\", \"write\":\"\"}", "tmp/hybrid_dns", "name:"},  // no byte
        {"{\"file\":\"/tmp/hybrid_dns\", \"write\":\"3132\"}", "tmp/hybrid_dns", "12"},
        {"{\"msg\":\"mobile_off\",\"file\":\"/tmp/hybrid_dns\",\"new\":\"\"}", "tmp/hybrid_dns",
         "12"},  // a message only
        {"{\"file\":\"/tmp/other\", \"new\":\"\"}", "tmp/other", nullptr},
        {"{\"file\":\"/tmp/../etc/passwd\", \"write\":\"41\"}", "etc/passwd", nullptr},
        {"{\"file\":\"/tmp/sync.tar\"}", "tmp/sync.tar", nullptr},
        {"{\"msg\":5}", "tmp/socket6_msg", "mobile_off\n"},
        {"not json", "tmp/socket6_msg", "mobile_off\n"},
        {"{\"unknown\":\"x\"}", "tmp/socket6_msg", "mobile_off\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        server_handle_line(c.line);
        if (c.text)
            EXPECT_EQ(read("/" + std::string(c.file)), c.text);
        else
            EXPECT_FALSE(has(c.file));
    }
    EXPECT_NE(log().find("[error] unknow command"), std::string::npos);
    // A state file that cannot be written is skipped.
    fs::remove(root_ + "/tmp/socket6_msg");
    fs::create_directories(root_ + "/tmp/socket6_msg");
    server_handle_line("{\"msg\":\"ewan_offline\"}");
    EXPECT_TRUE(fs::is_directory(root_ + "/tmp/socket6_msg"));
}

TEST_F(McPeerLink, LoopbackFramingFilesAndHeartbeats) {
    hybrid_peer_address = loopback;
    hybrid_own_address = loopback;
    std::vector<std::string> contents;
    for (size_t n : {0, 1, 128, 129, 1000}) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + n) & 0xff);
        contents.push_back(s);
    }
    std::vector<std::string> received;
    std::string two, partial;
    int msg_rc = -1, hb_rc = -1;
    serve_while([&] {
        for (const auto& s : contents) {
            write("tmp/src.bin", s);
            if (file_push(nullptr, "/tmp/src.bin", "/tmp/sync.tar") != 0) break;
            received.push_back(read("/tmp/sync.tar") + "|" + read("/tmp/sync.tar.complete"));
        }
        int fd = raw_connect();
        if (fd >= 0) {
            std::string lines = "{\"msg\":\"a\"}\n{\"heartbeat\":\"hybrid_enable\"}\n";
            send(fd, lines.data(), lines.size(), MSG_NOSIGNAL);
            two = read_n(fd, 2);
            // The server reads half a line before the rest is sent.
            send(fd, "{\"msg\":", 7, MSG_NOSIGNAL);
            int server = server_end(fd);
            kr_test::wait_until([&] { return server_took_all(fd, server); });
            send(fd, "\"b\"}\n", 5, MSG_NOSIGNAL);
            partial = read_n(fd, 1);
            partial += read("/tmp/socket6_msg");
            close(fd);
        }
        msg_rc = send_msg(nullptr, "ewan_offline");
        // A datagram without "\n" is dropped, one with it is a line; the server
        // takes them in turn, so the second's line shows the first dealt with.
        send_datagram("{\"heartbeat\":\"app_fap_sync\"}");
        hb_rc = sendHeartbeat(nullptr, "aviliable_recover");
        kr_test::wait_until(
            [&] { return read("/tmp/socket6_heartbeat") == "aviliable_recover\n"; });
    });
    ASSERT_EQ(received.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i)
        EXPECT_EQ(received[i], contents[i] + "|1") << contents[i].size() << " bytes";
    EXPECT_EQ(two, "\n\n");
    EXPECT_EQ(partial, "\nb\n");
    EXPECT_EQ(msg_rc, 0);
    EXPECT_EQ(read("/tmp/socket6_msg"), "ewan_offline\n");
    EXPECT_EQ(hb_rc, 0);
    EXPECT_EQ(read("/tmp/socket6_heartbeat"), "aviliable_recover\n");
    EXPECT_EQ(log().find("app_fap_sync"), std::string::npos);
}

TEST_F(McPeerLink, ASendAnswersThePeersLinesWhileItWaits) {
    // Our own server is the peer: its lines can be answered only while our
    // client waits in the loop, as when both routers send at once.
    hybrid_peer_address = loopback;
    hybrid_own_address = loopback;
    write("tmp/hybrid_dns", "10.0.0.250\n");
    uloop_init();
    ASSERT_EQ(run_server(), 0);
    ASSERT_EQ(run_server_udp(), 0);
    struct Step {
        struct uloop_timeout t;
        int msg_rc = -1, push_rc = -1;
    } step{};
    step.t.cb = [](struct uloop_timeout* t) {
        auto* self = reinterpret_cast<Step*>(t);
        self->msg_rc = send_msg(nullptr, "fap_backup_down");
        self->push_rc = file_push(nullptr, "/tmp/hybrid_dns", "/tmp/hybrid_dns");
        uloop_end();
    };
    uloop_timeout_set(&step.t, 0);
    auto started = std::chrono::steady_clock::now();
    uloop_run();
    auto took = std::chrono::steady_clock::now() - started;
    peer_link_stop();
    uloop_done();
    EXPECT_EQ(step.msg_rc, 0) << log();
    EXPECT_EQ(step.push_rc, 0) << log();
    EXPECT_EQ(read("/tmp/socket6_msg"), "fap_backup_down\n");
    EXPECT_EQ(read("/tmp/hybrid_dns.complete"), "1");
    EXPECT_LT(took, std::chrono::seconds(3)) << "no line waited out its reply time";
}

TEST_F(McPeerLink, LinesFromAnotherAddressAreRefused) {
    hybrid_own_address = loopback;
    hybrid_peer_address = elsewhere;  // the peer is not ::1
    std::string reply = "?";
    serve_while([&] {
        int fd = raw_connect();
        if (fd < 0) return;
        std::string line = "{\"msg\":\"ewan_offline\"}\n";
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        reply = read_n(fd, 1);
        close(fd);
        send_datagram("{\"heartbeat\":\"app_fap_sync\"}\n");
        // The connection's refusal, then the datagram's.
        kr_test::wait_until(
            [&] { return count_of(log(), "=== ::1 is not the peer, refused") == 2; });
    });
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(has("tmp/socket6_msg"));
    EXPECT_FALSE(has("tmp/socket6_heartbeat"));
    EXPECT_EQ(count_of(log(), "=== ::1 is not the peer, refused"), 2);
}

TEST_F(McPeerLink, ClientsFailFastWithoutAPeer) {
    hybrid_peer_address = loopback;  // nobody listens
    write("tmp/hybrid_dns", "x");
    EXPECT_EQ(send_msg(nullptr, "ewan_offline"), -1);
    EXPECT_EQ(file_push(nullptr, "/tmp/hybrid_dns", "/tmp/hybrid_dns"), -1);
    EXPECT_EQ(send_file(nullptr, "/tmp/hybrid_dns", "/etc/passwd"), -1);  // not a transferred file
    // A word that does not fit one 64-byte line is not sent.
    EXPECT_EQ(send_msg(nullptr, std::string(60, 'a').c_str()), -1);
}

}  // namespace
