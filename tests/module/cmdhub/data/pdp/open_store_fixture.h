// The key-value store opened in a fresh root, on the timer's test clock: what the
// PDP tests stand on.
#pragma once

#include <gtest/gtest.h>

#include "at_timer.h"
#include "kv_storage.h"
#include "kv_test_root.h"

class OpenStoreTest : public ::testing::Test {
protected:
    KvTestRoot root;
    void SetUp() override {
        root.write("/sys/power/wake_lock", "");
        root.write("/sys/power/wake_unlock", "");
        ASSERT_EQ(zor_at_timer_init(), 0);
        zor_timer_use_test_clock(true);
        ASSERT_EQ(zor_kv_init(0), 1);
    }
    void TearDown() override {
        zor_kv_storage_close_for_test();
        zor_timer_use_test_clock(false);
    }
};
