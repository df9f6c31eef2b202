// The hybrid-mesh backup state machine: both sides' steps, heartbeats and resets
// against a fake peer (sends succeed or fail on command, words and files
// recorded), the test clock, and the router's scripts as recording stubs.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kr_stubs/stubs.h"
#include "libcellsvc/mobile_client.h"
#include "mc_dial/dial_ctx.h"
#include "mc_dial/mc_backup.h"
#include "mc_dial/mc_dial.h"
#include "mc_dial/mc_hybrid.h"
#include "mc_dial/mc_peer_link.h"
#include "mc_fixture.h"
#include "mc_mobile/mc_log.h"
#include "wait_until.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

uint32_t g_now = 1000;
uint32_t test_clock() {
    return g_now;
}

// The peer: every operation recorded; results taken in order, then success.
struct FakePeer {
    Lines sent;
    Lines heartbeats;
    std::deque<int> results;
    std::function<void()> during_push;  // what the peer's lines do while a push waits
    int next() {
        if (results.empty()) return 0;
        int r = results.front();
        results.pop_front();
        return r;
    }
} g_peer;

int fake_msg(_DIAL_CTX*, const char* word) {
    g_peer.sent.push_back(std::string("msg ") + word);
    return g_peer.next();
}
int fake_push(_DIAL_CTX*, const char* local, const char* remote) {
    g_peer.sent.push_back(std::string("file ") + local + (strcmp(local, remote) ? "?" : ""));
    if (g_peer.during_push) g_peer.during_push();
    return g_peer.next();
}
int fake_heartbeat(_DIAL_CTX*, const char* state) {
    g_peer.heartbeats.push_back(state);
    return 0;
}

const char kLanIp[] = "192.168.1.20";
const char kTreMac[] = "0a:1b:2c:3d:4e:5f";
const char kPeerbook[] =
    "{\"KR0001\":{\"ip\":\"192.168.1.20\",\"mac\":\"0a:1b:2c:3d:4e:5f\"},\"other\":{}}";
const char kContrdp[] =
    "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"10.0.0.250\","
    "\"10.0.0.251\",\"\",\"\",0,0,0,1500\r\nOK";

const Lines kHandOver = {"route del -net 0.0.0.0",
                         "mobile_backup ewan_disconnect",
                         "mobile_backup ewan_disable_dftroute",
                         "mobile_backup ewan_disable_dns",
                         "mobile_backup ewan_disable_lanv6",
                         "mobile_backup ewan_connect",
                         "duoctl clean_2_4G_channel_block_list",
                         "ip route flush cache"};
const Lines kReturn = {"route del -net 0.0.0.0",
                       "mobile_backup ewan_recovered",
                       "mobile_backup ewan_enable_dftroute",
                       "mobile_backup ewan_enable_dns",
                       "mobile_backup ewan_enable_lanv6",
                       "mobile_backup update_dftroute",
                       "duoctl update_dns",
                       "ip route flush cache"};
const Lines kTakeOver = {"mobile_backup mobile_enable_connectable", "ifconfig wwan0 up",
                         "mobile_connect", "ip route flush cache"};
const Lines kRelease = {"mobile_backup mobile_disable_connectable", "mobile_disconnect",
                        "ip route flush cache"};

