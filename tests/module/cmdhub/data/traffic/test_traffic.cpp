// +KZFLOW and +KZSTATIS on fixture /proc/net/dev files, the data code's clock
// and an injected interface state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "connman_ctl.h"
#include "device_root_test.h"
#include "kzrndis.h"
#include "property.h"
#include "traffic_counters.h"

namespace {

const char kHeader[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

std::string dev_line(const std::string& name, unsigned long long rx, unsigned long long tx) {
    return "  " + name + ": " + std::to_string(rx) + " 1 0 0 0 0 0 0 " + std::to_string(tx) +
           " 1 0 0 0 0 0 0\n";
}

class Traffic : public DeviceRootTest {
protected:
    void write_dev(const std::string& lines) {
        std::filesystem::create_directories(root_ + "/proc/net");
        std::ofstream(root_ + "/proc/net/dev") << kHeader << lines;
    }
};

TEST_F(Traffic, KzflowSumsAllButTheLocalInterfaces) {
    kzrndis_link_state = 0;  // duration 0
    struct Case {
        std::string lines, want;
    } cases[] = {
        {dev_line("lo", 100, 100) + dev_line("usb0", 5, 6) + dev_line("sit0", 1, 1) +
             dev_line("tether", 7, 7) + dev_line("dummy0", 3, 3),
         "+KZFLOW: 0,0,0,0\r\n"},
        {dev_line("usb0.2", 10, 20) + dev_line("br0", 1, 2) + dev_line("usb0", 1000, 1000),
         "+KZFLOW: 11,22,33,0\r\n"},
        // above 2^32, printed in full
        {dev_line("seth_lte0", 5000000000ULL, 6000000000ULL) + dev_line("br0", 1, 1),
         "+KZFLOW: 5000000001,6000000001,11000000002,0\r\n"},
        // the kernel's joined colon and a malformed line
        {"seth_lte1:7 0 0 0 0 0 0 0 8 0 0 0 0 0 0 0\nbroken: 1 2\n", "+KZFLOW: 7,8,15,0\r\n"},
    };
    for (const auto& c : cases) {
        write_dev(c.lines);
        EXPECT_EQ(kzflow_read_text("+KZFLOW"), c.want) << c.lines;
    }
    // 25 interfaces: 20 are read
    std::string many;
    for (int i = 0; i < 25; ++i) many += dev_line("br" + std::to_string(i), 1, 2);
    write_dev(many);
    EXPECT_EQ(kzflow_read_text("+KZFLOW"), "+KZFLOW: 20,40,60,0\r\n");
    std::filesystem::remove(root_ + "/proc/net/dev");
    EXPECT_EQ(kzflow_read_text("+KZFLOW"), "+KZFLOW: 0,0,0,0\r\n");
    uint64_t rx = 9, tx = 9;
    EXPECT_EQ(GetNetRate("br0", &rx, &tx), -1);
    EXPECT_EQ(rx, 9u);
}

// A clock whose sleep advances it, and a fixture file that the sleep swaps in.
class StepClock : public CmctlClock {
public:
    int64_t us = 1000000;
    int64_t step_us = 1000000;
    std::function<void()> on_sleep;
    void sleep_ms(int) override {
        us += step_us;
        if (on_sleep) on_sleep();
    }
    time_t now() override { return static_cast<time_t>(us / 1000000); }
    int64_t now_us() override { return us; }
};

const char* g_running = "";
int fake_running(const char* name) {
    return std::string(name) == g_running;
}

TEST_F(Traffic, KzstatisMeasuresTheActiveInterfaceOverOneSecond) {
    StepClock clock;
    cmctl_set_clock(&clock);
    netif_set_running_probe(fake_running);
    struct Case {
        const char* running;
        const char* active_cid;
        std::string first, second;
        int64_t step_us;
        std::string want;
    } cases[] = {
        {"", "1", dev_line("seth_lte0", 0, 0), dev_line("seth_lte0", 100, 100), 1000000,
         "+KZSTATIS: 0,0,0,0\r\n"},
        {"seth_lte0", "1,IP,0", dev_line("seth_lte0", 1000, 2000),
         dev_line("seth_lte0", 3000, 2000), 2000000, "+KZSTATIS: 1000,0,3000,2000\r\n"},
        // under 0.5 bytes a second reads 0
        {"seth_lte0", "1", dev_line("seth_lte0", 10, 10), dev_line("seth_lte0", 11, 10), 4000000,
         "+KZSTATIS: 0,0,11,10\r\n"},
        // cid 11 measures seth_lte10, not seth_lte1
        {"seth_lte0", "11", dev_line("seth_lte1", 0, 0) + dev_line("seth_lte10", 0, 0),
         dev_line("seth_lte1", 900, 900) + dev_line("seth_lte10", 50, 70), 1000000,
         "+KZSTATIS: 50,70,50,70\r\n"},
        // an interface that is missing gives zeros
        {"seth_lte2", "3", dev_line("seth_lte0", 5, 5), dev_line("seth_lte0", 9, 9), 1000000,
         "+KZSTATIS: 0,0,0,0\r\n"},
    };
    for (const auto& c : cases) {
        g_running = c.running;
        property_set("connman.cellular.active_cid", c.active_cid);
        write_dev(c.first);
        clock.step_us = c.step_us;
        const std::string second = c.second;
        clock.on_sleep = [&, second] { write_dev(second); };
        EXPECT_EQ(kzstatis_read_text("+KZSTATIS"), c.want) << c.running << " " << c.active_cid;
    }
    EXPECT_EQ(kzstatis_rate(0, 1, 1.0), 1u);
    EXPECT_EQ(kzstatis_rate(0, 1, 3.0), 0u);
    EXPECT_EQ(kzstatis_rate(5, 1, 1.0), 0u);  // a counter that went back
    netif_set_running_probe(nullptr);
    cmctl_set_clock(nullptr);
}

}  // namespace
