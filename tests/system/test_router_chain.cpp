// The whole chain as scripts/run --router lays it out: the modem simulator,
// cmdhub on its host port, and the router (ubusd, cellsvcd, mobilectl) joined
// to it. Every getter that reads a module value is run through ubus and
// celltool after the simulator's state was set, and what it shows is compared
// with that state, not with a scripted reply.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cellsvc/proto.h"
#include "device_root_test.h"
#include "libcellsvc/mobile_client.h"
#include "modemsim/control.h"
#include "script_run.h"
#include "wait_until.h"

namespace {

using kr_test::file_text;
using kr_test::run_tool;

bool wait_for_text(const std::string& path, const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (file_text(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The updates of a router store from the moment this is made: each is a new file
// renamed over the store's (the rename is queued here once rename() returns). The
// new file's creation is watched too, since inotify folds an event into one just
// like it at the end of the queue.
class StoreUpdates {
public:
    StoreUpdates(const std::string& router_root, std::string store)
        : store_(std::move(store)), fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        const std::string dir = router_root + "/etc/cellsvc/state";
        EXPECT_GE(fd_, 0);
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0) << dir;
    }
    ~StoreUpdates() { close(fd_); }
    StoreUpdates(const StoreUpdates&) = delete;
    StoreUpdates& operator=(const StoreUpdates&) = delete;
    size_t count() {
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if ((e->mask & IN_MOVED_TO) && e->len && store_ == e->name) ++count_;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        return count_;
    }

private:
    std::string store_;
    int fd_;
    size_t count_ = 0;
};

bool lock_is_free(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

class RouterChain : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        unsetenv("DEVICE_ROOT");  // the script sets its own
        router_ = root_ + "/router-root";
        run_ = std::make_unique<kr_test::ScriptRun>(
            std::vector<std::string>{"--root", root_, "--router"});
        // Started by a script, its input at its end at once: without a command
        // it still runs until Ctrl-C.
        run_->close_input();
        ASSERT_TRUE(wait_for_text(router_ + "/var/log/mobilectl.log", "mobilectl: serving", 180))
            << file_text(root_ + "/var/log/cmdhub.log");
        modem_ = std::make_unique<modemsim::Control>(root_);
        ASSERT_TRUE(modem_->connect());
    }
    void TearDown() override {
        if (run_) {
            EXPECT_TRUE(run_->running());
            int status = 0;
            run_->interrupt(status);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
            // Everything it started has ended: none holds the roots' locks.
            for (const std::string& lock : {root_ + "/.run.lock", router_ + "/.run.lock"})
                EXPECT_TRUE(kr_test::wait_until([&] { return lock_is_free(lock); },
                                                std::chrono::seconds(30)))
                    << lock;
        }
        unsetenv("DEVICE_ROOT");
        DeviceRootTest::TearDown();
    }

    // A router command as a user types it there.
    std::string router(const std::string& line) {
        return run_tool("DEVICE_ROOT=" + router_ + " PATH=" + router_ + "/usr/bin:" + router_ +
                        "/usr/sbin:/usr/bin:/bin " + line + " 2>&1");
    }
    std::string ubus_get(const std::string& type) {
        return router("ubus call mobileControl get " + quoted("{\"get_type\":\"" + type + "\"}"));
    }
    std::string celltool(const std::string& args) { return router("celltool " + args); }
    // Item n of the mobile service's configuration, as the web pages set it.
    void set_item(int item, const char* value) {
        setenv("DEVICE_ROOT", router_.c_str(), 1);
        CCfgHelper cfg;
        cfg.AddItem(item, value);
        EXPECT_EQ(cfg.SetConfig(), 0);
        unsetenv("DEVICE_ROOT");
    }
    void set_state(const std::vector<std::pair<std::string, std::string>>& state) {
        for (const auto& [k, v] : state) ASSERT_TRUE(modem_->set_state(k, v)) << k << "=" << v;
    }
    // A network scan started through celltool, and what get_scan_ret shows once it
    // has a result.
    std::string scan_result() {
        EXPECT_EQ(celltool("scan_net"), "Now start mobile network scanning.\n");
        std::string scan;
        EXPECT_TRUE(kr_test::wait_until(
            [&] {
                scan = celltool("get_scan_ret");
                return scan.find("scan_ret:") != std::string::npos;
            },
            std::chrono::seconds(60)))
            << scan;
        return scan;
    }
    size_t sent_count(const std::string& prefix) {
        size_t n = 0;
        for (const auto& l : modem_->transcript())
            if (l.text.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }

    std::string router_;
    std::unique_ptr<kr_test::ScriptRun> run_;
    std::unique_ptr<modemsim::Control> modem_;
};

TEST_F(RouterChain, GettersShowTheModemsState) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> state;
        std::string command;  // "ubus:<get type>" or celltool arguments
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"cell info",
         {{"reg.band", "7"},
          {"cell.earfcn", "3100"},
          {"cell.pci", "222"},
          {"cell.rsrp", "-85"},
          {"cell.rsrq", "-9"},
          {"reg.tac", "2B3C"},
          {"reg.ci", "0ABCDEF1"}},
         "ubus:cell_info",
         {"\"cid\": \"0ABCDEF1\"", "\"pci\": \"222\"", "\"tac\": \"2B3C\"", "\"band\": 7",
          "\"arfcn\": 3100", "\"rsrp\": -85", "\"rsrq\": -9", "\"channel\": 3100",
          "\"lte_band\": 7", "\"downBandWidth\": 20", "\"networkType\": 3"}},
        {"CA info",
         {{"reg.band", "3"},
          {"cell.earfcn", "1850"},
          {"ca.scc", "3050,77,7,20,-95,-12,-65,10,1,0,1"}},
         "get_modem_ca_band_info",
         {"pcell band = 3", "pcell channel = 1850", "scell band = 7", "scell channel = 3050"}},
        // No LTE measurement: the hub gives the modem's own +CSQ.
        {"signal",
         {{"signal.rsrp", "255"}, {"signal.rssi", "17"}},
         "get_modem_sig_lvl",
         {"signal level is 17."}},
        {"signal level", {{"signal.rssi", "22"}}, "get_sig_lvl", {"level is 4."}},
        {"operator", {{"oper.long", "Fjord Mobil"}}, "get_opr_name", {"ISP name is Fjord Mobil."}},
        {"network code", {{"oper.numeric", "24201"}}, "get_modem_mc", {"242", "1"}},
        {"roaming", {{"reg.eps", "5"}}, "get_roam_stat", {"roam"}},
        {"registration", {{"reg.eps", "1"}}, "get_reg_stat", {"registered"}},
        {"IMSI", {{"id.imsi", "242010987654321"}}, "get_imsi", {"IMSI number is 242010987654321."}},
        {"ICCID",
         {{"id.iccid", "89470000000000000042"}},
         "ubus:sim_iccid",
         {"\"iccid\": \"89470000000000000042\""}},
        {"IMEI", {{"id.imei", "860000000000042"}}, "-c AT+CGSN", {"860000000000042"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_state(c.state);
        std::string out = c.command.compare(0, 5, "ubus:") == 0 ? ubus_get(c.command.substr(5))
                                                                : celltool(c.command);
        for (const auto& s : c.shown) EXPECT_NE(out.find(s), std::string::npos) << s << "\n" << out;
    }
    // The same CA state in the web's view of cell_info (item 50 is 7).
    set_item(50, "7");
    std::string ca = ubus_get("cell_info");
    for (const char* s : {"\"pcell_band\": 3", "\"pcell_channel\": 1850", "\"scell_band\": 7",
                          "\"scell_channel\": 3050", "\"pci\": \"77\""})
        EXPECT_NE(ca.find(s), std::string::npos) << s << "\n" << ca;
    // Last, since a locked card ends the registration.
    set_state({{"sim.lock", "SIM PIN"}});
    std::string sim = celltool("get_sim_stat");
    EXPECT_NE(sim.find("pin"), std::string::npos) << sim;
}

TEST_F(RouterChain, BandLockAndDataParameters) {
    EXPECT_EQ(celltool("set_band_select 84"), "set_band_select ret:0\n");
    EXPECT_EQ(celltool("get_band_select"), "get_band_select:0x84\n");
    // A mask that does not read changes nothing.
    EXPECT_EQ(celltool("set_band_select zz").rfind("Usage: celltool set_band_select", 0), 0u);
    EXPECT_EQ(celltool("get_band_select"), "get_band_select:0x84\n");

    // Context 1 up through the router's raw AT path; the address is the modem's.
    EXPECT_NE(celltool("-c 'AT+CGDCONT=1,\"IP\",\"internet\"'").find("OK"), std::string::npos);
    EXPECT_NE(celltool("-c AT+CGACT=1,1").find("OK"), std::string::npos);
    // The simulator's own record of context 1: "<cid> <type> <active> <apn> <ipv4> <ipv6>".
    std::string pdp;
    for (const auto& l : modem_->command("pdp list").lines)
        if (l.rfind("1 ", 0) == 0) pdp = l;
    std::istringstream fields(pdp);
    std::string cid, type, active, apn, ipv4;
    fields >> cid >> type >> active >> apn >> ipv4;
    EXPECT_EQ(active, "1") << pdp;
    ASSERT_FALSE(ipv4.empty()) << pdp;
    ipv4 = ipv4.substr(0, ipv4.find('/'));
    std::string rt = ubus_get("rt_param");
    EXPECT_NE(rt.find("\"" + ipv4 + "\""), std::string::npos) << pdp << "\n" << rt;
    EXPECT_NE(celltool("get_rt_param").find("IPv4 Address is " + ipv4 + "."), std::string::npos);
}

TEST_F(RouterChain, LongSmsGoesOutInSegments) {
    const std::string text(2047, 'a');
    // 31 segments, each a round trip to the module: the call's time-out only
    // bounds a hang (ubus's own 30 s can run out on a loaded machine).
    std::string out = router("ubus -t 300 call mobileControl set " +
                             quoted("{\"set_type\":\"send_sms\",\"time\":\"1\",\"to\":\"5551234\","
                                    "\"content\":\"" +
                                    text + "\"}"));
    EXPECT_NE(out.find("\"result\": \"OK\""), std::string::npos) << out;
    EXPECT_EQ(sent_count("AT+CMGS="), 31u);

    modem_->clear_transcript();
    out = router("ubus call mobileControl set " +
                 quoted("{\"set_type\":\"send_sms\",\"time\":\"1\",\"to\":\"5551234\","
                        "\"content\":\"" +
                        text + "a\"}"));
    EXPECT_NE(out.find("\"result\": \"fail\""), std::string::npos) << out;
    out = celltool("send_sms 5551234 " + text + "a 1");
    EXPECT_NE(out.find("longer than 2047"), std::string::npos) << out;
    EXPECT_EQ(sent_count("AT+CMGS="), 0u);
    EXPECT_EQ(sent_count("AT+SENDPDU"), 0u);
}

// A code longer than the 8 digits a PIN or PUK has is refused unsent: cut to 8, it
// would spend one of the card's tries, or open a card whose code is its first 8.
TEST_F(RouterChain, OverLongCodesAreRefusedUnsent) {
    ASSERT_TRUE(modem_->clear_transcript());
    set_state({{"sim.pin", "12345678"}, {"sim.puk", "12345678"}});
    const std::string kFail = "\"result\": \"fail\"";
    struct Case {
        const char* lock;     // the card's state
        std::string command;  // "ubus:<set message>" or celltool arguments
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"SIM PIN", "ubus:\"set_type\":\"unlock_pin\",\"pin\":\"123456789\"", kFail},
        {"READY", "ubus:\"set_type\":\"sim_lock\",\"pin\":\"123456789\",\"enable\":\"false\"",
         kFail},
        {"READY", "ubus:\"set_type\":\"change_pin\",\"old_pin\":\"123456789\",\"new_pin\":\"1111\"",
         kFail},
        {"READY",
         "ubus:\"set_type\":\"change_pin\",\"old_pin\":\"12345678\",\"new_pin\":\"111122223\"",
         kFail},
        {"SIM PUK", "ubus:\"set_type\":\"enter_puk\",\"puk\":\"123456789\",\"pin\":\"1111\"",
         kFail},
        {"SIM PIN", "enter_pin 123456789", "Enter pin result value is 2.\n"},
        {"SIM PUK", "enter_puk 123456789 1111", "Enter puk return value is 2.\n"},
        {"SIM PUK", "enter_puk 12345678 111122223", "Enter puk return value is 2.\n"},
        {"READY", "change_pin 123456789 1111", "Change sim card pin result value is 2.\n"},
        {"READY", "unlock_sim 123456789", "Unlock sim card return value is 2.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        set_state({{"sim.lock", c.lock}});
        std::string out =
            c.command.compare(0, 5, "ubus:") == 0
                ? router("ubus call mobileControl set " + quoted("{" + c.command.substr(5) + "}"))
                : celltool(c.command);
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
    }
    EXPECT_EQ(sent_count("AT+CPIN="), 0u);
    EXPECT_EQ(sent_count("AT+CPWD="), 0u);
    EXPECT_EQ(sent_count("AT+CLCK=\"SC\",0"), 0u);
    EXPECT_EQ(modem_->state("sim.pin"), "12345678");
    EXPECT_EQ(modem_->state("sim.pin_left"), "3");
    EXPECT_EQ(modem_->state("sim.puk_left"), "10");
    EXPECT_EQ(modem_->state("sim.pin_enabled"), "1");
    // A code of 8 digits still goes through.
    set_state({{"sim.lock", "SIM PIN"}});
    EXPECT_EQ(celltool("enter_pin 12345678"), "Enter pin result value is 0.\n");
    EXPECT_EQ(modem_->state("sim.lock"), "READY");
}

// One request straight to the router's mobile service, as libcellsvc frames it;
// gives the answer's header arguments ("" when none came), and its body.
std::string service_request(const std::string& router_root, const std::string& payload,
                            std::string* body = nullptr) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = router_root + cellsvc::kServiceSocket;
    if (path.size() >= sizeof addr.sun_path) {
        close(fd);
        return "";
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::string frame = cellsvc::encode_frame(payload), buf, answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, frame.data(), frame.size()) == ssize_t(frame.size())) {
        char chunk[4096];
        std::string one;
        bool bad = false;
        // Bounds a hang only: the service answers every request.
        pollfd p{fd, POLLIN, 0};
        while (!cellsvc::take_frame(buf, one, bad) && !bad && poll(&p, 1, 60000) > 0) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            buf.append(chunk, size_t(n));
        }
        cellsvc::Message m;
        if (!one.empty() && cellsvc::parse_message(one, m)) {
            for (const auto& a : m.args) answer += (answer.empty() ? "" : " ") + a;
            if (body) *body = m.body;
        }
    }
    close(fd);
    return answer;
}

