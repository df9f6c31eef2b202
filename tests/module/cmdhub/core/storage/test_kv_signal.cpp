// SIGTERM and SIGINT save the unsaved changes and end with status 1; SIGSEGV
// writes no key file over the good ones.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/runner.h"
#include "kv_test_root.h"

namespace {

const char* kCommon = "/home/root/lib/zor/common.ini";
const char* kUsr = "/home/root/lib/zor/usr.ini";

class KvSignal : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("/sys/power/wake_lock", "");
        root.write("/sys/power/wake_unlock", "");
        std::filesystem::create_directories(root.path("/usr/bin"));
        std::filesystem::create_symlink(KV_SIGNAL_HELPER, root.path("/usr/bin/kv_signal_helper"));
    }
    bool wait_ready() {
        for (int i = 0; i < 1000 && !root.exists("/ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return root.exists("/ready");
    }
    KvTestRoot root;
};

TEST_F(KvSignal, TermAndIntSaveBothFilesAndExitWithOne) {
    for (int sig : {SIGTERM, SIGINT}) {
        std::filesystem::remove_all(root.path("/home"));
        std::filesystem::remove(root.path("/ready"));
        common::BackgroundProcess helper;
        ASSERT_TRUE(helper.start({"kv_signal_helper", "term"}, true));
        ASSERT_TRUE(wait_ready()) << sig;
        ASSERT_EQ(kill(helper.pid(), sig), 0);
        common::RunResult r = helper.wait(5000);
        if (r.status == common::RunStatus::TimedOut) helper.terminate(100);
        ASSERT_EQ(r.status, common::RunStatus::Exited) << sig;
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(root.read(kCommon), "[MISC]\nk=unsaved\n");
        EXPECT_EQ(root.read(kUsr), "[SIMCARD]\nk=unsaved\n");
        EXPECT_EQ(root.read("/sys/power/wake_unlock"), "zor_storage_wake_lock");
    }
}

TEST_F(KvSignal, CrashWritesNothingButReleasesTheWakeLock) {
    root.write(kCommon, "[MISC]\nk=good\n");
    common::BackgroundProcess helper;
    ASSERT_TRUE(helper.start({"kv_signal_helper", "segv"}, true));
    common::RunResult r = helper.wait(5000);
    if (r.status == common::RunStatus::TimedOut) helper.terminate(100);
    ASSERT_EQ(r.status, common::RunStatus::Signaled);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_EQ(root.read(kCommon), "[MISC]\nk=good\n");
    EXPECT_EQ(root.read(kUsr), "");
    EXPECT_EQ(root.read("/sys/power/wake_lock"), "zor_storage_wake_lock");
    EXPECT_EQ(root.read("/sys/power/wake_unlock"), "zor_storage_wake_lock");
}

}  // namespace
