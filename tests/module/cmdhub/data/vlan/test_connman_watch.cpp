// The connman watcher on a private system bus: a dbus-daemon of the test's
// own at <root>/var/run/dbus/system_bus_socket, the watcher's thread as the
// start-up hook starts it, and the test playing net.connman.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "cmd_hub.h"
#include "common/log.h"
#include "common/unique_fd.h"
#include "connman_watch.h"
#include "device_root_test.h"
#include "kzrndis.h"
#include "port_rig.h"
#include "private_bus.h"
#include "property.h"
#include "wait_until.h"

namespace {

const char kCellular[] = "/net/connman/service/cellular_001010123456789_context1";

class ConnmanWatch : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
        hub_ = std::make_unique<CmdHub>(CmdHubSetup{});
        kr_test::PortRig::Setup port;
        port.router = hub_.get();
        port.otherwise = std::nullopt;  // the watcher sends the modem nothing
        port.host_line = true;
        port_.bind(port);
        property_set("persist.zorpublicip.used", "1");
        property_set("connman.cellular.active_cid", "1,2,2,1,internet,end");
        kzrndis_set_busy(0);
    }
    void TearDown() override {
        if (connman_) {
            dbus_connection_close(connman_);
            dbus_connection_unref(connman_);
        }
        stop_bus();
        EXPECT_TRUE(kr_test::wait_until([] { return zor_dbus_watcher_running() == 0; }));
        port_.unbind();
        DeviceRootTest::TearDown();
    }

    void start_bus() { ASSERT_TRUE(bus_.start(root_)); }
    void stop_bus() { bus_.stop(); }
    // The test as connman: owns net.connman on the private bus.
    void own_connman() {
        DBusError err;
        dbus_error_init(&err);
        const std::string addr = "unix:path=" + root_ + "/var/run/dbus/system_bus_socket";
        connman_ = dbus_connection_open_private(addr.c_str(), &err);
        ASSERT_NE(connman_, nullptr) << err.message;
        ASSERT_TRUE(dbus_bus_register(connman_, &err)) << err.message;
        ASSERT_EQ(dbus_bus_request_name(connman_, "net.connman", 0, &err),
                  DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    }
    void release_connman() {
        ASSERT_EQ(dbus_bus_release_name(connman_, "net.connman", nullptr),
                  DBUS_RELEASE_NAME_REPLY_RELEASED);
    }
    void start_watcher() {
        ASSERT_EQ(zor_dbus_thread_start(0), 1);
        ASSERT_TRUE(kr_test::wait_until([] { return zor_dbus_watcher_running() == 1; }));
    }
    // PropertyChanged(key, variant) from path; kind 's' string, 'y' byte, 'n' no variant.
    void emit(const char* path, const char* key, char kind, const char* text, uint8_t byte = 0) {
        DBusMessage* m = dbus_message_new_signal(path, "net.connman.Service", "PropertyChanged");
        DBusMessageIter it, var;
        dbus_message_iter_init_append(m, &it);
        dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &key);
        if (kind == 's') {
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "s", &var);
            dbus_message_iter_append_basic(&var, DBUS_TYPE_STRING, &text);
            dbus_message_iter_close_container(&it, &var);
        } else if (kind == 'y') {
            dbus_message_iter_open_container(&it, DBUS_TYPE_VARIANT, "y", &var);
            dbus_message_iter_append_basic(&var, DBUS_TYPE_BYTE, &byte);
            dbus_message_iter_close_container(&it, &var);
        } else {
            dbus_message_iter_append_basic(&it, DBUS_TYPE_STRING, &text);
        }
        dbus_connection_send(connman_, m, nullptr);
        dbus_connection_flush(connman_);
        dbus_message_unref(m);
    }
    // A round trip to the watcher: the bus keeps the order of one sender's
    // messages and the watcher handles them in turn, so that what the test sent
    // before has been handled once the answer is back (libdbus answers Ping).
    void sync_with_watcher() {
        DBusMessage* m =
            dbus_message_new_method_call("net.cmdhub", "/", "org.freedesktop.DBus.Peer", "Ping");
        DBusError err;
        dbus_error_init(&err);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connman_, m, 60000, &err);
        dbus_message_unref(m);
        ASSERT_NE(reply, nullptr) << err.message;
        dbus_message_unref(reply);
    }
    // The host's output after a marker signal has surely been handled: a
    // disconnect from the cellular path under a probe cid.
    std::string host_after(const std::string& expect_end) {
        EXPECT_TRUE(kr_test::wait_until([&] {
            std::string out = port_.host();
            return out.size() >= expect_end.size() &&
                   out.compare(out.size() - expect_end.size(), expect_end.size(), expect_end) == 0;
        }));
        return port_.take_host();
    }
    // A marker: the disconnect report of cid 9, which ends what came before.
    std::string flush() {
        property_set("connman.cellular.active_cid", "9,2,2,1,internet,end");
        emit(kCellular, "State", 's', "disconnect");
        std::string t = host_after("+KZRNDIS: 0,9\r\n");
        property_set("connman.cellular.active_cid", "1,2,2,1,internet,end");
        return t.substr(0, t.size() - std::strlen("\r\n+KZRNDIS: 0,9\r\n"));
    }

    std::unique_ptr<CmdHub> hub_;
    kr_test::PortRig port_;
    PrivateBus bus_;
    DBusConnection* connman_ = nullptr;
};