Lines cat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class McHybrid : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        g_now = 1000;
        g_peer = FakePeer{};
        saved_peer_ = hybrid_peer;
        hybrid_peer = {fake_msg, fake_push, fake_heartbeat};
        mc_set_uptime_source(test_clock);
        hybrid_set_fap_down_stamp(0);
        fs::create_directories(root_ + "/tmp");
        ASSERT_TRUE(kr_stubs::install(root_, {"route", "ifconfig", "ip", "mobile_connect",
                                              "mobile_disconnect", "duoctl", "ubus"}));
        stub("usr/sbin/mobile_backup", "f");
        stub("usr/sbin/duoctl", kLanIp);
        stub("usr/bin/ubus", kPeerbook);
        write("etc/config/hybrid_mesh_settings",
              "config hybrid 'info'\n\toption deviceid 'KR0001'\n\toption enable 'true'\n");
        write("etc/config/bind_device_list",
              "config device 'KR0001'\n\toption mac '0A-1B-2C-3D-4E-5F'\n\toption role 'RE'\n");
        write("proc/hyfi_filter/hybrid_mac", "");
        ctx_ = dial_alloc();
        ASSERT_NE(ctx_, nullptr);
        ready(true);
    }
    void TearDown() override {
        // No reset on the way out: the case's state file is its own.
        fs::remove(root_ + "/tmp/hybrid_backup_state");
        dial_free(ctx_);
        hybrid_peer = saved_peer_;
        mc_set_uptime_source(nullptr);
        McTest::TearDown();
    }

    void stub(const std::string& rel, const std::string& output) {
        ASSERT_TRUE(kr_stubs::install_stub(root_, rel, {output, 0, ""}));
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
        std::ofstream(root_ + "/" + rel) << text;
    }
    bool has(const std::string& rel) const { return fs::exists(root_ + "/" + rel); }
    void fap() {
        write("etc/config/sysmode", "config sysmode 'sysmode'\n\toption mode 'router'\n");
    }
    void tre() {
        write("etc/config/sysmode", "config sysmode 'sysmode'\n\toption mode 'repeater'\n");
        write("tmp/fwident-device-id", "KR0001-A\n");
    }
    // The mobile link ready for backup, or not.
    void ready(bool on) {
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        cellsvc::set_default_backend(svc_);
        svc_->on("AT+CPIN?", "+CPIN: READY\r\nOK");
        svc_->on("AT+CLCK=\"SC\",2", "+CLCK: 1\r\nOK");
        svc_->on("AT+CEREG?", on ? "+CEREG: 0,1\r\nOK" : "+CEREG: 0,2\r\nOK");
        svc_->on("AT+CREG?", "+CREG: 0,0\r\nOK");
        svc_->on("AT+COPS?", "+COPS: 0,0,\"Kestrel Net\",7\r\nOK");
        svc_->on("AT+KZRNDIS?", "+KZRNDIS: 1,1\r\nOK");
        svc_->on("AT+CGCONTRDP=1", kContrdp);
        svc_->set_store("cfg", {{"item.6", "1"}});
        svc_->set_store("prof",
                        {{"count", "1"}, {"active", "1"}, {"1.apn", "internet"}, {"1.ip", "0"}});
    }
    void state(int s) { dial_set_hybrid_state(s); }
    void msg(const char* word) {
        if (word)
            write("tmp/socket6_msg", std::string(word) + "\n");
        else
            fs::remove(root_ + "/tmp/socket6_msg");
    }
    // What ran, without the background notices (checked on their own).
    Lines journal() const {
        Lines j;
        for (const auto& l : kr_stubs::read_argv_log(root_))
            if (l.find("notify_hybrid_backup") == std::string::npos) j.push_back(l);
        return j;
    }
    bool noticed(const std::string& line) const {
        return kr_test::wait_until([&] {
            auto j = kr_stubs::read_argv_log(root_);
            return std::find(j.begin(), j.end(), line) != j.end();
        });
    }
    // Runs one pass from the step's state and checks what it did.
    void check_step(const struct Step& s, void (*pass)(_DIAL_CTX*, int), int next_read);
    void clear() {
        kr_stubs::clear_argv_log(root_);
        g_peer.sent.clear();
        g_peer.heartbeats.clear();
        g_peer.results.clear();
    }

    _DIAL_CTX* ctx_ = nullptr;
    HybridPeerOps saved_peer_{};
};

TEST_F(McHybrid, StateNamesAndFile) {
    struct Case {
        const char* text;
        int state;
    } cases[] = {
        {"hybrid_disable", 0},      {"hybrid_enable", 1},
        {"hybrid_mobile_check", 2}, {"active_re_done", 3},
        {"app_tre_sync", 4},        {"aviliable_recover", 5},
        {"app_fap_sync", 6},        {"hybrid_enable_x", 1},  // each name over its own length
        {"hybrid_enabl", 0},        {"", 0},
        {"HYBRID_ENABLE", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dial_hybrid_str_to_state(c.text), c.state);
    }
    EXPECT_STREQ(dial_hybrid_state_to_str(7), "unknow");
    EXPECT_STREQ(dial_hybrid_state_to_str(-1), "unknow");
    EXPECT_EQ(dial_get_hybrid_state(), 0);  // no file
    dial_set_hybrid_state(5);
    EXPECT_EQ(read("/tmp/hybrid_backup_state"), "aviliable_recover\n");
    EXPECT_EQ(dial_get_hybrid_state(), 5);
    write("tmp/hybrid_backup_state", "  app_tre_sync extra words\n");
    EXPECT_EQ(dial_get_hybrid_state(), 4);
    EXPECT_TRUE(contains(console(), "dial_set_hybrid_backup_state: aviliable_recover"));
}

