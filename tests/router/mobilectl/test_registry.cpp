// The registry: slots, the prefix rule of the dispatches, and start-up without a
// mobile client.
#include <libubox/blobmsg.h>

#include <string>
#include <vector>

#include "mc_fixture.h"
#include "mc_mobile/mc_registry.h"
#include "mc_mobile/mc_ubus.h"

namespace {

std::vector<std::string> g_calls;

int handler_a(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*) {
    g_calls.push_back("a");
    return 0;
}
int handler_b(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*) {
    g_calls.push_back("b");
    return 0;
}

class McRegistry : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        g_calls.clear();
    }
};

struct DispatchCase {
    const char* requested;
    const char* want;  // the handler reached, "" for none
};

// Slot order decides between two names that both take a request.
const mc_ubus_entry kRt = {0, "rt_param", handler_a};
const mc_ubus_entry kRtLonger = {1, "rt_param_v6", handler_b};
const mc_ubus_entry kNoHandler = {2, "cell_info", nullptr};
const mc_ubus_entry kCell = {3, "cell", handler_b};

TEST_F(McRegistry, DispatchByPrefixInSlotOrder) {
    const DispatchCase cases[] = {
        {"rt_param", "a"},  {"rt_param_v6", "a"},  // "rt_param" stands first and is a prefix of it
        {"rt_paramX", "a"}, {"rt_para", ""},       // shorter than every name
        {"cell_info", "b"},                        // the entry without a handler is passed over
        {"cellular", "b"},  {"", ""},
        {"RT_PARAM", ""},
    };
    for (auto* reg : {mc_register_get, mc_register_set})
        for (const auto* e : {&kRt, &kRtLonger, &kNoHandler, &kCell}) ASSERT_EQ(reg(e), 0);
    for (auto* dispatch : {handle_ubus_get_function_dispach, handle_ubus_set_function_dispach}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.requested);
            g_calls.clear();
            int rc = dispatch(c.requested, nullptr, nullptr, nullptr, "get", nullptr);
            if (*c.want) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(g_calls, std::vector<std::string>{c.want});
            } else {
                EXPECT_EQ(rc, -1);
                EXPECT_TRUE(g_calls.empty());
            }
        }
    }
    EXPECT_TRUE(contains(console(), "mobile control do not care about get rt_para.\n"));
    EXPECT_TRUE(contains(console(), "mobile control do not care about set RT_PARAM.\n"));
}

TEST_F(McRegistry, GetAndSetSlotsAreApart) {
    ASSERT_EQ(mc_register_set(&kRt), 0);
    EXPECT_EQ(
        handle_ubus_get_function_dispach("rt_param", nullptr, nullptr, nullptr, "get", nullptr),
        -1);
    EXPECT_EQ(
        handle_ubus_set_function_dispach("rt_param", nullptr, nullptr, nullptr, "set", nullptr), 0);
}

TEST_F(McRegistry, RegisteringRefusesAbsentEntriesAndIdsOutOfRange) {
    const mc_ubus_entry get_out = {6, "x", handler_a};
    const mc_ubus_entry set_last = {13, "x", handler_a};
    const mc_ubus_entry set_out = {14, "y", handler_a};
    const mc_ubus_entry negative = {-1, "z", handler_a};
    mc_config_entry config_out = {4, "x", nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(mc_register_get(nullptr), -1);
    EXPECT_EQ(mc_register_set(nullptr), -1);
    EXPECT_EQ(mc_register_config(nullptr), -1);
    EXPECT_EQ(mc_register_get(&get_out), -1);
    EXPECT_EQ(mc_register_set(&set_out), -1);
    EXPECT_EQ(mc_register_set(&negative), -1);
    EXPECT_EQ(mc_register_config(&config_out), -1);
    EXPECT_EQ(mc_register_set(&set_last), 0);
    for (const auto& s : mc_registry) EXPECT_EQ(s.config, nullptr);
    int filled = 0;
    for (const auto& s : mc_registry) filled += s.ubus != nullptr;
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(mc_registry[23].ubus, &set_last);
}

TEST_F(McRegistry, StartUpFillsEverySlot) {
    start_registry();
    EXPECT_EQ(mc_registry[0].config, &mobile_config_prop);
    EXPECT_EQ(mc_registry[1].config, nullptr);
    EXPECT_EQ(mc_registry[2].config, nullptr);
    EXPECT_EQ(mc_registry[3].config, &profile_action_config_prop);
    for (int i = 4; i < MC_REGISTRY_SLOTS; ++i) {
        ASSERT_NE(mc_registry[i].ubus, nullptr) << i;
        EXPECT_EQ(mc_registry[i].ubus->id, i < 10 ? i - 4 : i - 10);
    }
    EXPECT_STREQ(mc_registry[8].ubus->name, "log_level");
    EXPECT_STREQ(mc_registry[23].ubus->name, "log_level");
    // The load read the current snapshots.
    EXPECT_NE(mobile_config_prop.current, nullptr);
    EXPECT_NE(profile_action_config_prop.next, nullptr);
}

TEST_F(McRegistry, NoMobileClientRegistersNothing) {
    mc_new_mobile_client = [] { return static_cast<CMobileClient*>(nullptr); };
    EXPECT_EQ(init_mobile_config(), -1);
    EXPECT_TRUE(contains(console(), "mobile client init failed.\n"));
    for (const auto& s : mc_registry) {
        EXPECT_EQ(s.config, nullptr);
        EXPECT_EQ(s.ubus, nullptr);
    }
    EXPECT_EQ(handle_config_change("mobile_config"), 0);
    EXPECT_TRUE(contains(console(), "mobile control do not care about mobile_config.\n"));
    EXPECT_TRUE(sent().empty());
}

// Every entry has its handler, found by prefix; other names are not cared about.
TEST_F(McRegistry, EveryEntryHasItsHandler) {
    start_registry();
    for (int i = 4; i < MC_REGISTRY_SLOTS; ++i)
        EXPECT_NE(mc_registry[i].ubus->handler, nullptr) << i;
    svc_->on("AT+CGMR", "KR-LTE1_V1.0.0\r\nOK");
    EXPECT_EQ(handle_ubus_get_function_dispach("soft_version_long", nullptr, nullptr, nullptr,
                                               "get", nullptr),
              0);
    EXPECT_EQ(replies(),
              std::vector<std::string>{"{\"version\":\"KR-LTE1_V1.0.0\",\"result\":\"OK\"}"});
    EXPECT_EQ(
        handle_ubus_set_function_dispach("set_test", nullptr, nullptr, nullptr, "set", nullptr), 0);
    EXPECT_EQ(
        handle_ubus_get_function_dispach("rt_para", nullptr, nullptr, nullptr, "get", nullptr), -1);
    EXPECT_TRUE(contains(console(), "mobile control do not care about get rt_para.\n"));
    EXPECT_EQ(replies().size(), 2u);
}

}  // namespace
