// Backup, restore and the start-up volume check, in-process, with a scripted
// modem on the diagnostic channel and the volume a file of the root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "at_timer.h"
#include "call_context.h"
#include "nv_diag_peer.h"
#include "nv_root.h"
#include "zor_nv_backup.h"
#include "zor_nv_diag.h"

namespace {

using kr_test::wait_until;
using Bytes = NvDiagPeer::Bytes;

// Data with the frame's flag and escape bytes inside.
const Bytes kItem1 = {0x11, 0x7E, 0x12, 0x7D, 0x13};
const Bytes kItem2 = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27};
const Bytes kItem5 = {0x51, 0x52, 0x53, 0x54};

class NvFlows : public NvRootTest {
protected:
    void SetUp() override {
        NvRootTest::SetUp();
        put("etc/cmdhub/nvm_id.ini", "# calibration\nfirst 0x1\nsecond 0x2\n\nfifth 0x5\n");
        put("dev/ubi0_zornv", "");
        nv_diag_set_read_timeout_ms(500);
        ASSERT_TRUE(peer.start(root_));
        peer.set_item(1, kItem1);
        peer.set_item(2, kItem2);
        peer.set_item(5, kItem5);
    }
    void TearDown() override {
        peer.stop();
        nv_diag_set_read_timeout_ms(0);
        zor_nv_wait_check();
        // engpc's restart thread has run by now (or no flow started it)
        NvRootTest::TearDown();
    }
    int run(int (*fn)(ATCmdContext*), const char* name, int mode = ZOR_AT_MODE_EXEC) {
        Call c(name, mode, {});
        return fn(&c.ctx);
    }
    int backup() { return run(zor_at_exec_backuprfnv, "+BACKUPRFNV"); }
    int restore() { return run(zor_at_exec_errfatal, "+ERRFATAL"); }
    std::vector<unsigned> waits() {
        std::lock_guard<std::mutex> lock(sleeps_mu());
        return sleeps();
    }

    // The item as the stored volume holds it; empty when it is not there.
    Bytes stored(uint16_t id) {
        uint32_t len = 0;
        NvOwned<uint8_t> image(get_NVPartition_info(ZOR_NV_PATH, &len));
        uint16_t size = 0;
        uint32_t off = 0;
        if (!image || !find_nvitem(id, image.get(), len, &size, &off)) return {};
        return Bytes(image.get() + off, image.get() + off + size);
    }

    NvDiagPeer peer;
};

TEST_F(NvFlows, BackupLeavesOutTheItemItCouldNotRead) {
    pid_t engpc = listed_process("engpc");
    peer.fail_item(2);
    EXPECT_EQ(backup(), ZOR_AT_OK);
    EXPECT_TRUE(killed(engpc));
    EXPECT_TRUE(wait_engpc_started());
    EXPECT_TRUE(called("sync"));
    EXPECT_EQ(bootenv(), "backuprfnv_flag=1\n");
    EXPECT_EQ(stored(1), kItem1);
    EXPECT_EQ(stored(2), Bytes{});
    EXPECT_EQ(stored(5), kItem5);
    EXPECT_EQ(nv_diag_fd, -1);
}

TEST_F(NvFlows, BackupOfNoItemLeavesTheVolumeAndFlag) {
    ASSERT_EQ(backup(), ZOR_AT_OK);
    ASSERT_TRUE(wait_engpc_started());
    const std::string volume = get("dev/ubi0_zornv");
    ASSERT_FALSE(volume.empty());
    kr_stubs::clear_argv_log(root_);
    for (uint16_t id : {1, 2, 5}) peer.fail_item(id);
    EXPECT_EQ(backup(), ZOR_AT_ERROR);
    EXPECT_EQ(get("dev/ubi0_zornv"), volume);
    EXPECT_EQ(bootenv(), "backuprfnv_flag=1\n");
    EXPECT_TRUE(wait_engpc_started());
    EXPECT_FALSE(called("sync"));
    EXPECT_EQ(nv_diag_fd, -1);
}

TEST_F(NvFlows, KzbackupdutBacksUpToo) {
    EXPECT_EQ(run(zor_at_exec_kzbackupdut, "+KZBACKUPDUT", ZOR_AT_MODE_READ), ZOR_AT_ERROR);
    EXPECT_EQ(run(zor_at_exec_kzbackupdut, "+KZBACKUPDUT"), ZOR_AT_OK);
    EXPECT_EQ(stored(2), kItem2);
    EXPECT_EQ(run(zor_at_exec_kzbackupdut, "+KZBACKUPDUT", ZOR_AT_MODE_READ), ZOR_AT_OK);
    EXPECT_TRUE(wait_engpc_started());
}

TEST_F(NvFlows, ChannelThatNeverOpensFailsAfterAFewTries) {
    peer.stop();
    unlink((root_ + "/dev/sdiag_lte").c_str());
    pid_t engpc = listed_process("engpc");
    EXPECT_EQ(backup(), ZOR_AT_ERROR);
    EXPECT_TRUE(killed(engpc));
    EXPECT_TRUE(wait_engpc_started());
    auto w = waits();
    EXPECT_EQ(std::count(w.begin(), w.end(), 200u), 4) << w.size();
    EXPECT_EQ(get("dev/ubi0_zornv"), "");
}

