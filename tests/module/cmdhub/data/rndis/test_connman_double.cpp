// The connman control layer against the connmanctl double, whose radio side
// is the modem simulator.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "connman_ctl.h"
#include "connman_sim/connman_sim.h"
#include "kr_stubs/stubs.h"
#include "modemsim/testrig.h"
#include "property.h"
#include "root_logs.h"

namespace {

class CountingClock : public CmctlClock {
public:
    int sleeps = 0;
    void sleep_ms(int) override { sleeps++; }
    time_t now() override { return 0; }
};

class ConnmanDouble : public ::testing::Test {
protected:
    modemsim::TestRig rig;
    int hub = -1;

    void SetUp() override {
        ASSERT_TRUE(rig.ok()) << rig.error();
        setenv("DEVICE_ROOT", rig.root().c_str(), 1);
        ASSERT_TRUE(connman_sim::install(rig.root()));
        ASSERT_TRUE(kr_stubs::install(rig.root()));
        hub = open(rig.hub_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(hub, 0);
        ASSERT_NE(at("AT+CGDCONT=1,\"IPV4V6\",\"internet\"").find("OK"), std::string::npos);
    }
    void TearDown() override {
        if (hub >= 0) close(hub);
        unsetenv("DEVICE_ROOT");
    }

    // One command on the hub channel; the reply up to its final result.
    std::string at(const std::string& line) {
        std::string cmd = line + "\r";
        if (write(hub, cmd.data(), cmd.size()) != static_cast<ssize_t>(cmd.size())) return {};
        std::string reply;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{hub, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = read(hub, buf, sizeof buf);
            if (n <= 0) break;
            reply.append(buf, static_cast<size_t>(n));
            if (reply.find("\r\nOK\r\n") != std::string::npos ||
                reply.find("ERROR") != std::string::npos)
                break;
        }
        return reply;
    }

    std::string service() {
        char out[CMCTL_SERVICE_SIZE];
        return cmctl_find_service("cellular", out) == 0 ? out : "";
    }

    std::string all_logs() { return kr_test::root_logs(rig.root()); }
};

TEST_F(ConnmanDouble, ConnectPublishedContextAndReadItBack) {
    std::string imsi = rig.control().state("id.imsi");
    std::string id = service();
    ASSERT_EQ(id, "cellular_" + imsi + "_context1");
    EXPECT_EQ(cmctl_get_context_state(1), CMCTL_STATE_IDLE);
    EXPECT_EQ(cmctl_context_active(), 0);

    cmctl_pdp_info info;
    std::string auth = "\r\n+CGAUTH: \"alice\",\"s3cr3tpw\",1,2\r\n\r\nOK\r\n";
    ASSERT_EQ(cmctl_parse_pdp_context(at("AT+CGDCONT?"), &auth, 1, &info), 0);
    ASSERT_EQ(cmctl_publish_pdp_info(info), 0);
    char v[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", v, "");
    EXPECT_STREQ(v, "1,2,2,1,internet,end");

    kr_stubs::clear_argv_log(rig.root());
    EXPECT_EQ(cmctl_service_connect(id.c_str(), 1), 0) << all_logs();
    EXPECT_EQ(cmctl_get_context_state(1), CMCTL_STATE_ONLINE);
    EXPECT_EQ(cmctl_context_active(), 1);
    cmctl_ipconfig ip;
    ASSERT_EQ(cmctl_get_service_ipconfig(id.c_str(), &ip), 0);
    EXPECT_STREQ(ip.ipv4, "10.0.0.2");
    EXPECT_STREQ(ip.ipv6, "2001:db8:0:1::2");
    EXPECT_STREQ(ip.ipv4_dns1, "10.0.0.250");
    EXPECT_STREQ(ip.ipv6_dns2, "2001:db8::54");
    EXPECT_NE(at("AT+CGACT?").find("+CGACT: 1,1"), std::string::npos);
    // a second connect reports the connection as it stands
    EXPECT_EQ(cmctl_service_connect(id.c_str(), 1), 0);
    EXPECT_EQ(cmctl_service_connect(id.c_str(), 0), 0);
    EXPECT_EQ(cmctl_context_active(), 0);
    EXPECT_EQ(cmctl_get_context_state(1), CMCTL_STATE_IDLE);

    std::vector<std::string> expected = {
        "connmanctl connect " + id,    "connmanctl services",       "connmanctl services " + id,
        "connmanctl context_state",    "connmanctl services " + id, "connmanctl connect " + id,
        "connmanctl disconnect " + id, "connmanctl context_state",  "connmanctl services",
        "connmanctl services " + id,
    };
    EXPECT_EQ(kr_stubs::read_argv_log(rig.root()), expected);
    EXPECT_EQ(all_logs().find("s3cr3tpw"), std::string::npos);
}

TEST_F(ConnmanDouble, ServiceFollowsSimAndConnmanSwitches) {
    EXPECT_FALSE(service().empty());
    connman_sim::set(rig.root(), "knob.hide_service", "1");
    EXPECT_EQ(service(), "");
    connman_sim::set(rig.root(), "knob.hide_service", "0");
    cmctl_enable_cellular(0);
    EXPECT_EQ(service(), "");
    cmctl_enable_cellular(1);
    cmctl_set_online(0);
    EXPECT_EQ(service(), "");
    char v[PROP_VALUE_MAX];
    property_get("connman.cellular.autoconnect", v, "");
    EXPECT_STREQ(v, "0");
    cmctl_set_online(1);
    ASSERT_TRUE(rig.control().set_state("sim.lock", "SIM PIN"));
    EXPECT_EQ(service(), "");
    EXPECT_EQ(cmctl_get_context_state(1), CMCTL_STATE_NONE);
}

// connman's offline mode is the modem's flight mode, as on the platform: the
// radio goes off (+CFUN: 4, registration lost) and online brings it back; a
// powered-down modem stays down either way.
TEST_F(ConnmanDouble, OfflineTakesTheModemsRadioOff) {
    ASSERT_NE(at("AT+CREG=1").find("OK"), std::string::npos);
    cmctl_set_online(0);
    EXPECT_EQ(at("AT+CFUN?"), "\r\n+CREG: 0\r\n\r\n+CFUN: 4\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CREG?;+COPS?"), "\r\n+CREG: 1,0\r\n+COPS: 0\r\n\r\nOK\r\n");
    cmctl_set_online(1);
    EXPECT_EQ(at("AT+CFUN?"), "\r\n+CREG: 1\r\n\r\n+CFUN: 1\r\n\r\nOK\r\n");
    EXPECT_NE(at("AT+COPS?").find("\"Kestrel Net\""), std::string::npos);
    ASSERT_NE(at("AT+CFUN=0").find("OK"), std::string::npos);
    for (int online : {1, 0}) {
        cmctl_set_online(online);
        EXPECT_EQ(rig.control().state("cfun"), "0") << online;
    }
}

TEST_F(ConnmanDouble, FailedConnectIsReported) {
    std::string id = service();
    connman_sim::set(rig.root(), "knob.fail_connect", "1");
    EXPECT_EQ(cmctl_service_connect(id.c_str(), 1), -1);
    EXPECT_EQ(cmctl_get_context_state(1), CMCTL_STATE_FAILURE);
    // no packet service: the plug-in's activation fails too
    connman_sim::set(rig.root(), "knob.fail_connect", "0");
    ASSERT_TRUE(rig.control().set_state("reg.ps", "0"));
    ASSERT_TRUE(rig.control().set_state("reg.eps", "0"));
    EXPECT_EQ(cmctl_service_connect(id.c_str(), 1), -1);
    EXPECT_EQ(cmctl_context_active(), 0);
}

TEST_F(ConnmanDouble, OddServiceIdsNeverReachTheCommandLine) {
    for (const char* odd : {"cellular_1 disconnect", "cellular_$(touch_x)", "cellular_1;reboot"}) {
        ASSERT_TRUE(connman_sim::set(rig.root(), "knob.service_id", odd));
        kr_stubs::clear_argv_log(rig.root());
        std::string id = service();
        EXPECT_EQ(id, odd);
        EXPECT_EQ(cmctl_service_connect(id.c_str(), 1), -1);
        EXPECT_EQ(cmctl_service_connect(id.c_str(), 0), -1);
        EXPECT_EQ(cmctl_get_service_state(id.c_str()), CMCTL_STATE_NONE);
        EXPECT_EQ(kr_stubs::read_argv_log(rig.root()),
                  std::vector<std::string>{"connmanctl services"});
    }
    EXPECT_NE(at("AT+CGACT?").find("+CGACT: 1,0"), std::string::npos);
}

TEST_F(ConnmanDouble, LongLinesBeforeTheService) {
    connman_sim::set(rig.root(), "knob.long_lines", "3");
    connman_sim::set(rig.root(), "knob.name_pad", "240");
    std::string id = service();
    EXPECT_EQ(id, "cellular_" + rig.control().state("id.imsi") + "_context1");
    EXPECT_EQ(cmctl_get_context_state(1), CMCTL_STATE_IDLE);
}

TEST_F(ConnmanDouble, DnsProxyTriesFiftyOffThirtyOn) {
    CountingClock clock;
    cmctl_set_clock(&clock);
    connman_sim::set(rig.root(), "knob.silent_dnsproxy", "3");
    EXPECT_TRUE(cmctl_dnsproxy_retry(0));
    EXPECT_EQ(clock.sleeps, 3);
    struct Case {
        int on, tries;
    } cases[] = {{0, 50}, {1, 30}};
    for (const auto& c : cases) {
        connman_sim::set(rig.root(), "knob.silent_dnsproxy", "100");
        kr_stubs::clear_argv_log(rig.root());
        clock.sleeps = 0;
        EXPECT_FALSE(cmctl_dnsproxy_retry(c.on));
        EXPECT_EQ(kr_stubs::read_argv_log(rig.root()).size(), static_cast<size_t>(c.tries));
        EXPECT_EQ(clock.sleeps, c.tries - 1);
    }
    cmctl_set_clock(nullptr);
}

TEST_F(ConnmanDouble, RecordingStubsLogTheirArguments) {
    common::RunOptions q;
    q.quiet = true;
    kr_stubs::clear_argv_log(rig.root());
    EXPECT_TRUE(common::run_program({"ifconfig", "usb0", "up"}, q).ok());
    EXPECT_TRUE(common::run_program({"iptables", "-t", "filter", "-F"}, q).ok());
    EXPECT_TRUE(common::run_program({"sync"}, q).ok());
    EXPECT_EQ(kr_stubs::read_argv_log(rig.root()),
              (std::vector<std::string>{"ifconfig usb0 up", "iptables -t filter -F", "sync"}));
}

}  // namespace
