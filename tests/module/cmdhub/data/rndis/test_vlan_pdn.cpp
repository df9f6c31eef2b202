// The VLAN record table: the +KZMAPVLAN mapping rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "vlan_pdn.h"

namespace {

struct Map {
    int cid;
    long vlan;
    bool ok;
};

class VlanPdn : public ::testing::Test {
protected:
    void SetUp() override { vlan_pdn_reset(); }
    void TearDown() override { vlan_pdn_reset(); }
    void run(const std::vector<Map>& steps) {
        for (const auto& s : steps)
            EXPECT_EQ(vlan_pdn_map(s.cid, static_cast<uint32_t>(s.vlan)), s.ok)
                << s.cid << "," << s.vlan;
    }
};

TEST_F(VlanPdn, MappingRules) {
    struct Case {
        const char* name;
        std::vector<Map> steps;
    } cases[] = {
        {"cid out of range", {{7, 10, false}, {0, 10, false}}},
        {"vlan out of range",
         {{1, 4095, false}, {1, static_cast<long>(static_cast<uint32_t>(-5)), false}}},
        {"duplicate one way", {{1, 100, true}, {3, 100, false}}},
        {"duplicate the other way", {{3, 100, true}, {1, 100, false}}},
        {"same mapping twice", {{2, 100, true}, {2, 100, false}}},
        {"vlan 0 may repeat", {{2, 0, true}, {2, 0, true}, {3, 0, true}}},
        {"new id for a mapped cid", {{4, 10, true}, {4, 11, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vlan_pdn_reset();
        run(c.steps);
    }
}

TEST_F(VlanPdn, RefusedMapChangesNothing) {
    run({{1, 100, true}, {3, 200, true}, {3, 100, false}});
    vlan_pdn_record r;
    ASSERT_TRUE(vlan_pdn_get(2, &r));
    EXPECT_EQ(r.vlan_id, 200u);
    EXPECT_EQ(vlan_pdn_find(3), 2);
    EXPECT_EQ(vlan_pdn_find(2), -1);
}

TEST_F(VlanPdn, FindAndAnyActive) {
    EXPECT_EQ(vlan_pdn_any_active(), 0);
    run({{5, 50, true}});
    EXPECT_EQ(vlan_pdn_find(5), 4);
    EXPECT_EQ(vlan_pdn_any_active(), 0);
    ASSERT_TRUE(vlan_pdn_update(4, [](vlan_pdn_record& r) { r.ipv6_up = 1; }));
    EXPECT_EQ(vlan_pdn_any_active(), 1);
    EXPECT_FALSE(vlan_pdn_update(6, [](vlan_pdn_record&) {}));
    // a record not in use never counts
    vlan_pdn_reset();
    ASSERT_TRUE(vlan_pdn_update(0, [](vlan_pdn_record& r) { r.ipv4_up = 1; }));
    EXPECT_EQ(vlan_pdn_any_active(), 0);
    EXPECT_EQ(vlan_pdn_find(0), -1);
}

TEST_F(VlanPdn, ConcurrentMapsOfOneVlanLetOneWin) {
    std::vector<std::thread> threads;
    std::atomic<int> wins{0};
    for (int cid = 1; cid <= 6; cid++)
        threads.emplace_back([cid, &wins] {
            if (vlan_pdn_map(cid, 42)) wins++;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
}

}  // namespace
