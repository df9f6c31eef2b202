// The support library and LED stand-ins as the radio library uses them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "fake_modem.h"
#include "rgbled.h"
#include "rild/ril_support.h"

namespace {

class RildSupport : public ::testing::Test {
protected:
    void SetUp() override { setenv("DEVICE_ROOT", root.path().c_str(), 1); }
    void TearDown() override { unsetenv("DEVICE_ROOT"); }
    rtest::TempRoot root;
};

TEST_F(RildSupport, LocalClientReachesThePathSocketUnderTheRoot) {
    EXPECT_LT(socket_local_client("modemd", 0, 1), 0) << "nobody listens yet";
    rtest::FakeModemd modemd(root.path());
    int fd = socket_local_client("modemd", 0, 1);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(modemd.wait_client());
    ASSERT_EQ(write(fd, "Modem Blocked", 14), 14);
    EXPECT_TRUE(rtest::eventually([&] { return modemd.received().size() == 14; }));
    close(fd);
    EXPECT_LT(socket_local_client("../modemd", 0, 1), 0) << "a name is not a path";
    EXPECT_LT(socket_local_client("", 0, 1), 0);
}

TEST_F(RildSupport, LedColoursAreRecorded) {
    EXPECT_EQ(set_rgb(3, 1), 0);
    EXPECT_EQ(set_rgb(3, 3), 0);
    EXPECT_EQ(root.read_file("/run/rgbled/led3"), "3\n");
    EXPECT_EQ(root.read_file("/run/rgbled/history"), "3 1\n3 3\n");
    EXPECT_LT(set_rgb(-1, 1), 0);
}

TEST_F(RildSupport, InterfaceChangesAreRecordedOnTheBuildHost) {
    EXPECT_EQ(ifc_enable("veth0"), 0);
    EXPECT_EQ(ifc_add_address("veth0", "10.0.0.2", 24), 0);
    EXPECT_EQ(ifc_add_address("veth0", "2001:db8::2", 64), 0);
    EXPECT_EQ(ifc_create_default_route("veth0", htonl(0x0a000001)), 0);
    EXPECT_EQ(ifc_disable("veth0"), 0);
    EXPECT_EQ(root.read_file("/run/rild/ifc.log"),
              "enable veth0\nadd_address veth0 10.0.0.2/24\nadd_address veth0 2001:db8::2/64\n"
              "default_route veth0 10.0.0.1\ndisable veth0\n");
    EXPECT_LT(ifc_enable("../x"), 0);
    EXPECT_LT(ifc_add_address("veth0", "10.0.0.300", 24), 0);
    EXPECT_LT(ifc_add_address("veth0", "10.0.0.2", 33), 0);
    int idx = 0;
    EXPECT_EQ(ifc_get_ifindex("veth0", &idx), 0);
    EXPECT_GT(idx, 0);
}

TEST_F(RildSupport, RequestNames) {
    EXPECT_STREQ(requestToString(1), "GET_SIM_STATUS");
    EXPECT_STREQ(requestToString(60), "OEM_HOOK_STRINGS");
    EXPECT_STREQ(requestToString(131), "SET_RADIO_CAPABILITY");
    EXPECT_STREQ(requestToString(0), "<unknown request>");
    EXPECT_STREQ(requestToString(4051), "VENDOR_REQUEST");
}

}  // namespace
