// BIP channels end to end in a network namespace of the test's own: lo
// renamed veth0 is cid 1's interface, the data call comes from the
// simulator's PDP model, and the card's commands come in as +SPUSATPROCMDIND
// lines. The peer is the test's own TCP or UDP socket on 127.0.0.1 or ::1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_modem.h"
#include "kestrel/async_cmd.h"
#include "kestrel/atchannel.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_data.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_sim.h"
#include "kestrel/ril_stk.h"
#include "kestrel/ril_stk_context.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"
#include "net_namespace.h"
#include "property.h"
#include "rild/ril_support.h"

namespace {

modemsim::TestRig* g_rig = nullptr;
std::string g_skip;

void on_complete(RIL_Token, int, void*, size_t) {}
void on_unsol(int, const void*, size_t) {}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
void on_line(int, const char* line, const char*) {
    processStkUnsolicited(0, line);
}

// The library's waits (500 ms steps, the 1 s before an IPv6 connect) pass at
// once; a millisecond each keeps the receive thread's wait loop from spinning.
class QuickClock : public kestrel::RilClock {
public:
    void sleep_ms(int ms) override {
        now_ += ms;
        usleep(1000);
    }
    int64_t now_ms() override { return now_; }

private:
    std::atomic<int64_t> now_{0};
};
QuickClock g_clock;

std::string hex(const std::vector<unsigned char>& b) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) s += std::string{d[c >> 4], d[c & 15]};
    return s;
}
std::vector<unsigned char> bytes(size_t n, unsigned char from) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(from + i);
    return v;
}
// A BER-TLV length.
std::vector<unsigned char> len_of(size_t n) {
    if (n < 0x80) return {static_cast<unsigned char>(n)};
    return {0x81, static_cast<unsigned char>(n)};
}
std::vector<unsigned char> tlv(unsigned char tag, const std::vector<unsigned char>& v) {
    std::vector<unsigned char> out = {tag};
    auto l = len_of(v.size());
    out.insert(out.end(), l.begin(), l.end());
    out.insert(out.end(), v.begin(), v.end());
    return out;
}
std::string command(unsigned char type, unsigned char qualifier, unsigned char dest,
                    const std::vector<std::vector<unsigned char>>& objects) {
    std::vector<unsigned char> body = tlv(0x81, {0x01, type, qualifier});
    auto dev = tlv(0x82, {0x81, dest});
    body.insert(body.end(), dev.begin(), dev.end());
    for (const auto& o : objects) body.insert(body.end(), o.begin(), o.end());
    return hex(tlv(0xD0, body));
}

struct Open {
    unsigned char bearer = 0x03;
    int buffer = 1400;
    unsigned char transport = 0x02;  // TCP
    int port = 0;
    unsigned char dstType = 0x21;
    std::vector<unsigned char> dst = {127, 0, 0, 1};
};
// OPEN CHANNEL (TS 102 223 6.6.27): immediate link, APN "internet", a dynamic
// local address, then transport level and destination.
std::string open_channel(const Open& o) {
    std::vector<unsigned char> apn = {8, 'i', 'n', 't', 'e', 'r', 'n', 'e', 't'};
    std::vector<unsigned char> dst = {o.dstType};
    dst.insert(dst.end(), o.dst.begin(), o.dst.end());
    return command(0x40, 0x01, 0x82,
                   {tlv(0x35, {o.bearer}),
                    tlv(0x39, {static_cast<unsigned char>(o.buffer >> 8),
                               static_cast<unsigned char>(o.buffer & 0xFF)}),
                    tlv(0x47, apn), tlv(0x3E, {}),
                    tlv(0x3C, {o.transport, static_cast<unsigned char>(o.port >> 8),
                               static_cast<unsigned char>(o.port & 0xFF)}),
                    tlv(0x3E, dst)});
}
std::string send_data(bool now, const std::vector<unsigned char>& data) {
    return command(0x43, now ? 0x01 : 0x00, 0x21, {tlv(0x36, data)});
}
std::string receive_data(int want) {
    return command(0x42, 0x00, 0x21, {tlv(0x37, {static_cast<unsigned char>(want)})});
}
std::string close_channel() {
    return command(0x41, 0x00, 0x21, {});
}

