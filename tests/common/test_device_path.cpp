#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/device_path.h"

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
