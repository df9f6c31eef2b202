// celltool's frame: dispatch, help and usage texts, status words and the argument
// log, with the mobile service scripted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>

#include "cli.h"
#include "common/log.h"
#include "device_root_test.h"
#include "libcellsvc/scripted.h"

namespace fs = std::filesystem;

namespace {

// The port in IRA, as the hub leaves it.
const char kCscsIra[] = "+CSCS: \"IRA\"\r\nOK";

const char kTopUsage[] =
    "Usage: celltool command [options]\n"
    "Detail instruction commands:\n"
    "  celltool comm --help    Print the instruction for common.\n"
    "  celltool sim --help     Print the instruction for sim card.\n"
    "  celltool sms --help     Print the instruction for SMS.\n"
    "  celltool voice --help   Print the instruction for voice.\n";

// One command against a scripted service: what it prints, the AT lines it sends
// and what it leaves in the stores.
struct StoreValue {
    const char* store;
    const char* key;
    const char* value;  // "" : the key is absent
};

struct Golden {
    std::vector<const char*> args;
    std::vector<std::pair<const char*, const char*>> script;  // AT line -> reply
    std::map<std::string, std::string> cfg;                   // the cfg store before
    const char* out;
    std::vector<std::string> sent;  // exactly these lines, in order
    std::vector<StoreValue> after;
};

class Celltool : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        fs::create_directories(root_ + "/tmp");
        common::log_init("celltool");
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        mobile_clnt.SetBackend(svc_);
    }
    void TearDown() override {
        mobile_clnt.SetBackend(nullptr);
        DeviceRootTest::TearDown();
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

    void run_golden(const std::vector<Golden>& table) {
        for (const auto& g : table) {
            std::string name;
            for (const char* a : g.args) name += std::string(a) + " ";
            SCOPED_TRACE(name);
            fresh();
            for (const auto& [line, reply] : g.script) svc_->on(line, reply);
            svc_->set_store("cfg", g.cfg);
            std::vector<std::string> store{"celltool"};
            for (const char* w : g.args) store.emplace_back(w);
            std::vector<char*> argv;
            for (auto& w : store) argv.push_back(w.data());
            testing::internal::CaptureStdout();
            celltool_main(int(store.size()), argv.data());
            fflush(stdout);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), g.out);
            EXPECT_EQ(svc_->sent(), g.sent);
            for (const auto& a : g.after) {
                auto kv = svc_->store(a.store);
                EXPECT_EQ(kv.count(a.key) ? kv[a.key] : "", a.value) << a.store << " " << a.key;
            }
        }
    }

    // A fresh service: no rows, stores or jobs.
    void fresh() {
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        mobile_clnt.SetBackend(svc_);
    }

    std::shared_ptr<cellsvc::ScriptedBackend> svc_;
    cellsvc::JobReply job_;
};