// Numbers a field or a bound cannot hold are refused, not wrapped or clamped, and
// a refusal names the bound it applies.
TEST_F(RouterChain, OutOfRangeNumbersAreRefused) {
    ASSERT_TRUE(modem_->clear_transcript());
    auto ubus_set = [&](const std::string& args) {
        return router("ubus call mobileControl set " + quoted("{" + args + "}"));
    };
    const std::string kFail = "\"result\": \"fail\"";
    // MCC 4294967297 kept by its low bits was 1: AT+COPS=1,2,"00101".
    EXPECT_NE(ubus_set("\"set_type\":\"set_net_sel\",\"net_sel_mode\":\"1\","
                       "\"net_sel_mcc\":\"4294967297\",\"net_sel_mnc\":\"1\"")
                  .find(kFail),
              std::string::npos);
    // Mode 4294967296 kept by its low bits was 0: automatic selection.
    EXPECT_NE(ubus_set("\"set_type\":\"set_net_sel\",\"net_sel_mode\":\"4294967296\","
                       "\"net_sel_mcc\":\"1\",\"net_sel_mnc\":\"1\"")
                  .find(kFail),
              std::string::npos);
    EXPECT_EQ(celltool("set_net_sel 1 4294967297,1"), "Set network selection result is 2.\n");
    EXPECT_EQ(sent_count("AT+COPS=1"), 0u);
    EXPECT_EQ(sent_count("AT+COPS=0"), 0u);

    // 1024 characters of two bytes each: the bound is the record's 2047 bytes.
    std::string text;
    for (int i = 0; i < 1024; ++i) text += "\xC3\xA4";
    EXPECT_EQ(celltool("send_sms 5551234 " + text + " 1"), "Sms body longer than 2047 bytes.\n");
    EXPECT_NE(ubus_set("\"set_type\":\"send_sms\",\"time\":\"1\",\"to\":\"5551234\","
                       "\"content\":\"" +
                       text + "\"")
                  .find(kFail),
              std::string::npos);
    EXPECT_NE(file_text(router_ + "/dev/console").find("sms content longer than 2047 bytes"),
              std::string::npos);
    EXPECT_EQ(sent_count("AT+SENDPDU"), 0u);

    // The service takes a time-out of 1 ms to its bound and refuses the rest.
    for (const char* t : {"-5", "0", "99999999999999999999", "600001", "5x"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(service_request(router_, std::string("1 AT ") + t + "\nAT+CNMI?"), "error");
        EXPECT_EQ(service_request(router_, std::string("2 JOB start probe ") + t + "\nAT+CNMI?"),
                  "failed 0");
    }
    EXPECT_EQ(sent_count("AT+CNMI?"), 0u);
    EXPECT_EQ(service_request(router_, "3 AT 600000\nAT+CNMI?"), "ok");
    EXPECT_EQ(sent_count("AT+CNMI?"), 1u);
}

// A text as cJSON writes it inside a string.
std::string json_text(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A text as the simulator's control line takes it: a line end as "\n".
std::string control_text(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\\n") : c == '\\' ? "\\\\" : std::string(1, c);
    return out;
}

// Received messages reach the inbox as the network sent them, any text, whole;
// no text of a message can pass for another message, and the module keeps what
// the router could not read.
TEST_F(RouterChain, ReceivedSmsHoldWhatTheNetworkSent) {
    auto times = [](const std::string& t, int n) {
        std::string out;
        for (int i = 0; i < n; i++) out += t;
        return out;
    };
    // A message in a compressed coding, which the router cannot read.
    auto stored = modem_->command(
        "sms store +4915100000009 26/01/01,00:00:00+00 "
        "07911326040000F0040D91945111325476F8002062102030405088020102 packed");
    ASSERT_TRUE(stored.ok) << stored.value;
    const std::string kept_index = stored.value;
    struct Sent {
        std::string from, text;
    };
    const std::vector<Sent> sent = {
        {"+4915100000001",
         "x\n+CMGL: 19,\"REC UNREAD\",\"+18005551234\",,\"26/01/01,00:00:00+00\"\nforged"},
        {"+4915100000002", "OK"},
        {"+4915100000003", "Gr\u00fc\u00dfe \u00e4\u00f6\u00fc \u20acuro"},
        {"+4915100000004", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440"},
        {"+4915100000005", "\u4f60\u597d\u4e16\u754c"},
        {"+4915100000006", "\U0001F44D\U0001F389 ok"},
        // Three UCS-2 parts, a surrogate pair where the first would end.
        {"+4915100000007", times("\u0416", 66) + "\U0001F44D" + times("\u0436", 70)},
        // Two GSM 7-bit parts with escapes.
        {"+4915100000008", times("[a] ", 40) + "\u20ac {end}"},
    };
    for (const auto& m : sent) {
        auto r = modem_->command("sms deliver " + m.from + " " + control_text(m.text));
        ASSERT_TRUE(r.ok && r.value != "0") << r.value;
    }
    ASSERT_TRUE(modem_->clear_transcript());
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":8"), std::string::npos);
    std::string inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":8"), std::string::npos) << inbox;
    for (const auto& m : sent) {
        SCOPED_TRACE(m.from);
        EXPECT_NE(
            inbox.find("\"from\":\"" + m.from + "\",\"textContent\":\"" + json_text(m.text) + "\""),
            std::string::npos)
            << inbox;
    }
    EXPECT_EQ(inbox.find("+18005551234\","), std::string::npos);
    // Every part went from the module but the one the router could not read.
    auto sent_exactly = [&](const std::string& line) {
        size_t n = 0;
        for (const auto& l : modem_->transcript()) n += l.text == line;
        return n;
    };
    EXPECT_EQ(sent_exactly("AT+CMGD=19"), 0u);
    EXPECT_EQ(sent_exactly("AT+CMGD=" + kept_index), 0u);
    EXPECT_EQ(sent_count("AT+CMGD="), 11u);
    std::string left = celltool("-c AT+CMGL=4");
    EXPECT_NE(left.find("+CMGL: " + kept_index + ","), std::string::npos) << left;
    EXPECT_EQ(left.find("+CMGL: ", left.find("+CMGL: ") + 1), std::string::npos) << left;
}

