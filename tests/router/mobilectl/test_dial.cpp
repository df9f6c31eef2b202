// Dial supervision against the scripted mobile service, with the router's mobile
// scripts as recording stubs in the test root: the derived values, the dial step
// and "mc.dial".
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>
#include <libubox/uloop.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup_journal.h"
#include "kr_stubs/stubs.h"
#include "mc_dial/dial_ctx.h"
#include "mc_dial/mc_backup.h"
#include "mc_dial/mc_dial.h"
#include "mc_dial/mc_uci.h"
#include "mc_fixture.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_ubus.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> g_events;

int record_event(struct ubus_context*, const char* id, struct blob_attr* msg) {
    char* json = blobmsg_format_json(msg, true);
    g_events.push_back(std::string(id) + " " + (json ? json : "?"));
    free(json);
    return 0;
}

uint32_t g_now = 100;
uint32_t test_clock() {
    return g_now;
}

const char kContrdp[] =
    "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"10.0.0.250\","
    "\"10.0.0.251\",\"\",\"\",0,0,0,1500\r\n"
    "+CGCONTRDP: 1,5,\"internet\",\"32.1.13.184.0.0.0.1.0.0.0.0.0.0.0.2.255.255.255.255.255.255."
    "255.255.0.0.0.0.0.0.0.0\",\"\",\"2001:db8::53\",\"2001:db8::54\"\r\nOK";

// The state of the module and the router that one case needs.
struct World {
    bool card = true, data = true, registered = true, connected = true;
    bool rt_param = true;
    int ip_ver = 0;  // of the active profile; -1: no profile
    std::string item78 = "0", item79 = "0";
    std::string contrdp = kContrdp;
};

class McDial : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        g_events.clear();
        mc_send_event = record_event;
        mc_set_uptime_source(test_clock);
        dial_rs_countdown_reset();
        ASSERT_TRUE(kr_stubs::install(
            root_, {"mobile_not_work", "mobile_connect", "mobile_disconnect", "mobile_up"}));
        routekit("false");
        ctx_ = dial_alloc();
        ASSERT_NE(ctx_, nullptr);
    }
    void TearDown() override {
        dial_free(ctx_);
        mc_send_event = default_event_;
        mc_set_uptime_source(nullptr);
        McTest::TearDown();
    }

    void routekit(const std::string& output) {
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/sbin/routekit", {output, 0, ""}));
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
        std::ofstream(root_ + "/" + rel) << text;
    }
    void uci(const std::string& rel, const std::string& type, const std::string& section,
             const std::string& option, const char* value) {
        if (!value) {
            fs::remove(root_ + "/" + rel);
            return;
        }
        write(rel,
              "config " + type + " '" + section + "'\n\toption " + option + " '" + value + "'\n");
    }
    void mobile_ifname(const char* name) {
        uci("etc/profile.d/mobile", "interface", "interface", "name", name);
    }
    void world(const World& w) {
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        cellsvc::set_default_backend(svc_);
        svc_->on("AT+CPIN?", w.card ? "+CPIN: READY\r\nOK" : "+CME ERROR: 10");
        svc_->on("AT+CLCK=\"SC\",2", "+CLCK: 1\r\nOK");
        svc_->on("AT+CEREG?", w.registered ? "+CEREG: 0,1\r\nOK" : "+CEREG: 0,2\r\nOK");
        svc_->on("AT+CREG?", "+CREG: 0,0\r\nOK");
        svc_->on("AT+COPS?", "+COPS: 0,0,\"Kestrel Net\",7\r\nOK");
        svc_->on("AT+KZRNDIS?", w.connected ? "+KZRNDIS: 1,1\r\nOK" : "+KZRNDIS: 0,1\r\nOK");
        svc_->on("AT+CGCONTRDP=1", w.rt_param ? w.contrdp : "+CME ERROR: 50");
        svc_->set_store(
            "cfg", {{"item.6", w.data ? "1" : "0"}, {"item.78", w.item78}, {"item.79", w.item79}});
        if (w.ip_ver >= 0)
            svc_->set_store("prof", {{"count", "1"},
                                     {"active", "1"},
                                     {"1.apn", "internet"},
                                     {"1.ip", std::to_string(w.ip_ver)}});
    }
    Lines journal() const { return kr_stubs::read_argv_log(root_); }
    bool wait_for_line(const std::string& line) const {
        return kr_test::wait_until([&] {
            Lines j = journal();
            return std::find(j.begin(), j.end(), line) != j.end();
        });
    }
    void clear_journal() const { kr_stubs::clear_argv_log(root_); }
    void step() { dial_cb(&ctx_->dial_timer); }

    // Calls a method of "mc.dial" with the message given as JSON text.
    int call(const char* method, const std::string& json = "{}") {
        blob_buf b{};
        blob_buf_init(&b, 0);
        EXPECT_TRUE(blobmsg_add_json_from_string(&b, json.c_str())) << json;
        int rc = -1;
        for (int i = 0; i < ctx_->obj.n_methods; ++i)
            if (strcmp(ctx_->obj.methods[i].name, method) == 0)
                rc = ctx_->obj.methods[i].handler(nullptr, &ctx_->obj, nullptr, method, b.head);
        blob_buf_free(&b);
        return rc;
    }

    _DIAL_CTX* ctx_ = nullptr;
    int (*const default_event_)(struct ubus_context*, const char*,
                                struct blob_attr*) = mc_send_event;
};