TEST_F(Celltool, UnknownOrMissingCommandPrintsTheTopUsage) {
    EXPECT_EQ(run({}), kTopUsage);
    EXPECT_EQ(run({"no_such_command"}), kTopUsage);
    EXPECT_EQ(run({"sim"}), kTopUsage);                    // a group word is no command
    EXPECT_EQ(run({"sim", "--help", "more"}), kTopUsage);  // help wants exactly two words
    EXPECT_EQ(run({"read_sms", "0"}), kTopUsage);          // too few words: not the sms group's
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
    svc_->on("AT+CPIN=*", "OK");
    EXPECT_EQ(run({"enter_pin", "12345678"}), "Enter pin result value is 0.\n");
    EXPECT_EQ(svc_->sent(), std::vector<std::string>{"AT+CPIN=\"12345678\""});
    // A ten-digit PIN is refused unsent: cut to eight, it would cost the card a try.
    svc_->clear_sent();
    EXPECT_EQ(run({"enter_pin", "1234567890"}), "Enter pin result value is 2.\n");
    EXPECT_TRUE(svc_->sent().empty());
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

TEST_F(Celltool, GetScanRetWritesOnlyWholeLinesOfWhatTheScanFound) {
    // A 31-character name (the longest the record holds), and a quote and a semicolon.
    svc_->on("AT+COPS=?",
             "+COPS: (2,\"Thirty-one characters long name\",\"O1\",\"46000\",7),"
             "(3,\"Two\\22s;x\",\"T\",\"310410\",7),,(0-4),(0-2)\r\nOK",
             1);
    svc_->on("AT+CSCS?", kCscsIra);
    EXPECT_EQ(run({"get_scan_ret"}), "Network is scanning now.\n");
    EXPECT_EQ(read("/tmp/network_scan_ret"), "");
    std::string out = run({"get_scan_ret"});
    EXPECT_EQ(out,
              "Thirty-one characters long name,460,0,2"
              "scan_ret:Thirty-one characters long name,460,0,current\r\n"
              "Two\"s;x,310,410,3scan_ret:Two\"s;x,310,410,forbidden\r\n");
    EXPECT_EQ(read("/tmp/network_scan_ret"),
              "Thirty-one characters long name,460,0,current\nTwo\"s;x,310,410,forbidden\n");
    // A later scan that found nothing leaves an empty file, not made-up operators.
    svc_->job(cellsvc::JobOp::Cancel, "netscan", {}, 0, job_);
    svc_->on("AT+COPS=?", "+COPS: ,,(0-4),(0-2)\r\nOK");
    run({"scan_net"});
    EXPECT_EQ(run({"get_scan_ret"}), "Found no network.\n");
    EXPECT_EQ(read("/tmp/network_scan_ret"), "");
}

TEST_F(Celltool, SendSmsTakesTheDateAsLocalTime) {
    setenv("TZ", "UTC0", 1);
    tzset();
    svc_->on("AT+SENDPDU=00680069,10086", "OK");
    struct Case {
        const char* date;
        long time;  // -1: bad input, nothing sent
    } cases[] = {
        {"2024,5,1,12,0,0", 1714564800},  // the help's form
        {"1970,1,1,0,0,1", 1},
        {"1714564800", 1714564800},  // seconds as they stand
        {"0", 0},
        {"2024", 2024},
        {"2024,2,30,0,0,0", -1},  // no such day
        {"2024,5,1,12,0", -1},
        {"2024,5,1,12,0,0x", -1},
        {"2024-05-01", -1},
        {"2039,1,1,0,0,0", -1},  // past the 32-bit seconds
        {"4294967296", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        svc_->clear_sent();
        std::string out = run({"send_sms", "10086", "hi", c.date});
        if (c.time < 0) {
            EXPECT_EQ(out, std::string("Bad sms date: ") + c.date +
                               ", format: [year],[month],[day],[hour],[min],[sec] or seconds.\n");
            EXPECT_TRUE(svc_->sent().empty()) << c.date;
        } else {
            EXPECT_EQ(out, "num:10086, cont:hi, time:" + std::to_string(c.time) +
                               "\nSend sms message result is 0.\n")
                << c.date;
        }
    }
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(run({"send_ussd_orig_req", "*100#"}),
              "Ussd Orig Request Content is : *100#.\n"
              "Send Ussd Orig Request result value is 1.\n");  // no answer scripted
}

TEST_F(Celltool, SetBandSelectPassesTheHexMask) {
    svc_->on("AT+KZACT?", "+KZACT: 10,3,2\r\nOK");
    svc_->on("AT+KZACT=10,,,103,108", "OK");
    EXPECT_EQ(run({"set_band_select", "84"}), "set_band_select ret:0\n");
    EXPECT_EQ(svc_->sent().back(), "AT+KZACT=10,,,103,108");
    svc_->clear_sent();
    EXPECT_EQ(run({"set_band_select", "0x84"}), "set_band_select ret:0\n");
    EXPECT_EQ(svc_->sent().back(), "AT+KZACT=10,,,103,108");
    // A mask that does not read would lift every lock: the usage, nothing sent.
    for (const char* bad : {"zz", "84zz", "0x", "-1", "", " 84", "10000000000000000"}) {
        svc_->clear_sent();
        EXPECT_EQ(run({"set_band_select", bad}),
                  "Usage: celltool set_band_select [band_mask]\nArguments:\n  band_mask        "
                  "      LTE band HEX mask.\n  eg: 0x1(1<<0): band1; 0x80(1<<7): band8; 0x84: "
                  "band3|band8 \n")
            << bad;
        EXPECT_TRUE(svc_->sent().empty()) << bad;
    }
}

TEST_F(Celltool, AllStatusPrintsTheProfileBlockWithoutPasswords) {
    svc_->set_store("cfg", {{"item.6", "1"}, {"item.8", "3"}});
    svc_->set_store("prof", {{"count", "3"},
                             {"active", "2"},
                             {"isp_count", "1"},
                             {"1.name", "A"},
                             {"1.pwd", "secret1"},
                             {"2.name", "B"},
                             {"2.apn", "cmnet"},
                             {"3.name", "C"},
                             {"3.user", "u"},
                             {"3.pwd", "secret3"},
                             {"3.auth", "2"}});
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

const char kCopsLte[] = "+COPS: 0,0,\"Kestrel Net\",7\r\nOK";

const std::vector<Golden>& golden_cases() {
    static const std::vector<Golden> cases = {
        // status getters
        {{"get_fail_reason"},
         {{"AT+CEREG?", "+CEREG: 0,5\r\nOK"}},
         {{"item.6", "1"}},
         "The call fail reason is roaming control.\n",
         {"AT+CEREG?"},
         {}},
        {{"get_fail_reason"},
         {{"AT+CEREG?", "+CEREG: 0,5\r\nOK"}},
         {{"item.6", "1"}, {"item.7", "1"}},
         "The call fail reason is no failure.\n",
         {"AT+CEREG?"},
         {}},
        // The name is read in UCS2, and the port's set put back.
        {{"get_opr_name"},
         {{"AT+CSCS?", kCscsIra},
          {"AT+CSCS=*", "OK"},
          {"AT+COPS=3,0", "OK"},
          {"AT+COPS?", "+COPS: 0,0,\"004B0065007300740072\",7\r\nOK"}},
         {},
         "The ISP name is Kestr.\n",
         {"AT+CSCS?", "AT+CSCS=\"UCS2\"", "AT+COPS=3,0", "AT+COPS?", "AT+CSCS=\"IRA\""},
         {}},
        // A module that refuses UCS2: the name in its set.
        {{"get_opr_name"},
         {{"AT+CSCS?", kCscsIra},
          {"AT+CSCS=*", "ERROR"},
          {"AT+COPS=3,0", "OK"},
          {"AT+COPS?", kCopsLte}},
         {},
         "The ISP name is Kestrel Net.\n",
         {"AT+CSCS?", "AT+CSCS=\"UCS2\"", "AT+COPS=3,0", "AT+COPS?"},
         {}},
        {{"get_opr_name"},
         {{"AT+CSCS?", "+CSCS: \"UCS2\"\r\nOK"},
          {"AT+COPS=3,0", "OK"},
          {"AT+COPS?", "+COPS: 0\r\nOK"}},
         {},
         "The ISP name is .\n",
         {"AT+CSCS?", "AT+COPS=3,0", "AT+COPS?"},
         {}},
        {{"get_conn_stat"},
         {{"AT+KZRNDIS?", "+KZRNDIS: 0,1\r\nOK"}},
         {{"item.6", "1"}},
         "The connection status is disconnected.\n",
         {"AT+KZRNDIS?"},
         {}},
        {{"get_conn_stat"},
         {{"AT+KZRNDIS?", "+KZRNDIS: 0,1\r\nOK"}},
         {},
         "The connection status is disabled.\n",
         {"AT+KZRNDIS?"},
         {}},
        {{"get_modem_conn_stat"},
         {{"AT+KZRNDIS?", "+KZRNDIS: 1,1\r\nOK"}},
         {},
         "Modem connect stat is connected.\n",
         {"AT+KZRNDIS?"},
         {}},
        {{"get_modem_pref_net"},
         {{"AT+KZRAT?", "+KZRAT: 3\r\nOK"}},
         {},
         "Modem preferred type is 4G Only.\n",
         {"AT+KZRAT?"},
         {}},
        {{"get_modem_pref_net"},
         {{"AT+KZRAT?", "+KZRAT: 10,3,2\r\nOK"}},
         {},
         "Modem preferred type is Auto (4G Preferred).\n",
         {"AT+KZRAT?"},
         {}},
        {{"get_modem_pref_net"},
         {{"AT+KZRAT?", "ERROR"}},
         {},
         "Modem preferred type is invalid.\n",
         {"AT+KZRAT?"},
         {}},
        {{"get_pref_net"}, {}, {}, "The preferred type is Auto (4G Preferred).\n", {}, {}},
        {{"get_pref_net"}, {}, {{"item.8", "1"}}, "The preferred type is 3G Only.\n", {}, {}},
        {{"get_net_sel_mode"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 1,2,\"46001\",7\r\nOK"}},
         {},
         "The network sel mode is Manual Selection Mode.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_modem_reg_stat"},
         {{"AT+CEREG?", "+CEREG: 0,2\r\nOK"}, {"AT+CGREG?", "+CGREG: 0,1\r\nOK"}},
         {},
         "The modem register stat is registered.\n",
         {"AT+CEREG?", "AT+CGREG?"},
         {}},
        {{"get_data_switch"}, {}, {{"item.6", "1"}}, "The data switch is 1.\n", {}, {}},
        {{"get_roam_switch"}, {}, {}, "The roam switch is 0.\n", {}, {}},
        {{"get_modem_net_sel"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 1,2,\"46001\",7\r\nOK"}},
         {},
         "The modem network selection type is Manual Selection Mode.\n"
         "Selected network MCC and MNC is: 460, 1.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_modem_net_sel"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 0,2,\"46001\",7\r\nOK"}},
         {},
         "The modem network selection type is Auto Mode.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_modem_net_sel"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "ERROR"}},
         {},
         "Receive message from mobile failed\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_modem_mc"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 0,2,\"310410\",7\r\nOK"}},
         {},
         "The modem MCC and MNC is 310, 410.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_mc"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 0,2,\"00101\",7\r\nOK"}},
         {},
         "The MCC and MNC is 1, 1.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_roam_stat"},
         {{"AT+CEREG?", "+CEREG: 0,5\r\nOK"}},
         {},
         "The roam status is roaming.\n",
         {"AT+CEREG?"},
         {}},
        {{"get_roam_stat"},
         {{"AT+CEREG?", "+CEREG: 0,0\r\nOK"}, {"AT+CREG?", "+CREG: 0,1\r\nOK"}},
         {},
         "The roam status is home.\n",
         {"AT+CEREG?", "AT+CREG?"},
         {}},
        {{"get_net_type"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 0,2,\"46000\",7\r\nOK"}},
         {},
         "The current net type is LTE network.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_net_type"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 0,2,\"46000\",2\r\nOK"}},
         {},
         "The current net type is WCDMA network.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_net_type"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 0\r\nOK"}},
         {},
         "The current net type is no network.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_modem_sig_lvl"},
         {{"AT+CSQ", "+CSQ: 20,99\r\nOK"}},
         {},
         "The modem signal level is 20.\n",
         {"AT+CSQ"},
         {}},
        {{"get_sig_lvl"},
         {{"AT+CSQ", "+CSQ: 20,99\r\nOK"}},
         {},
         "The signal level is 4.\n",
         {"AT+CSQ"},
         {}},
        {{"get_sig_lvl"},
         {{"AT+CSQ", "+CSQ: 99,99\r\nOK"}},
         {},
         "The signal level is 0.\n",
         {"AT+CSQ"},
         {}},
        // counters beyond 32 bits; RX is the second field of the record, printed first
        {{"get_pkt_stat"},
         {{"AT+KZFLOW?", "+KZFLOW: 5000000000,1234,5000001234,60\r\nOK"}},
         {},
         "The packet statistic is RX: 5000000000, TX: 1234.\n",
         {"AT+KZFLOW?"},
         {}},
        {{"get_pkt_stat"},
         {{"AT+KZFLOW?", "+KZFLOW: -1,x\r\nOK"}},
         {},
         "The packet statistic is RX: 0, TX: 0.\n",
         {"AT+KZFLOW?"},
         {}},
        {{"get_net_sel_stat"},
         {{"AT+COPS=3,2", "OK"}, {"AT+COPS?", "+COPS: 1\r\nOK"}},
         {},
         "Network selection state is 3.\n",
         {"AT+COPS=3,2", "AT+COPS?"},
         {}},
        {{"get_band_select"},
         {{"AT+KZACT?", "+KZACT: 2,3,,103,108,120\r\nOK"}},
         {},
         "get_band_select:0x80084\n",
         {"AT+KZACT?"},
         {}},
        // switches: "on" in any case or "1" is on, anything else off
        {{"set_roam_switch", "ON"},
         {{"AT+KZROAMCFG=1", "OK"}},
         {},
         "============comm_cli SetRoamSwitch roam:1\r\nSet roam switch to 1, result is 0.\n",
         {"AT+KZROAMCFG=1"},
         {{"cfg", "item.7", "1"}}},
        {{"set_roam_switch", "1"},
         {{"AT+KZROAMCFG=1", "OK"}},
         {},
         "============comm_cli SetRoamSwitch roam:1\r\nSet roam switch to 1, result is 0.\n",
         {"AT+KZROAMCFG=1"},
         {{"cfg", "item.7", "1"}}},
        {{"set_roam_switch", "yes"},
         {{"AT+KZROAMCFG=0", "OK"}},
         {{"item.7", "1"}},
         "============comm_cli SetRoamSwitch roam:0\r\nSet roam switch to 0, result is 0.\n",
         {"AT+KZROAMCFG=0"},
         {{"cfg", "item.7", "0"}}},
        {{"set_roam_switch", "2"},
         {{"AT+KZROAMCFG=0", "ERROR"}},
         {{"item.7", "1"}},
         "============comm_cli SetRoamSwitch roam:0\r\nSet roam switch to 0, result is 1.\n",
         {"AT+KZROAMCFG=0"},
         {{"cfg", "item.7", "1"}}},
        {{"set_data_switch", "on"},
         {{"AT+KZRNDIS?", "+KZRNDIS: 0,1\r\nOK"}, {"AT+KZRNDIS=1,1", "OK"}},
         {},
         "Set data switch to 1, result is 0.\n",
         {"AT+KZRNDIS?", "AT+KZRNDIS=1,1"},
         {{"cfg", "item.6", "1"}}},
        {{"set_pref_net", "2"},
         {{"AT+KZRAT=3", "OK"}},
         {},
         "Set preferred net type result is 0.\n",
         {"AT+KZRAT=3"},
         {{"cfg", "item.8", "2"}}},
        {{"set_pref_net", "5"},
         {},
         {},
         "Set preferred net type result is 3.\n",
         {},
         {{"cfg", "item.8", ""}}},
        {{"set_pref_net", "x"},
         {{"AT+KZRAT=0", "OK"}},
         {},
         "Set preferred net type result is 0.\n",
         {"AT+KZRAT=0"},
         {{"cfg", "item.8", "0"}}},
        {{"set_mode", "1"},
         {{"AT+CFUN=4", "OK"}},
         {},
         "Set modem mode: 1, result is 0.\n",
         {"AT+CFUN=4"},
         {}},
        {{"set_mode", "0"},
         {{"AT+CFUN=1", "OK"}},
         {},
         "Set modem mode: 0, result is 0.\n",
         {"AT+CFUN=1"},
         {}},
        {{"set_mode", "3"},
         {{"AT+CFUN=0", "OK"}},
         {},
         "Set modem mode: 3, result is 0.\n",
         {"AT+CFUN=0"},
         {}},
        {{"set_mode", "2"}, {}, {}, "Set modem mode: 2, result is 3.\n", {}, {}},
        {{"abort_net_scan"}, {}, {}, "Abort network scanning result is 0.\n", {}, {}},
        {{"conn_backhaul"},
         {{"AT+KZRNDIS?", "+KZRNDIS: 0,1\r\nOK"}, {"AT+KZRNDIS=1,1", "OK"}},
         {},
         "Connect backhaul result is 0.\n",
         {"AT+KZRNDIS?", "AT+KZRNDIS=1,1"},
         {{"cfg", "item.6", ""}}},
        {{"disconn_backhaul"},
         {{"AT+KZRNDIS?", "+KZRNDIS: 1,1\r\nOK"}, {"AT+KZRNDIS=0,1", "ERROR"}},
         {},
         "Disconnect backhaul result is 1.\n",
         {"AT+KZRNDIS?", "AT+KZRNDIS=0,1"},
         {}},
        {{"update_backhaul"},
         {{"AT+KZRNDIS?", "+KZRNDIS: 1,1\r\nOK"}},
         {{"item.6", "1"}},
         "Update backhaul result is 0.\n",
         {"AT+KZRNDIS?"},
         {}},
        {{"set_rat_band_auto"},
         {{"AT+KZACT=10,,,0", "OK"}},
         {{"item.8", "2"}},
         "set rat and band auto result is 0.\n",
         {"AT+KZACT=10,,,0"},
         {{"cfg", "item.8", "3"}}},
        // maintenance
        {{"log_level", "3"},
         {},
         {},
         "Change log level result is 0.\n",
         {},
         {{"cfg", "log_level", "3"}}},
        {{"log_level", "9"},
         {},
         {},
         "Change log level result is 2.\n",
         {},
         {{"cfg", "log_level", ""}}},
        {{"exit"}, {}, {}, "Exit process result is 0.\n", {}, {}},
        // the refresh commands print their word only
        {{"get_rf_sig_info"},
         {{"AT+CSQ", "+CSQ: 20,99\r\nOK"}, {"AT+CESQ", "+CESQ: 99,99,255,255,20,50\r\nOK"}},
         {},
         "[get_rf_sig_info].\n",
         {"AT+CSQ", "AT+CESQ"},
         {}},
        {{"get_modem_sig_info"}, {}, {}, "[get_modem_sig_info].\n", {"AT+CSQ"}, {}},
        {{"get_rf_band_info"}, {}, {}, "[get_rf_band_info].\n", {"AT+KZCCINFO?"}, {}},
        {{"get_modem_rf_band_info"}, {}, {}, "[get_modem_rf_band_info].\n", {"AT+KZCCINFO?"}, {}},
        {{"update_rf_ca_info"},
         {{"AT+KZCCINFO?", "OK"}, {"AT+KZCAINFO?", "OK"}},
         {},
         "[update_rf_ca_info].\n",
         {"AT+KZCCINFO?", "AT+KZCAINFO?"},
         {}},
        {{"get_modem_cell_location_info"},
         {},
         {},
         "[get_modem_cell_location_info].\n",
         {"AT+KZCCINFO?"},
         {}},
        {{"get_modem_lte_cphy_ca_info"},
         {},
         {},
         "[get_modem_lte_cphy_ca_info].\n",
         {"AT+KZCAINFO?"},
         {}},
        // usage texts of the new commands that need words; nothing is called
        {{"log_level"}, {}, {}, "Usage: celltool log_level [level(0~5)]\n", {}, {}},
        {{"writedata", "1"},
         {},
         {},
         "Usage: celltool writedata [permenent(0/1)] [string]\n",
         {},
         {}},
        {{"set_roam_switch"},
         {},
         {},
         "Usage: celltool set_roam_switch [roam_switch]\nArguments:\n  roam_switch           "
         "Switch status, 1: On, 0: Off.\n",
         {},
         {}},
        {{"set_data_switch"},
         {},
         {},
         "Usage: celltool set_data_switch [data_switch]\nArguments:\n  data_switch           "
         "Switch status, 1: On, 0: Off.\n",
         {},
         {}},
        {{"del_prof"},
         {},
         {},
         "Usage: celltool del_prof [prof_index]\nArguments:\n  prof_index            Index of "
         "profile to delete.\n",
         {},
         {}},
        {{"set_pref_net"},
         {},
         {},
         "Usage: celltool set_pref_net [pref_net]\nArguments:\n  pref_net              Preferred "
         "network type.\n   - 1: 3G Only   - 2: 4G Only   - 3: 4G Preferred (Automatic)   - 4: 5G "
         "Only   - 5: 5G Preferred (Automatic)",
         {},
         {}},
        {{"set_mode"},
         {},
         {},
         "Usage: celltool set_mode [modem_mode]\nArguments:\n  modem_mode            The modem "
         "mode.\n   - 0: On, 1: Off, 2: FTM (not support), 3: Shutdown.\n",
         {},
         {}},
    };
    return cases;
}

