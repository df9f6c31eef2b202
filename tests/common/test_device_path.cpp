#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/device_path.h"
#include "device_root_test.h"

TEST(DevicePath, MapsAbsolutePathsUnderTheRoot) {
    setenv("DEVICE_ROOT", "/tmp/r", 1);
    EXPECT_EQ(device_path("/etc/cmdhub/system.ini"), "/tmp/r/etc/cmdhub/system.ini");
    EXPECT_EQ(device_path("relative/x"), "relative/x");
    EXPECT_EQ(device_path("/tmp/r/etc/x"), "/tmp/r/etc/x");
    EXPECT_EQ(device_path("/tmp/rx"), "/tmp/r/tmp/rx");
    setenv("DEVICE_ROOT", "/tmp/r/", 1);
    EXPECT_EQ(device_path("/dev/ttyGS2"), "/tmp/r/dev/ttyGS2");
    unsetenv("DEVICE_ROOT");
    EXPECT_EQ(device_path("/etc/cmdhub/system.ini"), "/etc/cmdhub/system.ini");
    setenv("DEVICE_ROOT", "", 1);
    EXPECT_EQ(device_path("/dev/x"), "/dev/x");
    unsetenv("DEVICE_ROOT");
}

class DeviceRealpath : public DeviceRootTest {
protected:
    void link(const std::string& at, const std::string& target) {
        std::filesystem::create_directories(std::filesystem::path(root_ + at).parent_path());
        ASSERT_EQ(symlink(target.c_str(), (root_ + at).c_str()), 0);
    }
};

TEST_F(DeviceRealpath, FollowsLinksAsTheDeviceSeesThem) {
    std::filesystem::create_directories(root_ + "/opt/lib");
    std::ofstream(root_ + "/opt/lib/real.so") << "x";
    link("/usr/lib/atlib/abs.so", "/opt/lib/real.so");
    link("/usr/lib/atlib/rel.so", "../../../opt/lib/real.so");
    link("/usr/lib/atlib/chain.so", "/usr/lib/atlib/rel.so");
    link("/usr/lib/atlib/host.so", "/etc/hostname");  // the device's /etc, not the host's
    link("/usr/lib/atlib/out.so", "../../../../../../../../etc/hostname");
    link("/usr/lib/atlib/loop.so", "/usr/lib/atlib/loop.so");
    link("/lnk", "/opt");
    const std::string real = root_ + "/opt/lib/real.so";
    const struct {
        std::string path, want;
    } cases[] = {
        {"/opt/lib/real.so", real},
        {root_ + "/opt/lib/real.so", real},  // already mapped
        {"/usr/lib/atlib/abs.so", real},
        {"/usr/lib/atlib/rel.so", real},
        {"/usr/lib/atlib/chain.so", real},
        {"/lnk/lib/./real.so", real},
        {"/usr/lib/atlib/host.so", ""},
        {"/usr/lib/atlib/out.so", ""},
        {"/usr/lib/atlib/loop.so", ""},
        {"/../etc/hostname", ""},
        {"relative", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(common::device_realpath(c.path), c.want) << c.path;
}

TEST(DeviceRealpathNoRoot, IsThePlainRealPath) {
    unsetenv("DEVICE_ROOT");
    EXPECT_EQ(common::device_realpath("/proc/self/../self/."), "/proc/" + std::to_string(getpid()));
}
