// The oFono client stand-in against the simulator's telephony daemon: calls,
// completions and notifications, and where the callbacks run.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modemsim/testrig.h"
#include "ofono_client.h"

namespace {

// What the callbacks saw, and whether each ran on the main-loop thread.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::thread::id loop_thread;
    bool off_loop = false;
    ofono_netreg_info last_netreg{};

    void add(const std::string& e) {
        std::lock_guard<std::mutex> g(mu);
        if (std::this_thread::get_id() != loop_thread) off_loop = true;
        events.push_back(e);
        cv.notify_all();
    }
    // long enough for a loaded machine: it returns as soon as the event is in
    bool wait_for(const std::string& e, int ms = 15000) {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            for (const auto& x : events)
                if (x == e) return true;
            return false;
        });
    }
    size_t count() {
        std::lock_guard<std::mutex> g(mu);
        return events.size();
    }
};

Recorder* g_rec = nullptr;

void on_modems(const char* path, int added) {
    g_rec->add(std::string("modems ") + path + " " + std::to_string(added));
}
void on_notify(int type, void* data, void* user) {
    auto* r = static_cast<Recorder*>(user);
    if (type == OFONO_NOTIFY_NETREG) {
        auto* info = static_cast<ofono_netreg_info*>(data);
        {
            std::lock_guard<std::mutex> g(r->mu);
            r->last_netreg = *info;
        }
        r->add("netreg " + std::to_string(info->status) + " " + std::to_string(info->technology));
    } else {
        r->add("ifaces " + std::to_string(*static_cast<int*>(data)));
    }
}
void on_destroy(void* user) {
    static_cast<Recorder*>(user)->add("destroyed");
}
void on_set(int error, void*, void* user) {
    static_cast<Recorder*>(user)->add("set " + std::to_string(error));
}
void on_get(int error, const char* mode, void* user) {
    static_cast<Recorder*>(user)->add("get " + std::to_string(error) + " " +
                                      (mode ? mode : "(null)"));
}

// A completion that a test left withheld is failed (no link) in a later test,
// once the library reconnects: every recorder lives to the end of the program.
Recorder& new_recorder() {
    static std::list<Recorder> all;
    return all.emplace_back();
}

class OfonoClient : public ::testing::Test {
protected:
    modemsim::TestRig rig;
    Recorder& rec = new_recorder();
    GMainLoop* loop = nullptr;
    std::thread loop_thread;

    void SetUp() override {
        ASSERT_TRUE(rig.ok()) << rig.error();
        setenv("DEVICE_ROOT", rig.root().c_str(), 1);
        g_rec = &rec;
        loop = g_main_loop_new(nullptr, FALSE);
        std::mutex m;
        std::condition_variable started;
        bool up = false;
        loop_thread = std::thread([&] {
            {
                std::lock_guard<std::mutex> g(m);
                rec.loop_thread = std::this_thread::get_id();
                up = true;
            }
            started.notify_all();
            g_main_loop_run(loop);
        });
        std::unique_lock<std::mutex> g(m);
        started.wait(g, [&] { return up; });
    }
    void TearDown() override {
        ofono_set_modems_changed_callback(nullptr);
        // Quit from inside the loop: a quit before the thread has reached
        // g_main_loop_run would be lost and the join would wait for ever.
        g_idle_add(
            +[](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop);
        loop_thread.join();
        g_main_loop_unref(loop);
        g_rec = nullptr;
        unsetenv("DEVICE_ROOT");
    }
    std::string ctl(const std::string& line) {
        auto r = rig.control().command(line);
        return r.ok ? "OK" : r.value;
    }
    bool recorded(const std::string& pattern) {
        return rig.control().wait_for_line("ofono", pattern, 60000);  // bounds a hang
    }
};

TEST_F(OfonoClient, InitListsTheBootModemAndRecordsEveryCall) {
    EXPECT_EQ(ofono_init(), 1);
    ofono_string_list* list = ofono_get_modems();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    EXPECT_STREQ(list->data[0], "/kestrel_0");
    ofono_string_list_free(list);
    EXPECT_EQ(ofono_modem_init("/no_such"), nullptr);
    EXPECT_TRUE(recorded("ofono_init"));
    EXPECT_TRUE(recorded("ofono_get_modems"));
    EXPECT_TRUE(recorded("ofono_string_list_free"));
    EXPECT_TRUE(recorded("ofono_modem_init /no_such"));

    ASSERT_TRUE(rig.control().set_state("ofono.init", "0"));
    EXPECT_EQ(ofono_init(), 0);
}

TEST_F(OfonoClient, WithoutTheDaemonCallsFailAndCompletionsStillArrive) {
    setenv("DEVICE_ROOT", "/tmp/kr-no-such-root", 1);
    EXPECT_EQ(ofono_init(), 0);
    ofono_string_list* list = ofono_get_modems();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0);
    ofono_string_list_free(list);
    EXPECT_EQ(ofono_network_set_mode(nullptr, 3, on_set, &rec), 0);
    EXPECT_TRUE(rec.wait_for("set 3"));
    EXPECT_FALSE(rec.off_loop);
}