TEST_F(McDial, RoleAndAccessModeFromUci) {
    struct Case {
        const char* sysmode;
        const char* access;
        const char* support;
        int role, mode;
    } cases[] = {
        {nullptr, "mobile", "yes", 0, 0},     {"router", nullptr, nullptr, 3, 1},
        {"router", "mobile", nullptr, 3, 3},  {"router", "mobile", "yes", 3, 4},
        {"router", "mobile", "no", 3, 3},     {"router", "wired", "yes", 3, 1},
        {"routerX", "m", "y", 3, 4},          {"ap", "mobile", "yes", 2, 2},
        {"apclient", nullptr, nullptr, 2, 2}, {"repeater", "mobile", nullptr, 1, 3},
        {"none", nullptr, nullptr, 1, 1},     {"", nullptr, nullptr, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sysmode ? c.sysmode : "(missing)") + "/" +
                     (c.access ? c.access : "-") + "/" + (c.support ? c.support : "-"));
        uci("etc/config/sysmode", "sysmode", "sysmode", "mode", c.sysmode);
        uci("etc/config/accessmode", "accessmode", "accessmode", "mode", c.access);
        uci("etc/profile.d/profile", "profile", "mobile_5g", "support", c.support);
        EXPECT_EQ(dial_role(), c.role);
        EXPECT_EQ(dial_access_mode(), c.mode);
    }
}

TEST_F(McDial, InterfaceNameOnlyWhenValid) {
    struct Case {
        const char* uci;
        const char* kept;
    } cases[] = {
        {"usb0", "usb0"},
        {"eth1.100", "eth1.100"},
        {nullptr, "wwan0"},
        {"none", "wwan0"},
        {"nonexistent", "wwan0"},  // begins with "none"
        {"a/b", "wwan0"},
        {"..", "wwan0"},
        {".", "wwan0"},
        {"two words", "wwan0"},
        {"abcdefghijklmnop", "wwan0"},  // 16 characters
        {"abcdefghijklmno", "abcdefghijklmno"},
        {"", "wwan0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uci ? c.uci : "(missing)");
        mobile_ifname(c.uci);
        _DIAL_CTX* d = dial_alloc();
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->ifname, c.kept);
        dial_free(d);
    }
    EXPECT_FALSE(mc_valid_ifname("tab\there"));
    EXPECT_FALSE(mc_valid_ifname(nullptr));
}

TEST_F(McDial, ContextDefaultsAndFreeWithoutContext) {
    EXPECT_EQ(ctx_->dial_interval, 5000);
    EXPECT_EQ(ctx_->backup_interval, 5000);
    EXPECT_EQ(ctx_->rebackup_interval, 10);
    EXPECT_EQ(ctx_->enabled, 0);
    EXPECT_EQ(ctx_->last_ready, 0);
    EXPECT_STREQ(ctx_->obj.name, "mc.dial");
    EXPECT_STREQ(ctx_->obj.type->name, "mc_dial");
    ASSERT_EQ(ctx_->obj.n_methods, 7);
    // main goes on when the allocation failed; shutdown must not crash then.
    dial_free(nullptr);
    EXPECT_EQ(dial_start(nullptr, nullptr), -1);
    EXPECT_EQ(dial_start(ctx_, nullptr), -1);
}