// The test's end of the channel: one listening (TCP) or bound (UDP) socket on
// a loopback address, what it received, and its replies.
class Peer {
public:
    Peer(int family, int type) : family_(family), type_(type) {
        fd_ = socket(family, type | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* s = reinterpret_cast<sockaddr_in*>(&a);
            s->sin_family = AF_INET;
            s->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *s;
        } else {
            auto* s = reinterpret_cast<sockaddr_in6*>(&a);
            s->sin6_family = AF_INET6;
            s->sin6_addr = in6addr_loopback;
            len = sizeof *s;
        }
        bind(fd_, reinterpret_cast<sockaddr*>(&a), len);
        if (type == SOCK_STREAM) listen(fd_, 4);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    ~Peer() {
        if (conn_ >= 0 && conn_ != fd_) close(conn_);
        close(fd_);
    }
    int port() const { return port_; }
    // Waits for the channel's connection (TCP).
    bool accept_one() {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        conn_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return conn_ >= 0;
    }
    // Reads until n bytes have come (or 5 s have passed); all received so far.
    std::vector<unsigned char> receive(size_t n) {
        int from = type_ == SOCK_STREAM ? conn_ : fd_;
        while (got_.size() < n) {
            pollfd p = {from, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            unsigned char buf[4096];
            ssize_t r;
            if (type_ == SOCK_STREAM) {
                r = read(from, buf, sizeof buf);
            } else {
                src_len_ = sizeof src_;
                r = recvfrom(from, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src_),
                             &src_len_);
            }
            if (r <= 0) break;
            got_.insert(got_.end(), buf, buf + r);
        }
        return got_;
    }
    bool reply(const std::vector<unsigned char>& data) {
        ssize_t w = type_ == SOCK_STREAM
                        ? write(conn_, data.data(), data.size())
                        : sendto(fd_, data.data(), data.size(), 0,
                                 reinterpret_cast<sockaddr*>(&src_), src_len_);
        return w == static_cast<ssize_t>(data.size());
    }
    void hang_up() {
        close(conn_);
        conn_ = -1;
    }
    // True when the channel's end has gone (TCP end of stream).
    bool sees_end() {
        pollfd p = {conn_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return false;
        unsigned char b;
        return read(conn_, &b, 1) == 0;
    }

private:
    int family_, type_;
    int fd_ = -1, conn_ = -1, port_ = 0;
    std::vector<unsigned char> got_;
    sockaddr_storage src_{};
    socklen_t src_len_ = 0;
};

class BipNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_skip = enter_own_netns(OwnNetns::kLoopbackAsVeth0);
        if (!g_skip.empty()) return;
        setenv("KR_IFC_REAL", "1", 1);  // the namespace is ours
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        sem_init(&s_sem, 0, 1);
        s_channelsOpened[0] = 1;
        pthread_t tid;
        pthread_create(&tid, nullptr, startAsyncCmdHandlerLoop, nullptr);
        pthread_detach(tid);
        ASSERT_EQ(at_send_command(s_ATChannels[0], "AT+CGPIAF=1", nullptr), 0);
    }
    static void TearDownTestSuite() {
        if (g_rig) rtest::stop_library_suite(g_rig);
        unsetenv("KR_IFC_REAL");
    }
    void SetUp() override {
        if (!g_skip.empty()) GTEST_SKIP() << g_skip;
        // the last call's tear-down took veth0 down; up again it has its
        // loopback addresses back
        ASSERT_TRUE(run_ip({"link", "set", "veth0", "up"}));
        kestrel::ril_set_clock(&g_clock);
        auto& c = g_rig->control();
        c.clear_rules();
        at_send_command(s_ATChannels[0], "AT+CGACT=0", nullptr);
        for (int i = 0; i < MAX_PDP; ++i) {
            putPDP(i);
            s_PDP[i].socketId = -1;
            s_openchannelInfo[i] = {-1, 2, 0, 0};
        }
        ps_service_init();
        at_send_command(s_ATChannels[0], "AT+CGDCONT=1,\"IP\",\"internet\"", nullptr);
        s_isLTE = 1;
        s_modemConfig = 0;
        s_multiModeSim = 0;
        s_desiredRadioState[0] = 1;
        s_radioState[0] = 4;
        s_PSRegState[0] = 1;
        s_dataAllowed[0] = 1;
        s_manualSearchNetworkId = -1;
        s_isSimPresent[0] = 1;
        property_set("persist.zor.bipopench", "");
        property_set("vendor.net.veth0.ipv6_ip", "::1");
        onModemReset_Stk();
        c.clear_transcript();
    }
    void TearDown() override {
        if (g_skip.empty() && HasFailure() && getenv("BIP_TEST_LOG")) {
            for (const auto& e : std::filesystem::directory_iterator(g_rig->path("/var/log"))) {
                std::ifstream in(e.path());
                std::string line, text;
                while (std::getline(in, line)) text += line + "\n";
                std::cerr << e.path() << ":\n" << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
            }
        }
        if (g_skip.empty()) {
            onModemReset_Stk();
            kestrel::ril_set_clock(nullptr);
        }
    }

