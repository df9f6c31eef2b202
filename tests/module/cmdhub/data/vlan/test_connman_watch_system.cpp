// The connman watcher of a real cmdhub: a private system bus in the root, the
// fake net.connman on it, and connman's events as dbus-send and the connmanctl
// double make them; the host sees them on its port.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/runner.h"
#include "connman_sim/connman_sim.h"
#include "hub_fixture.h"
#include "kr_stubs/stubs.h"
#include "modemsim/control.h"
#include "private_bus.h"
#include "wait_until.h"

namespace {

// Runs argv with DEVICE_ROOT set to root; its exit status.
int run_in_root(const std::string& root, const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DEVICE_ROOT", root.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WatchSystem : public ::testing::Test {
protected:
    PrivateBus bus;
    pid_t connman = -1;
    std::unique_ptr<kr_test::HubRun> hub;
    std::string id;

    void start(bool with_bus) {
        if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
        kr_test::HubOptions o;
#ifdef CMDHUB_TESTCLOCK_BINARY
        o.binary = CMDHUB_TESTCLOCK_BINARY;
#endif
        o.before_start = [this, with_bus](const std::string& root) {
            if (!with_bus) return;
            ASSERT_TRUE(bus.start(root));
            connman = fork();
            if (connman == 0) {
                setenv("DEVICE_ROOT", root.c_str(), 1);
                execl(CONNMAN_BUS_PATH, "connman-bus", static_cast<char*>(nullptr));
                _exit(127);
            }
        };
        hub = std::make_unique<kr_test::HubRun>(o);
        ASSERT_TRUE(hub->started()) << hub->log();
        setenv("DEVICE_ROOT", hub->root().c_str(), 1);
        ASSERT_TRUE(connman_sim::install(hub->root()));
        ASSERT_TRUE(kr_stubs::install(hub->root()));
        mkdir((hub->root() + "/var/run").c_str(), 0755);
        modemsim::Control ctl(hub->root());
        id = "cellular_" + ctl.state("id.imsi") + "_context1";
        ASSERT_TRUE(hub->settle());
        ASSERT_EQ(at("AT+CGDCONT=1,\"IPV4V6\",\"internet\""), "\r\nOK\r\n");
    }
    void TearDown() override {
        hub.reset();
        if (connman > 0) {
            kill(connman, SIGTERM);
            waitpid(connman, nullptr, 0);
        }
        bus.stop();
        unsetenv("DEVICE_ROOT");
    }
    std::string at(const std::string& line, int timeout_ms = 10000) {
        hub->send(line + "\r\n");
        return hub->read_reply(timeout_ms);
    }
    // connman's PropertyChanged through the fake daemon, as dbus-send asks for it.
    void emit(const std::string& path, const std::string& key, const std::string& kind,
              const std::string& value) {
        ASSERT_EQ(
            run_in_root(hub->root(),
                        {"/usr/bin/dbus-send", "--bus=unix:path=" + PrivateBus::socket(hub->root()),
                         "--dest=net.connman", "--type=method_call", "--print-reply", "/sim",
                         "net.connman.Sim.Emit", "string:" + path, "string:" + key,
                         "string:" + kind, "string:" + value}),
            0);
    }
    std::string service_path() {
        return "/net/connman/service/" + id;
    }
};

TEST_F(WatchSystem, DisconnectReachesTheHostUnderPassThrough) {
    start(true);
    ASSERT_TRUE(hub->wait_log("connman_connect")) << hub->log();
    ASSERT_EQ(at("AT+KZIPPASS=1"), "\r\nOK\r\n");
    ASSERT_EQ(at("AT+KZRNDIS=1,1"), "\r\nOK\r\n");
    emit(service_path(), "Strength", "y", "60");
    // connman's own disconnect, as a user would type it
    ASSERT_EQ(run_in_root(hub->root(), {hub->root() + "/usr/bin/connmanctl", "disconnect", id}), 0);
    EXPECT_NE(hub->read_until("+KZRNDIS: 0,1\r\n"), "");

    // nothing while +KZRNDIS dials: the connect is held by the double
    connman_sim::set(hub->root(), "knob.connect_delay_ms", "1500");
    kr_stubs::clear_argv_log(hub->root());
    hub->send("AT+KZRNDIS=1,1\r\n");
    // the double is holding the connect now
    ASSERT_TRUE(kr_test::wait_until([&] {
        for (const auto& l : kr_stubs::read_argv_log(hub->root()))
            if (l.rfind("connmanctl connect", 0) == 0) return true;
        return false;
    }));
    emit(service_path(), "State", "s", "disconnect");
    std::string dial = hub->read_reply(10000);
    EXPECT_EQ(dial.find("+KZRNDIS: 0,"), std::string::npos) << dial;
    EXPECT_NE(dial.find("OK"), std::string::npos) << dial;
    connman_sim::set(hub->root(), "knob.connect_delay_ms", "0");

    // wrong shapes, a gadget, the name going and coming back: nothing but logs
    emit(service_path(), "State", "bare", "disconnect");
    emit(service_path(), "State", "y", "6");
    emit("/net/connman/service/gadget_0123_none", "State", "s", "disconnect");
    ASSERT_EQ(run_in_root(hub->root(), {"/usr/bin/dbus-send",
                                        "--bus=unix:path=" + PrivateBus::socket(hub->root()),
                                        "--dest=net.connman", "--type=method_call", "--print-reply",
                                        "/sim", "net.connman.Sim.Cycle"}),
              0);
    EXPECT_TRUE(hub->wait_log("connman_disconnect"));
    // still watching: the next cellular disconnect is the first thing the host sees
    emit(service_path(), "State", "s", "disconnect");
    std::string seen = hub->read_until("+KZRNDIS: 0,1\r\n");
    EXPECT_EQ(seen, "\r\n+KZRNDIS: 0,1\r\n") << seen;

    // the bus going ends the watcher; the hub still serves the host
    bus.stop();
    EXPECT_TRUE(hub->wait_log("D-Bus disconnect"));
    EXPECT_EQ(at("AT"), "\r\nOK\r\n");
}

TEST_F(WatchSystem, NoBusAtStart) {
    start(false);
    EXPECT_TRUE(hub->wait_log("dbus_error_is_set error")) << hub->log();
    EXPECT_EQ(at("AT"), "\r\nOK\r\n");
}

}  // namespace