TEST_F(OfonoClient, ModemsComeAndGoOnTheMainLoop) {
    ofono_set_modems_changed_callback(on_modems);
    EXPECT_EQ(ctl("ofono modem add /kestrel_1 19"), "OK");
    EXPECT_TRUE(rec.wait_for("modems /kestrel_1 1"));
    ofono_string_list* list = ofono_get_modems();
    ASSERT_EQ(list->count, 2);
    EXPECT_STREQ(list->data[1], "/kestrel_1");
    ofono_string_list_free(list);
    EXPECT_EQ(ctl("ofono modem remove /kestrel_0"), "OK");
    EXPECT_TRUE(rec.wait_for("modems /kestrel_0 0"));
    EXPECT_FALSE(rec.off_loop);
    EXPECT_EQ(ctl("ofono modem add /kestrel_1"), "modem exists");
    EXPECT_EQ(ctl("ofono modem add bad"), "bad path");
}

TEST_F(OfonoClient, InterfaceWatchSeesTheStateAndEveryChange) {
    ofono_modem* m = ofono_modem_init("/kestrel_0");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ofono_has_interface(m, OFONO_IF_RADIO_SETTINGS), 1);
    EXPECT_EQ(ofono_has_interface(m, 7), 0);
    EXPECT_EQ(ofono_register_notification_callback(m, OFONO_NOTIFY_INTERFACES, on_notify, &rec,
                                                   on_destroy),
              1);
    // a new watch learns that the modem already has interfaces
    EXPECT_TRUE(rec.wait_for("ifaces 15"));
    EXPECT_EQ(ctl("ofono iface /kestrel_0 down 19"), "OK");
    EXPECT_TRUE(rec.wait_for("ifaces 19"));
    EXPECT_EQ(ofono_has_interface(m, OFONO_IF_RADIO_SETTINGS), 0);
    EXPECT_TRUE(recorded("ofono_has_interface /kestrel_0 19"));
    EXPECT_FALSE(rec.off_loop);
    // the destroy notifier runs in the closing call itself
    ofono_modem_deinit(m);
    EXPECT_TRUE(rec.wait_for("destroyed"));
    EXPECT_TRUE(recorded("ofono_modem_deinit /kestrel_0"));
    size_t before = rec.count();
    EXPECT_EQ(ctl("ofono iface /kestrel_0 up 19"), "OK");
    EXPECT_FALSE(rec.wait_for("ifaces 19 again", 200));
    EXPECT_EQ(rec.count(), before);  // a closed handle hears nothing more
}

TEST_F(OfonoClient, ModeSetAndGetCompleteByName) {
    ofono_modem* m = ofono_modem_init("/kestrel_0");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ofono_network_set_mode(m, 11, on_set, &rec), 1);
    EXPECT_TRUE(rec.wait_for("set 0"));
    EXPECT_EQ(rig.control().state("ofono.mode"), "LTE only");
    EXPECT_TRUE(recorded("ofono_network_set_mode /kestrel_0 11"));
    EXPECT_EQ(ofono_network_get_mode(m, on_get, &rec), 1);
    EXPECT_TRUE(rec.wait_for("get 0 LTE only"));
    ASSERT_TRUE(rig.control().set_state("ofono.mode", "LTE/WCDMA auto"));
    EXPECT_EQ(ofono_network_get_mode(m, on_get, &rec), 1);
    EXPECT_TRUE(rec.wait_for("get 0 LTE/WCDMA auto"));
    // no name for 15: invalid; without the radio settings: failed
    EXPECT_EQ(ofono_network_set_mode(m, 15, on_set, &rec), 1);
    EXPECT_TRUE(rec.wait_for("set 2"));
    EXPECT_EQ(ctl("ofono iface /kestrel_0 down 19"), "OK");
    EXPECT_EQ(ofono_network_get_mode(m, on_get, &rec), 1);
    EXPECT_TRUE(rec.wait_for("get 1 (null)"));
    EXPECT_FALSE(rec.off_loop);
    ofono_modem_deinit(m);
}