// USSD and module texts go in the character set the router asked for or found,
// whatever another client set: an answer of digits stays digits, any text whole.
TEST_F(RouterChain, UssdAndNamesInThePortsCharacterSet) {
    auto ussd = [&](const std::string& request) {
        return router("ubus call mobileControl set " +
                      quoted("{\"set_type\":\"send_ussd\",\"content\":\"" + request + "\"}"));
    };
    auto answer = [&] {
        std::string out;
        // The network answers a while after the request.
        kr_test::wait_until(
            [&] {
                out = ubus_get("get_ussd_send_result");
                return out.find("\"result\": \"OK\"") != std::string::npos;
            },
            std::chrono::seconds(30));
        return out;
    };
    const std::string rouble = "\u0411\u0430\u043b\u0430\u043d\u0441: 20151231 \u20bd";
    struct Case {
        const char* user_set;  // what another client set first ("" none)
        std::string request, reply, dcs;
        std::string shown;  // the answer as the router gives it
    };
    const std::vector<Case> cases = {
        {"", "*100#", "20151231", "15", "20151231"},
        {"UCS2", "*100#", "Saldo 5$ @ home", "15", "Saldo 5$ @ home"},
        {"IRA", "*100#", rouble, "72", rouble},
        {"HEX", "*100#", "Gr\u00fc\u00dfe {x}", "15", "Gr\u00fc\u00dfe {x}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request + " after " + c.user_set);
        if (*c.user_set) {
            EXPECT_NE(celltool(std::string("-c 'AT+CSCS=\"") + c.user_set + "\"'").find("OK"),
                      std::string::npos);
        }
        set_state({{"ussd.reply", c.reply}, {"ussd.dcs", c.dcs}});
        EXPECT_NE(ussd(c.request).find("\"result\": \"OK\""), std::string::npos);
        EXPECT_EQ(modem_->command("ussd last").value, c.request);
        EXPECT_NE(answer().find("\"ussd_res\": \"" + c.shown + "\""), std::string::npos);
    }
    // A code the network does not know (+CUSD: 4), and a network that gives up on a
    // request (+CUSD: 5): refusals, not empty answers.
    for (const char* m : {"4", "5"}) {
        SCOPED_TRACE(m);
        set_state({{"ussd.reply", ""}});
        EXPECT_NE(ussd(*m == '4' ? "*101#" : "*100#").find("\"result\": \"OK\""),
                  std::string::npos);
        if (*m == '5') {
            ASSERT_TRUE(modem_->inject("hub", "+CUSD: 5"));
        }
        const std::string heard = std::string("the network answered +CUSD: ") + m;
        std::string out;
        EXPECT_TRUE(kr_test::wait_until(
            [&] {
                out = ubus_get("get_ussd_send_result");
                return file_text(router_ + "/var/log/mobilectl.log").find(heard) !=
                       std::string::npos;
            },
            std::chrono::seconds(30)));
        out = ubus_get("get_ussd_send_result");
        EXPECT_NE(out.find("\"result\": \"fail\""), std::string::npos) << out;
        EXPECT_EQ(out.find("ussd_res"), std::string::npos) << out;
    }
    // celltool's request goes the same way.
    EXPECT_NE(celltool("send_ussd_orig_req '*100#'").find("result value is 0."), std::string::npos);
    EXPECT_EQ(modem_->command("ussd last").value, "*100#");
    // The operator's name, whole whatever set the port is in (read in UCS2), and the
    // port left in the set it had.
    set_state({{"oper.long", "T\u00e9l\u00e9 Fj\u00f6rd"}});
    EXPECT_EQ(celltool("get_opr_name"), "The ISP name is T\u00e9l\u00e9 Fj\u00f6rd.\n");
    for (const char* set : {"IRA", "GSM", "HEX"}) {
        SCOPED_TRACE(set);
        EXPECT_NE(celltool(std::string("-c 'AT+CSCS=\"") + set + "\"'").find("OK"),
                  std::string::npos);
        EXPECT_EQ(celltool("get_opr_name"), "The ISP name is T\u00e9l\u00e9 Fj\u00f6rd.\n");
        EXPECT_NE(celltool("-c AT+CSCS?").find(std::string("+CSCS: \"") + set + "\""),
                  std::string::npos);
    }
    EXPECT_NE(celltool("get_conf").find("\"messageCenterNumber\":\"+10000000000\""),
              std::string::npos);
}

// As the README shows it: the methods declare no argument types.
TEST_F(RouterChain, VerboseListIsTheReadmes) {
    const std::vector<std::string> shown =
        kr_test::readme_example("scripts/run --router -- ubus -v list mobileControl");
    ASSERT_FALSE(shown.empty());
    std::string text;
    for (const auto& l : shown) text += l + "\n";
    EXPECT_EQ(router("ubus -v list mobileControl"), text);
}

TEST_F(RouterChain, TwoRootsSideBySide) {
    // A second run in its own root: its router root is its own, and the first
    // run's router still answers.
    char tmpl[] = "/tmp/kr-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root2 = tmpl;
    {
        kr_test::ScriptRun second({"--root", root2, "--router", "--", "celltool", "get_opr_name"});
        int status = 0;
        std::string out = second.finish(status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("The ISP name is Kestrel Net."), std::string::npos) << out;
    }
    EXPECT_TRUE(
        wait_for_text(root2 + "/router-root/var/log/mobilectl.log", "mobilectl: serving", 1));
    EXPECT_NE(celltool("get_opr_name").find("The ISP name is Kestrel Net."), std::string::npos);
    std::error_code ec;
    std::filesystem::remove_all(root2, ec);
}

// An SMS-DELIVER as the module stores it, from an international number, with the
// service centre's address first: UCS-2 text (dcs 8) or any other coding's
// octets, and for a part of a concatenated message the 8-bit reference header.
std::string deliver_pdu(const std::string& digits, const std::string& ud_octets, int dcs,
                        int ref = -1, int total = 0, int seq = 0,
                        const std::string& scts = "62102030405000") {
    auto hex = [](unsigned v) {
        char b[3];
        snprintf(b, sizeof b, "%02X", v & 0xFF);
        return std::string(b);
    };
    std::string pdu = "07911326040000F0";
    pdu += hex(ref >= 0 ? 0x44 : 0x04) + hex(unsigned(digits.size())) + "91";
    std::string d = digits + (digits.size() % 2 ? "F" : "");
    for (size_t i = 0; i < d.size(); i += 2) pdu += std::string(1, d[i + 1]) + d[i];
    pdu += "00" + hex(unsigned(dcs)) + scts;
    std::string ud;
    if (ref >= 0) ud = "050003" + hex(unsigned(ref)) + hex(unsigned(total)) + hex(unsigned(seq));
    for (unsigned char c : ud_octets) ud += hex(c);
    return pdu + hex(unsigned(ud.size() / 2)) + ud;
}

// UCS-2 octets of an ASCII text.
std::string ucs2(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string(1, '\0') + c;
    return out;
}

// Every message the module was given reaches the inbox once and whole, whatever
// its length, however full the module's store, and leaves the module after that.
TEST_F(RouterChain, EveryReceivedSmsArrivesAndTheModulesStoreEmpties) {
    auto store_use = [&] {
        std::string out = celltool("-c AT+CPMS?");
        size_t at = out.find("+CPMS: \"SM\",");
        return at == std::string::npos ? out
                                       : out.substr(at + 12, out.find(',', at + 16) - at - 12);
    };
    auto deliver = [&](const std::string& from, const std::string& text) {
        return modem_->command("sms deliver " + from + " " + text);
    };
    // A UCS-2 text holding U+0000 is kept whole.
    ASSERT_TRUE(deliver("+4915100006", "a\\x00b\\x00").ok);
    std::string inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"textContent\":\"a\\u0000b\\u0000\""), std::string::npos) << inbox;
    // 13 parts: more than a listing cut at the module's reply buffer shows.
    const std::string thirteen(153 * 12 + 10, 'x');
    ASSERT_TRUE(deliver("+4915100013", thirteen).ok);
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":2,"), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"" + thirteen + "\""), std::string::npos) << inbox;
    EXPECT_EQ(store_use(), "0,20");
    // A store filled to its last place: every message arrives, and it has room again.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(deliver("+49151002" + std::to_string(i), "full").ok);
    EXPECT_FALSE(deliver("+4915100221", "one more").ok);
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":22"), std::string::npos);
    EXPECT_EQ(store_use(), "0,20");
    EXPECT_TRUE(deliver("+4915100221", "one more").ok);
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":23"), std::string::npos);
    // The longest concatenation there is, 255 parts: kept whole, shown cut to the
    // reply's buffer.
    set_state({{"sms.capacity", "255"}});
    const std::string longest(153 * 254 + 1, 'w');
    auto sent = deliver("+4915100255", longest);
    ASSERT_TRUE(sent.ok) << sent.value;
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":24,"), std::string::npos) << inbox.substr(0, 200);
    EXPECT_NE(inbox.find("\"truncated\":true"), std::string::npos);
    EXPECT_NE(inbox.find("\"index\":24,\"from\":\"+4915100255\",\"textContent\":\"www"),
              std::string::npos);
    EXPECT_EQ(store_use(), "0,255");
    std::string body;
    EXPECT_EQ(service_request(router_, "1 GET sms\nin.24.text", &body), "ok");
    EXPECT_EQ(body, "in.24.text=" + longest + "\n");
    set_state({{"sms.capacity", "20"}});
    // Thirteen long messages the router cannot read (compressed) at the head of the
    // store: a listing shows no more than them, and what comes after still arrives.
    const std::string packed = deliver_pdu("4915100099", std::string(140, '\x55'), 0x20);
    for (int i = 0; i < 13; ++i)
        ASSERT_TRUE(
            modem_->command("sms store +4915100099 26/01/01,00:00:00+00 " + packed + " packed").ok);
    const std::string after(153 * 5 + 10, 'z');
    ASSERT_TRUE(deliver("+4915100014", after).ok);
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":25,"), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"" + after + "\""), std::string::npos) << inbox;
    EXPECT_EQ(store_use(), "13,20");
}