    static void card(const std::string& hex) {
        processStkUnsolicited(0, ("+SPUSATPROCMDIND: \"" + hex + "\"").c_str());
    }
    // The library's lines on any channel, in order.
    static std::vector<std::string> sent(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript())
            if (l.text.rfind(prefix, 0) == 0) out.push_back(l.text);
        return out;
    }
    // The terminal responses to one command type, as hex.
    static std::vector<std::string> responses(unsigned char type) {
        std::vector<std::string> out;
        std::string head = "AT+SPUSATTERMINAL=\"810301" + hex({type});
        for (const auto& l : sent(head))
            out.push_back(l.substr(head.size(), l.size() - head.size() - 1));
        return out;
    }
    // Waits for the n-th response to a command type.
    static std::string response(unsigned char type, size_t n = 1) {
        std::string r;
        rtest::eventually([&] {
            auto v = responses(type);
            if (v.size() >= n) r = v[n - 1];
            return v.size() >= n;
        });
        return r;
    }
    static std::vector<std::string> envelopes() {
        std::vector<std::string> out;
        for (const auto& l : sent("AT+SPUSATENVECMD=\"")) out.push_back(l.substr(18, l.size() - 19));
        return out;
    }
    static bool envelope_seen(const std::string& e) {
        return rtest::eventually([&] {
            for (const auto& x : envelopes())
                if (x == e) return true;
            return false;
        });
    }
    static int count(const std::string& text) {
        int n = 0;
        for (const auto& l : g_rig->control().transcript()) n += l.text == text;
        return n;
    }
    // Opens channel 1 to the peer and checks the answer.
    static void open_to(Peer& peer, Open o, const std::string& tail) {
        o.port = peer.port();
        card(open_channel(o));
        EXPECT_EQ(response(0x40), "01820282818301" + tail);
    }
};

constexpr const char* kOpenOk = "00380281003501033902" "0578";  // channel 1 up, buffer 1400

TEST_F(BipNetns, TcpRoundTrip) {
    Peer peer(AF_INET, SOCK_STREAM);
    open_to(peer, Open{}, kOpenOk);
    ASSERT_TRUE(peer.accept_one());
    EXPECT_EQ(count("AT+CGDATA=\"M-ETHER\",1"), 1) << "the channel's own data call";

    // Two stored SEND DATA of 100 bytes, then an immediate one of 50: the
    // peer gets all 250 bytes at once; free lengths 1300, 1200, 1400 (all 255).
    auto a = bytes(100, 0), b = bytes(100, 100), c = bytes(50, 200);
    card(send_data(false, a));
    EXPECT_EQ(response(0x43, 1), "0082028281830100B701FF");
    card(send_data(false, b));
    EXPECT_EQ(response(0x43, 2), "0082028281830100B701FF");
    card(send_data(true, c));
    EXPECT_EQ(response(0x43, 3), "0182028281830100B701FF");
    std::vector<unsigned char> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(peer.receive(250), all);

    // A 300-byte reply: data available with 255, then RECEIVE DATA 200 and 100.
    auto reply = bytes(300, 7);
    ASSERT_TRUE(peer.reply(reply));
    EXPECT_TRUE(envelope_seen("D60E99010982028281B8028100B701FF"));
    card(receive_data(200));
    EXPECT_EQ(response(0x42, 1), "00820282818301" "00B681C8" + hex({reply.begin(), reply.begin() + 200}) + "B70164");
    card(receive_data(200));
    EXPECT_EQ(response(0x42, 2),
              "00820282818301" "00B664" + hex({reply.begin() + 200, reply.end()}) + "B70100");
    card(receive_data(10));
    EXPECT_EQ(response(0x42, 3), "0082028281830130B600B70100") << "nothing pending";

    // The peer hangs up: the link is reported dropped once.
    peer.hang_up();
    EXPECT_TRUE(envelope_seen("D60B99010A82028281B8020105"));

    card(close_channel());
    EXPECT_EQ(response(0x41), "00820282818301" "00");
    EXPECT_TRUE(rtest::eventually([] { return count("AT+CGACT=0,1") >= 1; }));
    EXPECT_TRUE(rtest::eventually([] { return stkContextCount(0) == 0; }));
    EXPECT_EQ(getPDPState(0), 0) << "the call went down with its last user";
}

