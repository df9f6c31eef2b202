// NV item reads and writes against the simulated modem's diagnostic channel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/log.h"
#include "modemsim/channels.h"
#include "modemsim/testrig.h"
#include "zor_nv_diag.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Against the simulated modem's diagnostic channel.
class NvDiagModem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        setenv("DEVICE_ROOT", rig_.root().c_str(), 1);
        nv_diag_fd = open(rig_.path(MODEMSIM_DIAG_CHANNEL).c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(nv_diag_fd, 0);
        nv_diag_set_read_timeout_ms(300);
    }
    void TearDown() override {
        common::log_flush();
        if (nv_diag_fd >= 0) close(nv_diag_fd);
        nv_diag_fd = -1;
        nv_diag_set_read_timeout_ms(0);
        unsetenv("DEVICE_ROOT");
    }
    modemsim::Reply ctl(const std::string& line) { return rig_.control().command(line); }
    modemsim::TestRig rig_;
};

TEST_F(NvDiagModem, ReadsAStoredItem) {
    ASSERT_TRUE(ctl("diag set 0005 01027E7D03").ok);
    NvOwned<NvItem> item(read_one_nv(5));
    ASSERT_TRUE(item);
    EXPECT_EQ(Bytes(item->data, item->data + item->length), (Bytes{1, 2, 0x7E, 0x7D, 3}));
    EXPECT_TRUE(rig_.control().wait_for_line("diag", "read 0005", 60000));
    // an item the modem does not have
    EXPECT_EQ(read_one_nv(6), nullptr);
}

TEST_F(NvDiagModem, WritesIntoTheStore) {
    const uint8_t data[] = {0x7E, 0xAA, 0x7D, 0x00};
    NvOwned<NvItem> item(nv_item_new(0x0123, 4, data));
    NvOwned<NvFrame> f(nv_data_frame_encapsulation(item.get()));
    ASSERT_TRUE(write_one_nv(f.get()));
    modemsim::Reply got = ctl("diag get 0123");
    ASSERT_TRUE(got.ok) << got.value;
    EXPECT_EQ(got.value, "7EAA7D00");
    modemsim::Reply written = ctl("diag written");
    ASSERT_TRUE(written.ok);
    EXPECT_EQ(written.lines, (std::vector<std::string>{"0123 7EAA7D00"}));
}

TEST_F(NvDiagModem, FaultyRepliesFailTheReadInBoundedTime) {
    ASSERT_TRUE(ctl("diag set 0007 0A0B0C").ok);
    struct Case {
        const char* fault;
        bool ok;
    } cases[] = {
        {"sequence", true}, {"split", true},  {"split=7", true}, {"wrongid", false},
        {"badtail", false}, {"flags", false}, {"silent", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ASSERT_TRUE(ctl(std::string("diag fault ") + c.fault + " times=1").ok);
        auto start = std::chrono::steady_clock::now();
        NvOwned<NvItem> item(read_one_nv(7));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(static_cast<bool>(item), c.ok);
        EXPECT_LT(took, std::chrono::milliseconds(2000));
        if (item) {
            EXPECT_EQ(Bytes(item->data, item->data + item->length), (Bytes{0x0A, 0x0B, 0x0C}));
        }
        // the fault was for one reply: the next read is whole again
        NvOwned<NvItem> again(read_one_nv(7));
        EXPECT_TRUE(again);
    }
}

}  // namespace