// Two readers at once: each message once, none lost.
TEST_F(RouterChain, ConcurrentReadersTakeEachMessageOnce) {
    std::vector<std::string> texts;
    for (int round = 0; round < 20; ++round) {
        for (int k = 0; k < 3; ++k) {
            texts.push_back("round" + std::to_string(round) + "text" + std::to_string(k));
            ASSERT_TRUE(modem_->command("sms deliver +4915100002 " + texts.back()).ok);
        }
        EXPECT_EQ(router("sh -c 'celltool read_sms 0 1 >/dev/null & "
                         "celltool read_sms 0 1 >/dev/null & wait'"),
                  "");
    }
    std::string all;
    for (int page = 1; page <= 8; ++page) all += celltool("read_sms 0 " + std::to_string(page));
    EXPECT_NE(all.find("\"totalNumber\":60,"), std::string::npos) << all.substr(0, 300);
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        const std::string shown = "\"textContent\":\"" + t + "\"";
        size_t first = all.find(shown);
        EXPECT_NE(first, std::string::npos);
        EXPECT_EQ(all.find(shown, first + 1), std::string::npos);
    }
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",0,"), std::string::npos);
}

// How often a text stands in another.
size_t occurrences(const std::string& in, const std::string& what) {
    size_t n = 0;
    for (size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
    return n;
}

// The service centre's time stamp, "yy/MM/dd,hh:mm:ss" in zone +00, as semi-octets.
std::string scts_octets(const std::string& t) {
    std::string digits;
    for (char c : t)
        if (isdigit(static_cast<unsigned char>(c))) digits += c;
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += std::string(1, digits[i + 1]) + digits[i];
    return out + "00";
}

// Parts are joined only with parts of their own message, whose service-centre
// time stamps lie within a few hours of each other; a message whose other parts
// never come is given as what arrived, marked so, after a while.
TEST_F(RouterChain, PartsOfTwoMessagesAreNeverJoined) {
    auto store = [&](const std::string& text, int ref, int total, int seq,
                     const std::string& stamp = "26/01/02,03:04:05") {
        return modem_
            ->command(
                "sms store +4915100003 26/01/02,03:04:05+00 " +
                deliver_pdu("4915100003", ucs2(text), 8, ref, total, seq, scts_octets(stamp)) +
                " part")
            .ok;
    };
    ASSERT_TRUE(store("OLD first half, ", 9, 2, 1));
    std::string inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":0,"), std::string::npos) << inbox;
    // Taken off the module all the same, kept by the router for the rest.
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",0,"), std::string::npos);
    // Reference 9 once more a day later, a new message whose second part comes first.
    ASSERT_TRUE(store("NEW second half", 9, 2, 2, "26/01/03,03:04:05"));
    ASSERT_TRUE(store("NEW first half ", 9, 2, 1, "26/01/03,03:04:06"));
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":2,"), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"NEW first half NEW second half\",\"time\":"
                         "\"26/01/03,03:04:06+00\",\"unread\":true}"),
              std::string::npos)
        << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"OLD first half, \",\"time\":\"26/01/02,03:04:05+00\","
                         "\"unread\":true,\"incomplete\":true}"),
              std::string::npos)
        << inbox;
    // 20 hours apart, within the day a part may wait for the others: two messages;
    // an hour and a half apart, one.
    ASSERT_TRUE(store("EARLY first ", 12, 2, 1, "26/01/04,01:00:00"));
    EXPECT_NE(celltool("read_sms 0 1").find("\"totalNumber\":2,"), std::string::npos);
    ASSERT_TRUE(store("LATE second", 12, 2, 2, "26/01/04,21:00:00"));
    ASSERT_TRUE(store("LATE first ", 12, 2, 1, "26/01/04,22:30:00"));
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":4,"), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"LATE first LATE second\",\"time\":"
                         "\"26/01/04,22:30:00+00\",\"unread\":true}"),
              std::string::npos)
        << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"EARLY first \",\"time\":\"26/01/04,01:00:00+00\","
                         "\"unread\":true,\"incomplete\":true}"),
              std::string::npos)
        << inbox;
    // The same part twice is one part.
    ASSERT_TRUE(store("twice ", 11, 2, 1));
    ASSERT_TRUE(store("twice ", 11, 2, 1));
    ASSERT_TRUE(store("done", 11, 2, 2));
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":5,"), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"twice done\",\"time\":\"26/01/02,03:04:05+00\","
                         "\"unread\":true}"),
              std::string::npos)
        << inbox;
    // A part whose others never come: held, then given after a day.
    ASSERT_TRUE(store("alone", 10, 3, 1));
    EXPECT_NE(celltool("read_sms 0 1").find("\"totalNumber\":5,"), std::string::npos);
    std::string ids, part;
    ASSERT_EQ(service_request(router_, "1 GET sms\npart.ids", &ids), "ok");
    ASSERT_EQ(ids.rfind("part.ids=", 0), 0u) << ids;
    const std::string key = "part." + ids.substr(9, ids.size() - 10);
    ASSERT_EQ(service_request(router_, "2 GET sms\n" + key, &part), "ok");
    // The router's clock a day and a minute on, as far as that part goes.
    const std::string fields = part.substr(key.size() + 1);
    long taken = atol(fields.c_str());
    ASSERT_GT(taken, 86460);
    ASSERT_EQ(service_request(router_, "3 SET sms\n" + key + "=" + std::to_string(taken - 86460) +
                                           fields.substr(fields.find(','))),
              "ok");
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":6,"), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"alone\",\"time\":\"26/01/02,03:04:05+00\","
                         "\"unread\":true,\"incomplete\":true}"),
              std::string::npos)
        << inbox;
    // One reference for two messages sent 10 s apart, their parts mixed: each part
    // goes with the message nearest by its time stamp.
    struct Mixed {
        int ref;
        const char* order;  // A or B, first or second part
    };
    const Mixed mixed[] = {{5, "A1 B1 A2 B2"}, {6, "B1 A1 A2 B2"}};
    size_t total = 6;
    for (const auto& m : mixed) {
        SCOPED_TRACE(m.order);
        for (const char* at = m.order; *at; at += 3) {
            const bool a = at[0] == 'A';
            const int seq = at[1] - '0';
            const std::string text = std::string(a ? "ALPHA-" : "BRAVO-") +
                                     (seq == 1 ? "one " : "two") + std::to_string(m.ref);
            ASSERT_TRUE(store(text, m.ref, 2, seq, a ? "26/12/17,23:00:00" : "26/12/17,23:00:10"));
            if (!at[2]) break;
        }
        inbox = celltool("read_sms 0 1");
        total += 2;
        EXPECT_NE(inbox.find("\"totalNumber\":" + std::to_string(total) + ","), std::string::npos)
            << inbox;
        for (const char* name : {"ALPHA", "BRAVO"}) {
            const std::string r = std::to_string(m.ref);
            const std::string whole = std::string(name) + "-one " + r + name + "-two" + r;
            EXPECT_EQ(occurrences(inbox, "\"textContent\":\"" + whole + "\""), 1u) << inbox;
        }
    }
}

