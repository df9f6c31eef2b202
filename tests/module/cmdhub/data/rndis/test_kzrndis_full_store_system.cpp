// +KZRNDIS in connman mode with the property store full to the last byte:
// connman's plug-in activates the context the properties name, so a dial
// whose context cannot be published answers ERROR and connects nothing. The
// store is a small tmpfs in a mount namespace of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connman_sim/connman_sim.h"
#include "full_folder.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "modem_contexts.h"
#include "modemsim/control.h"
#include "property.h"

namespace {

const std::string g_mounts = kr_test::enter_private_mounts();

bool active(modemsim::Control& ctl, int cid) {
    return kr_test::modem_context(ctl, cid).active;
}

TEST(KzrndisFullStore, ADialWhoseContextCannotBePublishedConnectsNothing) {
    if (!g_mounts.empty()) GTEST_SKIP() << g_mounts;
    kr_test::FullFolders full;
    bool mounted = false;
    kr_test::HubOptions o;
#ifdef CMDHUB_TESTCLOCK_BINARY
    o.binary = CMDHUB_TESTCLOCK_BINARY;
#endif
    o.before_start = [&](const std::string& root) {
        mounted = full.mount_over(root + "/run/property");
    };
    kr_test::HubRun hub(o);
    kr_test::UnmountFirst off{full};
    ASSERT_TRUE(mounted);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    setenv("DEVICE_ROOT", hub.root().c_str(), 1);
    ASSERT_TRUE(connman_sim::install(hub.root()));
    ASSERT_TRUE(kr_stubs::install(hub.root()));
    mkdir((hub.root() + "/var/run").c_str(), 0755);
    modemsim::Control ctl(hub.root());
    for (const char* cmd : {"AT+CGDCONT=1,\"IPV4V6\",\"internet\"", "AT+CGDCONT=2,\"IP\",\"corp\""})
        ASSERT_EQ(hub.command(cmd), "\r\nOK\r\n") << cmd;
    ASSERT_EQ(hub.command("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    ASSERT_EQ(hub.command("AT+KZRNDIS=0,1"), "\r\nOK\r\n");
    char before[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", before, "");

    full.fill();
    kr_stubs::clear_argv_log(hub.root());
    EXPECT_EQ(hub.command("AT+KZRNDIS=1,2"), "\r\nERROR\r\n");
    char now[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", now, "");
    EXPECT_STREQ(now, before);
    for (const auto& l : kr_stubs::read_argv_log(hub.root()))
        EXPECT_EQ(l.find("connmanctl connect"), std::string::npos) << l;
    EXPECT_EQ(hub.command("AT+KZRNDIS?"), "\r\n+KZRNDIS: 0\r\n\r\nOK\r\n");
    EXPECT_FALSE(active(ctl, 1));
    EXPECT_FALSE(active(ctl, 2));

    // with room again the same dial connects the context it names
    full.make_room();
    EXPECT_EQ(hub.command("AT+KZRNDIS=1,2"), "\r\nOK\r\n");
    EXPECT_NE(hub.command("AT+KZRNDIS?").find("+KZRNDIS: 1,2,"), std::string::npos);
    EXPECT_TRUE(active(ctl, 2));
    unsetenv("DEVICE_ROOT");
}

}  // namespace
