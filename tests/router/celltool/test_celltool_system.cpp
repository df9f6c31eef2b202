// celltool in a device root with the mobile service, whose port is the simulated
// modem's: each command runs through cellsvcd straight to the simulator. Commands
// the simulator leaves to others (the hub's, and +CLCK, +CNUM, +CUSD) get rules.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/runner.h"
#include "libcellsvc/mobile_client.h"
#include "modemsim/testrig.h"

namespace fs = std::filesystem;

namespace {

bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

class CelltoolSystem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.ok()) << rig_.error();
        root_ = rig_.root();
        for (const char* d : {"usr/bin", "usr/sbin", "var/run", "var/log", "tmp"})
            fs::create_directories(root_ + "/" + d);
        fs::create_symlink(CELLSVCD_BIN, root_ + "/usr/sbin/cellsvcd");
        fs::create_symlink(CELLTOOL_BIN, root_ + "/usr/bin/celltool");
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        ASSERT_TRUE(service_.start({"cellsvcd", "--port", "/dev/stty_hub"}, true));
        ASSERT_TRUE(wait_until([&] { return fs::exists(root_ + "/var/run/cellsvc.sock"); }));
    }
    void TearDown() override {
        if (service_.pid() > 0) service_.terminate(2000);
        unsetenv("DEVICE_ROOT");
    }
    std::string celltool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"celltool"};
        argv.insert(argv.end(), args.begin(), args.end());
        common::RunOptions o;
        o.capture = true;
        o.timeout_ms = 30000;
        auto r = common::run_program(argv, o);
        EXPECT_TRUE(r.ok()) << common::run_status_name(r.status);
        return r.output;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(root_ + rel);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    modemsim::TestRig rig_{modemsim::TestRig::Mode::Program};
    std::string root_;
    common::BackgroundProcess service_;
};

TEST_F(CelltoolSystem, StatusFollowsTheSimulator) {
    EXPECT_EQ(celltool({"get_reg_stat"}), "The registration state is registered.\n");
    EXPECT_EQ(celltool({"get_opr_name"}), "The ISP name is Kestrel Net.\n");
    EXPECT_EQ(celltool({"get_modem_mc"}), "The modem MCC and MNC is 1, 1.\n");
    EXPECT_EQ(celltool({"get_sig_lvl"}), "The signal level is 4.\n");
    ASSERT_TRUE(rig_.control().set_state("oper.long", "Other Net"));
    EXPECT_EQ(celltool({"get_opr_name"}), "The ISP name is Other Net.\n");
    for (const char* k : {"reg.cs", "reg.ps", "reg.eps"})
        ASSERT_TRUE(rig_.control().set_state(k, "0"));
    EXPECT_EQ(celltool({"get_reg_stat"}), "The registration state is not registered.\n");
    EXPECT_EQ(celltool({"get_opr_name"}), "The ISP name is .\n");
    EXPECT_EQ(celltool({"get_net_type"}), "The current net type is no network.\n");
}

TEST_F(CelltoolSystem, ScanListsTheSimulatorsOperatorOnly) {
    // A scan that takes a while, answered as the simulator's own model would with
    // the port in UCS2, where the router asks for the names.
    auto& ctl = rig_.control();
    auto ucs2 = [](const std::string& ascii) {
        std::string hex;
        char b[5];
        for (unsigned char c : ascii) {
            snprintf(b, sizeof b, "%04X", c);
            hex += b;
        }
        return hex;
    };
    std::string entry = "+COPS: (2,\"" + ucs2(ctl.state("oper.long")) + "\",\"" +
                        ucs2(ctl.state("oper.short")) + "\",\"" + ctl.state("oper.numeric") +
                        "\",7),,(0-4),(0-2)";
    modemsim::RuleOptions slow;
    slow.delay_ms = 1500;
    slow.times = 1;
    ASSERT_GE(ctl.add_rule("AT+COPS=?", {entry, "OK"}, slow), 0);
    EXPECT_EQ(celltool({"scan_net"}), "Now start mobile network scanning.\n");
    EXPECT_EQ(celltool({"get_scan_ret"}), "Network is scanning now.\n");
    std::string out;
    ASSERT_TRUE(wait_until([&] {
        out = celltool({"get_scan_ret"});
        return out.find("scan_ret:") != std::string::npos;
    })) << out;
    EXPECT_EQ(out, "Kestrel Net,1,1,2scan_ret:Kestrel Net,1,1,current\r\n");
    EXPECT_EQ(read("/tmp/network_scan_ret"), "Kestrel Net,1,1,current\n");
}

TEST_F(CelltoolSystem, SettingsReachTheModem) {
    EXPECT_EQ(celltool({"set_mode", "1"}), "Set modem mode: 1, result is 0.\n");
    EXPECT_EQ(rig_.control().state("cfun"), "4");
    EXPECT_EQ(celltool({"set_mode", "0"}), "Set modem mode: 0, result is 0.\n");
    EXPECT_EQ(rig_.control().state("cfun"), "1");
    // The hub's network mode command, until the hub answers it itself.
    ASSERT_GE(rig_.control().add_rule("AT+KZRAT=2", {"OK"}), 0);
    ASSERT_GE(rig_.control().add_rule("AT+KZRAT?", {"+KZRAT: 2", "OK"}), 0);
    EXPECT_EQ(celltool({"set_pref_net", "1"}), "Set preferred net type result is 0.\n");
    EXPECT_EQ(celltool({"get_pref_net"}), "The preferred type is 3G Only.\n");
    EXPECT_EQ(celltool({"get_modem_pref_net"}), "Modem preferred type is 3G Only.\n");
    // 5G is refused before anything is sent; the stored type stays.
    EXPECT_EQ(celltool({"set_pref_net", "4"}), "Set preferred net type result is 3.\n");
    EXPECT_EQ(celltool({"get_pref_net"}), "The preferred type is 3G Only.\n");
}