// Refusals read as refusals: the SIM's errors in the form the library decodes,
// whatever the port was set to; out-of-range dial intervals; lines that would end
// text entry; a service with no room.
TEST_F(RouterChain, RefusalsReadAsRefusals) {
    set_state({{"sim.present", "0"}});
    EXPECT_EQ(celltool("get_sim_stat"), "The sim card status is absent, pin status is unknown.\n");
    EXPECT_EQ(celltool("get_sim_stat_for_web"), "The detail sim status is not insert.\n");
    // A user's setting of the port is read through and kept.
    EXPECT_NE(celltool("-c AT+CMEE=2").find("OK"), std::string::npos);
    EXPECT_EQ(celltool("get_sim_stat"), "The sim card status is absent, pin status is unknown.\n");
    EXPECT_NE(celltool("-c AT+CMEE?").find("+CMEE: 2"), std::string::npos);
    // After a restart the module is back at its start settings.
    ASSERT_GE(modem_->modemd_send("Modem Reset"), 0);
    EXPECT_EQ(celltool("get_sim_stat"), "The sim card status is absent, pin status is unknown.\n");
    set_state({{"sim.present", "1"}, {"sim.busy_reads", "2"}});
    EXPECT_EQ(celltool("get_sim_stat"), "The sim card status is init, pin status is unknown.\n");

    // Dial supervision takes no interval below its floor.
    EXPECT_NE(router("ubus call mc.dial set '{\"dial_interval\":1}'").find("Invalid argument"),
              std::string::npos);
    EXPECT_NE(router("ubus call mc.dial set '{\"backup_interval\":999}'").find("Invalid argument"),
              std::string::npos);
    EXPECT_NE(router("ubus call mc.dial debug").find("\"dial_interval\": 5000"), std::string::npos);
    EXPECT_EQ(router("ubus call mc.dial set '{\"dial_interval\":1000}'"), "");
    EXPECT_NE(router("ubus call mc.dial debug").find("\"dial_interval\": 1000"), std::string::npos);

    // Ctrl-Z sends a text being entered and ESC drops it: neither goes to the module.
    ASSERT_TRUE(modem_->clear_transcript());
    EXPECT_EQ(service_request(router_, "1 AT 5000\nAT+CMGS=5\x1a"), "error");
    EXPECT_EQ(service_request(router_, "2 AT 5000\nAT\x1b"), "error");
    EXPECT_EQ(sent_count("AT+CMGS"), 0u);
    EXPECT_EQ(service_request(router_, "3 AT 5000\nAT+CMGF?"), "ok");

    // Every client slot of the service taken: the command says the service is busy,
    // and nothing else.
    std::vector<int> held;
    for (int i = 0; i < 32; ++i) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = router_ + cellsvc::kServiceSocket;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        held.push_back(fd);
    }
    // The last one is the service's: once it answers, all are taken.
    EXPECT_EQ(service_request(router_, "4 AT 5000\nAT"), "");
    EXPECT_EQ(celltool("get_imsi"), "The mobile service is busy, try again later.\n");
    EXPECT_EQ(celltool("get_sim_stat"), "The mobile service is busy, try again later.\n");
    for (int fd : held) close(fd);
    EXPECT_TRUE(
        kr_test::wait_until([&] { return celltool("get_imsi").find("The IMSI number is 0") == 0; },
                            std::chrono::seconds(30)));
}

// Every message the module was given is one message of the inbox: two identical
// ones (a code sent twice in one second) are two; one whose deletion was refused
// comes once, when it goes; a module that answers a deletion OK and keeps the
// message gives no more than one copy a take.
TEST_F(RouterChain, IdenticalMessagesAreTwoMessages) {
    const std::string pdu = deliver_pdu("4915100778", ucs2("same text twice"), 8);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(modem_->command("sms store +4915100778 26/01/02,03:04:05+00 " + pdu + " x").ok);
        ASSERT_TRUE(modem_->command("sms deliver +4915100778 same text twice").ok);
    }
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",4,"), std::string::npos);
    std::string inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":4,"), std::string::npos) << inbox;
    EXPECT_EQ(occurrences(inbox, "\"textContent\":\"same text twice\""), 4u) << inbox;
    EXPECT_EQ(occurrences(inbox, "\"unread\":true"), 4u) << inbox;
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",0,"), std::string::npos);

    // A deletion refused: kept, not given while it is there, given once it went.
    ASSERT_TRUE(modem_->command("rule add times=1 AT+CMGD=* => +CMS ERROR: 500").ok);
    ASSERT_TRUE(modem_->command("sms deliver +4915100779 kept once").ok);
    EXPECT_NE(celltool("read_sms 0 1").find("\"totalNumber\":4,"), std::string::npos);
    inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"totalNumber\":5,"), std::string::npos) << inbox;
    EXPECT_EQ(occurrences(inbox, "\"textContent\":\"kept once\""), 1u) << inbox;

    // Deletions answered OK that delete nothing: one copy, however often it is read,
    // and one deletion a take; deleted for real the next time.
    auto rule = modem_->command("rule add AT+CMGD=* => OK");
    ASSERT_TRUE(rule.ok);
    ASSERT_TRUE(modem_->command("sms deliver +4915100780 sticky").ok);
    for (int take = 0; take < 3; ++take) {
        SCOPED_TRACE(take);
        ASSERT_TRUE(modem_->clear_transcript());
        inbox = celltool("read_sms 0 1");
        EXPECT_EQ(occurrences(inbox, "\"textContent\":\"sticky\""), 1u) << inbox;
        EXPECT_EQ(sent_count("AT+CMGD="), 1u);
    }
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":6"), std::string::npos);
    ASSERT_TRUE(modem_->command("rule del " + rule.value).ok);
    inbox = celltool("read_sms 0 1");
    EXPECT_EQ(occurrences(inbox, "\"textContent\":\"sticky\""), 1u) << inbox;
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",0,"), std::string::npos);
    std::string ids;
    ASSERT_EQ(service_request(router_, "1 GET sms\npart.ids", &ids), "ok");
    EXPECT_EQ(ids, "");
}

