// celltool's frame: dispatch, help and usage texts, status words and the argument
// log, with the mobile service scripted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "cli.h"
#include "common/log.h"
#include "libcellsvc/scripted.h"

namespace fs = std::filesystem;

namespace {

const char kTopUsage[] =
    "Usage: celltool command [options]\n"
    "Detail instruction commands:\n"
    "  celltool comm --help    Print the instruction for common.\n"
    "  celltool sim --help     Print the instruction for sim card.\n"
    "  celltool sms --help     Print the instruction for SMS.\n"
    "  celltool voice --help   Print the instruction for voice.\n";

class Celltool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        fs::create_directories(root_ + "/tmp");
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        common::log_init("celltool");
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        mobile_clnt.SetBackend(svc_);
    }
    void TearDown() override {
        mobile_clnt.SetBackend(nullptr);
        unsetenv("DEVICE_ROOT");
        common::log_flush();  // lines still queued go to this root before it goes
        fs::remove_all(root_);
    }
    std::string run(std::initializer_list<const char*> words) {
        std::vector<std::string> store{"celltool"};
        for (const char* w : words) store.emplace_back(w);
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        int rc = celltool_main(int(store.size()), argv.data());
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 0);
        return out;
    }
    std::string read(const std::string& rel) {
        common::log_flush();
        std::ifstream f(root_ + rel);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    std::string root_;
    std::shared_ptr<cellsvc::ScriptedBackend> svc_;
};

TEST_F(Celltool, UnknownOrMissingCommandPrintsTheTopUsage) {
    EXPECT_EQ(run({}), kTopUsage);
    EXPECT_EQ(run({"no_such_command"}), kTopUsage);
    EXPECT_EQ(run({"sim"}), kTopUsage);                     // a group word is no command
    EXPECT_EQ(run({"sim", "--help", "more"}), kTopUsage);  // help wants exactly two words
    EXPECT_EQ(run({"delete_sms", "0", "1"}), kTopUsage);   // the help's spelling
    EXPECT_EQ(run({"read_sms", "0"}), kTopUsage);  // too few words: not the sms group's
    EXPECT_TRUE(svc_->sent().empty());
}

TEST_F(Celltool, GroupHelps) {
    std::string sim = run({"SIM", "--help"});
    EXPECT_EQ(sim.rfind("Usage: celltool command [options]\nCommands:\n"
                        "  get_sim_stat          Get the sim card and pin status.\n",
                        0),
              0u);
    EXPECT_NE(sim.find("\n  powerup_sim           Power up sim card slot.\n"), std::string::npos);
    EXPECT_EQ(sim.back(), '\n');
    std::string voice = run({"voice", "--help"});
    EXPECT_EQ(voice,
              "Usage: celltool command [options]\n"
              "  voice_call            Start a voice call.\n"
              "  end_call              End a voice call.\n"
              "  start_dtmf            Start a voice DTMF.\n"
              "  stop_dtmf             Stop a voice DTMF.\n");
    std::string sms = run({"sms", "--help"});
    EXPECT_NE(sms.find("  delete_sms            Delete a sms from database:0->inbox"),
              std::string::npos);
    std::string comm = run({"comm", "--help"});
    EXPECT_NE(comm.find("  conn_backhaul         start mobile connect. \n"), std::string::npos);
    EXPECT_NE(comm.find("  get_cell              Get the cell location information.\n"),
              std::string::npos);
    EXPECT_NE(comm.find("  get_modem_lte_cphy_ca_info\tGet real all cell information from "
                        "Modem.\n"),
              std::string::npos);
    EXPECT_EQ(comm.find("log_level"), std::string::npos);
    EXPECT_EQ(run({"comm", "--HELP"}), kTopUsage);
}

TEST_F(Celltool, CommandWordIsCaseBlind) {
    svc_->on("AT+CPIN?", "+CPIN: READY\r\nOK");
    svc_->on("AT+CLCK=\"SC\",2", "+CLCK: 1\r\nOK");
    EXPECT_EQ(run({"GET_SIM_STAT"}),
              "The sim card status is present, pin status is enable and verified.\n");
}

