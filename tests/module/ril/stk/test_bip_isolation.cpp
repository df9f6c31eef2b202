// A channel's socket reaches nothing but its call's interface: in a namespace
// where lo is kept and veth0 is one end of a veth pair, a channel on veth0
// cannot reach a peer listening on lo, over IPv4 or IPv6, TCP or UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>

#include "device_root_test.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_stk_bip.h"
#include "kestrel/ril_stk_context.h"
#include "net_namespace.h"
#include "property.h"

namespace {

std::string g_skip;

class NoWait : public kestrel::RilClock {
public:
    void sleep_ms(int ms) override { now_ += ms; }
    int64_t now_ms() override { return now_; }

private:
    std::atomic<int64_t> now_{0};
};

// A peer on lo: listening (TCP) or bound (UDP) on the loopback address.
int listen_on_lo(int family, int type, int& port) {
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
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
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0) return -1;
    if (type == SOCK_STREAM) listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                   : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return fd;
}

bool readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 300) == 1;
}

class BipIsolation : public DeviceRootTest {
protected:
    static void SetUpTestSuite() {
        g_skip = enter_own_netns(OwnNetns::kVethPairBesideLo);
        // a SYN that goes nowhere gives up after one retry (this namespace only)
        if (g_skip.empty()) std::ofstream("/proc/sys/net/ipv4/tcp_syn_retries") << "1\n";
    }
    void SetUp() override {
        if (!g_skip.empty()) GTEST_SKIP() << g_skip;
        DeviceRootTest::SetUp();
        kestrel::ril_set_clock(&clock_);
        property_set("vendor.net.veth0.ipv6_ip", "::1");
        ctx_ = createStkContext();
        ctx_->openchannelCid = 1;  // veth0
        ctx_->pOCData = static_cast<OpenChannelData*>(calloc(1, sizeof(OpenChannelData)));
    }
    void TearDown() override {
        if (!g_skip.empty()) return;
        putStkContext(ctx_);
        kestrel::ril_set_clock(nullptr);
        DeviceRootTest::TearDown();
    }
    void aim(int family, int type, int port) {
        OpenChannelData* oc = ctx_->pOCData;
        oc->transportType = type == SOCK_STREAM ? 2 : 1;
        oc->portNumber = port;
        oc->DataDstAddressType = family == AF_INET ? 0x21 : 0x57;
        std::strcpy(oc->DataDstAddress, family == AF_INET ? "127.0.0.1" : "::1");
    }
    NoWait clock_;
    StkContext* ctx_ = nullptr;
};

TEST_F(BipIsolation, TcpCannotReachLoopback) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        int port = 0;
        int peer = listen_on_lo(family, SOCK_STREAM, port);
        ASSERT_GE(peer, 0);
        aim(family, SOCK_STREAM, port);
        EXPECT_EQ(createSocket(ctx_), -1);
        EXPECT_EQ(ctx_->tcpSocket, -1);
        EXPECT_FALSE(readable(peer)) << "no connection reached lo";
        close(peer);
    }
}

TEST_F(BipIsolation, UdpCannotReachLoopback) {
    int port = 0;
    int peer = listen_on_lo(AF_INET, SOCK_DGRAM, port);
    ASSERT_GE(peer, 0);
    aim(AF_INET, SOCK_DGRAM, port);
    ASSERT_EQ(createSocket(ctx_), 1);
    send(ctx_->udpSocket, "x", 1, MSG_NOSIGNAL);
    EXPECT_FALSE(readable(peer)) << "the datagram left by veth0";
    close(peer);
}

}  // namespace