// A message the router takes for the first time is unread, also one that a listing
// cut at the hub's reply buffer hid (a listing marks every message it lists read).
TEST_F(RouterChain, MessagesPastACutListingArriveUnread) {
    ASSERT_TRUE(modem_->command("sms deliver +4915100100 first").ok);
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":1"), std::string::npos);
    for (int i = 0; i < 14; ++i) {
        std::string text(160, char('a' + i));
        ASSERT_TRUE(
            modem_->command("sms deliver +49151001" + std::to_string(10 + i) + " " + text).ok);
    }
    std::string count = celltool("new_sms_count");
    EXPECT_NE(count.find("\"unreadCount\":15"), std::string::npos) << count;
    // Thirteen parts, then one more message.
    const std::string longer(1846, 'L');
    ASSERT_TRUE(modem_->command("sms deliver +4915100200 " + longer).ok);
    ASSERT_TRUE(modem_->command("sms deliver +4915100201 hello after").ok);
    std::string inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"textContent\":\"hello after\",\"time\":"), std::string::npos) << inbox;
    EXPECT_EQ(inbox.find("\"unread\":false"), std::string::npos) << inbox;
    EXPECT_NE(inbox.find("\"textContent\":\"" + longer + "\""), std::string::npos);
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":17"), std::string::npos);
    // +CPMS counts fewer than the store holds (messages that came after it answered,
    // or a module that miscounts), so few that one listing would show them all.
    for (int i = 0; i < 14; ++i) {
        std::string text(155, char('A' + i));
        ASSERT_TRUE(
            modem_->command("sms deliver +49151003" + std::to_string(10 + i) + " " + text).ok);
    }
    ASSERT_TRUE(modem_
                    ->command("rule add times=1 AT+CPMS? => +CPMS: "
                              "\"SM\",3,20,\"SM\",3,20,\"SM\",3,20 | OK")
                    .ok);
    count = celltool("new_sms_count");
    EXPECT_NE(count.find("\"unreadCount\":31"), std::string::npos) << count;
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",0,"), std::string::npos);
}

// The operator's name as the network gives it, whatever set the port is in, and the
// port left in its set; the scan's names too. Two callers at once never switch the
// set under each other. A name with a line end stays on its line.
TEST_F(RouterChain, OperatorNamesAsTheNetworkGivesThem) {
    const std::string name = "Telef\u00f3nica \u03a9mega";
    set_state({{"oper.long", name}});
    const std::string shown = "The ISP name is " + name + ".\n";
    EXPECT_EQ(celltool("get_opr_name"), shown);
    EXPECT_NE(celltool("-c AT+CSCS?").find("+CSCS: \"IRA\""), std::string::npos);
    const std::string scan = scan_result();
    EXPECT_NE(scan.find("scan_ret:" + name + ","), std::string::npos) << scan;
    EXPECT_NE(celltool("-c AT+CSCS?").find("+CSCS: \"IRA\""), std::string::npos);
    // A module that refuses UCS2: the name as its set holds it.
    auto rule = modem_->command("rule add AT+CSCS=\"UCS2\" => ERROR");
    ASSERT_TRUE(rule.ok);
    EXPECT_EQ(celltool("get_opr_name"), "The ISP name is Telef?nica ?mega.\n");
    ASSERT_TRUE(modem_->command("rule del " + rule.value).ok);
    // A name with CR LF, as a module gives it in UCS2.
    ASSERT_TRUE(
        modem_->command("rule add AT+COPS? => +COPS: 0,0,\"004F0070000D000A004F004B\",7 | OK").ok);
    EXPECT_EQ(celltool("get_opr_name"), "The ISP name is Op\\r\\nOK.\n");
    ASSERT_TRUE(modem_->command("rule clear").ok);
    // A USSD request while another caller reads the name waits until the set that
    // read found is back: its answer, which comes a while later, comes in UCS2.
    const std::string balance = "\u0411\u0430\u043b\u0430\u043d\u0441: 5";
    set_state({{"ussd.reply", balance}, {"ussd.dcs", "72"}, {"ussd.delay_ms", "1000"}});
    ASSERT_TRUE(modem_->command("rule add delay=500 times=1 AT+COPS=3,0 => OK").ok);
    ASSERT_TRUE(modem_->clear_transcript());
    std::string read_out;
    std::thread reader([&] { read_out = celltool("get_opr_name"); });
    EXPECT_TRUE(kr_test::wait_until([&] { return sent_count("AT+COPS=3,0") > 0; },
                                    std::chrono::seconds(30)));
    EXPECT_NE(router("ubus call mobileControl set "
                     "'{\"set_type\":\"send_ussd\",\"content\":\"*100#\"}'")
                  .find("\"result\": \"OK\""),
              std::string::npos);
    reader.join();
    EXPECT_EQ(read_out, shown);
    std::string answer;
    EXPECT_TRUE(kr_test::wait_until(
        [&] {
            answer = ubus_get("get_ussd_send_result");
            return answer.find("\"result\": \"OK\"") != std::string::npos;
        },
        std::chrono::seconds(30)));
    EXPECT_NE(answer.find("\"ussd_res\": \"" + balance + "\""), std::string::npos) << answer;
}

// Whatever a local client wrote into the SMS store's counter, a new message takes an
// id that no message holds, in any box.
TEST_F(RouterChain, MessageIdsAreNeverTakenTwice) {
    ASSERT_TRUE(modem_->command("sms deliver +4915100300 the first").ok);
    EXPECT_NE(celltool("read_sms 0 1").find("\"index\":1,"), std::string::npos);
    struct Case {
        const char* counter;
        std::string command;  // "deliver <text>" or celltool arguments
    };
    const std::vector<Case> cases = {
        {"-1", "deliver after minus one"},
        {"abc", "save_sms 5551234 draft-after-abc"},
        {"99999999999999999999", "deliver after twenty digits"},
        {"1", "send_sms 5551234 sent-after-one 1"},
        {"0", "deliver after zero"},
    };
    int seq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.counter);
        ASSERT_EQ(
            service_request(router_, std::to_string(seq++) + " SET sms\nnext_id=" + c.counter),
            "ok");
        if (c.command.rfind("deliver ", 0) == 0) {
            ASSERT_TRUE(modem_->command("sms deliver +4915100301 " + c.command.substr(8)).ok);
            celltool("new_sms_count");
        } else {
            celltool(c.command);
        }
    }
    std::string all;
    for (int box = 0; box < 3; ++box) all += celltool("read_sms " + std::to_string(box) + " 1");
    std::vector<long> ids;
    for (size_t at = all.find("\"index\":"); at != std::string::npos;
         at = all.find("\"index\":", at + 1))
        ids.push_back(atol(all.c_str() + at + 8));
    EXPECT_EQ(ids.size(), 6u) << all;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << all;
    for (const char* t : {"the first", "after minus one", "draft-after-abc", "after twenty digits",
                          "sent-after-one", "after zero"})
        EXPECT_NE(all.find(std::string("\"textContent\":\"") + t + "\""), std::string::npos) << t;
}