TEST_F(Celltool, CommCommandsGolden) {
    run_golden(golden_cases());
}

const char kProfUsage[] =
    "  prof_str              The profile data string.\n   format: "
    ",[pkg_name],[prof_name],[ip_ver],[apn_type],[apn_name],[usr],[psw],[auth_type]\n   - "
    "pkg_name:  The package name, e.g. CMCC (4G)\n   - prof_name: The profile name, e.g. CMCC\n "
    "  - ip_ver:    0: IPv4; 1: IPv6; 2: IPv4 & IPv6\n   - apn_type:  0: Static; 1: Dynamic\n   "
    "- apn_name:  The APN name, e.g. 3gnet\n   - usr/psw:   The authentication username and "
    "password\n   - auth_type: 0: NONE; 1: PAP; 2: CHAP\n";

TEST_F(Celltool, ProfileUsageTexts) {
    EXPECT_EQ(run({"add_prof"}),
              std::string("Usage: celltool add_prof [prof_str]\nArguments:\n") + kProfUsage);
    EXPECT_EQ(run({"add_prof_wzd"}),
              std::string("Usage: celltool add_prof_wzd [prof_str]\nArguments:\n") + kProfUsage);
    const char edit[] =
        " [prof_index] [prof_str]\nArguments:\n  prof_index            The index "
        "of profile to edit.\n";
    EXPECT_EQ(run({"edit_prof", "1"}),
              std::string("Usage: celltool edit_prof") + edit + kProfUsage);
    EXPECT_EQ(run({"edit_prof_wzd"}),
              std::string("Usage: celltool edit_prof_wzd") + edit + kProfUsage);
    EXPECT_TRUE(svc_->sent().empty());
}