TEST_F(OfonoClient, CompletionsCanBeDelayedWithheldOrFailed) {
    ofono_modem* m = ofono_modem_init("/kestrel_0");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ctl("ofono complete get_mode delay=300 times=1"), "OK");
    auto t0 = std::chrono::steady_clock::now();
    ofono_network_get_mode(m, on_get, &rec);
    EXPECT_TRUE(rec.wait_for("get 0 LTE/WCDMA auto"));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(280));

    EXPECT_EQ(ctl("ofono complete set_mode error=7 times=1"), "OK");
    ofono_network_set_mode(m, 2, on_set, &rec);
    EXPECT_TRUE(rec.wait_for("set 7"));
    ofono_network_set_mode(m, 2, on_set, &rec);  // the rule is used up
    EXPECT_TRUE(rec.wait_for("set 0"));

    EXPECT_EQ(ctl("ofono complete * withhold"), "OK");
    size_t before = rec.count();
    ofono_network_set_mode(m, 3, on_set, &rec);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // proving an absence
    EXPECT_EQ(rec.count(), before);
    EXPECT_EQ(ctl("ofono complete clear"), "OK");
    EXPECT_EQ(ctl("ofono complete nothing"), "unknown operation");
    ofono_modem_deinit(m);
}

TEST_F(OfonoClient, RegistrationRecordFollowsTheRegistrationModel) {
    ofono_modem* m = ofono_modem_init("/kestrel_0");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(
        ofono_register_notification_callback(m, OFONO_NOTIFY_NETREG, on_notify, &rec, nullptr), 1);
    ASSERT_TRUE(rec.wait_for("netreg 1 8"));
    {
        std::lock_guard<std::mutex> g(rec.mu);
        EXPECT_EQ(rec.last_netreg.lac, 0x1A2Bu);
        EXPECT_EQ(rec.last_netreg.cell_id, 0x0C0FFEE1u);
        EXPECT_STREQ(rec.last_netreg.mcc, "001");
        EXPECT_STREQ(rec.last_netreg.mnc, "01");
    }
    ASSERT_TRUE(rig.control().set_state("reg.eps", "5"));
    EXPECT_TRUE(rec.wait_for("netreg 5 8"));
    // only E-UTRAN takes the library's own value
    ASSERT_TRUE(rig.control().set_state("reg.act", "2"));
    EXPECT_TRUE(rec.wait_for("netreg 5 2"));
    ASSERT_TRUE(rig.control().set_state("cfun", "0"));
    EXPECT_TRUE(rec.wait_for("netreg 0 -1"));
    EXPECT_FALSE(rec.off_loop);
    ofono_modem_deinit(m);
}

TEST_F(OfonoClient, RoamingReadIsSynchronousAndNeedsTheConnectionManager) {
    ofono_modem* m = ofono_modem_init("/kestrel_0");
    ASSERT_NE(m, nullptr);
    int allowed = -1;
    ASSERT_EQ(ofono_connman_get_roaming_allowed(m, &allowed), 1);
    EXPECT_EQ(allowed, 0);
    EXPECT_EQ(ofono_connman_set_roaming_allowed(m, 1, on_set, &rec), 1);
    EXPECT_TRUE(rec.wait_for("set 0"));
    ASSERT_EQ(ofono_connman_get_roaming_allowed(m, &allowed), 1);
    EXPECT_EQ(allowed, 1);
    EXPECT_EQ(ofono_connman_set_roaming_allowed(m, 0, nullptr, nullptr), 1);
    EXPECT_EQ(rig.control().state("ofono.roaming"), "0");
    EXPECT_TRUE(recorded("ofono_connman_set_roaming_allowed /kestrel_0 0"));
    EXPECT_EQ(ctl("ofono iface /kestrel_0 down 15"), "OK");
    EXPECT_EQ(ofono_connman_get_roaming_allowed(m, &allowed), 0);
    ofono_modem_deinit(m);
}

}  // namespace
