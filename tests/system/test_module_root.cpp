// The simulated module's root (sim/stubs/module-root) as scripts/run and the
// hub's fixture make it: the device tools that must not run on the build host
// are recorded and the kernel files the hub writes are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/runner.h"
#include "device_root_test.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "wait_until.h"

namespace {

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class ModuleRoot : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        ASSERT_EQ(std::system((std::string(KR_MODULE_ROOT_SCRIPT) + " " + root_).c_str()), 0);
    }
};

// What the VLAN dial and +MPAD run, found by the runner in the root alone.
TEST_F(ModuleRoot, DataToolsAreRecorded) {
    const std::vector<std::vector<std::string>> calls = {
        {"vconfig", "add", "usb0", "10"},
        {"brctl", "addbr", "br10"},
        {"ip", "rule", "add", "dev", "br10", "table", "110"},
        {"route", "add", "10.0.0.5", "gw", "192.168.1.1"},
        {"dnsmasq", "--no-resolv", "--no-poll", "--conf-file=" + root_ + "/var/run/dnsmasq.conf"},
        {"radvd", "-C", root_ + "/var/run/radvd.conf", "-d", "0"},
        {"dhcp6s", "-c", root_ + "/var/run/dhcp6s.conf1", "br1"},
    };
    for (const auto& argv : calls) {
        common::RunResult r = common::run_program(argv);
        EXPECT_EQ(r.status, common::RunStatus::Exited) << argv[0];
        EXPECT_EQ(r.exit_code, 0) << argv[0];
    }
    std::vector<std::string> log = kr_stubs::read_argv_log(root_);
    for (const auto& argv : calls) {
        std::string line = argv[0];
        for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
        EXPECT_TRUE(has_line(log, line)) << line;
    }
}

// The hub in a root as scripts/run makes it: its data tools and kernel files
// are there, so what it runs and writes is recorded and nothing "cannot open".
TEST(ModuleRootHub, RoutesAreRecordedAndKernelFilesWritten) {
    kr_test::HubRun hub;
    ASSERT_TRUE(hub.started()) << hub.log();
    std::string r = hub.command("AT+MPSPG=192.168.1.1");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    r = hub.command("AT+MPAD=1,10.0.0.5");
    EXPECT_NE(r.find("route add 10.0.0.5 gw 192.168.1.1"), std::string::npos) << r;
    EXPECT_TRUE(
        has_line(kr_stubs::read_argv_log(hub.root()), "route add 10.0.0.5 gw 192.168.1.1"));

    r = hub.command("AT+KZAUDMODE=2");
    EXPECT_NE(r.find("\r\nOK\r\n"), std::string::npos) << r;
    EXPECT_EQ(hub.read_file("sys/devices/platform/soc/soc:ap-apb/70700000.i2c/i2c-2/2-001a/set_path"),
              "2\n");
    EXPECT_TRUE(kr_test::wait_until([&] { return hub.read_file("sys/power/autosleep") == "mem\n"; },
                                    std::chrono::seconds(5)));
    EXPECT_EQ(hub.log().find("cannot open"), std::string::npos) << hub.log();
}

}  // namespace
