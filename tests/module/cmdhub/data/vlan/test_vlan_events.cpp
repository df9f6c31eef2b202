// The VLAN sessions following the network: registration lost and back, and
// ^CEND, with the real dial and hang-up over the scripted modem and stubs.
#include "at_cmd_table.h"
#include "data_events.h"
#include "vlan_rig.h"

namespace {

// The tasks run the network tools (recording stubs here): on a loaded machine
// a dial's dozens of them take seconds.
constexpr int kIdleWaitMs = 60000;

class VlanEvents : public VlanDial {
protected:
    void SetUp() override {
        VlanDial::SetUp();
        context(1, "IP", "10.0.0.2", "");
        ASSERT_TRUE(vlan_pdn_map(1, 100));
        ASSERT_EQ(dial(1), 0);
        ASSERT_EQ(dial(2), 0);
        sent();
        argv();
        std::lock_guard<std::recursive_mutex> lk(zor_at_port_mutex());
        zor_at_port_record().urc_buffer.clear();
    }
    void TearDown() override {
        release();
        EXPECT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
        VlanDial::TearDown();
    }
    // +CGREG as the registration handler calls the entry points.
    void cgreg(int stat) {
        if (stat == 0 || stat == 8) {
            vlan_pdn_mark_restart();
            zor_at_cfun_vlan_deal();
        } else if (stat == 1) {
            EXPECT_EQ(zor_at_cgreg_rec_rndis_deal(), 1);
        }
    }
    int count(const Lines& lines, const std::string& prefix) {
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool up(int cid) {
        vlan_pdn_record r = rec(cid);
        return r.ipv4_up || r.ipv6_up;
    }
    // A ^CEND line through its row's handler, fields as the URC road splits them.
    int cend(const std::string& text) {
        std::vector<std::string> fields;
        std::string rest = text.substr(text.find(':') + 1);
        for (size_t p = 0;;) {
            size_t c = rest.find(',', p);
            fields.push_back(rest.substr(p, c == std::string::npos ? c : c - p));
            if (c == std::string::npos) break;
            p = c + 1;
        }
        std::vector<char*> argv;
        for (auto& f : fields) argv.push_back(&f[0]);
        ATUrcParams p{64, static_cast<int>(argv.size()), argv.data()};
        return zor_at_urc_cend_process(text.c_str(), &p, 0);
    }
    std::string urcs() {
        std::lock_guard<std::recursive_mutex> lk(zor_at_port_mutex());
        return zor_at_port_record().urc_buffer;
    }
};

TEST_F(VlanEvents, LostAndBackRedialsBoth) {
    for (int lost : {0, 8}) {
        SCOPED_TRACE(lost);
        cgreg(lost);
        ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
        EXPECT_FALSE(up(1));
        EXPECT_FALSE(up(2));
        EXPECT_EQ(rec(1).restart, 1);
        EXPECT_EQ(rec(2).restart, 1);
        EXPECT_EQ(count(sent(), "AT+CGACT=0,"), 2);
        cgreg(1);
        ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
        Lines s = sent();
        EXPECT_EQ(count(s, "AT+CGDATA=\"M-ETHER\",1"), 1);
        EXPECT_EQ(count(s, "AT+CGDATA=\"M-ETHER\",2"), 1);
        EXPECT_TRUE(up(1));
        EXPECT_TRUE(up(2));
        EXPECT_EQ(rec(1).restart + rec(2).restart, 0);
    }
}

TEST_F(VlanEvents, PassThroughStartsNoRedial) {
    cgreg(0);
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    property_set("persist.zorpublicip.used", "1");
    sent();
    cgreg(1);
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    EXPECT_EQ(count(sent(), "AT+CGDATA"), 0);
    EXPECT_EQ(rec(2).restart, 1);
}

TEST_F(VlanEvents, SecondLossWhileTheTearDownWaitsStartsNoTask) {
    hold("AT+CGACT=0,1");
    cgreg(0);
    ASSERT_TRUE(wait_held(1));
    vlan_pdn_mark_restart();
    EXPECT_EQ(zor_at_cfun_vlan_deal(), 1);  // already running
    release();
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    Lines s = sent();
    EXPECT_EQ(count(s, "AT+CGACT=0,1"), 1);
    EXPECT_EQ(count(s, "AT+CGACT=0,2"), 1);
}

TEST_F(VlanEvents, LossThenReturnAtOnceEndsUp) {
    hold("AT+CGACT=0,1");
    cgreg(0);
    ASSERT_TRUE(wait_held(1));
    cgreg(1);  // returns at once; its task waits for the tear-down
    release();
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    EXPECT_TRUE(up(1));
    EXPECT_TRUE(up(2));
    EXPECT_EQ(rec(1).restart + rec(2).restart, 0);
}

TEST_F(VlanEvents, NothingOutsideVlanModeOrWithNothingUp) {
    property_set("persist.zormpdn.used", "0");
    EXPECT_EQ(zor_at_cfun_vlan_deal(), 0);
    property_set("persist.zormpdn.used", "1");
    ASSERT_EQ(zor_set_vlan_down_with_cid(1), 0);
    ASSERT_EQ(zor_set_vlan_down_with_cid(2), 0);
    EXPECT_EQ(zor_at_cfun_vlan_deal(), 0);
}

TEST_F(VlanEvents, CendWithoutPassThroughTearsDownAndMarks) {
    EXPECT_EQ(cend("^CEND: 2,0,36,0"), 1);  // three commas: nothing
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    EXPECT_TRUE(up(2));
    EXPECT_EQ(cend("^CEND: 5,0,36,0,1"), 0);  // no record
    EXPECT_EQ(cend("^CEND: 2,0,36,0,1"), 1);
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    EXPECT_FALSE(up(2));
    EXPECT_TRUE(up(1));
    EXPECT_EQ(rec(2).restart, 1);
    EXPECT_EQ(urcs(), "");
}

TEST_F(VlanEvents, CendRowOnTheUrcRoad) {
    zor_at_urc_process("^CEND: 2,0,36,0,1");
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    EXPECT_FALSE(up(2));
    EXPECT_TRUE(up(1));
}

TEST_F(VlanEvents, CendUnderPassThrough) {
    property_set("persist.zorpublicip.used", "1");
    EXPECT_EQ(cend("^CEND: 2,0,29,0,1"), 1);
    EXPECT_EQ(cend("^CEND: 2,0,36,0,1"), 1);
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    EXPECT_TRUE(up(2));  // told, left up
    EXPECT_EQ(urcs(), "\r\n+KZRNDIS: 0,2\r\n");
    EXPECT_EQ(cend("^CEND: 2,0,104,0,1"), 1);
    ASSERT_TRUE(zor_data_events_wait_idle(kIdleWaitMs));
    EXPECT_FALSE(up(2));
    EXPECT_EQ(rec(2).restart, 1);
    EXPECT_EQ(urcs(), "\r\n+KZRNDIS: 0,2\r\n\r\n+KZRNDIS: 0,2\r\n");
}

}  // namespace
