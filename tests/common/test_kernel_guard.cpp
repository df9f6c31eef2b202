#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/kernel_guard.h"
#include "device_root_test.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using KernelGuard = DeviceRootTest;

// Under a device root nothing reaches the kernel: the actions land in the root.
TEST_F(KernelGuard, RootRecordsRestartsAndTrigger) {
    EXPECT_TRUE(common::kernel_restart("recovery"));
    EXPECT_TRUE(common::kernel_restart(""));
    EXPECT_EQ(slurp(root_ + "/run/reboot"), "recovery\n\n");
    EXPECT_TRUE(common::kernel_sysrq('c'));
    EXPECT_TRUE(common::kernel_sysrq('c'));
    EXPECT_EQ(slurp(root_ + "/proc/sysrq-trigger"), "c");
}

// A test binary never allows the real calls, so without a root they are refused.
TEST(KernelGuardNoRoot, RefusedUnlessAllowed) {
    unsetenv("DEVICE_ROOT");
    EXPECT_FALSE(common::kernel_restart("recovery"));
    EXPECT_FALSE(common::kernel_sysrq('c'));
}

}  // namespace