TEST_F(ConnmanWatch, ReportsTheCellularDisconnectOnly) {
    ASSERT_NO_FATAL_FAILURE(start_bus());
    ASSERT_NO_FATAL_FAILURE(own_connman());
    ASSERT_NO_FATAL_FAILURE(start_watcher());
    emit(kCellular, "Strength", 'y', nullptr, 60);
    emit(kCellular, "State", 's', "disconnect");
    EXPECT_EQ(host_after("+KZRNDIS: 0,1\r\n"), "\r\n+KZRNDIS: 0,1\r\n");

    // wrong shapes, a gadget, other states, a running +KZRNDIS: nothing
    emit(kCellular, "State", 'n', "disconnect");
    emit(kCellular, "State", 'y', nullptr, 6);
    emit("/net/connman/service/gadget_0123_none", "State", 's', "disconnect");
    emit(kCellular, "State", 's', "online");
    kzrndis_set_busy(1);
    emit(kCellular, "State", 's', "disconnect");
    ASSERT_NO_FATAL_FAILURE(sync_with_watcher());  // handled while busy
    kzrndis_set_busy(0);
    EXPECT_EQ(flush(), "");
    // without pass-through: nothing
    property_set("persist.zorpublicip.used", "0");
    emit(kCellular, "State", 's', "disconnect");
    ASSERT_NO_FATAL_FAILURE(sync_with_watcher());
    property_set("persist.zorpublicip.used", "1");
    EXPECT_EQ(flush(), "");

    // the name going and coming back only logs; the watch follows the new owner
    release_connman();
    ASSERT_EQ(dbus_bus_request_name(connman_, "net.connman", 0, nullptr),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    emit(kCellular, "State", 's', "disconnect");
    EXPECT_EQ(host_after("+KZRNDIS: 0,1\r\n"), "\r\n+KZRNDIS: 0,1\r\n");
    common::log_flush();

    // the bus going ends the watcher
    stop_bus();
    EXPECT_TRUE(kr_test::wait_until([] { return zor_dbus_watcher_running() == 0; }));
}

TEST_F(ConnmanWatch, NoBusNoWatcher) {
    ASSERT_EQ(zor_dbus_thread_start(0), 1);
    // The thread gives up once it has said so, without ever running the watch.
    EXPECT_TRUE(kr_test::wait_until([&] {
        common::log_flush();
        std::ifstream in(root_ + "/var/log/test_cmdhub_connman_watch.log");
        std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return log.find("dbus_error_is_set error") != std::string::npos;
    }));
    EXPECT_EQ(zor_dbus_watcher_running(), 0);
}

// A test program that dies leaves no bus behind: ctest waits for the end of a
// test's output, which a surviving daemon would hold open until the time-out.
class PrivateBusTest : public DeviceRootTest {};

TEST_F(PrivateBusTest, EndsWithTheProgramThatStartedIt) {
    if (!PrivateBus::available()) GTEST_SKIP() << "no dbus-daemon";
    common::PipePair err;
    ASSERT_TRUE(common::make_pipe(err, O_CLOEXEC));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // a test program whose bus is up, then dies
        dup2(err.write.get(), STDERR_FILENO);
        PrivateBus bus;
        _exit(bus.start(root_) ? 0 : 1);
    }
    err.write.reset();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the bus did not come up";
    // the daemon had the child's standard error: it closes when the daemon ends
    bool closed = kr_test::wait_until([&] {
        struct pollfd p = {err.read.get(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char buf[512];
        return read(err.read.get(), buf, sizeof buf) == 0;
    });
    EXPECT_TRUE(closed);
}

}  // namespace