TEST_F(McDial, ReadinessAndTheStatusEventOnChangeOnly) {
    struct Case {
        World w;
        bool ready;
        const char* event;  // expected event of this evaluation, if any
    } cases[] = {
        {World{false, true, true, true}, false, nullptr},  // first evaluation, not ready: silent
        {World{}, true, "mc.dial.status {\"ready\":true}"},
        {World{}, true, nullptr},
        {World{true, false, true, true}, false, "mc.dial.status {\"ready\":false}"},
        {World{true, true, false, true}, false, nullptr},
        {World{true, true, true, false}, false, nullptr},
        {World{}, true, "mc.dial.status {\"ready\":true}"},
        {World{false, true, true, true}, false, "mc.dial.status {\"ready\":false}"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        world(c.w);
        g_events.clear();
        EXPECT_EQ(dial_ready(ctx_), c.ready);
        EXPECT_EQ(g_events, c.event ? Lines{c.event} : Lines{});
    }
}

TEST_F(McDial, DialStepRunsTheScriptsInOrder) {
    mobile_ifname("lo");  // 127.0.0.1, no global IPv6 address
    const std::string same_v4 =
        "+CGCONTRDP: 1,5,\"internet\",\"127.0.0.1.255.0.0.0\",\"127.0.0.2\",\"\",\"\",\"\",\"\","
        "0,0,0,1500\r\nOK";
    struct Case {
        const char* name;
        World w;
        const char* ifname;  // uci, read anew for the IPv4 check
        const char* slaac;   // lo's SLAAC file; null: missing
        Lines journal;
    } cases[] = {
        {"items below the hold",
         World{.item78 = "1999999", .item79 = "1999999"},
         "lo",
         nullptr,
         {"mobile_connect", "mobile_up wanb"}},
        {"item 79 holds", World{.item79 = "2000000"}, "lo", nullptr, {}},
        {"item 78 holds", World{.item78 = "2000000"}, "lo", nullptr, {}},
        {"not ready", World{.connected = false}, "lo", nullptr, {"mobile_disconnect"}},
        {"no runtime parameters",
         World{.rt_param = false},
         "lo",
         nullptr,
         {"mobile_connect", "mobile_up"}},
        {"no profile", World{.ip_ver = -1}, "lo", nullptr, {"mobile_connect"}},
        {"unknown IP version", World{.ip_ver = 3}, "lo", nullptr, {"mobile_connect"}},
        {"IPv4 equal", World{.contrdp = same_v4}, "lo", nullptr, {"mobile_connect"}},
        {"IPv4 different", World{}, "lo", nullptr, {"mobile_connect", "mobile_up wanb"}},
        {"IPv4 unreadable",
         World{.contrdp = same_v4},
         "nosuch0",
         nullptr,
         {"mobile_connect", "mobile_up wanb"}},
        {"IPv4 no interface option",
         World{.contrdp = same_v4},
         nullptr,
         nullptr,
         {"mobile_connect", "mobile_up wanb"}},
        {"IPv6 SLAAC missing",
         World{.ip_ver = 1},
         "lo",
         nullptr,
         {"mobile_connect", "mobile_up wanbv6"}},
        {"IPv6 SLAAC invalid",
         World{.ip_ver = 1},
         "lo",
         "2001:db8::zz 64\n",
         {"mobile_connect", "mobile_up wanbv6"}},
        {"IPv6 SLAAC mismatching",
         World{.ip_ver = 1},
         "lo",
         "2001:db8::2 64\n",
         {"mobile_connect", "mobile_up wanbv6"}},
        {"IPv6 SLAAC loopback",
         World{.ip_ver = 1},
         "lo",
         "::1 128\n",
         {"mobile_connect", "mobile_up wanbv6"}},
        {"both",
         World{.ip_ver = 2, .contrdp = same_v4},
         "lo",
         "2001:db8::2 64\n",
         {"mobile_connect", "mobile_up wanbv6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world(c.w);
        dial_free(ctx_);
        mobile_ifname("lo");
        ctx_ = dial_alloc();
        mobile_ifname(c.ifname);
        if (c.slaac)
            write("proc/sys/net/ipv6/conf/lo/slaac_addr", c.slaac);
        else
            fs::remove(root_ + "/proc/sys/net/ipv6/conf/lo/slaac_addr");
        clear_journal();
        step();
        EXPECT_EQ(journal(), c.journal);
        // Re-armed with the dial interval.
        EXPECT_TRUE(ctx_->dial_timer.pending);
        uloop_timeout_cancel(&ctx_->dial_timer);
    }
    std::string l = read("/var/log/mobilectl.log");
    for (const char* want : {"get pdp error!", "wwan0 ip changed: 127.0.0.1 -> 10.0.0.2",
                             "get mobile ifname failed.", "get if addr failed, rc = -1",
                             "dail_get_slaac_addr error.", "dial_check_ipv6_addr error.",
                             "Can not open SLAAC file of lo", "SLAAC address not valid!"})
        EXPECT_TRUE(contains(l, want)) << want;
}

TEST_F(McDial, MobileNotWorkOnABoundSatellite) {
    World w;
    w.connected = false;
    struct Case {
        const char* sysmode;
        const char* binded;
        Lines journal;
    } cases[] = {
        {"repeater", "1", {"mobile_not_work", "mobile_disconnect"}},
        {"repeater", "0", {"mobile_disconnect"}},
        {"repeater", "x", {"mobile_disconnect"}},
        {"repeater", nullptr, {"mobile_disconnect"}},
        {"router", "1", {"mobile_disconnect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sysmode) + "/" + (c.binded ? c.binded : "-"));
        world(w);
        uci("etc/config/sysmode", "sysmode", "sysmode", "mode", c.sysmode);
        if (c.binded)
            write("tmp/is_binded", c.binded);
        else
            fs::remove(root_ + "/tmp/is_binded");
        clear_journal();
        step();
        EXPECT_EQ(journal(), c.journal);
        uloop_timeout_cancel(&ctx_->dial_timer);
    }
}

TEST_F(McDial, RouterSolicitationCountdown) {
    World w;
    w.ip_ver = 1;
    world(w);
    mobile_ifname("lo");
    dial_free(ctx_);
    ctx_ = dial_alloc();
    write("proc/sys/net/ipv6/conf/lo/sendrs", "0");
    // 3000 s a cycle: the countdown passes below 60000 on the second.
    ctx_->dial_interval = 3000000;
    step();
    EXPECT_EQ(dial_rs_countdown(), 62535);
    routekit("false");
    step();
    EXPECT_EQ(dial_rs_countdown(), 59535);
    EXPECT_EQ(read("/proc/sys/net/ipv6/conf/lo/sendrs"), "0");
    routekit("true\n");
    clear_journal();
    step();
    EXPECT_EQ(dial_rs_countdown(), 65535);
    EXPECT_EQ(read("/proc/sys/net/ipv6/conf/lo/sendrs"), "1");
    EXPECT_EQ(journal(),
              (Lines{"mobile_connect", "mobile_up wanbv6", "routekit mobilev6_connected"}));
    uloop_timeout_cancel(&ctx_->dial_timer);
}

TEST_F(McDial, SitPrefixTexts) {
    struct Case {
        int len;
        const char* want;  // null: none
    } cases[] = {
        {0, nullptr},
        {8, "20"},
        {48, "2001:0db8:00ab:"},
        {56, "2001:0db8:00ab:cd"},
        {60, nullptr},
        {64, "2001:0db8:00ab:cdef:"},
        {72, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        char out[40] = "#";
        bool ok = dial_sit_prefix("2001:db8:ab:cdef:1::2", c.len, out, sizeof out);
        EXPECT_EQ(ok, c.want != nullptr);
        if (c.want) {
            EXPECT_STREQ(out, c.want);
        }
    }
    char small[8];
    EXPECT_FALSE(dial_sit_prefix("2001:db8::", 64, small, sizeof small));
    char out[40];
    EXPECT_FALSE(dial_sit_prefix("10.0.0.1", 64, out, sizeof out));
}

TEST_F(McDial, GetRtParam) {
    const std::string v4 =
        "\"error\":0,\"IPADDRV4\":\"10.0.0.2\",\"MASKV4\":\"255.255.255.0\",\"GATEWAYV4\":"
        "\"10.0.0.1\",\"PRIDNSV4\":\"10.0.0.250\",\"SECDNSV4\":\"10.0.0.251\",\"MTUV4\":1500";
    const std::string dns6 =
        "\"PRIDNSV6\":\"2001:db8::53\",\"SECDNSV6\":\"2001:db8::54\",\"MTUV6\":0";
    const std::string conf = "proc/sys/net/ipv6/conf/wwan0/";
    struct Case {
        const char* name;
        World w;
        std::string args;
        const char* slaac;    // null: missing
        const char* gateway;  // null: missing
        Lines replies;
        bool restart;     // the whole IPv6 restart
        bool gw_restart;  // disable_ipv6 only
    } cases[] = {
        {"neither", World{}, "{}", nullptr, nullptr, {}, false, false},
        {"wrong types",
         World{},
         "{\"ipv4\":\"yes\",\"ipv6\":1}",
         nullptr,
         nullptr,
         {},
         false,
         false},
        {"not ready",
         World{.connected = false},
         "{\"ipv4\":true}",
         nullptr,
         nullptr,
         {"{\"error\":1}"},
         false,
         false},
        {"no parameters",
         World{.rt_param = false},
         "{\"ipv4\":true,\"ipv6\":true}",
         nullptr,
         nullptr,
         {"{\"error\":1}"},
         false,
         false},
        {"ipv4", World{}, "{\"ipv4\":true}", nullptr, nullptr, {"{" + v4 + "}"}, false, false},
        {"ipv6 with gateway",
         World{},
         "{\"ipv6\":true}",
         "2001:db8:0:1::2 64\n",
         "fe80::1\n",
         {"{\"error\":0,\"IPADDRV6\":\"2001:db8:0:1::2\",\"PREFIXV6\":\"64\",\"GATEWAYV6\":"
          "\"fe80::1\",\"SITPREFIXV6\":\"2001:0db8:0000:0001:\"," +
          dns6 + "}"},
         false,
         false},
        {"ipv6 /60 without gateway",
         World{},
         "{\"ipv6\":true}",
         "2001:db8:0:1::2 60\n",
         "garbage\n",
         {"{\"error\":0,\"IPADDRV6\":\"2001:db8:0:1::2\",\"PREFIXV6\":\"60\"," + dns6 + "}"},
         false,
         true},
        {"ipv6 SLAAC invalid",
         World{},
         "{\"ipv6\":true}",
         "2001:db8::2\n",
         nullptr,
         {"{\"error\":0," + dns6 + "}"},
         true,
         false},
        {"both: two replies",
         World{},
         "{\"ipv4\":true,\"ipv6\":true}",
         nullptr,
         nullptr,
         {"{" + v4 + "}", "{" + v4 + "," + dns6 + "}"},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world(c.w);
        for (const char* f : {"accept_ra", "autoconf", "sendrs", "disable_ipv6"})
            write(conf + f, "x");
        if (c.slaac)
            write(conf + "slaac_addr", c.slaac);
        else
            fs::remove(root_ + "/" + conf + "slaac_addr");
        if (c.gateway)
            write(conf + "default_gateway", c.gateway);
        else
            fs::remove(root_ + "/" + conf + "default_gateway");
        clear_replies();
        EXPECT_EQ(call("get_rt_param", c.args), 0);
        EXPECT_EQ(replies(), c.replies);
        EXPECT_EQ(read("/" + conf + "accept_ra"), c.restart ? "2" : "x");
        EXPECT_EQ(read("/" + conf + "autoconf"), c.restart ? "1" : "x");
        EXPECT_EQ(read("/" + conf + "sendrs"), c.restart ? "1" : "x");
        EXPECT_EQ(read("/" + conf + "disable_ipv6"), c.restart || c.gw_restart ? "0" : "x");
    }
}

TEST_F(McDial, SetDebugGetAndPeerbook) {
    world(World{});
    EXPECT_EQ(call("set",
                   "{\"dial_interval\":1000,\"backup_interval\":2000,"
                   "\"rebackup_interval\":30,\"enable\":true,\"debug\":true,"
                   "\"backup\":true,\"loglevel\":7}"),
              0);
    EXPECT_TRUE(replies().empty());
    EXPECT_EQ(ctx_->dial_interval, 1000);
    // "enable" only stores the flag: no timer.
    EXPECT_FALSE(ctx_->dial_timer.pending);
    EXPECT_EQ(g_mc_dial_log_level, 7);
    // Wrong types count as absent.
    EXPECT_EQ(call("set", "{\"dial_interval\":\"9\",\"debug\":1}"), 0);
    EXPECT_EQ(ctx_->dial_interval, 1000);
    // An interval below its floor (a fifth of its default) is refused and the call
    // changes nothing else.
    for (const char* bad :
         {"{\"dial_interval\":0,\"debug\":false}", "{\"dial_interval\":-5,\"debug\":false}",
          "{\"dial_interval\":1,\"debug\":false}", "{\"dial_interval\":999,\"debug\":false}",
          "{\"backup_interval\":0,\"debug\":false}", "{\"backup_interval\":999,\"debug\":false}",
          "{\"backup_interval\":-1000,\"debug\":false}",
          "{\"rebackup_interval\":1,\"debug\":false}",
          "{\"rebackup_interval\":-1,\"debug\":false}"}) {
        EXPECT_EQ(call("set", bad), UBUS_STATUS_INVALID_ARGUMENT) << bad;
        EXPECT_EQ(ctx_->dial_interval, 1000) << bad;
        EXPECT_EQ(ctx_->backup_interval, 2000) << bad;
        EXPECT_EQ(ctx_->rebackup_interval, 30) << bad;
        EXPECT_EQ(ctx_->debug, 1) << bad;
    }
    call("debug");
    EXPECT_EQ(replies(),
              Lines{"{\"enable\":true,\"backup\":true,\"debug\":true,\"dial_interval\":1000,"
                    "\"backup_interval\":2000,\"rebackup_interval\":30,\"loglevel\":7,"
                    "\"ip_v4\":\"\",\"mask_v4\":\"\",\"gw_v4\":\"\",\"dns_pri_v4\":\"\","
                    "\"dns_sec_v4\":\"\"}"});
    call("set", "{\"backup\":false,\"loglevel\":5}");
    EXPECT_EQ(ctx_->backup, 0);

    clear_replies();
    write("tmp/backup_switch", "on\n");
    call("get", "{\"dial_ready_status\":true,\"backup_ready_status\":true}");
    call("get", "{}");
    world(World{.ip_ver = -1});
    call("get", "{\"dial_ready_status\":true}");
    // Backup is not supported on this router (yet): never ready.
    EXPECT_EQ(replies(),
              (Lines{"{\"dial_ready\":1,\"backup_ready\":0}", "{}", "{\"dial_ready\":0}"}));

    clear_replies();
    call("peerbook_event", "{\"event_type\":\"peer_join\"}");
    call("peerbook_event", "{\"event_type\":5}");
    EXPECT_EQ(replies(), (Lines{"{\"event_type\":\"peer_join\",\"error\":0}",
                                "{\"event_type\":\"\",\"error\":0}"}));
}

TEST_F(McDial, StartStopAndTheIntervalOfTheRunningTimer) {
    world(World{.connected = false});
    uloop_init();
    ctx_->dial_interval = 20;
    EXPECT_EQ(call("start"), 0);
    EXPECT_EQ(ctx_->enabled, 1);
    EXPECT_TRUE(ctx_->dial_timer.pending);
    // The running timer keeps its 20 ms; the next one is armed with the new interval.
    call("set", "{\"dial_interval\":600000}");
    EXPECT_LE(uloop_timeout_remaining(&ctx_->dial_timer), 20);
    for (int i = 0; i < 200 && journal().empty(); ++i) uloop_run_timeout(10);
    EXPECT_EQ(journal(), Lines{"mobile_disconnect"});
    EXPECT_GT(uloop_timeout_remaining(&ctx_->dial_timer), 500000);
    EXPECT_EQ(call("stop"), 0);
    EXPECT_EQ(ctx_->enabled, 0);
    EXPECT_FALSE(ctx_->dial_timer.pending);
    uloop_done();
}

}  // namespace

// ---- WAN backup ----

namespace {

using kr_test::kFastOff;
using kr_test::kFastOn;
using kr_test::kToEthernet;
using kr_test::kToMobile;

Lines join(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const char kRouteHeader[] =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

std::string g_tunnel_reply;
int g_lookup_rc = 0;

int fake_lookup(struct ubus_context*, const char* path, uint32_t* id) {
    *id = 7;
    return strcmp(path, "network.interface.internet") == 0 ? g_lookup_rc : -1;
}
int fake_invoke(struct ubus_context*, uint32_t, const char*, struct blob_attr*, int,
                std::string* reply) {
    *reply = g_tunnel_reply;
    return 0;
}

class McBackup : public McDial {
protected:
    void SetUp() override {
        McDial::SetUp();
        ASSERT_TRUE(kr_stubs::install(root_, {"ifconfig", "ip"}));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/ubus"));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "etc/init.d/shortcut-fe"));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "etc/init.d/qos"));
        mobile_backup("false");
        mobile_ifname("wwan0");
        dial_free(ctx_);
        ctx_ = dial_alloc();
        for (const char* f :
             {"proc/sys/net/ipv6/conf/all/disable_ipv6", "proc/sys/net/ipv6/conf/wwan0/accept_ra",
              "proc/sys/net/ipv6/conf/wwan0/slaac_addr", "proc/fc/ctrl/is_lteMode"})
            write(f, "x");
        fs::create_directories(root_ + "/tmp");
        g_now = 1000;
        dial_backup_set_last_return(0);
    }
    void TearDown() override {
        mc_lookup_id = saved_lookup_;
        mc_invoke = saved_invoke_;
        McDial::TearDown();
    }
    void mobile_backup(const std::string& reconnected) {
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/sbin/mobile_backup", {reconnected, 0, ""}));
    }
    void route(const std::string& lines) { write("proc/net/route", kRouteHeader + lines); }

    int (*const saved_lookup_)(struct ubus_context*, const char*, uint32_t*) = mc_lookup_id;
    int (*const saved_invoke_)(struct ubus_context*, uint32_t, const char*, struct blob_attr*, int,
                               std::string*) = mc_invoke;
};

TEST_F(McBackup, BackupProcess) {
    g_mc_dial_log_level = MC_LOG_DEBUG;
    const std::string with_route = "wwan0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    struct Case {
        const char* name;
        const char* state;  // /tmp/backup_state
        const char* online;
        bool ready;
        bool route;
        const char* reconnected;  // what "mobile_backup ewan_is_reconnected" prints
        const char* ewan;         // /tmp/ewan_connected
        uint32_t since_return;    // seconds
        int new_state;
        Lines journal;
        const char* lte;  // is_lteMode afterwards
        const char* ewan_after;
    } cases[] = {
        {"on Ethernet, online", "1", "1", true, false, "false", "0", 100, 1, {}, "x", "0"},
        {"on Ethernet, offline", "1", "0", true, false, "false", "0", 100, 2,
         join({kToMobile, kFastOn}), "1", "0\n"},
        {"offline, tunnel bit only", "1", "2", true, false, "false", "1", 100, 2,
         join({kToMobile, kFastOn}), "1", "0\n"},
        {"offline, not ready", "1", "0", false, false, "false", "0", 100, 1, {}, "x", "0"},
        {"offline, too soon after a return",
         "1",
         "0",
         true,
         false,
         "false",
         "0",
         9,
         1,
         {},
         "x",
         "0"},
        {"offline, the re-backup interval passed", "1", "0", true, false, "false", "0", 10, 2,
         join({kToMobile, kFastOn}), "1", "0\n"},
        {"on mobile, route gone", "2", "0", true, false, "false", "0", 100, 1,
         join({kToEthernet, kFastOff}), "0", "0"},
        {"on mobile, WAN reconnected",
         "2",
         "0",
         true,
         true,
         "true",
         "0",
         100,
         2,
         {"mobile_backup ewan_is_reconnected", "ubus call statlink backup"},
         "x",
         "0"},
        {"on mobile, WAN still away",
         "2",
         "0",
         true,
         true,
         "false",
         "0",
         100,
         2,
         {"mobile_backup ewan_is_reconnected"},
         "x",
         "0"},
        {"on mobile, WAN recovered", "2", "1", true, true, "false", "1", 100, 1,
         join({{"mobile_backup ewan_is_reconnected"}, kToEthernet, kFastOff}), "0", "1"},
        {"off", "0", "0", true, false, "false", "0", 100, 0, {}, "x", "0"},
        {"garbage state", "on", "0", true, false, "false", "0", 100, 0, {}, "x", "0"},
        {"negative state", "-2", "0", true, false, "false", "0", 100, 0, {}, "x", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.connected = c.ready;
        world(w);
        write("tmp/backup_state", c.state);
        write("tmp/is_online", c.online);
        write("tmp/ewan_connected", c.ewan);
        write("proc/fc/ctrl/is_lteMode", "x");
        route(c.route ? with_route : "");
        mobile_backup(c.reconnected);
        dial_backup_set_last_return(g_now - c.since_return);
        clear_journal();
        backup_process(ctx_);
        Lines j = journal();
        // The IPv6 check of a recovery runs in the background: not part of the order.
        bool v6plus = std::find(j.begin(), j.end(), "mobile_backup check_v6plus") != j.end();
        j.erase(std::remove(j.begin(), j.end(), "mobile_backup check_v6plus"), j.end());
        EXPECT_EQ(j, c.journal);
        EXPECT_EQ(dial_get_backup_state(), c.new_state);
        EXPECT_EQ(read("/proc/fc/ctrl/is_lteMode"), c.lte);
        EXPECT_EQ(read("/tmp/ewan_connected"), c.ewan_after);
        if (std::string(c.name) == "on mobile, WAN recovered") {
            EXPECT_TRUE(wait_for_line("mobile_backup check_v6plus") || v6plus);
        }
        uloop_timeout_cancel(&ctx_->dial_timer);
    }
    // After a return the next pass waits for the re-backup interval, whichever way it came.
    for (bool recovered : {true, false}) {
        SCOPED_TRACE(recovered ? "recovered" : "route gone");
        write("tmp/backup_state", "2");
        write("tmp/ewan_connected", recovered ? "1" : "0");
        route(recovered ? with_route : "");
        dial_backup_set_last_return(0);
        backup_process(ctx_);
        EXPECT_EQ(dial_get_backup_state(), 1);
        write("tmp/is_online", "0");
        g_now += 9;
        clear_journal();
        backup_process(ctx_);
        EXPECT_TRUE(journal().empty());
        EXPECT_EQ(dial_get_backup_state(), 1);
        g_now += 1;
        backup_process(ctx_);
        EXPECT_EQ(dial_get_backup_state(), 2);
        uloop_timeout_cancel(&ctx_->dial_timer);
    }
    std::string l = read("/var/log/mobilectl.log");
    for (const char* want :
         {"mobile backup is not ready.", "backup to mobile", "backup_ewan_recovered",
          "backup should not enter disabled state.", "backup_ewan_reconnected"})
        EXPECT_TRUE(contains(l, want)) << want;
}

TEST_F(McBackup, SupportedAndSwitchOff) {
    struct Case {
        const char* sysmode;
        const char* access;
        bool supported;
    } cases[] = {
        {"router", "wired", true},    {"router", nullptr, true},   {"ap", "wired", false},
        {"repeater", "wired", false}, {"router", "mobile", false}, {nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sysmode ? c.sysmode : "-") + "/" + (c.access ? c.access : "-"));
        uci("etc/config/sysmode", "sysmode", "sysmode", "mode", c.sysmode);
        uci("etc/config/accessmode", "accessmode", "accessmode", "mode", c.access);
        EXPECT_EQ(dial_backup_supported(), c.supported);
        // Off on a supported router returns to Ethernet whatever the state was.
        write("tmp/backup_state", "2");
        clear_journal();
        dial_backup_sw_off(ctx_);
        EXPECT_EQ(journal(), c.supported ? kToEthernet : Lines{});
        EXPECT_EQ(read("/tmp/backup_state"), "0\n");
        EXPECT_EQ(ctx_->backup, 0);
    }
}

TEST_F(McBackup, SwitchOnBoostAndDelay) {
    uloop_init();
    ctx_->backup_interval = 1000;
    dial_backup_sw_on(ctx_);
    EXPECT_EQ(read("/tmp/backup_state"), "1\n");
    EXPECT_EQ(ctx_->backup, 1);
    EXPECT_EQ(ctx_->hybrid_enable_stamp, g_now);
    EXPECT_TRUE(ctx_->backup_timer.pending);
    EXPECT_TRUE(ctx_->backup_hb_timer.pending);
    dial_backup_sw_boost(ctx_);
    EXPECT_LE(uloop_timeout_remaining(&ctx_->backup_timer), 0);
    dial_backup_sw_delay(ctx_);
    EXPECT_GT(uloop_timeout_remaining(&ctx_->backup_timer), 900);
    dial_backup_sw_boost(nullptr);
    dial_backup_sw_delay(nullptr);
    // Off cancels the backup timer; the heartbeat keeps running.
    dial_backup_sw_off(ctx_);
    EXPECT_FALSE(ctx_->backup_timer.pending);
    EXPECT_TRUE(ctx_->backup_hb_timer.pending);
    uloop_timeout_cancel(&ctx_->backup_hb_timer);
    uloop_done();
}

TEST_F(McBackup, StateFileAndDefaultRoute) {
    struct StateCase {
        const char* text;  // null: missing
        int state;
    } states[] = {{nullptr, 0}, {"-1\n", 0}, {"x1\n", 0}, {"2\n", 2}, {"1 extra\n", 1}, {"7\n", 0}};
    for (const auto& c : states) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        if (c.text)
            write("tmp/backup_state", c.text);
        else
            fs::remove(root_ + "/tmp/backup_state");
        EXPECT_EQ(dial_get_backup_state(), c.state);
    }
    struct RouteCase {
        const char* name;
        const char* lines;  // null: no file
        bool route;
    } routes[] = {
        {"default route", "wwan0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
        {"gateway 0", "wwan0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", false},
        {"another interface", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         false},
        {"not the default", "wwan0\t0000000A\t0100000A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", false},
        {"after others",
         "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
         "wwan0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         true},
        {"garbage", "wwan0 zz\n", false},
        {"header only", "", false},
        {"no file", nullptr, false},
    };
    for (const auto& c : routes) {
        SCOPED_TRACE(c.name);
        if (c.lines)
            route(c.lines);
        else
            fs::remove(root_ + "/proc/net/route");
        EXPECT_EQ(dial_mobile_default_route(), c.route);
    }
    route(routes[0].lines);
    mobile_ifname(nullptr);
    EXPECT_FALSE(dial_mobile_default_route());
}

TEST_F(McBackup, OnlineTestWithATunnel) {
    mc_lookup_id = fake_lookup;
    mc_invoke = fake_invoke;
    struct Case {
        const char* wan_type;
        const char* online;
        int lookup_rc;
        const char* reply;
        bool want;
    } cases[] = {
        {"dhcp", "1", 0, "{\"state\":\"disconnected\"}", true},
        {"dhcp", "0", 0, "{}", false},
        {"l2tp", "1", 0, "{\"state\":\"disconnected\"}", false},
        {"l2tp", "1", 0, "{\"other\":1}", false},  // no "state": the last answer stays
        {"pptp", "1", 0, "{\"state\":\"connected\"}", true},
        {"pptp", "1", 0, "{\"other\":1}", true},
        {"l2tp", "1", 4, "{\"state\":\"disconnected\"}", true},  // lookup failed: online
        {"l2tp", "0", 0, "{\"state\":\"connected\"}", false},
        {"l2tp", "garbage", 0, "{\"state\":\"connected\"}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.wan_type) + " " + c.online + " " + c.reply);
        uci("etc/config/network", "interface", "wan", "wan_type", c.wan_type);
        write("tmp/is_online", c.online);
        g_lookup_rc = c.lookup_rc;
        g_tunnel_reply = c.reply;
        EXPECT_EQ(dial_wan_online(), c.want);
    }
}

}  // namespace