TEST_F(BipNetns, UdpRoundTripAndABufferTooLarge) {
    Peer peer(AF_INET, SOCK_DGRAM);
    Open o;
    o.transport = 0x01;
    o.buffer = 4000;
    open_to(peer, o, "07380281003501033902" "05DC");  // performed with modification: 1500
    auto d = bytes(20, 1);
    card(send_data(true, d));
    EXPECT_EQ(response(0x43), "0182028281830100B701FF");
    EXPECT_EQ(peer.receive(20), d);
    ASSERT_TRUE(peer.reply(bytes(5, 9)));
    EXPECT_TRUE(envelope_seen("D60E99010982028281B8028100B70105"));
    card(receive_data(5));
    EXPECT_EQ(response(0x42), "00820282818301" "00B605" + hex(bytes(5, 9)) + "B70100");
    card(close_channel());
    EXPECT_EQ(response(0x41), "0082028281830100");
}

TEST_F(BipNetns, RefusedConnectReleasesTheCall) {
    int port;
    {
        Peer gone(AF_INET, SOCK_STREAM);
        port = gone.port();
    }
    Open o;
    o.port = port;
    card(open_channel(o));
    EXPECT_EQ(response(0x40).substr(0, 16), "018202828183013A");
    EXPECT_TRUE(rtest::eventually([] { return count("AT+CGACT=0,1") >= 1; }));
    EXPECT_TRUE(rtest::eventually([] { return getPDPState(0) == 0; }));
    card(send_data(true, bytes(4, 0)));
    EXPECT_EQ(response(0x43), "0182028281830130B70100") << "no socket";
}

// CLOSE CHANNEL while the receive thread waits in read(): it ends before the
// descriptor goes, so a descriptor made right after keeps its bytes.
TEST_F(BipNetns, CloseDuringABlockedRead) {
    Peer peer(AF_INET, SOCK_STREAM);
    open_to(peer, Open{}, kOpenOk);
    ASSERT_TRUE(peer.accept_one());
    card(send_data(true, bytes(3, 0)));
    EXPECT_EQ(response(0x43), "0182028281830100B701FF");  // a card waits for it
    EXPECT_EQ(peer.receive(3).size(), 3u);
    card(close_channel());
    EXPECT_EQ(response(0x41), "0082028281830100");
    EXPECT_TRUE(peer.sees_end());
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "abc", 3), 3);
    char buf[4] = {};
    pollfd pf = {p[0], POLLIN, 0};
    EXPECT_EQ(poll(&pf, 1, 100), 1);
    EXPECT_EQ(read(p[0], buf, sizeof buf), 3) << "no thread of the channel read it";
    close(p[0]);
    close(p[1]);
}

TEST_F(BipNetns, Ipv6ToLoopback) {
    Peer peer(AF_INET6, SOCK_STREAM);
    Open o;
    o.dstType = 0x57;
    o.dst = std::vector<unsigned char>(16, 0);
    o.dst[15] = 1;
    std::filesystem::create_directories(g_rig->path("/proc/net"));
    std::ofstream(g_rig->path("/proc/net/if_inet6"))
        << "20010db8000000010000000000000002 01 40 00 00    veth0\n";
    at_send_command(s_ATChannels[0], "AT+CGDCONT=1,\"IPV6\",\"internet\"", nullptr);
    open_to(peer, o, kOpenOk);
    ASSERT_TRUE(peer.accept_one());
    card(send_data(true, bytes(6, 0x30)));
    EXPECT_EQ(response(0x43), "0182028281830100B701FF");
    EXPECT_EQ(peer.receive(6), bytes(6, 0x30));
    card(close_channel());
    EXPECT_EQ(response(0x41), "0082028281830100");
}

// The open worker's gates: each answered before any data call.
struct Gate {
    const char* name;
    const char* bipopench;
    unsigned char bearer, dstType;
    bool dataAllowed;
    const char* result;
};
void PrintTo(const Gate& g, std::ostream* os) {
    *os << g.name;
}
class BipGates : public BipNetns, public ::testing::WithParamInterface<Gate> {};

TEST_P(BipGates, Answer) {
    const Gate& g = GetParam();
    property_set("persist.zor.bipopench", g.bipopench);
    s_dataAllowed[0] = g.dataAllowed ? 1 : 0;
    Open o;
    o.bearer = g.bearer;
    o.dstType = g.dstType;
    o.port = 9;
    card(open_channel(o));
    EXPECT_EQ(response(0x40).substr(0, 16), std::string("01820282818301") + g.result);
    EXPECT_EQ(count("AT+CGDATA=\"M-ETHER\",1"), 0);
    s_dataAllowed[0] = 1;
}

INSTANTIATE_TEST_SUITE_P(
    Open, BipGates,
    ::testing::Values(Gate{"RefusedBySetting", "0", 0x03, 0x21, true, "22"},
                      Gate{"Bearer9", "", 0x09, 0x21, true, "30"},
                      Gate{"DestinationType0", "", 0x03, 0x00, true, "30"},
                      Gate{"NoDataCall", "", 0x03, 0x21, false, "3A"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
