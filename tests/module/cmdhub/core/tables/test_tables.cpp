// The row tables: the order the build fixes, the lookup, the iterator, the
// hook runner and the reply printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "at_api.h"
#include "cmdbase/at_request.h"
#include "test_rows.h"

std::vector<std::string>& test_hook_calls() {
    static std::vector<std::string> v;
    return v;
}
std::vector<std::string>& test_urc_calls() {
    static std::vector<std::string> v;
    return v;
}

namespace {

// Declared in the reverse of the order they must run in: the order keys,
// not the place in the source, decide.
void hook_kv_like(int) {
    test_hook_calls().push_back("0:kv");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK0_KV, ZOR_AT_HOOK, "0", hook_kv_like);
void hook_phase2(int) {
    test_hook_calls().push_back("2:last");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK2_NV_CHECK, ZOR_AT_HOOK, "2", hook_phase2);
int hook_phase2_first(int) {
    test_hook_calls().push_back("2:first");
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK2_CP_DEFAULTS, ZOR_AT_HOOK, "2", hook_phase2_first);
void hook_log_like(int) {
    test_hook_calls().push_back("0:log");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK0_LOG_OUTPUT, ZOR_AT_HOOK, "0", hook_log_like);
void hook_phase1(int) {
    test_hook_calls().push_back("1:dbus");
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK1_DBUS, ZOR_AT_HOOK, "1", hook_phase1);

int urc_ring_call(const char*, ATUrcParams*, int) {
    test_urc_calls().push_back("RING:call");
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_RING_CALL, ZOR_AT_URC, "RING", urc_ring_call);
int urc_ring_pm(const char*, ATUrcParams*, int) {
    test_urc_calls().push_back("RING:pm");
    return 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_RING_PM, ZOR_AT_URC, "RING", urc_ring_pm);
int urc_dsci_call(const char*, ATUrcParams* p, int) {
    test_urc_calls().push_back("^DSCI:call:" + std::to_string(p ? p->argc : -1));
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_DSCI_CALL, ZOR_AT_URC, "^DSCI", urc_dsci_call);
int urc_dsci_audio(const char* line, ATUrcParams*, int) {
    test_urc_calls().push_back(std::string("^DSCI:audio:") + line);
    return 0;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_URC_DSCI_AUDIO, ZOR_AT_URC, "^DSCI", urc_dsci_audio);

int cmd_noop(ATCmdContext*) {
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZNOOP", cmd_noop);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "Q", cmd_noop);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "QX", cmd_noop);
ZOR_AT_FIXED_ROW("+TZFIXED", cmd_noop);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TZFIXED", cmd_noop);

std::vector<const ATCmdEntry*> section_rows(int type, const char* name = nullptr) {
    std::vector<const ATCmdEntry*> out;
    int n = 0;
    const ATCmdEntry* t = zor_at_section_cmd_table(&n);
    for (int i = 0; i < n; ++i)
        if (t[i].type == type && (!name || strcmp(t[i].name, name) == 0)) out.push_back(&t[i]);
    return out;
}

TEST(Tables, SectionRowsLieBetweenTheMarkersInKeyOrder) {
    int n = 0;
    const ATCmdEntry* t = zor_at_section_cmd_table(&n);
    ASSERT_GE(n, 2);
    EXPECT_STREQ(t[0].name, "ZORSTART");
    EXPECT_EQ(t[0].name_len, 9u);
    EXPECT_EQ(t[0].type, ZOR_AT_MARKER);
    EXPECT_STREQ(t[n - 1].name, "ZOREND");
    EXPECT_EQ(t[n - 1].name_len, 7u);
    for (int i = 2; i < n - 1; ++i)
        EXPECT_LE(zor_at_section_row_order(&t[i - 1]), zor_at_section_row_order(&t[i]));
    EXPECT_EQ(zor_at_section_load(), 1);
    // Equal keys: the rows of a file as the file has them, whatever the compiler placed.
    std::vector<std::string> mine;
    for (auto* r : section_rows(ZOR_AT_CMD))
        if (!strcmp(r->name, "+TZNOOP") || !strcmp(r->name, "Q") || !strcmp(r->name, "QX"))
            mine.push_back(r->name);
    EXPECT_EQ(mine, (std::vector<std::string>{"+TZNOOP", "Q", "QX"}));
}

TEST(Tables, OrderTheSystemReliesOn) {
    // Phase 0: log output, GPIO (starts the timer service), key-value store.
    EXPECT_LT(ZOR_AT_ORDER_HOOK0_LOG_OUTPUT, ZOR_AT_ORDER_HOOK0_GPIO);
    EXPECT_LT(ZOR_AT_ORDER_HOOK0_GPIO, ZOR_AT_ORDER_HOOK0_KV);
    EXPECT_LT(ZOR_AT_ORDER_HOOK1_IDLE, ZOR_AT_ORDER_HOOK1_DBUS);
    EXPECT_LT(ZOR_AT_ORDER_HOOK1_DBUS, ZOR_AT_ORDER_HOOK1_OFONO);
    EXPECT_LT(ZOR_AT_ORDER_HOOK2_CP_DEFAULTS, ZOR_AT_ORDER_HOOK2_PHASE2);
    EXPECT_LT(ZOR_AT_ORDER_HOOK2_PHASE2, ZOR_AT_ORDER_HOOK2_MPDN);
    EXPECT_LT(ZOR_AT_ORDER_HOOK2_MPDN, ZOR_AT_ORDER_HOOK2_NV_CHECK);
    EXPECT_LT(ZOR_AT_ORDER_HOOK2_NV_CHECK, ZOR_AT_ORDER_ANY);

    auto ring = section_rows(ZOR_AT_URC, "RING");
    ASSERT_EQ(ring.size(), 2u);
    EXPECT_EQ(ring[0]->handler.urc_handler(), &urc_ring_pm);
    EXPECT_EQ(ring[1]->handler.urc_handler(), &urc_ring_call);
    auto dsci = section_rows(ZOR_AT_URC, "^DSCI");
    ASSERT_EQ(dsci.size(), 2u);
    EXPECT_EQ(dsci[0]->handler.urc_handler(), &urc_dsci_audio);
    EXPECT_EQ(dsci[1]->handler.urc_handler(), &urc_dsci_call);

    // The framework's own hooks, in key order.
    auto hooks = section_rows(ZOR_AT_HOOK);
    std::vector<int> keys;
    for (auto* h : hooks) keys.push_back(zor_at_section_row_order(h));
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_NE(std::find(keys.begin(), keys.end(), ZOR_AT_ORDER_HOOK1_IDLE), keys.end());
}

TEST(Tables, HooksRunByPhaseInTableOrderOnce) {
    test_hook_calls().clear();
    zor_at_run_init_hooks();
    zor_at_run_init_hooks();
    std::vector<std::string> expect = {"0:log", "0:kv", "1:dbus", "2:first", "2:last"};
    EXPECT_EQ(test_hook_calls(), expect);
}

TEST(Tables, Lookup) {
    // Basic names by prefix: the longest row that is a prefix wins.
    const ATCmdEntry* e = zor_at_cmd_find("E1", 1);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "E");
    EXPECT_STREQ(zor_at_cmd_find("QX1", 1)->name, "QX");
    EXPECT_STREQ(zor_at_cmd_find("Q0", 1)->name, "Q");
    // Extended names match exactly.
    EXPECT_NE(zor_at_cmd_find("+ZORATLIST", 0), nullptr);
    EXPECT_EQ(zor_at_cmd_find("+ZORATLISTX", 0), nullptr);
    EXPECT_EQ(zor_at_cmd_find("+ZORATLIS", 0), nullptr);
    // A fixed row shadows a section row of the same name.
    EXPECT_EQ(zor_at_cmd_find("+TZFIXED", 0), zor_at_fixed_lookup("+TZFIXED", 0));
    EXPECT_NE(zor_at_section_lookup("+TZFIXED", 0), nullptr);
    EXPECT_NE(zor_at_fixed_lookup("+CURCMODE", 0), nullptr);
    // Only command rows are found: the RING rows are not commands.
    EXPECT_EQ(zor_at_cmd_find("RING", 0), nullptr);
}

TEST(Tables, IteratorWalksOneType) {
    ATCmdIter it;
    EXPECT_EQ(zor_at_iter_init(nullptr, ZOR_AT_URC), 0);
    ASSERT_EQ(zor_at_iter_init(&it, ZOR_AT_URC), 1);
    int n = 0;
    while (const ATCmdEntry* r = zor_at_iter_next(&it)) {
        EXPECT_EQ(r->type, ZOR_AT_URC);
        ++n;
    }
    EXPECT_GE(n, 4);
    // A null iterator finds the first URC row of the name.
    const ATCmdEntry* r = zor_at_iter_find("^DSCI", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->handler.urc_handler(), &urc_dsci_audio);
    zor_at_iter_init(&it, ZOR_AT_URC);
    EXPECT_EQ(zor_at_iter_find("^DSCI", &it)->handler.urc_handler(), &urc_dsci_audio);
    EXPECT_EQ(zor_at_iter_find("^DSCI", &it)->handler.urc_handler(), &urc_dsci_call);
    EXPECT_EQ(zor_at_iter_find("^DSCI", &it), nullptr);
}

TEST(Tables, PrintFramesTheFirstPrintOnly) {
    struct Case {
        uint8_t framing;
        std::vector<const char*> prints;
        const char* text;
    } cases[] = {
        {0, {"+X: 1"}, "+X: 1"},         {1, {"+X: 1", "\r\n+Y: 2"}, "\r\n+X: 1\r\n+Y: 2"},
        {1, {"\r\n+X: 1"}, "\r\n+X: 1"}, {2, {"\r\n+X: 1", "\r\n+Y"}, "+X: 1\r\n+Y"},
        {2, {"+X: 1"}, "+X: 1"},
    };
    for (const auto& c : cases) {
        ATResponse rsp;
        ATCmdContext ctx{};
        ctx.framing = c.framing;
        ctx.response = &rsp;
        ctx.self = &ctx;
        for (const char* p : c.prints) EXPECT_EQ(zor_at_print(&ctx, p, -1), 1);
        EXPECT_EQ(rsp.GetReponse(), c.text) << int(c.framing);
        EXPECT_EQ(ctx.framing, 0);
    }
    ATCmdContext none{};
    EXPECT_EQ(zor_at_print(&none, "x", -1), 1);
}

}  // namespace
