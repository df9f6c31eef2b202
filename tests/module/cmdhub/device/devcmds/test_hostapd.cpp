// The web server step and the Wi-Fi channel watcher. The watcher's cell query
// goes through the hub's own +KZCCINFO row to a scripted modem, so the test
// pins where the serving cell's fields are in the hub's reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devcmd_rig.h"
#include "kr_stubs/stubs.h"
#include "property_sim.h"
#include "zor_gpio_hook.h"
#include "zor_hostapd.h"

namespace {

const std::string kServingB41 =
    "\r\nLTE service cell:\r\n+KZCCINFO: 4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-10,41,20"
    "\r\n\r\nOK\r\n";

class Hostapd : public DevcmdRig {
protected:
    void SetUp() override {
        DevcmdRig::SetUp();
        reply("AT+CEREG?", "\r\n+CEREG: 0,1\r\n\r\nOK\r\n");
        reply("AT+CREG?", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    }
    void TearDown() override {
        hostapd_channel_set_sleep(nullptr);
        zor_gpio_hook_thread_start_set(nullptr);
        DevcmdRig::TearDown();
    }
    size_t queries() {
        size_t n = 0;
        for (const auto& s : sent()) n += s == "AT+KZCCINFO?";
        return n;
    }
    // Runs the watcher on this thread; its pauses are recorded, and from the
    // `stop_at`-th on it is told to stop.
    std::vector<unsigned> watch(size_t stop_at) {
        std::vector<unsigned> pauses;
        hostapd_channel_set_sleep([&](unsigned s) {
            pauses.push_back(s);
            return pauses.size() < stop_at;
        });
        hostapd_channel_thread(nullptr);
        return pauses;
    }
};

TEST_F(Hostapd, WebServerByProperty) {
    ASSERT_TRUE(kr_stubs::install(root_, {"thttpd"}));
    struct Case {
        const char* value;  // null: absent
        bool runs;
        const char* out;
    } cases[] = {
        {nullptr, false, "status = 0\n"}, {"0", false, "status = 0\n"}, {"1", true, "status = 1\n"},
        {"2", false, "status = 2\n"},     {"yes", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        ASSERT_EQ(property_sim_boot(), 0);  // a fresh boot: the ro. property unset
        if (c.value) {
            ASSERT_EQ(property_set("ro.zor.webserver.enable", c.value), 0);
        }
        kr_stubs::clear_argv_log(root_);
        testing::internal::CaptureStdout();
        webserver_init();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        auto runs = kr_stubs::read_argv_log(root_);
        EXPECT_EQ(runs, c.runs ? std::vector<std::string>{"thttpd -C /etc/thttpd.conf"}
                               : std::vector<std::string>{});
    }
}

TEST_F(Hostapd, ChannelEdit) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"interface=wlan0\nchannel=6\nhw_mode=g\n", "interface=wlan0\nchannel=12\nhw_mode=g\n"},
        {"channel=1 # first\nchannel=11", "channel=12\nchannel=12"},
        // the first "channel=" of a line, wherever it stands
        {"acs_channel=3 channel=4\n", "acs_channel=12\n"},
        {"ssid=x\n\n", "ssid=x\n\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(hostapd_channel_edit(c.in, 12), c.out) << c.in;
}

TEST_F(Hostapd, WatcherStartsOnlyWithTheFile) {
    std::vector<std::string> started;
    zor_gpio_hook_thread_start_set([&](void* (*)(void*), const char* name) {
        started.push_back(name);
        return 0;
    });
    hostapd_channel_init();
    EXPECT_TRUE(started.empty());
    put(ZOR_HOSTAPD_CONF, "channel=6\n");
    hostapd_channel_init();
    EXPECT_EQ(started, std::vector<std::string>{"hostapd_channel_thread"});

    // a thread that cannot be made is told on standard output
    zor_gpio_hook_thread_start_set([](void* (*)(void*), const char*) { return 11; });
    testing::internal::CaptureStdout();
    hostapd_channel_init();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "create error\n");
}

// Band 41 of the serving LTE cell, as the hub's +KZCCINFO row shows it, both
// before and after the host's first input (which changes the reply framing).
TEST_F(Hostapd, MatchMovesTheChannelOnce) {
    for (bool host_typed : {false, true}) {
        SCOPED_TRACE(host_typed ? "after host input" : "before host input");
        if (host_typed) {
            char line[] = "AT\r";
            zor_at_port_input(line, 3);
        }
        put(ZOR_HOSTAPD_CONF, "interface=wlan0\nchannel=6\n");
        reply("AT+KZCCINFO?", kServingB41);
        size_t before = queries();
        // never told to stop: the watcher ends by itself, one pause after the edit
        EXPECT_EQ(watch(100), (std::vector<unsigned>{180, 180}));
        EXPECT_EQ(queries() - before, 1u);
        EXPECT_EQ(get(ZOR_HOSTAPD_CONF), "interface=wlan0\nchannel=12\n");
    }
}

TEST_F(Hostapd, NoMatchQueriesEveryPause) {
    const std::string cell = "\r\nLTE service cell:\r\n+KZCCINFO: ";
    const std::string tail = "\r\n\r\nOK\r\n";
    const std::string replies[] = {
        cell + "4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-10,3,20" + tail,  // band 3
        cell + "4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-41" + tail,       // no band field
        "\r\nUMTS service cell:\r\n+KZCCINFO: 41,\"00101\",\"1A2B\",\"0C\",10700,300,-85,-8,41" +
            tail,
        "\r\n+CME ERROR: 100\r\n",
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(r);
        put(ZOR_HOSTAPD_CONF, "channel=6\n");
        reply("AT+KZCCINFO?", r);
        size_t before = queries();
        auto pauses = watch(4);
        EXPECT_EQ(pauses, (std::vector<unsigned>{180, 180, 180, 180}));
        EXPECT_EQ(queries() - before, 3u);
        EXPECT_EQ(get(ZOR_HOSTAPD_CONF), "channel=6\n");
    }
}

}  // namespace