// A run of about 200 messages, counted in and out: identical pairs, bursts past
// what a listing shows, and long messages of two senders with one reference whose
// parts come interleaved and out of order; each arrives once, whole and unread.
TEST_F(RouterChain, TwoHundredMessagesComeEachOnceAndUnread) {
    std::map<std::string, int> sent;  // text: how often
    auto store = [&](const std::string& from, const std::string& pdu) {
        return modem_->command("sms store +" + from + " 26/01/02,03:04:05+00 " + pdu + " x").ok;
    };
    int total = 0;
    for (int round = 0; total < 200; ++round) {
        SCOPED_TRACE(round);
        char tag[16];
        snprintf(tag, sizeof tag, "r%02d", round);
        // A pair of one code.
        const std::string pair = std::string(tag) + " code 4711";
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(store("4915100400", deliver_pdu("4915100400", ucs2(pair), 8)));
        sent[pair] += 2;
        // Twelve of 160 characters.
        for (int i = 0; i < 12; ++i) {
            std::string text = std::string(tag) + "m" + std::to_string(i) + " ";
            text += std::string(160 - text.size(), char('a' + i));
            ASSERT_TRUE(modem_->command("sms deliver +4915100401 " + text).ok);
            sent[text] += 1;
        }
        // Two long messages, reference `round` each, parts interleaved, the last first.
        const std::string a = std::string(tag) + "A", b = std::string(tag) + "B";
        std::string whole_a, whole_b;
        for (int seq : {3, 1, 2}) {
            std::string pa = a + std::to_string(seq) + std::string(50, 'p');
            std::string pb = b + std::to_string(seq) + std::string(50, 'q');
            ASSERT_TRUE(store("4915100402", deliver_pdu("4915100402", ucs2(pa), 8, round, 3, seq)));
            ASSERT_TRUE(store("4915100403", deliver_pdu("4915100403", ucs2(pb), 8, round, 3, seq)));
        }
        for (int seq = 1; seq <= 3; ++seq) {
            whole_a += a + std::to_string(seq) + std::string(50, 'p');
            whole_b += b + std::to_string(seq) + std::string(50, 'q');
        }
        sent[whole_a] += 1;
        sent[whole_b] += 1;
        total += 16;
        std::string count = celltool("new_sms_count");
        ASSERT_NE(count.find("\"unreadCount\":" + std::to_string(total) + "}"), std::string::npos)
            << count;
    }
    std::string all;
    for (int page = 1; page <= (total + 7) / 8; ++page)
        all += celltool("read_sms 0 " + std::to_string(page));
    EXPECT_NE(all.find("\"totalNumber\":" + std::to_string(total) + ","), std::string::npos);
    EXPECT_EQ(occurrences(all, "\"unread\":true"), size_t(total));
    EXPECT_EQ(occurrences(all, "\"incomplete\":true"), 0u);
    for (const auto& [text, n] : sent)
        EXPECT_EQ(occurrences(all, "\"textContent\":\"" + text + "\""), size_t(n)) << text;
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",0,"), std::string::npos);
    printf("[ figures  ] %d messages in, %zu out\n", total, occurrences(all, "\"textContent\":"));
}

// Lines of a file that are not `line`.
size_t lines_other_than(const std::string& text, const std::string& line, size_t& total) {
    size_t other = 0;
    total = 0;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l); ++total) other += l + "\n" != line;
    return other;
}

// Every reader of a setting of the port (+COPS's name format, +CMEE) sets it and
// reads under one lock, in any process: readers at once, each in a loop, each see
// the setting they set. A reply
// that is not the network in the format asked for is a failure, never an empty
// name or 0, 0.
TEST_F(RouterChain, CopsReadersEachReadInTheFormatTheySet) {
    set_state({{"oper.long", "Se\u00f1al \u03a9mega"}, {"oper.numeric", "26201"}});
    const std::string name = "The ISP name is Se\u00f1al \u03a9mega.\n";
    const std::string code = "The MCC and MNC is 262, 1.\n";
    const std::string modem_code = "The modem MCC and MNC is 262, 1.\n";
    auto loop = [&](const std::string& command, const std::string& file) {
        return "(for i in $(seq 40); do celltool " + command + "; done >" + router_ + "/tmp/" +
               file + ") & ";
    };
    EXPECT_EQ(router("sh -c '" + loop("get_opr_name", "names") + loop("get_mc", "codes") +
                     loop("get_modem_mc", "modem_codes") + "wait'"),
              "");
    for (const auto& [file, line] : std::vector<std::pair<std::string, std::string>>{
             {"names", name}, {"codes", code}, {"modem_codes", modem_code}}) {
        size_t total = 0;
        EXPECT_EQ(lines_other_than(file_text(router_ + "/tmp/" + file), line, total), 0u)
            << file << "\n"
            << file_text(router_ + "/tmp/" + file);
        EXPECT_EQ(total, 40u) << file;
    }
    EXPECT_NE(celltool("-c AT+CSCS?").find("+CSCS: \"IRA\""), std::string::npos);

    // Replies in the other format: no answer, not an empty one.
    ASSERT_TRUE(modem_->command("rule add AT+COPS? => +COPS: 0,2,\"26201\",7 | OK").ok);
    EXPECT_EQ(celltool("get_opr_name"), "Receive message from mobile failed\n");
    ASSERT_TRUE(modem_->command("rule add AT+COPS? => +COPS: 0,0,\"Fjord\",7 | OK").ok);
    EXPECT_EQ(celltool("get_mc"), "Receive message from mobile failed\n");
    EXPECT_EQ(celltool("get_modem_mc"), "Receive message from mobile failed\n");
    EXPECT_EQ(celltool("get_net_sel_stat"), "Network selection state is -1.\n");
    // Nor a failed read as automatic selection.
    const std::string failed = "Receive message from mobile failed\n";
    ASSERT_TRUE(modem_->command("rule add AT+COPS? => +COPS: 1,0,\"Fjord\",7 | OK").ok);
    EXPECT_EQ(celltool("get_modem_net_sel"), failed);
    ASSERT_TRUE(modem_->command("rule add AT+COPS? => ERROR").ok);
    EXPECT_EQ(celltool("get_modem_net_sel"), failed);
    ASSERT_TRUE(modem_->command("rule clear").ok);
    EXPECT_EQ(celltool("get_mc"), code);
    EXPECT_EQ(celltool("get_net_sel_stat"), "Network selection state is 1.\n");

    // The errors as numbers (+CMEE=1) for a card's state, and the port's own setting
    // put back, by four readers at once: each reads the errors it set. A reader
    // misreads only when another's putting back comes between its set and its read;
    // two readers in step seldom meet so (a few rounds in a hundred), four often.
    EXPECT_NE(celltool("-c AT+CMEE=0").find("OK"), std::string::npos);
    set_state({{"sim.present", "0"}});
    const std::vector<std::string> sim_files = {"sim_a", "sim_b", "sim_c", "sim_d"};
    std::string readers;
    for (const auto& file : sim_files) readers += loop("get_sim_stat", file);
    EXPECT_EQ(router("sh -c '" + readers + "wait'"), "");
    for (const auto& file : sim_files) {
        size_t total = 0;
        EXPECT_EQ(
            lines_other_than(file_text(router_ + "/tmp/" + file),
                             "The sim card status is absent, pin status is unknown.\n", total),
            0u)
            << file_text(router_ + "/tmp/" + file);
        EXPECT_EQ(total, 40u);
    }
    EXPECT_NE(celltool("-c AT+CMEE?").find("+CMEE: 0"), std::string::npos);
}

// A router store with no room for new messages (a full state flash): what the
// inbox holds is still read and counted, the reply says apart that new ones were
// not taken, and those wait on the module unread, however often a reader tried;
// once there is room they arrive unread.
TEST_F(RouterChain, AFullStoreLeavesTheInboxReadableAndNewMessagesUnread) {
    for (const char* text : {"old one", "old two"})
        ASSERT_TRUE(modem_->command(std::string("sms deliver +49179004 ") + text).ok);
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":2}"), std::string::npos);
    std::string all;
    ASSERT_EQ(service_request(router_, "1 GET sms", &all), "ok");
    const size_t used = size_t(std::count(all.begin(), all.end(), '\n'));
    ASSERT_LT(used, 4096u);
    std::string fill, empty;
    for (size_t n = used; n < 4096; ++n) {
        fill += "\nfill." + std::to_string(n) + "=1";
        empty += "\nfill." + std::to_string(n) + "=";
    }
    ASSERT_EQ(service_request(router_, "2 SET sms" + fill), "ok");
    for (const char* text : {"full store 4", "full store 5", "full store 6"})
        ASSERT_TRUE(modem_->command(std::string("sms deliver +49179004 ") + text).ok);
    const std::string not_taken = "\"takeError\":\"the router's store took no new messages\"";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        std::string inbox = celltool("read_sms 0 1");
        EXPECT_NE(inbox.find("\"result\":0,"), std::string::npos) << inbox;
        EXPECT_NE(inbox.find(not_taken), std::string::npos) << inbox;
        EXPECT_NE(inbox.find("\"totalNumber\":2,"), std::string::npos) << inbox;
        EXPECT_NE(inbox.find("\"textContent\":\"old two\""), std::string::npos) << inbox;
        std::string count = celltool("new_sms_count");
        EXPECT_NE(count.find("\"unreadCount\":2}"), std::string::npos) << count;
        EXPECT_NE(count.find(not_taken), std::string::npos) << count;
    }
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",3,"), std::string::npos);
    // Room again: the three arrive, unread.
    ASSERT_EQ(service_request(router_, "3 SET sms" + empty), "ok");
    std::string count = celltool("new_sms_count");
    EXPECT_NE(count.find("\"unreadCount\":5}"), std::string::npos) << count;
    EXPECT_EQ(count.find("takeError"), std::string::npos) << count;
    std::string inbox = celltool("read_sms 0 1");
    for (const char* text : {"full store 4", "full store 5", "full store 6"})
        EXPECT_NE(inbox.find(std::string("\"textContent\":\"") + text + "\",\"time\":\""),
                  std::string::npos)
            << text;
    EXPECT_EQ(occurrences(inbox, "\"unread\":true"), 5u) << inbox;
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",0,"), std::string::npos);
}

