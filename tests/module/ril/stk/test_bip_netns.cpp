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

#include "bip_card.h"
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

using namespace biptest;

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

class BipNetns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_skip = enter_own_netns(OwnNetns::kLoopbackAsVeth0);
        if (!g_skip.empty()) return;
        // The namespace is ours. Set before the library's threads start and
        // never unset: they read the environment (every log line, device_path)
        // and, detached, outlive the suite.
        setenv("KR_IFC_REAL", "1", 1);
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
                std::cerr << e.path() << ":\n"
                          << text.substr(text.size() > 20000 ? text.size() - 20000 : 0);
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
        for (const auto& l : sent("AT+SPUSATENVECMD=\""))
            out.push_back(l.substr(18, l.size() - 19));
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

constexpr const char* kOpenOk =
    "00380281003501033902"
    "0578";  // channel 1 up, buffer 1400

TEST_F(BipNetns, TcpRoundTrip) {
    Peer peer(AF_INET, SOCK_STREAM);
    open_to(peer, Open{}, kOpenOk);
    ASSERT_TRUE(peer.accept_one());
    EXPECT_EQ(count("AT+CGDATA=\"M-ETHER\",1"), 1) << "the channel's own data call";
    card(command(0x44, 0x00, 0x82, {}));
    EXPECT_EQ(response(0x44),
              "00820282818301"
              "00B8028100")
        << "channel 1, link up";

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
    EXPECT_EQ(response(0x42, 1),
              "00820282818301"
              "00B681C8" +
                  hex({reply.begin(), reply.begin() + 200}) + "B70164");
    card(receive_data(200));
    EXPECT_EQ(response(0x42, 2),
              "00820282818301"
              "00B664" +
                  hex({reply.begin() + 200, reply.end()}) + "B70100");
    card(receive_data(10));
    EXPECT_EQ(response(0x42, 3), "0082028281830130B600B70100") << "nothing pending";

    // The peer hangs up: the link is reported dropped once.
    peer.hang_up();
    EXPECT_TRUE(envelope_seen("D60B99010A82028281B8020105"));

    card(close_channel());
    EXPECT_EQ(response(0x41),
              "00820282818301"
              "00");
    EXPECT_TRUE(rtest::eventually([] { return count("AT+CGACT=0,1") >= 1; }));
    EXPECT_TRUE(rtest::eventually([] { return stkContextCount(0) == 0; }));
    EXPECT_EQ(getPDPState(0), 0) << "the call went down with its last user";
}

// "single" mode: a new OPEN CHANNEL first winds the old channel down (its
// socket ends, its threads end, its call is released), then opens its own.
TEST_F(BipNetns, ANewOpenChannelReplacesTheOld) {
    Peer first(AF_INET, SOCK_STREAM), second(AF_INET, SOCK_STREAM);
    open_to(first, Open{}, kOpenOk);
    ASSERT_TRUE(first.accept_one());
    card(send_data(true, bytes(2, 0)));
    EXPECT_EQ(response(0x43), "0182028281830100B701FF");  // the receive thread runs
    Open o;
    o.port = second.port();
    card(open_channel(o));
    EXPECT_EQ(response(0x40, 2), std::string("01820282818301") + kOpenOk);
    EXPECT_TRUE(first.sees_end());
    // the old call went with its last user: the new channel made its own
    EXPECT_EQ(count("AT+CGDATA=\"M-ETHER\",1"), 2);
    EXPECT_EQ(s_openchannelInfo[0].count, 1);
    ASSERT_TRUE(second.accept_one());
    EXPECT_EQ(stkContextCount(0), 1);
    card(close_channel());
    EXPECT_EQ(response(0x41), "0082028281830100");
}

TEST_F(BipNetns, UdpRoundTripAndABufferTooLarge) {
    Peer peer(AF_INET, SOCK_DGRAM);
    Open o;
    o.transport = 0x01;
    o.buffer = 4000;
    open_to(peer, o,
            "07380281003501033902"
            "05DC");  // performed with modification: 1500
    auto d = bytes(20, 1);
    card(send_data(true, d));
    EXPECT_EQ(response(0x43), "0182028281830100B701FF");
    EXPECT_EQ(peer.receive(20), d);
    ASSERT_TRUE(peer.reply(bytes(5, 9)));
    EXPECT_TRUE(envelope_seen("D60E99010982028281B8028100B70105"));
    card(receive_data(5));
    EXPECT_EQ(response(0x42),
              "00820282818301"
              "00B605" +
                  hex(bytes(5, 9)) + "B70100");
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

INSTANTIATE_TEST_SUITE_P(Open, BipGates,
                         ::testing::Values(Gate{"RefusedBySetting", "0", 0x03, 0x21, true, "22"},
                                           Gate{"Bearer9", "", 0x09, 0x21, true, "30"},
                                           Gate{"DestinationType0", "", 0x03, 0x00, true, "30"},
                                           Gate{"NoDataCall", "", 0x03, 0x21, false, "3A"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
