// The store on its two files, with the timer on its test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "at_timer.h"
#include "common/log.h"
#include "kv_file.h"
#include "kv_storage.h"
#include "kv_test_root.h"
#include "timer_passes.h"
#include "wait_until.h"

namespace {

const char* kCommon = "/home/root/lib/zor/common.ini";
const char* kUsr = "/home/root/lib/zor/usr.ini";
const char* kLock = "/sys/power/wake_lock";
const char* kUnlock = "/sys/power/wake_unlock";

std::atomic<int> g_saved_files{0};
void count_renames(int step) {
    if (step == ZOR_KV_SAVE_STEP_RENAMED) ++g_saved_files;
}

bool eventually(const std::function<bool()>& cond) {
    return kr_test::wait_until(cond);
}

std::string take(char* v) {
    std::string s = v ? v : "<null>";
    zor_kv_storage_free(v);
    return s;
}

class KvStore : public ::testing::Test {
protected:
    void SetUp() override {
        root.write(kLock, "");
        root.write(kUnlock, "");
        ASSERT_EQ(zor_at_timer_init(), 0);
        zor_timer_use_test_clock(true);
        g_saved_files = 0;
        zor_kv_file_set_save_hook(count_renames);
        ASSERT_EQ(zor_kv_init(0), 1);
    }
    void TearDown() override {
        zor_kv_storage_close_for_test();
        zor_kv_file_set_save_hook(nullptr);
        zor_timer_use_test_clock(false);
    }
    std::string log_text() {
        common::log_flush();
        std::string all;
        for (auto& e : std::filesystem::directory_iterator(root.path("/var/log")))
            all += root.read("/var/log/" + e.path().filename().string());
        return all;
    }
    KvTestRoot root;
};

TEST_F(KvStore, FirstStartCreatesThePrivateDirectoryAndEmptyFiles) {
    EXPECT_EQ(root.mode("/home/root/lib/zor"), 0700u);
    EXPECT_TRUE(root.exists(kCommon));
    EXPECT_TRUE(root.exists(kUsr));
    EXPECT_EQ(root.read(kCommon), "");
}

TEST_F(KvStore, GetSetRemoveHasGroup) {
    EXPECT_EQ(zor_kv_storage_common_get("MISC", "k"), nullptr);
    EXPECT_EQ(zor_kv_storage_common_set("MISC", "k", "%d", 5), 1);
    EXPECT_EQ(take(zor_kv_storage_common_get("MISC", "k")), "5");
    EXPECT_EQ(zor_kv_storage_usr_get("MISC", "k"), nullptr);  // the other file

    EXPECT_EQ(zor_kv_storage_usr_set("SIMCARD", "iccid", "%s", "8949"), 1);
    EXPECT_EQ(zor_kv_storage_usr_set("SIMCARD", "imsi", "%s", "262"), 1);
    EXPECT_EQ(zor_kv_storage_usr_has_group("SIMCARD"), 1);
    EXPECT_EQ(zor_kv_storage_usr_remove("SIMCARD", "iccid"), 1);
    EXPECT_EQ(zor_kv_storage_usr_get("SIMCARD", "iccid"), nullptr);
    EXPECT_EQ(take(zor_kv_storage_usr_get("SIMCARD", "imsi")), "262");
    EXPECT_EQ(zor_kv_storage_usr_remove("SIMCARD", nullptr), 1);
    EXPECT_EQ(zor_kv_storage_usr_get("SIMCARD", "imsi"), nullptr);
    EXPECT_EQ(zor_kv_storage_usr_has_group("SIMCARD"), 0);

    EXPECT_EQ(zor_kv_storage_common_remove("MISC", "k"), 1);
    EXPECT_EQ(zor_kv_storage_common_get("MISC", "k"), nullptr);
    zor_kv_storage_free(nullptr);
}

// Another thread reads the new value before anything is saved.
TEST_F(KvStore, SetIsSeenAtOnceOnAnotherThread) {
    zor_kv_storage_common_set("ZORSETTING", "cfunmode", "%d", 1);
    std::string seen;
    std::thread([&] { seen = take(zor_kv_storage_common_get("ZORSETTING", "cfunmode")); }).join();
    EXPECT_EQ(seen, "1");
    EXPECT_EQ(root.read(kCommon), "");
}

TEST_F(KvStore, ValuesWithFormatCharactersAndLineBreaks) {
    const std::string value = "50%s%d\nsecond line\\n";
    ASSERT_EQ(zor_kv_storage_usr_set("G", "k", "%s", value.c_str()), 1);
    EXPECT_EQ(take(zor_kv_storage_usr_get("G", "k")), value);
    ASSERT_EQ(zor_kv_storage_usr_sync(), 1);
    ASSERT_EQ(zor_kv_init(0), 1);  // read back from disk
    EXPECT_EQ(take(zor_kv_storage_usr_get("G", "k")), value);
}

// One save of both files 10 s after the first change; a change 5 s later does
// not move or repeat it. The wake lock is held until the save has run.
TEST_F(KvStore, OneDelayedSaveForABurstOfChanges) {
    zor_kv_storage_common_set("MISC", "a", "%s", "1");
    EXPECT_EQ(root.read(kLock), ZOR_STORAGE_WAKE_LOCK);
    EXPECT_EQ(root.read(kUnlock), "");
    zor_timer_test_clock_advance(5, 0);
    zor_kv_storage_usr_set("SIMCARD", "b", "%s", "2");
    zor_kv_storage_common_set("MISC", "c", "%s", "3");
    zor_timer_test_clock_advance(4, 999999);
    ASSERT_TRUE(kr_test::timer_caught_up());
    EXPECT_EQ(g_saved_files.load(), 0);
    EXPECT_EQ(root.read(kCommon), "");

    zor_timer_test_clock_advance(0, 1);
    ASSERT_TRUE(eventually([] { return g_saved_files.load() == 2; }));
    ASSERT_TRUE(eventually([&] { return root.read(kUnlock) == ZOR_STORAGE_WAKE_LOCK; }));
    EXPECT_EQ(root.read(kCommon), "[MISC]\na=1\nc=3\n");
    EXPECT_EQ(root.read(kUsr), "[SIMCARD]\nb=2\n");

    zor_timer_test_clock_advance(10, 0);
    ASSERT_TRUE(kr_test::timer_caught_up());
    EXPECT_EQ(g_saved_files.load(), 2);

    // The next change arms a new save, of the changed file only.
    root.write(kLock, "");
    root.write(kUnlock, "");
    zor_kv_storage_usr_set("SIMCARD", "b", "%s", "4");
    EXPECT_EQ(root.read(kLock), ZOR_STORAGE_WAKE_LOCK);
    zor_timer_test_clock_advance(10, 0);
    ASSERT_TRUE(eventually([] { return g_saved_files.load() == 3; }));
    EXPECT_EQ(root.read(kUsr), "[SIMCARD]\nb=4\n");
    ASSERT_TRUE(eventually([&] { return root.read(kUnlock) == ZOR_STORAGE_WAKE_LOCK; }));
}

// A change that lands while the delayed save runs arms the next save, and the
// wake lock stays held for it.
std::atomic<bool> g_change_during_save{false};
void change_during_save(int step) {
    count_renames(step);
    if (step == ZOR_KV_SAVE_STEP_RENAMED && g_change_during_save.exchange(false))
        zor_kv_storage_usr_set("G", "late", "%s", "1");
}

TEST_F(KvStore, ChangeDuringTheSaveKeepsTheWakeLock) {
    zor_kv_file_set_save_hook(change_during_save);
    g_change_during_save = true;
    zor_kv_storage_common_set("MISC", "a", "%s", "1");
    zor_timer_test_clock_advance(10, 0);
    // usr.ini is saved after common.ini in the same pass, late change included.
    ASSERT_TRUE(eventually([] { return g_saved_files.load() == 2; }));
    EXPECT_EQ(root.read(kUsr), "[G]\nlate=1\n");
    // Once the save's pass is over, the save the change armed is still to come.
    ASSERT_TRUE(kr_test::timer_caught_up());
    EXPECT_EQ(root.read(kUnlock), "");
    zor_timer_test_clock_advance(10, 0);
    EXPECT_TRUE(eventually([&] { return root.read(kUnlock) == ZOR_STORAGE_WAKE_LOCK; }));
    EXPECT_EQ(g_saved_files.load(), 2);
}

TEST_F(KvStore, MissingWakeLockInterfaceStillSaves) {
    std::filesystem::remove_all(root.path("/sys"));
    EXPECT_EQ(zor_kv_storage_wake_lock(true, ZOR_STORAGE_WAKE_LOCK), 0);
    zor_kv_storage_common_set("MISC", "a", "%s", "1");
    zor_timer_test_clock_advance(10, 0);
    ASSERT_TRUE(eventually([] { return g_saved_files.load() == 1; }));
    EXPECT_NE(log_text().find("wakeup_lock error"), std::string::npos);
    // The unlock follows the save on the timer thread.
    EXPECT_TRUE(
        eventually([&] { return log_text().find("wakeup_unlock error") != std::string::npos; }));
}

TEST_F(KvStore, SyncWritesAtOnceAndOnlyWhenDirty) {
    EXPECT_EQ(zor_kv_storage_common_sync(), 1);
    EXPECT_EQ(g_saved_files.load(), 0);
    zor_kv_storage_common_set("MISC", "a", "%s", "1");
    EXPECT_EQ(zor_kv_storage_common_sync(), 1);
    EXPECT_EQ(root.read(kCommon), "[MISC]\na=1\n");
    EXPECT_EQ(zor_kv_storage_files[ZOR_KV_FILE_COMMON].dirty, 0);
    // The pending save then finds nothing left to write, and lets go of the lock.
    zor_timer_test_clock_advance(10, 0);
    ASSERT_TRUE(eventually([&] { return root.read(kUnlock) == ZOR_STORAGE_WAKE_LOCK; }));
    EXPECT_EQ(g_saved_files.load(), 1);
}

TEST_F(KvStore, FailedSaveStaysDirtyAndIsRetried) {
    std::filesystem::create_directories(root.path(std::string(kUsr) + ".tmp"));
    zor_kv_storage_usr_set("G", "k", "%s", "v");
    EXPECT_EQ(zor_kv_storage_usr_sync(), 0);
    EXPECT_EQ(zor_kv_storage_files[ZOR_KV_FILE_USR].dirty, 1);
    EXPECT_EQ(root.read(kUsr), "");
    std::filesystem::remove_all(root.path(std::string(kUsr) + ".tmp"));
    EXPECT_EQ(zor_kv_storage_usr_sync(), 1);
    EXPECT_EQ(root.read(kUsr), "[G]\nk=v\n");
}

TEST_F(KvStore, UsrResetEmptiesTheFile) {
    zor_kv_storage_usr_set("PDP_CONTEXT_ID_GROUP_1", "apn", "%s", "internet");
    ASSERT_EQ(zor_kv_storage_usr_sync(), 1);
    EXPECT_EQ(zor_kv_storage_usr_reset(), 1);
    EXPECT_EQ(root.read(kUsr), "");
    EXPECT_EQ(zor_kv_storage_usr_has_group("PDP_CONTEXT_ID_GROUP_1"), 0);
    EXPECT_EQ(zor_kv_storage_files[ZOR_KV_FILE_USR].dirty, 0);
    zor_kv_storage_usr_set("G", "k", "%s", "v");  // still usable
    EXPECT_EQ(take(zor_kv_storage_usr_get("G", "k")), "v");
}

TEST_F(KvStore, NothingBeforeTheStoreIsOpened) {
    zor_kv_storage_close_for_test();
    EXPECT_EQ(zor_kv_storage_common_set("MISC", "a", "%s", "1"), 0);
    EXPECT_EQ(zor_kv_storage_common_get("MISC", "a"), nullptr);
    EXPECT_EQ(zor_kv_storage_usr_remove("MISC", nullptr), 0);
    EXPECT_EQ(zor_kv_storage_usr_sync(), 1);
    EXPECT_EQ(root.read(kLock), "");  // nothing armed
    EXPECT_EQ(zor_kv_init(1), 1);     // other ports open nothing
    EXPECT_EQ(zor_kv_storage_common_get("MISC", "a"), nullptr);
}

TEST_F(KvStore, UnknownFileTypeIsRefused) {
    zor_kv_storage_auto_sync(2);
    EXPECT_EQ(root.read(kLock), "");
    EXPECT_NE(log_text().find("auto_sync error,file type=2 is not support"), std::string::npos);
}

}  // namespace
