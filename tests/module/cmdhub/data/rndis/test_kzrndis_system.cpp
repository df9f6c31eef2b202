// +KZRNDIS and the data settings through the host port of a real cmdhub, with
// the modem simulator, the connmanctl double and the recording stubs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "connman_sim/connman_sim.h"
#include "die_writing.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "modemsim/control.h"
#include "property.h"

namespace {

// The hub whose data-command waits run on the test clock.
kr_test::HubOptions fast_hub() {
    kr_test::HubOptions o;
#ifdef CMDHUB_TESTCLOCK_BINARY
    o.binary = CMDHUB_TESTCLOCK_BINARY;
#endif
    return o;
}

class Kzrndis : public ::testing::Test {
protected:
    kr_test::HubRun hub{fast_hub()};
    std::unique_ptr<modemsim::Control> ctl;
    std::string id;

    void SetUp() override {
        ASSERT_TRUE(hub.started()) << hub.log();
        setenv("DEVICE_ROOT", hub.root().c_str(), 1);
        ASSERT_TRUE(connman_sim::install(hub.root()));
        ASSERT_TRUE(kr_stubs::install(hub.root()));
        mkdir((hub.root() + "/var/run").c_str(), 0755);  // as on the device
        ctl = std::make_unique<modemsim::Control>(hub.root());
        id = "cellular_" + ctl->state("id.imsi") + "_context1";
        ASSERT_NE(at("ATE0").find("OK"), std::string::npos);
        ASSERT_EQ(at("AT+CGDCONT=1,\"IPV4V6\",\"internet\""), "\r\nOK\r\n");
        ctl->add_rule("AT+CGAUTH?", {"+CGAUTH: \"alice\",\"s3cr3tpw\",1,2", "OK"});
        kr_stubs::clear_argv_log(hub.root());
    }
    void TearDown() override { unsetenv("DEVICE_ROOT"); }

