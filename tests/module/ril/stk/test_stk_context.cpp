// BIP channel ids and contexts: the lowest free id, the wait when all seven
// are taken, holders keeping a removed context alive, and the list staying
// whole under concurrent OPEN and CLOSE.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "kestrel/ril_stk_context.h"

namespace {

class StkContexts : public ::testing::Test {
protected:
    void SetUp() override { onModemReset_Stk(); }
    void TearDown() override { onModemReset_Stk(); }
};

TEST_F(StkContexts, ChannelIdsLowestFirstAndTheWaitForOne) {
    for (int id = 1; id <= 7; ++id) EXPECT_EQ(getBipChannel(0), id);
    putBipChannel(0, 3);
    putBipChannel(0, 9);  // not an id: ignored
    EXPECT_EQ(getBipChannel(0), 3);
    auto waiting = std::async(std::launch::async, [] { return getBipChannel(0); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "all seven taken: it waits";
    putBipChannel(0, 5);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 5);
}

TEST_F(StkContexts, AHolderKeepsARemovedContext) {
    StkContext* a = createStkContext();
    auto* det = static_cast<StkCommandDetails*>(calloc(1, sizeof(StkCommandDetails)));
    ASSERT_EQ(initStkContext(a, 0, nullptr, det), 1);
    EXPECT_EQ(a->channel_id, 1);
    EXPECT_EQ(stkCurrentOpenChannel(0), 1);
    EXPECT_EQ(a->tcpSocket, -1);
    EXPECT_EQ(a->openchannelCid, -1);
    ASSERT_EQ(addToStkContextList(a, 0), 1);
    putStkContext(a);  // the creator lets go: the list holds it
    StkContext* b = createStkContext();
    initStkContext(b, 0, nullptr, nullptr);
    addToStkContextList(b, 0);
    putStkContext(b);
    b->openchannelCid = 4;

    StkContext* held = getStkContext(0, 1);
    ASSERT_EQ(held, a);
    EXPECT_EQ(removeFromStkContextList(a, 0), 1);
    EXPECT_EQ(removeFromStkContextList(a, 0), 0) << "not listed any more";
    EXPECT_EQ(getStkContext(0, 1), nullptr);
    EXPECT_EQ(held->channel_id, 1) << "still there for its holder";
    putStkContext(held);  // released now (the sanitizer build sees a use after it)

    StkChannelEntry others[7];
    EXPECT_EQ(stkOtherChannels(0, 1, others, 7), 1);
    EXPECT_EQ(others[0].channelId, 2);
    EXPECT_EQ(others[0].dataCallId, 4);
    StkContext* by_cid = getStkContextUseCid(0, 4);
    EXPECT_EQ(by_cid, b);
    putStkContext(by_cid);
    EXPECT_EQ(getStkContext(0, -1), nullptr);
    onModemReset_Stk();
    EXPECT_EQ(stkContextCount(0), 0);
    EXPECT_EQ(stkCurrentOpenChannel(0), 0);
    EXPECT_EQ(getBipChannel(0), 1) << "every id free again";
}

TEST_F(StkContexts, ConcurrentOpenAndCloseLeaveTheListWhole) {
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                StkContext* c = createStkContext();
                initStkContext(c, 0, nullptr, nullptr);
                addToStkContextList(c, 0);
                int id = c->channel_id;
                putStkContext(c);
                StkContext* found = getStkContext(0, id);
                if (found) {
                    removeFromStkContextList(found, 0);
                    putStkContext(found);
                }
                putBipChannel(0, id);
            }
        });
    for (auto& t : workers) t.join();
    EXPECT_EQ(stkContextCount(0), 0);
    for (int id = 1; id <= 7; ++id) EXPECT_EQ(getBipChannel(0), id);
}

}  // namespace