TEST_F(Celltool, ProfilesAreAddedEditedAndDeletedInTheStore) {
    svc_->set_store("prof", {{"count", "1"},
                             {"isp_count", "1"},
                             {"active", "1"},
                             {"1.name", "ISP"},
                             {"1.apn", "cmnet"}});
    // The wizard form stores only.
    EXPECT_EQ(run({"add_prof_wzd", ",Pkg,Mine,2,1,my.apn,u,pw,1"}),
              "Add profile wzd result is 0.\n");
    EXPECT_TRUE(svc_->sent().empty());
    auto prof = svc_->store("prof");
    EXPECT_EQ(prof["count"], "2");
    EXPECT_EQ(prof["2.pkg"], "Pkg");
    EXPECT_EQ(prof["2.name"], "Mine");
    EXPECT_EQ(prof["2.ip"], "2");
    EXPECT_EQ(prof["2.apn"], "my.apn");
    EXPECT_EQ(prof["2.pwd"], "pw");
    EXPECT_EQ(prof["2.auth"], "1");
    // Editing applies the profile at once.
    svc_->on("AT+CGDCONT=1,\"IP\",\"web\"", "OK");
    svc_->on("AT+CGAUTH=1,0", "OK");
    svc_->on("AT+KZRNDIS?", "+KZRNDIS: 0,1\r\nOK");
    EXPECT_EQ(run({"edit_prof", "2", ",Pkg,Mine,0,1,web,,,0"}), "Edit profile 2 result is 0.\n");
    EXPECT_EQ(svc_->sent(), (std::vector<std::string>{"AT+CGDCONT=1,\"IP\",\"web\"",
                                                      "AT+CGAUTH=1,0", "AT+KZRNDIS?"}));
    prof = svc_->store("prof");
    EXPECT_EQ(prof["2.apn"], "web");
    EXPECT_EQ(prof.count("2.pwd"), 0u);
    EXPECT_EQ(prof["active"], "2");
    svc_->clear_sent();
    // Bad input changes nothing: a text that does not parse, a quote in what goes into
    // the module's commands, an index that is not there, and the ISP's own profile.
    auto before = svc_->store("prof");
    EXPECT_EQ(run({"add_prof", "Pkg,Mine,0,1,web,,,0"}), "Add profile result is 2.\n");
    EXPECT_EQ(run({"add_prof", ",Pkg,Mine,0,1,we\"b,,,0"}), "Add profile result is 2.\n");
    EXPECT_EQ(run({"add_prof_wzd", ",Pkg,Mine,0,1,web,u,p\"w,1"}),
              "Add profile wzd result is 2.\n");
    EXPECT_EQ(run({"edit_prof_wzd", "7", ",Pkg,Mine,0,1,web,,,0"}),
              "Edit profile wzd 7 result is 2.\n");
    EXPECT_EQ(run({"del_prof", "1"}), "Delete profile result is 2.\n");
    EXPECT_EQ(svc_->store("prof"), before);
    EXPECT_TRUE(svc_->sent().empty());
    // Deleting the profile in use falls back to the first one and applies it.
    svc_->on("AT+CGDCONT=1,\"IP\",\"cmnet\"", "OK");
    EXPECT_EQ(run({"del_prof", "2"}), "Delete profile result is 0.\n");
    prof = svc_->store("prof");
    EXPECT_EQ(prof["count"], "1");
    EXPECT_EQ(prof["active"], "1");
    EXPECT_EQ(prof.count("2.name"), 0u);
    EXPECT_EQ(svc_->sent().front(), "AT+CGDCONT=1,\"IP\",\"cmnet\"");
}

