// The whole chain as scripts/run --router lays it out: the modem simulator,
// cmdhub on its host port, and the router (ubusd, cellsvcd, mobilectl) joined
// to it. Every getter that reads a module value is run through ubus and
// celltool after the simulator's state was set, and what it shows is compared
// with that state, not with a scripted reply.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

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
    std::string out = router("ubus call mobileControl set " +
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

}  // namespace