    std::string at(const std::string& line, int timeout_ms = 10000) {
        hub.send(line + "\r\n");
        return hub.read_reply(timeout_ms);
    }
    std::vector<std::string> argv_log() { return kr_stubs::read_argv_log(hub.root()); }
    std::string err_file() { return hub.read_file("var/run/kzrndiserr"); }
    std::string all_logs() { return hub.all_logs(); }
};

TEST_F(Kzrndis, DialReadHangUp) {
    EXPECT_EQ(at("AT+KZRNDIS=?"), "\r\n+KZRNDIS: (0,1),(1-6),[,(0,1)]\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZRNDIS?"), "\r\n+KZRNDIS: 0\r\n\r\nOK\r\n");
    kr_stubs::clear_argv_log(hub.root());
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    EXPECT_EQ(argv_log(),
              (std::vector<std::string>{"connmanctl services", "connmanctl services " + id,
                                        "connmanctl enable cellular", "connmanctl services",
                                        "connmanctl connect " + id, "ifconfig usb0 up",
                                        "iptables -t filter -F"}));
    EXPECT_EQ(err_file(), "0\n");
    char v[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", v, "");
    EXPECT_STREQ(v, "1,2,2,1,internet,end");
    property_get("connman.cellular.autoconnect", v, "");
    EXPECT_STREQ(v, "1");
    EXPECT_EQ(at("AT+KZRNDIS?"),
              "\r\n+KZRNDIS: 1,1,\"10.0.0.2,2001:db8:0:1::2\",\"10.0.0.250,2001:db8::53\","
              "\"10.0.0.251,2001:db8::54\"\r\n\r\nOK\r\n");
    // the mode cannot change under a connection
    EXPECT_EQ(at("AT+KZMPDN=1"), "\r\nERROR\r\n");
    // a second dial finds the connection up
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nERROR\r\n");
    EXPECT_EQ(err_file(), "1\n");

    kr_stubs::clear_argv_log(hub.root());
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nOK\r\n");
    EXPECT_EQ(argv_log(),
              (std::vector<std::string>{"connmanctl services", "connmanctl disconnect " + id,
                                        "iptables -t filter -A INPUT -i tether -j DROP",
                                        "iptables -t filter -A FORWARD -i tether -j DROP",
                                        "connmanctl context_state", "ifconfig usb0 down"}));
    EXPECT_NE(at("AT+CGACT?").find("+CGACT: 1,0"), std::string::npos);
    // nothing of this command is open any more
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZAUTOCONNECT=1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nOK\r\n");
    EXPECT_EQ(all_logs().find("s3cr3tpw"), std::string::npos);
}

// +KZFLOW's connect duration: 0 before any connection, whatever hang-ups come;
// the length of the last connection after the hang-up that ends it.
TEST_F(Kzrndis, OnlyTheEndOfAConnectionTimesIt) {
    auto duration = [&] {
        const std::string r = at("AT+KZFLOW?");
        const size_t end = r.find("\r\n", 2), comma = r.rfind(',', end);
        return comma == std::string::npos ? r : r.substr(comma + 1, end - comma - 1);
    };
    EXPECT_EQ(duration(), "0");
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nERROR\r\n");  // nothing of this command open
    EXPECT_EQ(duration(), "0");
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nOK\r\n");
    const std::string last = duration();
    EXPECT_LT(std::stol(last), 600) << last;  // that connection's seconds
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nERROR\r\n");
    EXPECT_EQ(duration(), last);
}

// The store refuses the context's credentials after it took active_cid:
// ERROR, and connman's plug-in finds the properties as they were.
TEST_F(Kzrndis, ADialWhoseCredentialsCannotBePublishedChangesNothing) {
    char before[PROP_VALUE_MAX], now[PROP_VALUE_MAX];
    property_get("connman.cellular.active_cid", before, "");
    // a folder where the password's property goes: its write fails
    const std::string blocker = hub.root() + "/run/property/connman.cellular.password";
    ASSERT_EQ(mkdir(blocker.c_str(), 0755), 0) << blocker;
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nERROR\r\n");
    property_get("connman.cellular.active_cid", now, "");
    EXPECT_STREQ(now, before);
    property_get("connman.cellular.username", now, "");
    EXPECT_STREQ(now, "");
    for (const auto& l : argv_log())
        EXPECT_EQ(l.find("connmanctl connect"), std::string::npos) << l;
    EXPECT_EQ(at("AT+KZRNDIS?"), "\r\n+KZRNDIS: 0\r\n\r\nOK\r\n");
    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    property_get("connman.cellular.active_cid", now, "");
    EXPECT_STREQ(now, "1,2,2,1,internet,end");
}

TEST_F(Kzrndis, ResultCodesReadBack) {
    property_set("ro.zor.customer_type", "BRAVEL");
    EXPECT_EQ(at("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 0\r\n\r\nOK\r\n");  // no file yet
    connman_sim::set(hub.root(), "knob.hide_service", "1");
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 3\r\n\r\nOK\r\n");
    connman_sim::set(hub.root(), "knob.hide_service", "0");
    connman_sim::set(hub.root(), "knob.fail_connect", "1");
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 0\r\n\r\nOK\r\n");
    // the busy flag was cleared: the next dial goes through
    connman_sim::set(hub.root(), "knob.fail_connect", "0");
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nOK\r\n");
    ASSERT_TRUE(ctl->set_state("reg.ps", "2"));
    EXPECT_EQ(at("AT+KZRNDIS=1,1", 15000), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 2\r\n\r\nOK\r\n");
    hub.write_file("var/run/kzrndiserr", "5(33)\n");
    EXPECT_EQ(at("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 5(33)\r\n\r\nOK\r\n");
    // argument errors leave the file alone
    EXPECT_EQ(at("AT+KZRNDIS=1,7"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZRNDIS=2,1"), "\r\nERROR\r\n");
    EXPECT_EQ(at("AT+KZRNDIS=1,1,1"), "\r\nERROR\r\n");
    EXPECT_EQ(err_file(), "5(33)\n");
}

TEST_F(Kzrndis, PassThroughReportsTheRealAddress) {
    EXPECT_EQ(at("AT+KZIPPASS=1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZIPPASS?"), "\r\n+KZIPPASS: 1\r\n\r\nOK\r\n");
    property_set("net.zorpublicip.cur_active", "1");
    property_set("net.zorpublic.realip", "100.100.100.100");
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    EXPECT_NE(at("AT+KZRNDIS?").find("+KZRNDIS: 1,1,\"100.100.100.100,"), std::string::npos);
    property_set("net.zorpublic.realip", "1.2.3");
    EXPECT_NE(at("AT+KZRNDIS?").find("+KZRNDIS: 1,1,\"10.0.0.2,"), std::string::npos);
    // pass-through: the hang-up answers OK
    EXPECT_EQ(at("AT+KZRNDIS=0,1"), "\r\nOK\r\n");
}

TEST_F(Kzrndis, OddServiceIdNeverRuns) {
    for (const char* odd : {"cellular_1 x", "cellular_$(touch_pwned)"}) {
        connman_sim::set(hub.root(), "knob.service_id", odd);
        kr_stubs::clear_argv_log(hub.root());
        EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nERROR\r\n");
        for (const auto& l : argv_log()) EXPECT_EQ(l.find("connect"), std::string::npos) << l;
    }
}

TEST_F(Kzrndis, SettingsCommands) {
    struct Case {
        const char* cmd;
        const char* reply;
    } cases[] = {
        {"AT+KZIPPASS=2", "\r\nERROR\r\n"},
        {"AT+KZIPPASS=1x", "\r\nERROR\r\n"},
        {"AT+KZAUTOCONNECT=?", "\r\n+KZAUTOCONNECT: (0,1)\r\n\r\nOK\r\n"},
        {"AT+KZMAPVLAN=7,10", "\r\nERROR\r\n"},
        {"AT+KZMAPVLAN=1,4095", "\r\nERROR\r\n"},
        {"AT+KZMAPVLAN=1,-5", "\r\nERROR\r\n"},
        {"AT+KZMAPVLAN=1,100", "\r\nOK\r\n"},
        {"AT+KZMAPVLAN=3,100", "\r\nERROR\r\n"},
        {"AT+KZMAPVLAN=1,100", "\r\nERROR\r\n"},
        {"AT+KZMAPVLAN=2,0", "\r\nOK\r\n"},
        {"AT+KZMAPVLAN?", "\r\n+KZMAPVLAN: 1,100\r\n+KZMAPVLAN: 2,0\r\n\r\nOK\r\n"},
        {"AT+KZMAPVLAN=?", "\r\n+KZMAPVLAN: (1-6),(0-4094)\r\n\r\nOK\r\n"},
        {"AT+KZDHCPCFG=\"DHCPLT\",3600", "\r\nERROR\r\n"},  // not a BRAVEL build yet
        {"AT+KZMTU=1", "\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.cmd), c.reply) << c.cmd;
    property_set("ro.zor.customer_type", "BRAVEL");
    struct Case bravel[] = {
        {"AT+KZDHCPCFG=\"DHCPLT\",59", "\r\nERROR\r\n"},
        {"AT+KZDHCPCFG=\"dhcplt\",3600", "\r\nOK\r\n"},
        {"AT+KZDHCPCFG?", "\r\n+KZDHCPCFG: \"DHCPLT\", 3600\r\n\r\nOK\r\n"},
        {"AT+KZDHCPCFG=\"NOSUCH\",1", "\r\nERROR\r\n"},
        {"AT+KZMTU=7", "\r\nERROR\r\n"},
        {"AT+KZMTU=1", "\r\n+KZMTU: 0\r\n\r\nOK\r\n"},  // not active
    };
    for (const auto& c : bravel) EXPECT_EQ(at(c.cmd), c.reply) << c.cmd;
    EXPECT_EQ(at("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZMTU=1"), "\r\n+KZMTU: 1500\r\n\r\nOK\r\n");
}

TEST_F(Kzrndis, MpdnSwitchesConnmansDnsProxy) {
    connman_sim::set(hub.root(), "knob.silent_dnsproxy", "2");
    EXPECT_EQ(at("AT+KZMPDN=1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZMPDN?"), "\r\n+KZMPDN: 1\r\n\r\nOK\r\n");
    // VLAN mode: three arguments, the dial itself not available yet
    EXPECT_EQ(at("AT+KZRNDIS=1,1,2"), "\r\nERROR\r\n");
    kr_stubs::clear_argv_log(hub.root());
    EXPECT_EQ(at("AT+KZMPDN=0"), "\r\nOK\r\n");
    EXPECT_EQ(argv_log(), (std::vector<std::string>{
                              "killall dnsmasq", "sync", "connmanctl setdnsproxy on",
                              "connmanctl enable gadget", "connmanctl tether gadget on"}));
}

// The switches and the lease take a strict decimal as every other row does:
// leading blanks and one sign, then digits to the end.
TEST_F(Kzrndis, SettingsTakeASignedStrictDecimal) {
    struct Case {
        const char* cmd;
        const char* reply;
        const char* read;  // what the read form then shows; null: not read
    } cases[] = {
        {"AT+KZAUTOCONNECT=+1", "\r\nOK\r\n", "\r\n+KZAUTOCONNECT: 1\r\n\r\nOK\r\n"},
        {"AT+KZAUTOCONNECT=+0", "\r\nOK\r\n", "\r\n+KZAUTOCONNECT: 0\r\n\r\nOK\r\n"},
        {"AT+KZIPPASS= +1", "\r\nOK\r\n", "\r\n+KZIPPASS: 1\r\n\r\nOK\r\n"},
        {"AT+KZIPPASS=-0", "\r\nOK\r\n", "\r\n+KZIPPASS: 0\r\n\r\nOK\r\n"},
        {"AT+KZMPDN=+0", "\r\nOK\r\n", "\r\n+KZMPDN: 0\r\n\r\nOK\r\n"},
        {"AT+KZIPPASS=+-1", "\r\nERROR\r\n", nullptr},
        {"AT+KZIPPASS=++1", "\r\nERROR\r\n", nullptr},
        {"AT+KZIPPASS=-1", "\r\nERROR\r\n", nullptr},
        {"AT+KZAUTOCONNECT=+", "\r\nERROR\r\n", nullptr},
        {"AT+KZMPDN=+2", "\r\nERROR\r\n", nullptr},
        {"AT+KZIPPASS=\"1\"", "\r\nERROR\r\n", nullptr},
        {"AT+KZAUTOCONNECT=0x1", "\r\nERROR\r\n", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.cmd), c.reply) << c.cmd;
        const std::string cmd = c.cmd;
        if (c.read) {
            EXPECT_EQ(at(cmd.substr(0, cmd.find('=')) + "?"), c.read) << cmd;
        }
    }
    property_set("ro.zor.customer_type", "BRAVEL");
    for (const char* bad : {"+59", "86401", "+-3600"})
        EXPECT_EQ(at(std::string("AT+KZDHCPCFG=\"DHCPLT\",") + bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(at("AT+KZDHCPCFG=\"DHCPLT\",+3600"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZDHCPCFG?"), "\r\n+KZDHCPCFG: \"DHCPLT\", 3600\r\n\r\nOK\r\n");
}

}  // namespace

namespace {

// A BRAVEL dial of cid 2 carried by cid 1: the read-backs show cid 1's
// parameters under the number the host asked for.
TEST_F(Kzrndis, BravelMappingInTheReadBacks) {
    property_set("ro.zor.customer_type", "BRAVEL");
    ASSERT_EQ(at("AT+CGDCONT=2,\"IPV4V6\",\"internet\""), "\r\nOK\r\n");
    // context 1 is up on the modem (its APN is what the mapping compares), not
    // yet published to connman
    property_set("connman.cellular.active_cid", "2");
    ASSERT_EQ(at("AT+CGACT=1,1"), "\r\nOK\r\n");
    ASSERT_EQ(at("AT+KZRNDIS=1,2"), "\r\nOK\r\n") << err_file();
    std::string r = at("AT+CGCONTRDP");
    EXPECT_NE(r.find("+CGCONTRDP: 2,5,\"internet\",\"10.0.0.2.255.255.255.0\""), std::string::npos)
        << r;
    EXPECT_EQ(r.find("+CGCONTRDP: 1,"), std::string::npos) << r;
    r = at("AT+CGCONTRDP=2");
    EXPECT_NE(r.find("+CGCONTRDP: 2,5,\"internet\",\"10.0.0.2.255.255.255.0\""), std::string::npos)
        << r;
    r = at("AT+CGACT?");
    EXPECT_NE(r.find("+CGACT: 0,1\r\n+CGACT: 1,1\r\n+CGACT: 2,1"), std::string::npos) << r;
    r = at("AT+CGDCONT?");
    EXPECT_NE(r.find("+CGDCONT: 2,\"IPV4V6\",\"internet\",\"10.0.0.2,32.1.13.184.0.0.0.1."),
              std::string::npos)
        << r;
    // in multi-PDN mode +CGACT? shows the modem's own states
    property_set("persist.zormpdn.used", "1");
    r = at("AT+CGACT?");
    EXPECT_NE(r.find("+CGACT: 2,0"), std::string::npos) << r;
    property_set("persist.zormpdn.used", "0");
    // the hang-up ends the mapping
    EXPECT_EQ(at("AT+KZRNDIS=0,2"), "\r\nOK\r\n");
    r = at("AT+CGACT?");
    EXPECT_NE(r.find("+CGACT: 2,0"), std::string::npos) << r;
}

// The hub killed in the middle of writing the result file: the next start
// reads the result of the command before, whole.
TEST(KzrndisErr, AStopInTheMiddleOfTheWriteLeavesTheLastResult) {
    kr_test::HubOptions o = fast_hub();
    o.env = kr_test::die_writing_env("kzrndiserr");
    o.before_start = [](const std::string& root) {
        mkdir((root + "/var/run").c_str(), 0755);
        std::ofstream(root + "/var/run/kzrndiserr") << "2\n";
    };
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle());
    // the build that answers +KZRNDISERR
    setenv("DEVICE_ROOT", hub.root().c_str(), 1);
    property_set("ro.zor.customer_type", "BRAVEL");
    unsetenv("DEVICE_ROOT");
    EXPECT_EQ(hub.command("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 2\r\n\r\nOK\r\n");
    hub.send("AT+KZRNDIS=1,1\r\n");  // first of all it writes the code 0
    ASSERT_NE(hub.signal_and_wait(0, kr_test::kEventWaitMs), -1);
    hub.set_env("LD_PRELOAD", nullptr);
    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle());
    setenv("DEVICE_ROOT", hub.root().c_str(), 1);
    property_set("ro.zor.customer_type", "BRAVEL");  // a start clears the ro. ones
    unsetenv("DEVICE_ROOT");
    EXPECT_EQ(hub.read_file("var/run/kzrndiserr"), "2\n");
    EXPECT_EQ(hub.command("AT+KZRNDISERR?"), "\r\n+KZRNDISERR: 2\r\n\r\nOK\r\n");
}

}  // namespace