TEST_F(CelltoolSystem, DataStoreAndExit) {
    EXPECT_EQ(celltool({"writedata", "1", "abc"}), "Write data result is 0.\n");
    EXPECT_EQ(celltool({"readata"}), "Read data result is 0.\n");
    std::string data = read("/etc/cellsvc/state/data");
    EXPECT_NE(data.find("ram=abc"), std::string::npos) << data;
    EXPECT_NE(data.find("flash=abc"), std::string::npos) << data;
    EXPECT_EQ(celltool({"exit"}), "Exit process result is 0.\n");
    auto end = service_.wait(5000);
    EXPECT_EQ(end.status, common::RunStatus::Exited);
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_FALSE(fs::exists(root_ + "/var/run/cellsvc.sock"));
}

TEST_F(CelltoolSystem, PinEntryAndTriesLeft) {
    auto& ctl = rig_.control();
    ASSERT_TRUE(ctl.set_state("sim.pin", "7931"));
    ASSERT_TRUE(ctl.set_state("sim.lock", "SIM PIN"));
    ASSERT_GE(ctl.add_rule("AT+CLCK=\"SC\",2", {"+CLCK: 1", "OK"}), 0);
    EXPECT_EQ(celltool({"get_sim_stat"}),
              "The sim card status is present, pin status is enable but not verified.\n");
    EXPECT_EQ(celltool({"get_pin_times"}), "The PIN and PUK remaining times are 3, 10.\n");
    EXPECT_EQ(celltool({"enter_pin", "8642"}), "Enter pin result value is 1.\n");
    EXPECT_EQ(celltool({"get_pin_times"}), "The PIN and PUK remaining times are 2, 10.\n");
    EXPECT_EQ(celltool({"enter_pin", "7931"}), "Enter pin result value is 0.\n");
    EXPECT_EQ(celltool({"get_sim_stat"}),
              "The sim card status is present, pin status is enable and verified.\n");
    EXPECT_EQ(celltool({"get_sim_stat_for_web"}), "The detail sim status is pin verified.\n");
    // No PIN in any log of the root (celltool, the service, the simulator).
    for (const auto& e : fs::directory_iterator(root_ + "/var/log")) {
        std::string log = read("/var/log/" + e.path().filename().string());
        EXPECT_EQ(log.find("7931"), std::string::npos) << e.path();
        EXPECT_EQ(log.find("8642"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(fs::exists(root_ + "/var/log/cellsvcd.log"));
    EXPECT_TRUE(fs::exists(root_ + "/var/log/celltool.log"));
}

TEST_F(CelltoolSystem, VoiceCallReachesTheCallModel) {
    EXPECT_EQ(celltool({"voice_call", "10086"}), "Start voice call result value is 0.\n");
    auto calls = rig_.control().command("call list");
    ASSERT_TRUE(calls.ok);
    ASSERT_EQ(calls.lines.size(), 1u);
    EXPECT_NE(calls.lines[0].find("10086"), std::string::npos) << calls.lines[0];
    EXPECT_EQ(celltool({"end_call"}), "End voice call result value is 0.\n");
    ASSERT_TRUE(wait_until([&] { return rig_.control().command("call list").lines.empty(); }));
}

TEST_F(CelltoolSystem, MessagesInboxAndDrafts) {
    auto r = rig_.control().command("sms deliver +8613800000000 hello there");
    ASSERT_TRUE(r.ok) << r.value;
    std::string out;
    ASSERT_TRUE(wait_until([&] {
        out = celltool({"new_sms_count"});
        return out.find("\"unreadCount\":1") != std::string::npos;
    })) << out;
    out = celltool({"read_sms", "0", "1"});
    EXPECT_NE(out.find("\"from\":\"+8613800000000\",\"textContent\":\"hello there\""),
              std::string::npos)
        << out;
    // The message moved out of the module's store, which the router reads in PDU mode.
    EXPECT_EQ(celltool({"-c", "AT+CMGL=4"}), "OK\r\n\n");
    out = celltool({"save_sms", "10010", "draft \"one\""});
    EXPECT_NE(out.find("\"result\":0,\"index\":2"), std::string::npos) << out;
    out = celltool({"read_sms", "2", "1"});
    EXPECT_NE(out.find("\"index\":2,\"to\":\"10010\",\"textContent\":\"draft \\\"one\\\"\""),
              std::string::npos)
        << out;
    EXPECT_NE(celltool({"delet_sms", "2", "2"}).find("\"result\":0"), std::string::npos);
    EXPECT_NE(celltool({"read_sms", "2", "1"}).find("\"totalNumber\":0"), std::string::npos);
}

TEST_F(CelltoolSystem, UssdAnswerIsKept) {
    // The request went in UCS2, and so the answer comes.
    ASSERT_GE(rig_.control().add_rule("AT+CUSD=1,*",
                                      {"+CUSD: 0,\"00420061006C0061006E00630065\",15", "OK"}),
              0);
    EXPECT_EQ(celltool({"send_ussd_orig_req", "*100#"}),
              "Ussd Orig Request Content is : *100#.\nSend Ussd Orig Request result value is 0.\n");
    CMobileClient client;
    MP_MtUssdStrType resp{};
    ASSERT_TRUE(wait_until([&] { return client.GetUssdResp(&resp, 2000, nullptr); }));
    EXPECT_STREQ(resp.text, "Balance");
}

}  // namespace
