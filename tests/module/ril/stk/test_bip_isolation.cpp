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

#include "bip_card.h"
#include "device_root_test.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_stk_channel.h"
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
        biptest::Peer peer(family, SOCK_STREAM);
        aim(family, SOCK_STREAM, peer.port());
        EXPECT_EQ(createSocket(ctx_), -1);
        EXPECT_EQ(ctx_->tcpSocket, -1);
        EXPECT_TRUE(peer.quiet(300)) << "no connection reached lo";
    }
}

TEST_F(BipIsolation, UdpCannotReachLoopback) {
    biptest::Peer peer(AF_INET, SOCK_DGRAM);
    aim(AF_INET, SOCK_DGRAM, peer.port());
    ASSERT_EQ(createSocket(ctx_), 1);
    send(ctx_->udpSocket, "x", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(peer.quiet(300)) << "the datagram left by veth0";
}

}  // namespace
