// The network LED of a real cmdhub that runs in a network namespace of the
// test's own, where seth_lte2 is one end of a veth pair.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "hub_fixture.h"
#include "net_namespace.h"
#include "property.h"

namespace {

using namespace std::string_literals;

// The values GPIO 58 shows over a while, sampled often.
std::set<std::string> led_levels(kr_test::HubRun& hub, int ms) {
    std::set<std::string> seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        // a read between the hub's truncation and its write sees nothing
        std::string v = hub.read_file("sys/class/gpio/gpio58/value");
        if (!v.empty()) seen.insert(v);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seen;
}

// In a namespace of the test's own, with seth_lte2 one end of a running veth pair.
TEST(LedSystemNetns, DataInterfaceMakesTheNetworkLedBlinkFast) {
    NetNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << ns.error();
    ASSERT_EQ(
        ns.run({"ip", "link", "add", "seth_lte2", "type", "veth", "peer", "name", "seth_peer"}), 0);
    ASSERT_EQ(ns.run({"ip", "link", "set", "seth_peer", "up"}), 0);
    ASSERT_EQ(ns.run({"ip", "link", "set", "seth_lte2", "up"}), 0);
    kr_test::HubOptions o;
    o.before_start = [](const std::string& root) {
        setenv("DEVICE_ROOT", root.c_str(), 1);
        property_set("ro.zor.customer_type", "1");
        unsetenv("DEVICE_ROOT");
    };
    o.netns = &ns;
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.wait_log("network_searching_process_thread start"));
    // the modem reports the EPS registration; the +CEREG row keeps the flag
    hub.modem().inject("+CEREG: 1");
    // after the start's three holds, registered with data: 75 ms on, 75 ms off
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (hub.read_file("sys/class/gpio/gpio58/value") != "1\0"s &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(led_levels(hub, 1000), (std::set<std::string>{"0\0"s, "1\0"s}));
    ASSERT_EQ(ns.run({"ip", "link", "set", "seth_peer", "down"}), 0);
    // without: steadily on, from the next pass
    bool steady = false;
    for (int i = 0; i < 8 && !steady; ++i)
        steady = led_levels(hub, 700) == std::set<std::string>{"1\0"s};
    EXPECT_TRUE(steady);
}

}  // namespace
