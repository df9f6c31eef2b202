// The store opens in phase "0", after the hook that starts the timer service.
#include <gtest/gtest.h>

#include "at_cmd_order.h"
#include "at_cmd_table.h"

TEST(KvHook, OpensAfterTheTimerServiceStarts) {
    int rows = 0;
    const ATCmdEntry* t = zor_at_section_cmd_table(&rows);
    int gpio = -1, kv = -1;
    for (int i = 0; i < rows; ++i) {
        if (t[i].type != ZOR_AT_HOOK || t[i].name[0] != '0') continue;
        int order = zor_at_section_row_order(&t[i]);
        if (order == ZOR_AT_ORDER_HOOK0_GPIO) gpio = i;
        if (order == ZOR_AT_ORDER_HOOK0_KV) kv = i;
    }
    ASSERT_GE(gpio, 0);
    ASSERT_GE(kv, 0);
    EXPECT_LT(gpio, kv);
}