class NvRestore : public NvFlows {
protected:
    void SetUp() override {
        NvFlows::SetUp();
        ASSERT_EQ(zor_at_timer_init(), 0);
        zor_timer_use_test_clock(true);
    }
    void TearDown() override {
        zor_timer_cancel_callback(errfatal_reboot_cb, nullptr);
        zor_timer_use_test_clock(false);
        NvFlows::TearDown();
    }
};

TEST_F(NvRestore, RestoreWritesTheBackupBackAndReboots) {
    ASSERT_EQ(backup(), ZOR_AT_OK);
    ASSERT_TRUE(wait_engpc_started());
    peer.set_item(1, {0x01});
    peer.set_item(2, Bytes(20000, 0x7E));
    peer.set_item(5, {});
    put("var/lib/fw_env/bootenv", "backuprfnv_flag=1\nmanu_errfatal=4294967295\n");
    kr_stubs::clear_argv_log(root_);
    {
        std::lock_guard<std::mutex> lock(sleeps_mu());
        sleeps().clear();
    }
    pid_t engpc = listed_process("engpc");

    EXPECT_EQ(restore(), ZOR_AT_OK);
    EXPECT_TRUE(killed(engpc));
    EXPECT_EQ(peer.written(), (std::vector<uint16_t>{1, 2, 5}));
    auto items = peer.items();
    EXPECT_EQ(items[1], kItem1);
    EXPECT_EQ(items[2], kItem2);
    EXPECT_EQ(items[5], kItem5);
    EXPECT_EQ(bootenv(), "backuprfnv_flag=1\nmanu_errfatal=1\n");
    EXPECT_TRUE(called("sync"));
    auto w = waits();
    EXPECT_EQ(std::count(w.begin(), w.end(), 5000u), 2);

    // the reboot: 200 ms on the timer, then a second's wait
    EXPECT_FALSE(called("reboot"));
    zor_timer_test_clock_advance(0, 200000);
    ASSERT_TRUE(wait_until([this] { return called("reboot"); }));
    EXPECT_EQ(waits().back(), 1000u);
}

TEST_F(NvRestore, RestoreWithoutAGoodVolumeFailsBeforeEngpc) {
    pid_t engpc = listed_process("engpc");
    EXPECT_EQ(restore(), ZOR_AT_ERROR);  // the volume is empty
    EXPECT_FALSE(killed(engpc, 0));
    EXPECT_TRUE(peer.written().empty());
    zor_timer_test_clock_advance(2, 0);
    EXPECT_FALSE(called("reboot"));
    EXPECT_FALSE(called("engpc"));
}

TEST_F(NvFlows, StartupCheckKeepsTheFlagInLineWithTheVolume) {
    ASSERT_EQ(backup(), ZOR_AT_OK);
    ASSERT_TRUE(wait_engpc_started());
    put("var/lib/fw_env/bootenv", "");
    checksum_64 = 0;
    ASSERT_EQ(check_zornv_partition_init(0), 1);
    zor_nv_wait_check();
    EXPECT_EQ(bootenv(), "backuprfnv_flag=1\n");
    EXPECT_EQ(checksum_64.load(), 1);

    // one byte of the image changed
    std::string volume = get("dev/ubi0_zornv");
    volume[NV_VOLUME_HEADER_SIZE + 6] ^= 0x01;
    put("dev/ubi0_zornv", volume);
    ASSERT_EQ(check_zornv_partition_init(0), 1);
    zor_nv_wait_check();
    EXPECT_EQ(bootenv(), "");
}

TEST_F(NvFlows, BackupWaitsForTheStartupCheck) {
    ASSERT_EQ(backup(), ZOR_AT_OK);
    ASSERT_TRUE(wait_engpc_started());
    put("var/lib/fw_env/bootenv", "");
    // the check's first look at the boot environment waits for run/go
    ASSERT_EQ(rename((root_ + "/usr/sbin/fw_printenv").c_str(),
                     (root_ + "/usr/sbin/fw_printenv.real").c_str()),
              0);
    put("usr/sbin/fw_printenv",
        "#!/bin/sh\nPATH=\"$PATH:/usr/bin:/bin\"\n"
        "while [ ! -e \"$DEVICE_ROOT/run/go\" ]; do sleep 0.01; done\n"
        "exec \"$DEVICE_ROOT/usr/sbin/fw_printenv.real\" \"$@\"\n");
    chmod((root_ + "/usr/sbin/fw_printenv").c_str(), 0755);
    pid_t engpc = listed_process("engpc");

    ASSERT_EQ(check_zornv_partition_init(0), 1);
    std::atomic<int> result{-1};
    std::thread session([&] { result = backup(); });
    // held while the check runs: engpc still up, no answer
    EXPECT_FALSE(killed(engpc, 200));
    EXPECT_EQ(result.load(), -1);
    put("run/go", "");
    session.join();
    EXPECT_EQ(result.load(), ZOR_AT_OK);
    EXPECT_TRUE(killed(engpc));
    EXPECT_EQ(bootenv(), "backuprfnv_flag=1\n");
}

}  // namespace