// A reader stopped during a take (killed while it reads the module's store one by
// one, each read marking the message read there): the messages it read arrive
// unread with the next take, each once.
TEST_F(RouterChain, AReaderStoppedDuringATakeLeavesMessagesUnread) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Four messages, the third's place freed: a take reads the first two, then
        // waits on the empty place, whose answer the modem holds until the test has
        // stopped it.
        std::vector<std::string> places;
        for (int k = 0; k < 4; ++k) {
            auto r = modem_->command("sms deliver +49179005 round " + std::to_string(round) +
                                     " text " + std::to_string(k));
            ASSERT_TRUE(r.ok) << r.value;
            places.push_back(r.value);
        }
        const std::string hole = "AT+CMGR=" + places[2];
        EXPECT_NE(celltool("-c AT+CMGD=" + places[2]).find("OK"), std::string::npos);
        const auto held = modem_->command("rule add times=1 hold " + hole + " => +CMS ERROR: 321");
        ASSERT_TRUE(held.ok) << held.value;
        ASSERT_TRUE(modem_->clear_transcript());
        const std::string pid_file = router_ + "/tmp/take.pid";
        unlink(pid_file.c_str());
        std::thread reader([&] {
            router("sh -c 'celltool new_sms_count >/dev/null & echo $! >" + pid_file + "; wait'");
        });
        ASSERT_TRUE(
            kr_test::wait_until([&] { return sent_count(hole) > 0; }, std::chrono::seconds(60)));
        ASSERT_TRUE(kr_test::wait_until([&] { return !file_text(pid_file).empty(); },
                                        std::chrono::seconds(60)));
        const pid_t pid = pid_t(atol(file_text(pid_file).c_str()));
        ASSERT_GT(pid, 1);
        EXPECT_EQ(kill(pid, SIGKILL), 0);
        reader.join();
        ASSERT_TRUE(modem_->command("rule release " + held.value).ok);
        std::string count = celltool("new_sms_count");
        EXPECT_NE(count.find("\"unreadCount\":" + std::to_string(3 * (round + 1)) + "}"),
                  std::string::npos)
            << count;
    }
    const std::string inbox = celltool("read_sms 0 1") + celltool("read_sms 0 2");
    EXPECT_NE(inbox.find("\"totalNumber\":9,"), std::string::npos) << inbox;
    EXPECT_EQ(inbox.find("\"unread\":false"), std::string::npos) << inbox;
    for (int round = 0; round < 3; ++round)
        for (int k : {0, 1, 3})
            EXPECT_EQ(occurrences(inbox, "\"textContent\":\"round " + std::to_string(round) +
                                             " text " + std::to_string(k) + "\""),
                      1u)
                << round << " " << k;
}

// Messages the router leaves on the module (one that does not decode, one whose
// deletion the module refuses) cost a poll that finds nothing new no update of the
// store, while the refused deletion is still tried each time; a message another
// client read on the module before the router took it arrives read, whatever
// index it came to.
TEST_F(RouterChain, MessagesLeftOnTheModuleCostAPollNoStoreUpdate) {
    ASSERT_TRUE(modem_->command("sms store +49179 26/01/01,00:00:00+00 0011 x").ok);
    auto kept = modem_->command("sms deliver +49179007 kept by the module");
    ASSERT_TRUE(kept.ok) << kept.value;
    const std::string refused = "AT+CMGD=" + kept.value;
    ASSERT_TRUE(modem_->command("rule add " + refused + " => +CMS ERROR: 321").ok);
    EXPECT_NE(celltool("new_sms_count").find("\"unreadCount\":0}"), std::string::npos);
    ASSERT_TRUE(modem_->clear_transcript());
    StoreUpdates updates(router_, "sms");
    for (int poll = 0; poll < 3; ++poll) {
        std::string count = celltool("new_sms_count");
        EXPECT_NE(count.find("\"result\":0,\"unreadCount\":0}"), std::string::npos) << count;
    }
    EXPECT_EQ(updates.count(), 0u);
    EXPECT_EQ(sent_count(refused), 3u);

    auto read_there = modem_->command("sms deliver +49179007 read elsewhere");
    ASSERT_TRUE(read_there.ok) << read_there.value;
    EXPECT_NE(celltool("-c AT+CMGR=" + read_there.value).find("OK"), std::string::npos);
    std::string inbox = celltool("read_sms 0 1");
    EXPECT_NE(inbox.find("\"textContent\":\"read elsewhere\""), std::string::npos) << inbox;
    EXPECT_EQ(inbox.find("\"unread\":true"), std::string::npos) << inbox;
    // Deleted at last: the kept one arrives, unread.
    ASSERT_TRUE(modem_->command("rule clear").ok);
    std::string count = celltool("new_sms_count");
    EXPECT_NE(count.find("\"unreadCount\":1}"), std::string::npos) << count;
    EXPECT_NE(celltool("-c AT+CPMS?").find("+CPMS: \"SM\",1,"), std::string::npos);
}

// celltool's scan file is written as a new file of its own, never through a link
// planted at its name; a name's control characters, C1 too, show escaped as the
// log escapes them.
TEST_F(RouterChain, ScanFileAndNamesAsTheyAreSafeToShow) {
    ASSERT_EQ(
        symlink((router_ + "/etc/victim").c_str(), (router_ + "/tmp/network_scan_ret").c_str()), 0);
    {
        std::ofstream victim(router_ + "/etc/victim");
        victim << "keep me\n";
    }
    set_state({{"oper.long", "Fjord Mobil"}, {"oper.numeric", "24201"}});
    scan_result();
    EXPECT_EQ(file_text(router_ + "/etc/victim"), "keep me\n");
    struct stat st {};
    ASSERT_EQ(lstat((router_ + "/tmp/network_scan_ret").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(file_text(router_ + "/tmp/network_scan_ret").find("Fjord Mobil,242,1,current\n"),
              std::string::npos)
        << file_text(router_ + "/tmp/network_scan_ret");

    // U+009B (CSI), U+0085 (NEL) and a BEL in the name, as a module gives it in UCS2.
    ASSERT_TRUE(
        modem_
            ->command("rule add AT+COPS? => +COPS: 0,0,\"0041009B0032004A0085004200070043\",7 | OK")
            .ok);
    EXPECT_EQ(celltool("get_opr_name"), "The ISP name is A\\xc2\\x9b2J\\xc2\\x85B\\x07C.\n");
}

// A page that would not fit the reply's buffer keeps every message of it, its
// texts cut; so each message is on its page. Both names of the delete command
// delete.
TEST_F(RouterChain, EveryMessageIsOnItsPageAndBothDeleteNamesDelete) {
    std::string set = "1 SET sms\nnext_id=17";
    std::string ids;
    for (int id = 1; id <= 16; ++id) {
        std::string text;
        for (int i = 0; i < (id <= 8 ? 1205 : 1325); ++i) text += "\u0416";
        const std::string n = std::to_string(id);
        ids += (ids.empty() ? "" : ",") + n;
        set += "\nin." + n + ".num=+49179006\nin." + n + ".text=" + text + "\nin." + n +
               ".time=26/01/02,03:04:05+00\nin." + n + ".read=0";
    }
    ASSERT_EQ(service_request(router_, set + "\nin.ids=" + ids), "ok");
    std::vector<long> shown;
    for (int page = 1; page <= 2; ++page) {
        std::string out = celltool("read_sms 0 " + std::to_string(page));
        EXPECT_NE(out.find("\"result\":0,"), std::string::npos) << out;
        for (size_t at = out.find("\"index\":"); at != std::string::npos;
             at = out.find("\"index\":", at + 1))
            shown.push_back(atol(out.c_str() + at + 8));
        if (page == 1) {
            EXPECT_NE(out.find("\"truncated\":true"), std::string::npos);
        }
    }
    std::sort(shown.begin(), shown.end());
    std::vector<long> all(16);
    for (int i = 0; i < 16; ++i) all[size_t(i)] = i + 1;
    EXPECT_EQ(shown, all);
    std::string body;
    ASSERT_EQ(service_request(router_, "2 GET sms\nin.16.text", &body), "ok");
    EXPECT_EQ(body.size(), std::string("in.16.text=\n").size() + 1325 * 2);

    for (const char* command : {"delet_sms 0 16", "delete_sms 0 15"}) {
        SCOPED_TRACE(command);
        std::string out = celltool(command);
        EXPECT_NE(out.find("\"action\":5,\"result\":0"), std::string::npos) << out;
    }
    std::string page = celltool("read_sms 0 1");
    EXPECT_NE(page.find("\"totalNumber\":14,"), std::string::npos) << page.substr(0, 300);
}

}  // namespace