TEST_F(McHybrid, ModeFromRoleAndDeviceIdentity) {
    struct Case {
        const char* sysmode;
        const char* fwident;  // null: no file
        int mode;
    } cases[] = {
        {"router", nullptr, 3},   {"repeater", "KR0001-A", 2}, {"repeater", "KR0002", 1},
        {"repeater", nullptr, 1}, {"ap", "KR0001", 0},         {nullptr, "KR0001", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sysmode ? c.sysmode : "-") + "/" +
                     (c.fwident ? c.fwident : "-"));
        fs::remove(root_ + "/etc/config/sysmode");
        if (c.sysmode)
            write("etc/config/sysmode",
                  std::string("config sysmode 'sysmode'\n\toption mode '") + c.sysmode + "'\n");
        fs::remove(root_ + "/tmp/fwident-device-id");
        if (c.fwident) write("tmp/fwident-device-id", std::string(c.fwident) + "\n");
        EXPECT_EQ(hybrid_check_mode(), c.mode);
        EXPECT_EQ(hybrid_is_fap(), c.mode == 3);
    }
    EXPECT_TRUE(hybridmesh_support());
    write("etc/config/hybrid_mesh_settings", "config hybrid 'info'\n\toption enable 'false'\n");
    EXPECT_FALSE(hybridmesh_support());
}