TEST_F(Celltool, ReloadIspPicksTheSimsIspAndKeepsUserProfiles) {
    svc_->set_store("prof", {{"count", "2"},
                             {"isp_count", "1"},
                             {"active", "2"},
                             {"1.name", "Old ISP"},
                             {"2.name", "User"},
                             {"2.apn", "u.apn"},
                             {"isp.count", "3"},
                             {"isp.1.plmn", "46000"},
                             {"isp.1.name", "CMCC"},
                             {"isp.1.apn", "cmnet"},
                             {"isp.2.plmn", "310410"},
                             {"isp.2.name", "ATT"},
                             {"isp.3.plmn", "46000"},
                             {"isp.3.name", "CMCC wap"},
                             {"isp.3.ip", "2"}});
    svc_->on("AT+CIMI", "460001234567890\r\nOK");
    EXPECT_EQ(run({"reload_isp"}), "Reload isp profile result is 0.\n");
    auto prof = svc_->store("prof");
    EXPECT_EQ(prof["count"], "3");
    EXPECT_EQ(prof["isp_count"], "2");
    EXPECT_EQ(prof["1.name"], "CMCC");
    EXPECT_EQ(prof["1.apn"], "cmnet");
    EXPECT_EQ(prof["2.name"], "CMCC wap");
    EXPECT_EQ(prof["2.ip"], "2");
    EXPECT_EQ(prof["3.name"], "User");
    EXPECT_EQ(prof["3.apn"], "u.apn");
    EXPECT_EQ(prof["active"], "3");  // the user's profile stays the one in use
    // No SIM: nothing to pick the ISP by, nothing changes.
    fresh();
    svc_->set_store("prof", prof);
    svc_->on("AT+CIMI", "+CME ERROR: 10");
    EXPECT_EQ(run({"reload_isp"}), "Reload isp profile result is 1.\n");
    EXPECT_EQ(svc_->store("prof"), prof);
}