TEST_F(Celltool, MissingArgumentsPrintTheUsageAndCallNothing) {
    EXPECT_EQ(run({"enter_pin"}),
              "Usage: celltool enter_pin [pin_code]\nArguments:\n  pin_code              The PIN "
              "code used unlock SIM.\n");
    EXPECT_EQ(run({"-c"}), "error: need atcmd.\n");
    EXPECT_EQ(run({"send_sms", "123", "hi"}).rfind("Usage: celltool send_sms", 0), 0u);
    EXPECT_EQ(run({"set_net_sel", "0"}).rfind("Usage: celltool set_net_sel", 0), 0u);
    EXPECT_TRUE(svc_->sent().empty());
}

TEST_F(Celltool, SecretArgumentsStayOutOfTheLog) {
    svc_->on("AT+CPIN=\"12345678\"", "OK");
    EXPECT_EQ(run({"enter_pin", "1234567890"}), "Enter pin result value is 0.\n");
    // A ten-digit PIN goes out cut to eight.
    EXPECT_EQ(svc_->sent(), std::vector<std::string>{"AT+CPIN=\"12345678\""});
    std::string log = read("/var/log/celltool.log");
    EXPECT_NE(log.find("CLI argument number is: 3."), std::string::npos);
    EXPECT_NE(log.find("CLI argument #0 is: celltool."), std::string::npos);
    EXPECT_NE(log.find("CLI argument #1 is: enter_pin."), std::string::npos);
    EXPECT_EQ(log.find("CLI argument #2"), std::string::npos);
    EXPECT_EQ(log.find("123456"), std::string::npos);
}

TEST_F(Celltool, RawAtTextIsMaskedInTheLog) {
    svc_->on("AT+CLCK=\"SC\",0,\"4321\"", "OK");
    EXPECT_EQ(run({"-c", "AT+CLCK=\"SC\",0,\"4321\""}), "OK\r\n\n");
    std::string log = read("/var/log/celltool.log");
    EXPECT_NE(log.find("CLI argument #2 is: AT+CLCK=\"SC\",0,\"****\""), std::string::npos);
    EXPECT_EQ(log.find("4321"), std::string::npos);
    // No answer: the one command whose call result is shown.
    EXPECT_EQ(run({"-c", "AT+CSQ"}), "Receive message from mobile failed\n");
}

TEST_F(Celltool, GetScanRetWritesTheScanFile) {
    svc_->on("AT+COPS=?",
             "+COPS: (2,\"Op;One\",\"O1\",\"46000\",7),(3,\"Two\\22s\",\"T\",\"46001\",7),,(0-4),(0-2)"
             "\r\nOK");
    run({"scan_net"});
    std::string out = run({"get_scan_ret"});
    EXPECT_EQ(out,
              "Op;One,460,0,2scan_ret:Op;One,460,0,current\r\n"
              "Two\"s,460,1,3scan_ret:Two\"s,460,1,forbidden\r\n");
    EXPECT_EQ(read("/tmp/network_scan_ret"),
              "Op;One,460,0,current\nTwo\"s,460,1,forbidden\n"
              "cmcc,460,001,current\ncmcc,460,002,forbidden\ncmcc,460,003,available\n"
              "cmcc,460,004,unknown\n");
}

TEST_F(Celltool, SendSmsTakesTheYearOfTheDateAsTime) {
    svc_->on("AT+SENDPDU=00680069,10086", "OK");
    EXPECT_EQ(run({"send_sms", "10086", "hi", "2024,5,1,12,0,0"}),
              "num:10086, cont:hi, time:2024\nSend sms message result is 0.\n");
    EXPECT_EQ(run({"send_ussd_orig_req", "*100#"}),
              "Ussd Orig Request Content is : *100#.\n"
              "Send Ussd Orig Request result value is 1.\n");  // no answer scripted
}

