// The data-call slots and their accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "kestrel/ril_pdp.h"
#include "rild/ril_support.h"

namespace {

struct SlotView {
    int socketId, cid, fallbackCid, isPrimary, state;
    bool operator==(const SlotView& o) const {
        return socketId == o.socketId && cid == o.cid && fallbackCid == o.fallbackCid &&
               isPrimary == o.isPrimary && state == o.state;
    }
};

std::vector<SlotView> slots() {
    std::vector<SlotView> out;
    for (const auto& s : s_PDP)
        out.push_back({s.socketId, s.cid, s.fallbackCid, s.isPrimary, s.state});
    return out;
}

class PdpSlots : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto& s : s_PDP) {
            s.socketId = -1;
            s.cid = -1;
            s.fallbackCid = -1;
            s.isPrimary = 0;
            s.state = 0;
        }
        for (auto& p : s_PDN) p.cid = -1;
        for (auto& o : s_openchannelInfo) o = {-1, 2, 0, 0};
        s_activePDN = 0;
        s_modemConfig = 0;
        s_multiModeSim = 0;
    }
};

TEST_F(PdpSlots, BadIndexesAndCidsChangeNothing) {
    getPDPByIndex(2);
    updatePDPCid(3, 1);
    const auto before = slots();
    for (int bad : {-1, 6, 100}) {
        SCOPED_TRACE(bad);
        putPDP(bad);
        putPDPByIndex(bad);
        EXPECT_EQ(getPDPByIndex(bad), -1);
        EXPECT_EQ(getPDPCid(bad), -1);
        EXPECT_EQ(getPDPState(bad), 0);
        EXPECT_EQ(getFallbackCid(bad), -1);
        EXPECT_EQ(isPrimaryCid(bad), 0);
        EXPECT_EQ(getPDPSocketId(bad), -1);
        EXPECT_EQ(setPDPMapping(bad, 1), 0);
        EXPECT_EQ(setPDPMapping(1, bad), 0);
    }
    for (int bad : {0, -1, 7}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(updatePDPCid(bad, 1), 0);
        EXPECT_EQ(updatePDPCid(bad, -1), 0);
        EXPECT_EQ(updatePDPSocketId(bad, 0), 0);
    }
    EXPECT_EQ(slots(), before);
    EXPECT_EQ(getPDNCid(11), -1);
    EXPECT_EQ(getPDNAPN(11), nullptr);
    EXPECT_EQ(getPDNIPType(-1), nullptr);
    EXPECT_EQ(getPdpIptype(0), 0);
    EXPECT_EQ(getPdpIptype(13), 0);
}

TEST_F(PdpSlots, ReleasingOneSlotOfAPairClearsOnlyThePartnersLink) {
    ASSERT_EQ(getPDPByIndex(0), 0);
    ASSERT_EQ(getPDPByIndex(1), 1);
    EXPECT_EQ(getPDPByIndex(1), -1) << "a claimed slot is not claimed twice";
    ASSERT_EQ(setPDPMapping(0, 1), 1);
    EXPECT_EQ(isPrimaryCid(0), 1);
    EXPECT_EQ(getFallbackCid(0), 2);
    EXPECT_EQ(getFallbackCid(1), 1);
    s_openchannelInfo[0].count = 2;
    s_openchannelInfo[0].ready = 1;
    EXPECT_EQ(getActivedCid(), 0);
    putPDP(0);
    EXPECT_EQ(slots()[0], (SlotView{-1, -1, -1, 0, 0}));
    EXPECT_EQ(slots()[1], (SlotView{-1, 2, -1, 0, 1})) << "the partner stays claimed";
    EXPECT_EQ(s_openchannelInfo[0].count, 0);
    EXPECT_EQ(s_openchannelInfo[0].ready, 0);
    EXPECT_EQ(isExistActivePdp(), 1);
    putPDPByIndex(1);
    EXPECT_EQ(isExistActivePdp(), 0);
    EXPECT_EQ(getPDPCid(1), 2) << "putPDPByIndex only frees the state";
}

TEST_F(PdpSlots, UnusableCidsAreMarkedOnlyWhenUnboundAndReturned) {
    ASSERT_EQ(updatePDPCid(2, 1), 1);
    ASSERT_EQ(updatePDPCid(2, -1), 1);
    EXPECT_EQ(getPDPCid(1), 2) << "a bound slot keeps its cid";
    ASSERT_EQ(updatePDPCid(3, -1), 1);
    EXPECT_EQ(getPDPCid(2), 0);
    EXPECT_EQ(getPDP(0), 0);
    s_PDP[0].state = 1;
    s_PDP[1].state = 0;
    s_PDP[1].cid = -1;
    EXPECT_EQ(getPDP(0), 1);
    EXPECT_EQ(getPDP(0), 3) << "slot 2 is unusable in this run";
    putUnusablePDPCid();
    EXPECT_EQ(getPDPCid(2), -1);
    EXPECT_EQ(updatePDPCid(2, 0), 1);
    EXPECT_EQ(getPDPCid(1), -1);
}

// getPDP passes over a slot whose context is an active PDN a setup run may reuse.
TEST_F(PdpSlots, GetPdpSkipsActivePdnsOfTheMultiModeSim) {
    struct Case {
        int modemConfig, multiModeSim, activePDN, pdn0Cid, expected;
    } cases[] = {
        {0, 0, 1, 1, 1},   // the multi-mode SIM: row 0 is reserved
        {3, 1, 1, 1, 1},   // configuration 3 reserves for any SIM
        {0, 1, 1, 1, 0},   // another SIM's call takes slot 0
        {0, 0, 0, 1, 0},   // no active PDN counted
        {0, 0, 1, -1, 0},  // row 0 is not an active PDN
        {0, 0, 1, 2, 0},   // row 0 names another cid
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modemConfig << "," << c.multiModeSim << ","
                                        << c.activePDN << "," << c.pdn0Cid);
        SetUp();
        s_modemConfig = c.modemConfig;
        s_multiModeSim = c.multiModeSim;
        s_activePDN = c.activePDN;
        s_PDN[0].cid = c.pdn0Cid;
        EXPECT_EQ(getPDP(0), c.expected);
    }
}

TEST_F(PdpSlots, ThreadsClaimingAtOnceGetDistinctSlots) {
    constexpr int kThreads = 16;
    std::vector<int> got(kThreads, -2);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            got[i] = i % 2 ? getPDP(0) : getPDPByIndex(i / 2 % MAX_PDP);
        });
    go = true;
    for (auto& t : threads) t.join();
    std::vector<int> claimed;
    for (int g : got)
        if (g >= 0) claimed.push_back(g);
    std::sort(claimed.begin(), claimed.end());
    EXPECT_EQ(claimed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (const auto& s : slots()) EXPECT_EQ(s.state, 1);
}

TEST_F(PdpSlots, SharedFlags) {
    EXPECT_EQ(needReattachFlagSet(1), 1);
    EXPECT_EQ(needReattachFlagGet(), 1);
    needReattachFlagSet(0);
    EXPECT_EQ(needReattachFlagGet(), 0);
    s_dataAllowed[0] = 1;
    EXPECT_EQ(getDefaultDataCardId(), 0);
    s_dataAllowed[0] = 0;
    EXPECT_EQ(getDefaultDataCardId(), -1);
}

}  // namespace