TEST_F(Celltool, WriteDataThenReadData) {
    EXPECT_EQ(run({"readata"}), "Read data result is 1.\n");  // nothing written yet
    EXPECT_EQ(run({"writedata", "0", "hello world"}), "Write data result is 0.\n");
    auto data = svc_->store("data");
    EXPECT_EQ(data["ram"], "hello");  // the first word
    EXPECT_EQ(data.count("flash"), 0u);
    EXPECT_EQ(run({"readata"}), "Read data result is 0.\n");
    EXPECT_EQ(run({"loaddata"}), "Load data  result is 1.\n");  // no flash copy
    EXPECT_EQ(run({"savedata"}), "Save data result is 0.\n");
    EXPECT_EQ(svc_->store("data")["flash"], "hello");
    // A permanent flag that does not read counts as 1.
    EXPECT_EQ(run({"writedata", "x", "again"}), "Write data result is 0.\n");
    EXPECT_EQ(svc_->store("data")["flash"], "again");
    EXPECT_EQ(run({"writedata", "0", "later"}), "Write data result is 0.\n");
    EXPECT_EQ(run({"loaddata"}), "Load data  result is 0.\n");
    EXPECT_EQ(svc_->store("data")["ram"], "again");
    EXPECT_EQ(run({"resetdata"}), "Reset data result is 0.\n");
    EXPECT_EQ(svc_->store("data").count("flash"), 0u);
    MP_UserData d{};
    MP_Ret r{};
    ASSERT_TRUE(mobile_clnt.ReadData(&d, &r));
    EXPECT_STREQ(d.text, "again");
    EXPECT_EQ(d.permanent, 0);
    EXPECT_TRUE(svc_->sent().empty());
    EXPECT_TRUE(run({"exit"}) == "Exit process result is 0.\n" && svc_->exit_requested());
}