TEST_F(Celltool, SetBandSelectPassesTheHexMask) {
    svc_->on("AT+KZACT?", "+KZACT: 10,3,2\r\nOK");
    svc_->on("AT+KZACT=10,,,103,108", "OK");
    EXPECT_EQ(run({"set_band_select", "84"}), "set_band_select ret:0\n");
    EXPECT_EQ(svc_->sent().back(), "AT+KZACT=10,,,103,108");
}

TEST_F(Celltool, AllStatusPrintsTheProfileBlockWithoutPasswords) {
    svc_->set_store("cfg", {{"item.6", "1"}, {"item.8", "3"}});
    svc_->set_store("prof", {{"count", "3"}, {"active", "2"}, {"isp_count", "1"},
                             {"1.name", "A"}, {"1.pwd", "secret1"}, {"2.name", "B"},
                             {"2.apn", "cmnet"}, {"3.name", "C"}, {"3.user", "u"},
                             {"3.pwd", "secret3"}, {"3.auth", "2"}});
    svc_->on("AT+CEREG?", "+CEREG: 0,5\r\nOK");
    svc_->on("AT+COPS?", "+COPS: 0,2,\"46000\",7\r\nOK");
    svc_->on("AT+KZRNDIS?", "+KZRNDIS: 0\r\nOK");
    EXPECT_EQ(run({"get_all_stat"}),
              "The conn status is disconnected.\n"
              "The data switch is 1.\n"
              "The roam switch is 0.\n"
              "The reg state is registered.\n"
              "The pref network is Auto (4G Preferred).\n"
              "The network selection mode is 0.\n"
              "Prof active index is 2.\n"
              "Prof ISP count is 1.\n"
              "Prof total count is 3.\n"
              "1,,A,0,1,,,,0\n"
              "2,,B,0,1,cmnet,,,0\n"
              "3,,C,0,1,,u,,2\n");
}

struct StatCase {
    const char* table;
    long value;
    const char* word;
};

TEST(StatusTexts, RowIsValuePlusOffset) {
    const StatCase cases[] = {
        {"card", 0, "absent"},          {"card", -2, "invalid"},
        {"card", 2, "error"},           {"pin", 2, "enable and verified"},
        {"pin", 5, "permenent blocked"}, {"type", 1, "cdma card"},
        {"detail", 7, "locked forever"}, {"pref", 3, "Auto (4G Preferred)"},
        {"fail", 3, "time control"},    {"conn", 4, "connected"},
        {"net", 6, "CDMA-EVDO network"}, {"reg", -1, "invalid"},
        {"reg", 2, "not registered but now searching"}, {"sel", 1, "Manual Selection Mode"},
        {"roam", 1, "roaming"},         {"reg", 99, "invalid"},
        {"card", -7, "invalid"},
    };
    for (const auto& c : cases) {
        std::string t = c.table;
        const char* got = t == "card"     ? stat_text(card_stat_text, 2, c.value)
                          : t == "pin"    ? stat_text(pin_stat_text, 1, c.value)
                          : t == "type"   ? stat_text(card_type_text, 1, c.value)
                          : t == "detail" ? stat_text(detail_sim_text, 0, c.value)
                          : t == "pref"   ? stat_text(pref_net_text, 1, c.value)
                          : t == "fail"   ? stat_text(fail_reason_text, 0, c.value)
                          : t == "conn"   ? stat_text(conn_stat_text, 1, c.value)
                          : t == "net"    ? stat_text(net_type_text, 1, c.value)
                          : t == "reg"    ? stat_text(reg_stat_text, 1, c.value)
                          : t == "sel"    ? stat_text(net_sel_text, 1, c.value)
                                          : stat_text(roam_stat_text, 1, c.value);
        EXPECT_STREQ(got, c.word) << c.table << " " << c.value;
    }
    static_assert(sizeof(card_stat_text[0]) == 8 && sizeof(reg_stat_text[0]) == 40 &&
                  sizeof(conn_stat_text[0]) == 16 && sizeof(roam_stat_text[0]) == 8);
}

}  // namespace