TEST_F(McHybrid, PeerValues) {
    for (const char* ok : {"192.168.1.20", "10.0.0.1", "0.0.0.0"})
        EXPECT_TRUE(hybrid_valid_ipv4(ok)) << ok;
    for (const char* bad :
         {"", "192.168.1", "192.168.1.256", "1.2.3.4;reboot", " 1.2.3.4", "fe80::1", "1.2.3.4 5"})
        EXPECT_FALSE(hybrid_valid_ipv4(bad)) << bad;
    for (const char* ok : {"0a:1b:2c:3d:4e:5f", "0A:1B:2C:3D:4E:5F"})
        EXPECT_TRUE(hybrid_valid_mac(ok)) << ok;
    for (const char* bad : {"", "0a-1b-2c-3d-4e-5f", "0a:1b:2c:3d:4e:5", "0a:1b:2c:3d:4e:5g",
                            "0a:1b:2c:3d:4e:5f;", "0a:1b:2c:3d:4e:5f0"})
        EXPECT_FALSE(hybrid_valid_mac(bad)) << bad;
    for (const char* ok : {"0", "1", "1,2,3", "1,2,3,4,5,6,7,8,9,10,11,12,13,14"})
        EXPECT_TRUE(hybrid_valid_channel_list(ok)) << ok;
    for (const char* bad : {"", ",", "1,", ",1", "1,,2", "1;2", "1,2 3", "1,$(reboot)", "1234",
                            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,1"})
        EXPECT_FALSE(hybrid_valid_channel_list(bad)) << bad;
}

TEST_F(McHybrid, PeerDirectory) {
    struct Case {
        const char* output;
        int rc;
        const char* ip;
        int mac_rc;
    } cases[] = {
        {kPeerbook, 0, "192.168.1.20", 0},
        {"{\"KR0001\":{\"ip\":\"192.168.1.300\",\"mac\":\"0a:1b:2c:3d:4e:5f;x\"}}", -1, "", -1},
        {"{\"KR0001\":{\"ip\":5}}", -1, "", -1},
        {"{\"KR0001\":\"192.168.1.20\"}", -1, "", -1},
        {"{\"KR0002\":{\"ip\":\"192.168.1.20\"}}", -1, "", -1},
        {"not json", -1, "", -1},
        {"", -1, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        stub("usr/bin/ubus", c.output);
        std::string ip, mac;
        EXPECT_EQ(get_tre_ip_from_peerbook(ip), c.rc);
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(read("/tmp/peerbook_re_info"), c.output);
        EXPECT_EQ(get_tre_mac_from_peerbook(mac), c.mac_rc);
        // The lagecy ways: the bound device's MAC, the TRE's LAN address file.
        EXPECT_EQ(get_tre_mac(mac), 0);
        EXPECT_EQ(mac, kTreMac);
    }
    EXPECT_EQ(kr_stubs::read_argv_log(root_).front(), "ubus call peerbook get_re_info");

    std::string ip;
    stub("usr/bin/ubus", "");
    EXPECT_EQ(fap_get_lan_ip(ip), -1);  // no file
    write("tmp/hybrid_lan_ip", "1.2.3.4;reboot\n");
    EXPECT_EQ(fap_get_lan_ip(ip), -1);
    EXPECT_EQ(tre_get_lan_ip(ip), -1);
    write("tmp/hybrid_lan_ip", "192.168.1.21 extra\n");
    EXPECT_EQ(fap_get_lan_ip(ip), 0);
    EXPECT_EQ(ip, "192.168.1.21");
    write("etc/config/bind_device_list",
          "config device 'KR0001'\n\toption mac '0A-1B-2C-3D-4E-5F;x'\n");
    std::string mac;
    EXPECT_EQ(get_tre_mac(mac), -1);
}

// One pass of one side: the world before it and what it did.
struct Step {
    const char* name;
    int state;
    const char* msg;  // waiting message; null: none
    std::deque<int> results;
    Lines journal;
    Lines sent;
    bool consumed;
    int next;
};

void McHybrid::check_step(const Step& s, void (*pass)(_DIAL_CTX*, int), int next_read) {
    ctx_->hybrid_step_stamp = 1;
    clear();
    g_peer.results = s.results;
    pass(ctx_, s.state);
    EXPECT_EQ(journal(), s.journal);
    EXPECT_EQ(g_peer.sent, s.sent);
    EXPECT_EQ(!has("tmp/socket6_msg"), s.consumed || !s.msg);
    EXPECT_EQ(dial_get_hybrid_state(), next_read);
    // A step that moved renews the latency stamp.
    EXPECT_EQ(ctx_->hybrid_step_stamp, s.next != s.state ? g_now : 1u);
}

TEST_F(McHybrid, FapSteps) {
    fap();
    struct Case {
        Step s;
        bool online = false;
        uint32_t enabled_for = 60;  // seconds in state 1
        bool reconnected = false, ewan_back = false, archive = false, peerbook = true;
        bool lan_ip_file = false;
    };
    const Lines kRecovered =
        cat({{"mobile_backup ewan_is_reconnected", "ubus call statlink backup", "duoctl dns_sync"},
             kReturn,
             {"duoctl collect_lan_ip"}});
    std::vector<Case> cases = {
        {{"1 online", 1, nullptr, {}, {}, {}, false, 1}, true},
        {{"1 offline within the re-backup interval", 1, nullptr, {}, {}, {}, false, 1}, false, 9},
        {{"1 offline", 1, nullptr, {}, {}, {"msg ewan_offline"}, false, 2}, false, 10},
        {{"1 offline, send fails", 1, nullptr, {-1}, {}, {"msg ewan_offline"}, false, 1}},
        {{"2 waiting", 2, nullptr, {}, {}, {}, false, 2}},
        {{"2 ethernet back", 2, nullptr, {}, {"duoctl link_resolv_conf"}, {}, false, 1}, true},
        {{"2 mobile_backup_check",
          2,
          "mobile_backup_check",
          {},
          kHandOver,
          {"msg fap_backup_down"},
          true,
          3}},
        {{"2 hand-over not told",
          2,
          "mobile_backup_check",
          {-1},
          kHandOver,
          {"msg fap_backup_down"},
          false,
          2}},
        {{"3 other word", 3, "mobile_backup_check", {}, {}, {}, false, 3}},
        {{"3 mobile_backup",
          3,
          "mobile_backup",
          {},
          {"ubus call peerbook get_re_info", "ubus call peerbook get_re_info",
           "duoctl fap_load_tre_network_config 192.168.1.20", "duoctl mobile_app_service_down"},
          {"msg net_info_sync"},
          true,
          4}},
        {{"3 no address of the TRE",
          3,
          "mobile_backup",
          {},
          cat({{"ubus call peerbook get_re_info", "ubus call peerbook get_re_info"},
               kReturn,
               {"duoctl link_resolv_conf"}}),
          {},
          true,
          1},
         false,
         60,
         false,
         false,
         false,
         false},
        {{"3 address from the lagecy file",
          3,
          "mobile_backup",
          {-1},
          {"ubus call peerbook get_re_info", "ubus call peerbook get_re_info",
           "duoctl fap_load_tre_network_config 192.168.1.20"},
          {"msg net_info_sync"},
          false,
          3},
         false,
         60,
         false,
         false,
         false,
         false,
         true},
        {{"4 no archive",
          4,
          "sync_app_tre",
          {},
          {"duoctl mobile_app_data_pack sync.tar"},
          {},
          false,
          4}},
        {{"4 archive sent",
          4,
          "sync_app_tre",
          {},
          {},
          {"file /tmp/sync.tar", "msg tre_sync_over"},
          true,
          5},
         false,
         60,
         false,
         false,
         true},
        {{"4 archive not taken", 4, "sync_app_tre", {-1}, {}, {"file /tmp/sync.tar"}, false, 4},
         false,
         60,
         false,
         false,
         true},
        {{"5 ethernet not back",
          5,
          nullptr,
          {},
          {"mobile_backup ewan_is_reconnected"},
          {},
          false,
          5}},
        {{"5 reconnected, not yet connected",
          5,
          nullptr,
          {},
          {"mobile_backup ewan_is_reconnected", "ubus call statlink backup"},
          {},
          false,
          5},
         false,
         60,
         true},
        {{"5 ethernet back",
          5,
          nullptr,
          {},
          cat({kRecovered, {"duoctl link_resolv_conf"}}),
          {"file /tmp/hybrid_dns", "file /tmp/hybrid_lan_ip", "msg ewan_recovered"},
          false,
          6},
         false,
         60,
         true,
         true},
        {{"5 ethernet back, file not taken",
          5,
          nullptr,
          {0, -1},
          kRecovered,
          {"file /tmp/hybrid_dns", "file /tmp/hybrid_lan_ip"},
          false,
          5},
         false,
         60,
         true,
         true},
        {{"5 block list",
          5,
          "channel_block_list=1,2,3",
          {},
          {"mobile_backup ewan_is_reconnected", "duoctl apply_2_4G_channel_block_list 1,2,3"},
          {},
          true,
          5}},
        {{"5 block list that is no list",
          5,
          "channel_block_list=1;reboot",
          {},
          {"mobile_backup ewan_is_reconnected"},
          {},
          true,
          5}},
        {{"6 mobile_off",
          6,
          "mobile_off",
          {},
          {"ubus call peerbook get_re_info"},
          {"msg sync_app_fap"},
          true,
          6}},
        {{"6 mobile_off not answered",
          6,
          "mobile_off",
          {-1},
          {"ubus call peerbook get_re_info"},
          {"msg sync_app_fap"},
          false,
          6}},
        {{"6 fap_sync_over",
          6,
          "fap_sync_over",
          {},
          {"duoctl mobile_app_data_unpack sync.tar", "duoctl mobile_app_service_up"},
          {},
          true,
          1}},
        {{"7 no such state", 7, "mobile_off", {}, {}, {}, false, 7}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.s.name);
        state(c.s.state);
        msg(c.s.msg);
        write("tmp/is_online", c.online ? "1\n" : "0\n");
        write("tmp/ewan_connected", c.ewan_back ? "1\n" : "0\n");
        stub("usr/sbin/mobile_backup", c.reconnected ? "t" : "f");
        stub("usr/bin/ubus", c.peerbook ? kPeerbook : "");
        fs::remove(root_ + "/tmp/hybrid_lan_ip");
        if (c.lan_ip_file) write("tmp/hybrid_lan_ip", std::string(kLanIp) + "\n");
        fs::remove(root_ + "/tmp/sync.tar");
        if (c.archive) write("tmp/sync.tar", "archive");
        fs::remove(root_ + "/tmp/test_channel_block_list");
        write("proc/hyfi_filter/hybrid_mac", "");
        ctx_->hybrid_enable_stamp = g_now - c.enabled_for;
        check_step(c.s, hybrid_fap_switch, c.s.next == 7 ? 0 : c.s.next);
    }
}

TEST_F(McHybrid, FapStepFilesAndNotices) {
    fap();
    // Hand-over: the markers go, /tmp/ewan_connected says the WAN is away.
    state(2);
    msg("mobile_backup_check");
    write("tmp/hybrid_dns.complete", "1");
    write("tmp/hybrid_lan_ip.complete", "1");
    write("tmp/ewan_connected", "1\n");
    hybrid_fap_switch(ctx_, 2);
    EXPECT_FALSE(has("tmp/hybrid_dns.complete"));
    EXPECT_FALSE(has("tmp/hybrid_lan_ip.complete"));
    EXPECT_EQ(read("/tmp/ewan_connected"), "0\n");
    // The TRE's MAC into the filter, the archive of an earlier exchange gone.
    msg("mobile_backup");
    write("tmp/sync.tar", "old");
    write("tmp/sync.tar.complete", "1");
    hybrid_fap_switch(ctx_, 3);
    EXPECT_EQ(read("/proc/hyfi_filter/hybrid_mac"), kTreMac);
    EXPECT_FALSE(has("tmp/sync.tar"));
    EXPECT_FALSE(has("tmp/sync.tar.complete"));
    // Archive sent: the notice in the background.
    msg("sync_app_tre");
    write("tmp/sync.tar", "new");
    hybrid_fap_switch(ctx_, 4);
    EXPECT_TRUE(noticed("duoctl notify_hybrid_backup_on"));
    // A block list applied as plain data.
    msg("channel_block_list=11,12,13");
    hybrid_fap_switch(ctx_, 5);
    EXPECT_EQ(read("/tmp/test_channel_block_list"), "11,12,13");
    msg("mobile_off");
    state(6);
    hybrid_fap_switch(ctx_, 6);
    EXPECT_EQ(read("/proc/hyfi_filter/hybrid_mac"), "00:00:00:00:00:00");
    msg("fap_sync_over");
    g_now += 100;
    hybrid_fap_switch(ctx_, 6);
    EXPECT_TRUE(noticed("duoctl notify_hybrid_backup_off"));
    EXPECT_EQ(ctx_->hybrid_enable_stamp, g_now);
}

TEST_F(McHybrid, TreSteps) {
    tre();
    struct Case {
        Step s;
        bool ready = true;
        uint32_t since_down = 10;  // seconds since the "fap_backup_down" stamp
        const char* lan_ip = kLanIp;
        const char* block_list = nullptr;
        const char* snapshot_ip = kLanIp;  // the route snapshot's LAN address
    };
    std::vector<Case> cases = {
        {{"1 ewan_offline", 1, "ewan_offline", {}, {}, {}, true, 2}},
        {{"1 other word", 1, "mobile_backup", {}, {}, {}, false, 1}},
        {{"2 ready", 2, nullptr, {}, {}, {"msg mobile_backup_check"}, false, 3}},
        {{"2 not ready", 2, nullptr, {}, {}, {}, false, 2}, false},
        {{"2 check not answered", 2, nullptr, {-1}, {}, {"msg mobile_backup_check"}, false, 2}},
        {{"3 fap_backup_down", 3, "fap_backup_down", {}, kTakeOver, {}, true, 3}},
        {{"3 nothing yet",
          3,
          nullptr,
          {},
          {"duoctl get_lte_dns", "duoctl collect_lan_ip"},
          {"file /tmp/hybrid_dns", "file /tmp/hybrid_lan_ip", "msg mobile_backup"},
          false,
          3}},
        {{"3 nothing yet, too soon", 3, nullptr, {}, {}, {}, false, 3}, true, 3},
        {{"3 net_info_sync",
          3,
          "net_info_sync",
          {},
          {"ubus call peerbook get_re_info", "route del default gw 192.168.1.20",
           "duoctl tre_add_dns 192.168.1.20", "duoctl get_lan_ip"},
          {"msg sync_app_tre"},
          true,
          4}},
        {{"3 net_info_sync, address that is no address",
          3,
          "net_info_sync",
          {},
          {"ubus call peerbook get_re_info"},
          {},
          false,
          3},
         true,
         10,
         "192.168.1.20;reboot"},
        {{"3 net_info_sync, no route data",
          3,
          "net_info_sync",
          {},
          {"ubus call peerbook get_re_info", "route del default gw 192.168.1.20",
           "duoctl tre_add_dns 192.168.1.20"},
          {},
          false,
          3},
         false},
        {{"4 tre_sync_over",
          4,
          "tre_sync_over",
          {},
          {"duoctl mobile_app_data_unpack sync.tar", "duoctl mobile_app_service_up"},
          {},
          true,
          5}},
        {{"5 steady", 5, nullptr, {}, {"duoctl get_lan_ip"}, {}, false, 5}},
        {{"5 block list sent",
          5,
          nullptr,
          {},
          {"duoctl get_lan_ip"},
          {"msg channel_block_list=11,12,13"},
          false,
          5},
         true,
         10,
         kLanIp,
         "11,12,13\n"},
        {{"5 block list that is no list", 5, nullptr, {}, {"duoctl get_lan_ip"}, {}, false, 5},
         true,
         10,
         kLanIp,
         "11;reboot\n"},
        {{"5 ewan_recovered, block list waiting",
          5,
          "ewan_recovered",
          {},
          cat({{"ubus call peerbook get_re_info"},
               kRelease,
               {"duoctl tre_reload_network_config",
                "duoctl fap_load_tre_network_config 192.168.1.20", "duoctl del_dns",
                "duoctl mobile_app_service_down"}}),
          {"msg mobile_off"},
          true,
          6},
         true,
         10,
         kLanIp,
         "11,12,13\n"},
        {{"5 ewan_recovered not answered",
          5,
          "ewan_recovered",
          {-1},
          cat({{"ubus call peerbook get_re_info"},
               kRelease,
               {"duoctl tre_reload_network_config",
                "duoctl fap_load_tre_network_config 192.168.1.20"}}),
          {"msg mobile_off"},
          false,
          5},
         true,
         10,
         kLanIp,
         "11,12,13\n"},
        {{"5 ewan_offline",
          5,
          "ewan_offline",
          {},
          cat({kRelease, {"duoctl mobile_app_service_down"}}),
          {},
          false,
          2}},
        {{"5 lan address changed",
          5,
          nullptr,
          {},
          cat({{"duoctl get_lan_ip"}, kRelease, {"duoctl mobile_app_service_down"}}),
          {},
          false,
          1},
         true,
         10,
         kLanIp,
         nullptr,
         "192.168.1.99"},
        {{"5 mobile dial gone",
          5,
          nullptr,
          {},
          cat({kRelease, {"duoctl mobile_app_service_down"}}),
          {},
          false,
          1},
         false},
        {{"6 sync_app_fap",
          6,
          "sync_app_fap",
          {},
          {"duoctl mobile_app_data_pack sync.tar"},
          {},
          false,
          6}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.s.name);
        ready(c.ready);
        state(c.s.state);
        msg(c.s.msg);
        write("tmp/hybrid_lan_ip", std::string(c.lan_ip) + "\n");
        fs::remove(root_ + "/tmp/channel_block_list_2_4G");
        if (c.block_list) write("tmp/channel_block_list_2_4G", c.block_list);
        hybrid_set_fap_down_stamp(g_now - c.since_down);
        snprintf(ctx_->lan_addr, sizeof ctx_->lan_addr, "%s", c.snapshot_ip);
        MP_RtParam rt{};
        GetRtParam(&rt);
        ctx_->rt_param = rt;
        check_step(c.s, hybrid_tre_switch, c.s.next);
        // The list goes once sent; a pass that handled the FAP's word leaves it.
        if (c.block_list) {
            EXPECT_EQ(has("tmp/channel_block_list_2_4G"),
                      g_peer.sent.empty() || g_peer.sent.back() == "msg mobile_off");
        }
    }
}

TEST_F(McHybrid, TreArchiveAndMarkers) {
    tre();
    state(6);
    msg("sync_app_fap");
    write("tmp/sync.tar", "archive");
    hybrid_tre_switch(ctx_, 6);
    EXPECT_EQ(g_peer.sent, (Lines{"file /tmp/sync.tar", "msg fap_sync_over"}));
    EXPECT_FALSE(has("tmp/sync.tar"));
    EXPECT_EQ(dial_get_hybrid_state(), 1);
    EXPECT_EQ(ctx_->hybrid_enable_stamp, g_now);

    // Files pushed with "mobile_backup": the stamp is set again, the old archive goes.
    state(3);
    msg(nullptr);
    write("tmp/sync.tar", "old");
    write("tmp/sync.tar.complete", "1");
    hybrid_set_fap_down_stamp(0);
    clear();
    hybrid_tre_switch(ctx_, 3);
    EXPECT_FALSE(has("tmp/sync.tar"));
    EXPECT_FALSE(has("tmp/sync.tar.complete"));
    clear();
    g_now += 3;
    hybrid_tre_switch(ctx_, 3);  // within 4 s of the stamp: nothing again
    EXPECT_TRUE(g_peer.sent.empty());
    msg("net_info_sync");
    write("tmp/hybrid_lan_ip", std::string(kLanIp) + "\n");
    g_now += 1;
    hybrid_tre_switch(ctx_, 3);
    EXPECT_EQ(read("/proc/hyfi_filter/hybrid_mac"), kTreMac);
    EXPECT_STREQ(ctx_->lan_addr, kLanIp);
}

TEST_F(McHybrid, TreWordThatCameWithItsPushesGoesFirst) {
    // The FAP's "fap_backup_down" arrives while the TRE, which had no word yet,
    // pushes its files: no "mobile_backup" (the FAP's answer to it would take
    // the slot), the next pass takes over.
    tre();
    state(3);
    msg(nullptr);
    g_peer.during_push = [this] { msg("fap_backup_down"); };
    hybrid_tre_switch(ctx_, 3);
    EXPECT_EQ(g_peer.sent, (Lines{"file /tmp/hybrid_dns", "file /tmp/hybrid_lan_ip"}));
    g_peer.during_push = nullptr;
    clear();
    hybrid_tre_switch(ctx_, 3);
    EXPECT_EQ(journal(), kTakeOver);
    EXPECT_TRUE(g_peer.sent.empty());
}

TEST_F(McHybrid, HeartbeatsAndResets) {
    struct Case {
        const char* name;
        bool fap;
        int state;
        const char* peer;        // the peer's last heartbeat; null: none
        uint32_t heartbeat_age;  // seconds since it came
        uint32_t latency_age;    // seconds since the last step
        Lines journal;
        int next;
        bool renewed;
    } cases[] = {
        {"fap enable, peer alike", true, 1, "hybrid_enable", 5, 100, {}, 1, true},
        {"fap serving, peer alike", true, 5, "aviliable_recover", 5, 100, {}, 5, true},
        {"fap syncing too long", true, 4, "app_tre_sync", 5, 31,
         cat({kReturn, {"duoctl link_resolv_conf"}}), 1, true},
        {"fap syncing", true, 4, "app_tre_sync", 5, 30, {}, 4, false},
        {"fap peer gone", true, 5, "aviliable_recover", 31, 0,
         cat({kReturn,
              {"duoctl mobile_app_service_up", "duoctl dns_sync", "duoctl link_resolv_conf"}}),
         1, true},
        {"fap waiting, peer gone", true, 2, nullptr, 31, 0, {"duoctl link_resolv_conf"}, 1, true},
        {"fap enable, peer gone", true, 1, nullptr, 31, 2, {}, 1, false},
        {"tre checking, peer gone", false, 3, "active_re_done", 40, 0, kRelease, 1, true},
        {"tre serving, peer other", false, 5, "app_fap_sync", 5, 31,
         cat({kRelease, {"duoctl mobile_app_service_down"}}), 1, true},
        {"tre disabled", false, 0, "hybrid_disable", 5, 100, {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fap)
            fap();
        else
            tre();
        state(c.state);
        msg("ewan_offline");
        fs::remove(root_ + "/tmp/socket6_heartbeat");
        if (c.peer) write("tmp/socket6_heartbeat", std::string(c.peer) + "\n");
        ctx_->heartbeat_stamp = g_now - c.heartbeat_age;
        ctx_->hybrid_step_stamp = g_now - c.latency_age;
        clear();
        hybrid_heartbeat_process(ctx_);
        EXPECT_EQ(g_peer.heartbeats, Lines{dial_hybrid_state_to_str(c.state)});
        EXPECT_EQ(journal(), c.journal);
        EXPECT_EQ(dial_get_hybrid_state(), c.next);
        EXPECT_EQ(ctx_->hybrid_step_stamp == g_now, c.renewed);
        // A reset consumes the waiting message.
        EXPECT_EQ(has("tmp/socket6_msg"), c.next == c.state);
    }
    // The peer-heartbeat stamp is the server's to set.
    hybrid_peer_heartbeat_timer_reset(ctx_);
    EXPECT_EQ(ctx_->heartbeat_stamp, g_now);

    // hybrid_state_reset: nothing from state 0, a side's reset otherwise.
    fap();
    state(0);
    clear();
    hybrid_state_reset(ctx_);
    EXPECT_TRUE(journal().empty());
    EXPECT_EQ(dial_get_hybrid_state(), 0);
    state(3);
    hybrid_state_reset(ctx_);
    EXPECT_EQ(journal(), cat({kReturn, {"duoctl link_resolv_conf"}}));
    EXPECT_EQ(dial_get_hybrid_state(), 1);
}

TEST_F(McHybrid, BackupTimerRunsTheMeshWhileEnabled) {
    fap();
    state(1);
    write("tmp/is_online", "0\n");
    ctx_->hybrid_enable_stamp = g_now - 60;
    hybrid_backup_process(ctx_);
    EXPECT_EQ(g_peer.sent, Lines{"msg ewan_offline"});
    // Routers that are neither side change nothing.
    write("etc/config/sysmode", "config sysmode 'sysmode'\n\toption mode 'ap'\n");
    state(1);
    clear();
    hybrid_backup_process(ctx_);
    EXPECT_TRUE(g_peer.sent.empty());
    EXPECT_EQ(dial_get_hybrid_state(), 1);
}

}  // namespace