TEST_F(Celltool, SetCurAccessModeWritesTheUciOption) {
    fs::create_directories(root_ + "/etc/config");
    const std::string pkg = root_ + "/etc/config/sysmode";
    std::ofstream(pkg) << "config sysmode 'sysmode'\n\toption current_access_mode 'NULL'\n";
    struct Case {
        const char* arg;
        const char* out;
        const char* stored;
    } cases[] = {
        {"Wireless", "mobile_set_current_access_mode uci OK, uciPtr.value:Wireless Router \r\n",
         "Wireless Router"},
        {"4G/5G", "mobile_set_current_access_mode uci OK, uciPtr.value:4G/5G Router \r\n",
         "4G/5G Router"},
        {"NULL", "mobile_set_current_access_mode uci OK, uciPtr.value:NULL \r\n", "NULL"},
        {"wireless", "set_cur_access_mode, erro params!\n", "NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run({"set_cur_access_mode", c.arg}), c.out) << c.arg;
        EXPECT_NE(read("/etc/config/sysmode")
                      .find(std::string("option current_access_mode '") + c.stored + "'"),
                  std::string::npos)
            << read("/etc/config/sysmode");
    }
    EXPECT_EQ(run({"set_cur_access_mode"}), "set_cur_access_mode, erro params!\n");
    // A package that does not parse: nothing printed, the file left as it was.
    std::ofstream(pkg) << "config sysmode 'sysmode\n";
    EXPECT_EQ(run({"set_cur_access_mode", "Wireless"}), "");
    EXPECT_EQ(read("/etc/config/sysmode"), "config sysmode 'sysmode\n");
    fs::remove(pkg);
    EXPECT_EQ(run({"set_cur_access_mode", "Wireless"}), "");
    EXPECT_FALSE(fs::exists(pkg));
}

const std::vector<Golden>& sim_sms_voice_cases() {
    static const std::vector<Golden> cases = {
        {{"get_sim_stat_for_web"},
         {{"AT+CPIN?", "+CPIN: SIM PUK\r\nOK"}},
         {},
         "The detail sim status is puk locked.\n",
         {"AT+CPIN?"},
         {}},
        {{"get_sim_stat_for_web"},
         {{"AT+CPIN?", "+CME ERROR: 10"}},
         {},
         "The detail sim status is not insert.\n",
         {"AT+CPIN?"},
         {}},
        // the record holds the PUK tries first; the PIN tries are printed first
        {{"get_pin_times"},
         {{"AT+CPINR", "+CPINR: SIM PIN,2,3\r\n+CPINR: SIM PUK,10,10\r\nOK"}},
         {},
         "The PIN and PUK remaining times are 2, 10.\n",
         {"AT+CPINR"},
         {}},
        {{"get_card_type"},
         {{"AT+CPIN?", "+CPIN: SIM PIN\r\nOK"}},
         {},
         "The SIM card type is gsm card.\n",
         {"AT+CPIN?"},
         {}},
        {{"get_card_type"},
         {{"AT+CPIN?", "+CME ERROR: 10"}},
         {},
         "The SIM card type is invalid card type.\n",
         {"AT+CPIN?"},
         {}},
        {{"get_imsi"},
         {{"AT+CIMI", "001010123456789\r\nOK"}},
         {},
         "The IMSI number is 001010123456789.\n",
         {"AT+CIMI"},
         {}},
        {{"get_imsi"},
         {{"AT+CIMI", "+CME ERROR: 10"}},
         {},
         "The IMSI number is not valid.\n",
         {"AT+CIMI"},
         {}},
        {{"get_sim_num"},
         {{"AT+CNUM", "+CNUM: ,\"8613800000000\",145\r\nOK"}, {"AT+CSCS?", kCscsIra}},
         {},
         "The SIM card number is +8613800000000.\n",
         {"AT+CNUM", "AT+CSCS?"},
         {}},
        {{"get_sim_num"},
         {{"AT+CNUM", "OK"}},
         {},
         "The SIM card number is not valid.\n",
         {"AT+CNUM"},
         {}},
        {{"powerdown_sim", "0"},
         {{"AT+SFUN=3", "OK"}},
         {},
         "Power down sim result value is 0.\n",
         {"AT+SFUN=3"},
         {}},
        {{"powerup_sim", "0"},
         {{"AT+SFUN=2", "OK"}},
         {},
         "Power up sim result value is 0.\n",
         {"AT+SFUN=2"},
         {}},
        {{"powerup_sim", "2"}, {}, {}, "Power up sim result value is 2.\n", {}, {}},
        {{"voice_call", "10086"},
         {{"ATD10086;", "OK"}},
         {},
         "Start voice call result value is 0.\n",
         {"ATD10086;"},
         {}},
        {{"voice_call", "100;86"}, {}, {}, "Start voice call result value is 2.\n", {}, {}},
        {{"end_call"},
         {{"AT+CHUP", "OK"}},
         {},
         "End voice call result value is 0.\n",
         {"AT+CHUP"},
         {}},
        {{"start_dtmf", "5A"},
         {{"AT+VTS=5", "OK"}},
         {},
         "Start voice dtmf result value is 0.\n",
         {"AT+VTS=5"},
         {}},
        {{"start_dtmf", "x"}, {}, {}, "Start voice dtmf result value is 2.\n", {}, {}},
        {{"stop_dtmf"}, {}, {}, "Stop voice dtmf result value is 0.\n", {}, {}},
        {{"read_sms", "0", "3"},
         {{"AT+CMGF=0", "OK"}, {"AT+CPMS?", "+CPMS: \"SM\",0,20,\"SM\",0,20,\"SM\",0,20\r\nOK"}},
         {},
         "send sms json: {\"module\":\"message\",\"action\":2,\"pageNumber\":3, "
         "\"amountPerPage\":8,\"box\":0}response: {\"module\":\"message\",\"action\":2,"
         "\"result\":0,\"box\":0,\"pageNumber\":3,\"totalNumber\":0,\"messages\":[]}",
         {"AT+CMGF=0", "AT+CPMS?"},
         {}},
        {{"delet_sms", "2", "1"},
         {},
         {},
         "send sms json: {\"module\":\"message\",\"action\":5,\"box\":2, \"deleteMessages\":1}"
         "response: {\"module\":\"message\",\"action\":5,\"result\":1,\"error\":\"no such "
         "message\"}",
         {},
         {}},
        {{"get_conf"},
         {{"AT+CSCA?", "+CSCA: \"+10000000000\",145\r\nOK"}, {"AT+CSCS?", kCscsIra}},
         {},
         "send sms json: {\"module\":\"message\",\"action\":0}response: {\"module\":\"message\","
         "\"action\":0,\"result\":0,\"settings\":{\"messageCenter\":false,"
         "\"messageCenterNumber\":\"+10000000000\"}}",
         {"AT+CSCA?", "AT+CSCS?"},
         {}},
        {{"set_conf", "1", "+123"},
         {{"AT+CSCS?", kCscsIra}, {"AT+CSCA=\"+123\"", "OK"}},
         {},
         "send sms json: {\"module\":\"message\",\"action\":1, "
         "\"settings\":{\"messageCenter\":true, "
         "\"messageCenterNumber\":\"+123\"}}response: {\"module\":\"message\",\"action\":1,"
         "\"result\":0}",
         {"AT+CSCS?", "AT+CSCA=\"+123\""},
         {{"sms", "smsc.custom", "1"}}},
        {{"set_conf", "1", "+1\"23"},
         {},
         {},
         "send sms json: {\"module\":\"message\",\"action\":1, "
         "\"settings\":{\"messageCenter\":true, "
         "\"messageCenterNumber\":\"+1\\\"23\"}}response: {\"module\":\"message\",\"action\":1,"
         "\"result\":1,\"error\":\"bad service centre number\"}",
         {},
         {{"sms", "smsc.custom", ""}}},
        {{"mark_sms", "4"},
         {},
         {},
         "send sms json: {\"module\":\"message\",\"action\":6,\"markReadMessage\":4}response: "
         "{\"module\":\"message\",\"action\":6,\"result\":1,\"error\":\"no such message\"}",
         {},
         {}},
        {{"get_result"},
         {},
         {},
         "send sms json: {\"module\":\"message\",\"action\":7}response: {\"module\":\"message\","
         "\"action\":7,\"result\":1,\"error\":\"no message sent\"}",
         {},
         {}},
        // usage texts of the new commands that need words
        {{"voice_call"},
         {},
         {},
         "Usage: celltool voice_call [phone_num]\nArguments:\n  phone_num             The phone "
         "number to dial.\n",
         {},
         {}},
        {{"start_dtmf"},
         {},
         {},
         "Usage: celltool start_dtmf [digit]\nArguments:\n  digit                 The DTMF "
         "digit.\n",
         {},
         {}},
        {{"powerdown_sim"},
         {},
         {},
         "Usage: celltool powerdown_sim [slot_id]\nArguments:\n  slot_id              The SIM card "
         "slot id to power down.\n",
         {},
         {}},
        {{"powerup_sim"},
         {},
         {},
         "Usage: celltool powerup_sim [slot_id]\nArguments:\n  slot_id              The SIM card "
         "slot id to power up.\n",
         {},
         {}},
        // short sms argument lists are not the sms group's: the top-level usage
        {{"read_sms", "0"}, {}, {}, kTopUsage, {}, {}},
        {{"save_sms", "123"}, {}, {}, kTopUsage, {}, {}},
        {{"set_conf", "1"}, {}, {}, kTopUsage, {}, {}},
        {{"delet_sms", "1"}, {}, {}, kTopUsage, {}, {}},
        {{"mark_sms"}, {}, {}, kTopUsage, {}, {}},
        {{"delete_sms", "1"}, {}, {}, kTopUsage, {}, {}},
        // the help's spelling deletes too
        {{"delete_sms", "2", "1"},
         {},
         {},
         "send sms json: {\"module\":\"message\",\"action\":5,\"box\":2, \"deleteMessages\":1}"
         "response: {\"module\":\"message\",\"action\":5,\"result\":1,\"error\":\"no such "
         "message\"}",
         {},
         {}},
    };
    return cases;
}

TEST_F(Celltool, SimSmsAndVoiceCommandsGolden) {
    run_golden(sim_sms_voice_cases());
}

TEST_F(Celltool, SaveSmsKeepsQuotesBackslashesAndNewlines) {
    const char text[] = "say \"hi\"\\\nbye";
    std::string out = run({"save_sms", "10086", text});
    EXPECT_EQ(out.rfind("send sms json: {\"module\":\"message\",\"action\":4,\"sendMessage\":"
                        "{\"to\":\"10086\",\"textContent\":\"say \\\"hi\\\"\\\\\\nbye\"}}"
                        "response: {\"module\":\"message\",\"action\":4,\"result\":0,\"index\":1}",
                        0),
              0u)
        << out;
    // The service parsed the request and kept the text as it was typed.
    auto sms = svc_->store("sms");
    EXPECT_EQ(sms["draft.1.text"], text);
    EXPECT_EQ(sms["draft.1.num"], "10086");
    out = run({"read_sms", "2", "1"});
    EXPECT_NE(out.find("\"to\":\"10086\",\"textContent\":\"say \\\"hi\\\"\\\\\\nbye\""),
              std::string::npos)
        << out;
    EXPECT_NE(run({"delet_sms", "2", "1"}).find("\"result\":0"), std::string::npos);
    EXPECT_EQ(svc_->store("sms").count("draft.1.text"), 0u);
    // A request past 2047 bytes is refused, never sent cut.
    std::string big(2100, 'x');
    EXPECT_EQ(run({"save_sms", "10086", big.c_str()}),
              "The sms request is longer than 2047 bytes, not sent.\n");
    EXPECT_EQ(svc_->store("sms").count("draft.2.text"), 0u);
}

struct StatCase {
    const char* table;
    long value;
    const char* word;
};

TEST(StatusTexts, RowIsValuePlusOffset) {
    const StatCase cases[] = {
        {"card", 0, "absent"},
        {"card", -2, "invalid"},
        {"card", 2, "error"},
        {"pin", 2, "enable and verified"},
        {"pin", 5, "permenent blocked"},
        {"type", 1, "cdma card"},
        {"detail", 7, "locked forever"},
        {"pref", 3, "Auto (4G Preferred)"},
        {"fail", 3, "time control"},
        {"conn", 4, "connected"},
        {"net", 6, "CDMA-EVDO network"},
        {"reg", -1, "invalid"},
        {"reg", 2, "not registered but now searching"},
        {"sel", 1, "Manual Selection Mode"},
        {"roam", 1, "roaming"},
        {"reg", 99, "invalid"},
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
