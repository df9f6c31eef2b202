// What a reload of "mobile_config" and "profile_action" makes the mobile service
// do, seen as the AT lines the scripted module gets.
#include <map>
#include <string>
#include <vector>

#include "mc_fixture.h"
#include "mc_mobile/mc_registry.h"

namespace {

using Items = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

class McApply : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        // The data connection is down; every setting is taken.
        svc_->on("AT+KZRNDIS?", "+KZRNDIS: 0,1\r\nOK");
        svc_->on("AT+KZRNDIS=*", "OK");
        svc_->on("AT+KZROAMCFG=*", "OK");
        svc_->on("AT+KZRAT=*", "OK");
        svc_->on("AT+CGDCONT=*", "OK");
        svc_->on("AT+CGAUTH=*", "OK");
    }
    // Start-up with `before` stored, then `after` stored and the section reloaded.
    Lines reload(const Items& before, const Items& after, const char* section) {
        svc_->set_store("cfg", before);
        start_registry();
        svc_->clear_sent();
        clear_console();
        svc_->set_store("cfg", after);
        EXPECT_EQ(handle_config_change(section), 0);
        return sent();
    }
};

struct ApplyCase {
    const char* name;
    Items after;
    Lines want;
    std::vector<std::string> logs;
};

const Items kMobileBefore = {{"item.6", "0"}, {"item.7", "0"}, {"item.8", "3"}};

TEST_F(McApply, MobileConfigChangesMakeOneCallEachCarryingEarlierItems) {
    const ApplyCase cases[] = {
        {"nothing changed", kMobileBefore, {}, {}},
        {"data switch",
         {{"item.6", "1"}, {"item.7", "0"}, {"item.8", "3"}},
         {"AT+KZRNDIS?", "AT+KZRNDIS=1,1"},
         {"set data_switch:1 OK"}},
        {"roaming",
         {{"item.6", "0"}, {"item.7", "1"}, {"item.8", "3"}},
         {"AT+KZROAMCFG=1"},
         {"set roam_switch:1 OK"}},
        // The second call resends the data switch with the preferred network.
        {"data switch and preferred network",
         {{"item.6", "1"}, {"item.7", "0"}, {"item.8", "2"}},
         {"AT+KZRNDIS?", "AT+KZRNDIS=1,1", "AT+KZRAT=3", "AT+KZRNDIS?", "AT+KZRNDIS=1,1"},
         {"set data_switch:1 OK", "set pref_net:2 OK"}},
        {"all three",
         {{"item.6", "1"}, {"item.7", "1"}, {"item.8", "0"}},
         {"AT+KZRNDIS?", "AT+KZRNDIS=1,1", "AT+KZROAMCFG=1", "AT+KZRNDIS?", "AT+KZRNDIS=1,1",
          "AT+KZRAT=0", "AT+KZROAMCFG=1", "AT+KZRNDIS?", "AT+KZRNDIS=1,1"},
         {"set data_switch:1 OK", "set roam_switch:1 OK", "set pref_net:0 OK"}},
        // A value the module cannot take: the library refuses it, the apply says so.
        {"preferred network refused",
         {{"item.6", "0"}, {"item.7", "0"}, {"item.8", "9"}},
         {},
         {"set pref_net:9 failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reload(kMobileBefore, c.after, "mobile_config"), c.want);
        std::string con = console();
        for (const auto& l : c.logs) EXPECT_TRUE(contains(con, l)) << con;
        EXPECT_TRUE(contains(con, "hanele config mobile_config exchange config.\n"));
        EXPECT_TRUE(contains(con, "hanele config mobile_config change done.\n"));
    }
}

TEST_F(McApply, SnapshotsSwapSoTheNextReloadComparesWithTheLast) {
    Items on = {{"item.6", "1"}, {"item.7", "0"}, {"item.8", "3"}};
    EXPECT_EQ(reload(kMobileBefore, on, "mobile_config").size(), 2u);
    svc_->clear_sent();
    // Same values again: nothing to do.
    svc_->set_store("cfg", on);
    handle_config_change("mobile_config");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(mobile_config_prop.current->operator[](6).GetIntVal(), 1);
}

TEST_F(McApply, LongerNameStartingWithTheSectionApplies) {
    Items on = {{"item.6", "1"}, {"item.7", "0"}, {"item.8", "3"}};
    EXPECT_EQ(reload(kMobileBefore, on, "mobile_config.wan").size(), 2u);
    svc_->set_store("cfg", kMobileBefore);
    svc_->clear_sent();
    clear_console();
    handle_config_change("mobile");  // shorter than the section: no match
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(contains(console(), "mobile control do not care about mobile.\n"));
}

// A failed read of the items must not look like a change to empty values (which
// would switch the data connection off).
TEST_F(McApply, UnreadableItemsChangeNothing) {
    Items on = {{"item.6", "1"}, {"item.7", "1"}, {"item.8", "2"}};
    svc_->set_store("cfg", on);
    start_registry();
    svc_->clear_sent();
    struct Down : cellsvc::ScriptedBackend {
        bool get(const std::string&, const std::vector<std::string>&, int,
                 std::map<std::string, std::string>&) override {
            return false;
        }
    };
    mobile_config_prop.next->SetBackend(std::make_shared<Down>());
    EXPECT_EQ(handle_config_change("mobile_config"), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(contains(console(), "hanele config mobile_config reload failed"));
    // The snapshot of the last good read stays the one compared against.
    EXPECT_EQ(mobile_config_prop.current->operator[](6).GetIntVal(), 1);
    mobile_config_prop.next->SetBackend(nullptr);
    handle_config_change("mobile_config");
    EXPECT_TRUE(sent().empty());
}

const Items kProfiles = {{"count", "2"},      {"1.apn", "first"}, {"1.ip", "0"},
                         {"2.apn", "second"}, {"2.ip", "2"},      {"active", "1"}};

TEST_F(McApply, ProfileActionSetsTheProfileOnlyForANewMarkWithAction1) {
    svc_->set_store("prof", kProfiles);
    const Items before = {{"item.116", "1"}, {"item.117", "1"}, {"item.118", "5"}};
    const ApplyCase cases[] = {
        {"only the index changed",
         {{"item.116", "1"}, {"item.117", "2"}, {"item.118", "5"}},
         {},
         {}},
        {"new mark, action 1",
         {{"item.116", "1"}, {"item.117", "2"}, {"item.118", "6"}},
         {"AT+CGDCONT=1,\"IPV4V6\",\"second\"", "AT+CGAUTH=1,0", "AT+KZRNDIS?"},
         {"set current profile:2 OK"}},
        {"new mark, other action",
         {{"item.116", "0"}, {"item.117", "2"}, {"item.118", "6"}},
         {},
         {}},
        {"new mark, no such profile",
         {{"item.116", "1"}, {"item.117", "7"}, {"item.118", "6"}},
         {},
         {"set current profile:7 failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reload(before, c.after, "profile_action"), c.want);
        std::string con = console();
        for (const auto& l : c.logs) EXPECT_TRUE(contains(con, l)) << con;
        if (c.logs.empty()) {
            EXPECT_FALSE(contains(con, "set current profile")) << con;
        }
    }
}

}  // namespace
