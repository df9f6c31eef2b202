// The get and set handlers of "mobileControl", called through the object's "get"
// and "set" methods as ubus calls them, against the scripted mobile service: the AT
// lines each handler makes the service send, and the replies it sends back.
#include <libubox/blobmsg.h>
#include <libubox/blobmsg_json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "mc_fixture.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"
#include "mc_mobile/mc_ubus.h"
#include "root_logs.h"

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// A READY card whose PIN is enabled: the status query every SIM operation ends with.
const Rows kSimReady = {{"AT+CPIN?", "+CPIN: READY\r\nOK"}, {"AT+CLCK=\"SC\",2", "+CLCK: 1\r\nOK"}};
const Lines kStatusLines = {"AT+CPIN?", "AT+CLCK=\"SC\",2"};

Lines then_status(Lines lines) {
    lines.insert(lines.end(), kStatusLines.begin(), kStatusLines.end());
    return lines;
}

class McHandlers : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        saved_level_ = g_mc_log_level;
        start_registry();
    }
    void TearDown() override {
        g_mc_log_level = saved_level_;
        McTest::TearDown();
    }

    void script(const Rows& rows) {
        for (const auto& [line, reply] : rows) svc_->on(line, reply);
    }
    // Calls a method with the message given as JSON text, as the ubus command sends it.
    void call(const char* method, const std::string& json) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        ASSERT_TRUE(blobmsg_add_json_from_string(&b, json.c_str())) << json;
        for (int i = 0; i < mobile_control_obj.n_methods; ++i) {
            if (strcmp(mobile_control_obj.methods[i].name, method) != 0) continue;
            int rc = mobile_control_obj.methods[i].handler(nullptr, &mobile_control_obj, nullptr,
                                                           method, b.head);
            EXPECT_EQ(rc, 0);
        }
        blob_buf_free(&b);
    }
    std::string log_file() const {
        common::log_flush();  // the lines this process logged are written first
        return read("/var/log/mobilectl.log");
    }

    int saved_level_ = 0;
};

struct SetCase {
    const char* name;
    Rows rows;
    std::string args;  // the message without its set_type
    Lines sent;
    std::string reply;
};

std::string set_message(const std::string& type, const std::string& args) {
    return "{\"set_type\":\"" + type + "\"" + (args.empty() ? "" : "," + args) + "}";
}

const std::string kFail = "{\"result\":\"fail\"}";
const std::string kOk = "{\"result\":\"OK\"}";

TEST_F(McHandlers, SimOperationsRefuseLongCodesAndOtherwiseQueryTheStatus) {
    const SetCase cases[] = {
        {"unlock_pin",
         {{"AT+CPIN=\"1234\"", "OK"}},
         "\"pin\":\"1234\"",
         then_status({"AT+CPIN=\"1234\""}),
         kOk},
        {"unlock_pin",
         {{"AT+CPIN=\"1111\"", "+CME ERROR: 16"}},
         "\"pin\":\"1111\"",
         then_status({"AT+CPIN=\"1111\""}),
         kFail},
        // Longer than eight characters: refused unsent, as a missing code is (cut, the
        // card would count it a wrong try).
        {"unlock_pin", {{"AT+CPIN=\"12345678\"", "OK"}}, "\"pin\":\"123456789\"", {}, kFail},
        {"sim_lock", {}, "\"pin\":\"123456789\",\"enable\":\"true\"", {}, kFail},
        {"change_pin", {}, "\"old_pin\":\"1234\",\"new_pin\":\"123456789\"", {}, kFail},
        // Refused by the library before anything is sent; the status is still asked.
        {"unlock_pin", {}, "\"pin\":\"12ab\"", kStatusLines, kFail},
        {"unlock_pin", {}, "", {}, kFail},
        {"unlock_pin", {}, "\"pin\":1234", {}, kFail},
        {"sim_lock",
         {{"AT+CLCK=\"SC\",1,\"1234\"", "OK"}},
         "\"pin\":\"1234\",\"enable\":\"true\"",
         then_status({"AT+CLCK=\"SC\",1,\"1234\""}),
         kOk},
        {"sim_lock",
         {{"AT+CLCK=\"SC\",1,\"1234\"", "OK"}},
         "\"pin\":\"1234\",\"enable\":\"trueX\"",
         then_status({"AT+CLCK=\"SC\",1,\"1234\""}),
         kOk},
        {"sim_lock", {}, "\"pin\":\"1234\",\"enable\":\"TRUE\"", {}, kFail},
        {"sim_lock",
         {{"AT+CLCK=\"SC\",0,\"1234\"", "+CME ERROR: 16"}},
         "\"pin\":\"1234\",\"enable\":\"false\"",
         then_status({"AT+CLCK=\"SC\",0,\"1234\""}),
         kFail},
        {"sim_lock", {}, "\"pin\":\"1234\",\"enable\":\"no\"", {}, kFail},
        {"sim_lock", {}, "\"enable\":\"true\"", {}, kFail},
        {"change_pin",
         {{"AT+CPWD=\"SC\",\"1234\",\"4321\"", "OK"}},
         "\"old_pin\":\"1234\",\"new_pin\":\"4321\"",
         then_status({"AT+CPWD=\"SC\",\"1234\",\"4321\""}),
         kOk},
        {"change_pin",
         {{"AT+CPWD=\"SC\",\"1111\",\"4321\"", "+CME ERROR: 16"}},
         "\"old_pin\":\"1111\",\"new_pin\":\"4321\"",
         then_status({"AT+CPWD=\"SC\",\"1111\",\"4321\""}),
         kFail},
        {"change_pin", {}, "\"old_pin\":\"1234\"", {}, kFail},
        {"enter_puk",
         {{"AT+CPIN=\"12345678\",\"4321\"", "OK"}},
         "\"puk\":\"12345678\",\"pin\":\"4321\"",
         then_status({"AT+CPIN=\"12345678\",\"4321\""}),
         kOk},
        {"enter_puk",
         {{"AT+CPIN=\"12345678\",\"4321\"", "+CME ERROR: 16"}},
         "\"puk\":\"12345678\",\"pin\":\"4321\"",
         then_status({"AT+CPIN=\"12345678\",\"4321\""}),
         kFail},
        {"enter_puk", {{"AT+CPIN=*", "OK"}}, "\"puk\":\"123456789\",\"pin\":\"4321\"", {}, kFail},
        {"enter_puk", {}, "\"pin\":\"4321\"", {}, kFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        cellsvc::set_default_backend(svc_);
        script(c.rows);
        script(kSimReady);
        clear_replies();
        call("set", set_message(c.name, c.args));
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(replies(), Lines{c.reply});
    }
    // A status query that fails is only logged.
    svc_ = std::make_shared<cellsvc::ScriptedBackend>();
    cellsvc::set_default_backend(svc_);
    svc_->on("AT+CPIN=\"1234\"", "OK");
    clear_replies();
    call("set", set_message("unlock_pin", "\"pin\":\"1234\""));
    EXPECT_EQ(replies(), Lines{kOk});
    EXPECT_TRUE(contains(console(), "GetSimStatus fail!!!\n"));
    EXPECT_TRUE(contains(console(), "get pin from json failed\n"));
    EXPECT_TRUE(contains(console(), "enable param is not correct!!!\n"));
    // No code reaches the console or the log.
    for (const char* code : {"1234", "1111", "4321", "12345678", "12ab"}) {
        EXPECT_FALSE(contains(console(), code)) << code;
        EXPECT_FALSE(contains(kr_test::log_texts(log_file()), code)) << code;
    }
}

TEST_F(McHandlers, OtherSetHandlers) {
    const std::string forty(40, '1');
    const std::string text2047(2047, 'a');
    std::string ucs2_2047;
    for (int i = 0; i < 2047; ++i) ucs2_2047 += "0061";
    const std::string ussd159(159, '1'), ussd160(160, '1');
    std::string ussd159_hex;
    for (int i = 0; i < 159; ++i) ussd159_hex += "0031";
    const std::string kzact_test = "+KZACT: (0-12),(0-4),(0-4),(),(),(101,103,107),(),()\r\nOK";
    const std::string kzact_read = "+KZACT: 10,0,0\r\nOK";
    const SetCase cases[] = {
        {"set_test", {}, "", {}, kOk},
        // A number of 40 digits is cut to 31; a text of 2047 characters goes whole, a longer
        // one is refused (cut, the message would go out short).
        {"send_sms",
         {{"AT+SENDPDU=*", "OK"}},
         "\"time\":\"1700000000\",\"to\":\"" + forty + "\",\"content\":\"hi\"",
         {"AT+SENDPDU=00680069," + forty.substr(0, 31)},
         "{\"id\":\"1\",\"result\":\"OK\"}"},
        {"send_sms",
         {{"AT+SENDPDU=*", "OK"}},
         "\"time\":\"1\",\"to\":\"123\",\"content\":\"" + text2047 + "\"",
         {"AT+SENDPDU=" + ucs2_2047 + ",123"},
         "{\"id\":\"1\",\"result\":\"OK\"}"},
        {"send_sms",
         {{"AT+SENDPDU=*", "OK"}},
         "\"time\":\"1\",\"to\":\"123\",\"content\":\"" + text2047 + "a\"",
         {},
         kFail},
        {"send_sms",
         {{"AT+SENDPDU=*", "ERROR"}},
         "\"time\":\"1\",\"to\":\"123\",\"content\":\"x\"",
         {"AT+SENDPDU=0078,123"},
         kFail},
        {"send_sms", {}, "\"time\":\"1\",\"content\":\"x\"", {}, kFail},
        // A field of the wrong type counts as missing.
        {"send_sms", {}, "\"time\":1,\"to\":\"123\",\"content\":\"x\"", {}, kFail},
        // The scan between the port set to UCS2 and back.
        {"start_network_search",
         {{"AT+CSCS?", "+CSCS: \"IRA\"\r\nOK"},
          {"AT+CSCS=*", "OK"},
          {"AT+COPS=?", "+COPS: ,,(0-4),(0-2)\r\nOK"}},
         "",
         {"AT+CSCS?", "AT+CSCS=\"UCS2\"", "AT+COPS=?", "AT+CSCS=\"IRA\""},
         kOk},
        {"set_net_sel",
         {{"AT+COPS=1,2,\"00101\"", "OK"}},
         "\"net_sel_mode\":\"1\",\"net_sel_mcc\":\"001\",\"net_sel_mnc\":\"01\"",
         {"AT+COPS=1,2,\"00101\""},
         kOk},
        {"set_net_sel",
         {{"AT+COPS=0", "+CME ERROR: 30"}},
         "\"net_sel_mode\":\"0\",\"net_sel_mcc\":\"0\",\"net_sel_mnc\":\"0\"",
         {"AT+COPS=0"},
         kFail},
        {"set_net_sel", {}, "\"net_sel_mode\":\"1\",\"net_sel_mcc\":\"001\"", {}, kFail},
        {"set_net_sel",
         {},
         "\"net_sel_mode\":\"x\",\"net_sel_mcc\":\"1\",\"net_sel_mnc\":\"1\"",
         {},
         kFail},
        {"start_band_search", {{"AT+SPNCELLSCAN=1", "OK"}}, "", {"AT+SPNCELLSCAN=1"}, kOk},
        {"stop_band_search", {}, "", {}, kOk},
        {"set_band_sel",
         {{"AT+KZACT?", kzact_read}, {"AT+KZACT=10,,,101,103,133", "OK"}},
         "\"band_sel_mode\":\"1\",\"band_selected_mask_l\":\"5\",\"band_selected_mask_h\":\"1\","
         "\"band_selected_5g_mask_l\":\"-1\",\"band_selected_5g_mask_h\":\"0\","
         "\"band_selected_mask_h_5g\":\"0\"",
         {"AT+KZACT?", "AT+KZACT=10,,,101,103,133"},
         kOk},
        {"set_band_sel",
         {},
         "\"band_sel_mode\":\"1\",\"band_selected_mask_l\":\"5\",\"band_selected_mask_h\":\"0\","
         "\"band_selected_5g_mask_l\":\"0\",\"band_selected_5g_mask_h\":\"0\"",
         {},
         kFail},
        // Mode 0 takes every supported band and ignores the masks given.
        {"set_band_sel",
         {{"AT+KZACT=?", kzact_test},
          {"AT+KZACT?", kzact_read},
          {"AT+KZACT=10,,,101,103,107", "OK"}},
         "\"band_sel_mode\":\"0\",\"band_selected_mask_l\":\"1\"",
         {"AT+KZACT=?", "AT+KZACT?", "AT+KZACT=10,,,101,103,107"},
         kOk},
        {"set_band_sel",
         {{"AT+KZACT=?", "ERROR"}},
         "\"band_sel_mode\":\"0\"",
         {"AT+KZACT=?"},
         kFail},
        {"set_band_sel", {}, "", {}, kFail},
        // The request goes in UCS2, the port set to it first.
        {"send_ussd",
         {{"AT+CSCS=\"UCS2\"", "OK"}, {"AT+CUSD=1,*", "OK"}},
         "\"content\":\"*100#\"",
         {"AT+CSCS=\"UCS2\"", "AT+CUSD=1,\"002A0031003000300023\",15"},
         kOk},
        // The whole text the record holds goes out; a longer one is refused.
        {"send_ussd",
         {{"AT+CSCS=\"UCS2\"", "OK"}, {"AT+CUSD=1,*", "OK"}},
         "\"content\":\"" + ussd159 + "\"",
         {"AT+CSCS=\"UCS2\"", "AT+CUSD=1,\"" + ussd159_hex + "\",15"},
         kOk},
        {"send_ussd", {}, "\"content\":\"" + ussd160 + "\"", {}, kFail},
        {"send_ussd",
         {{"AT+CSCS=\"UCS2\"", "OK"}, {"AT+CUSD=1,*", "ERROR"}},
         "\"content\":\"*100#\"",
         {"AT+CSCS=\"UCS2\"", "AT+CUSD=1,\"002A0031003000300023\",15"},
         kFail},
        {"send_ussd", {}, "", {}, kFail},
        {"cancel_ussd", {{"AT+CUSD=2", "OK"}}, "", {"AT+CUSD=2"}, kOk},
        {"cancel_ussd", {}, "", {"AT+CUSD=2"}, kFail},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.substr(0, 120));
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        cellsvc::set_default_backend(svc_);
        script(c.rows);
        clear_replies();
        call("set", set_message(c.name, c.args));
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(replies(), Lines{c.reply});
    }
    std::string con = console();
    for (const char* want :
         {"'to' filed missing", "get net_sel_mnc from json failed\n",
          "set net_sel:1 ok, mcc : 1, mnc : 1", "get band_selected_mask_h_5g from json failed\n",
          "[band scan] get device support band failed!!", "lte mask:0x100000005 ok",
          "get ussd content from json failed\n", "send ussd [*100#] failed, ret = 1",
          "[sms]time:1700000000,to:"
          "1111111111111111111111111111111,content:hi",
          "SendSmsMessage fail, ret:1"})
        EXPECT_TRUE(contains(con, want)) << want;
}

TEST_F(McHandlers, LogLevelSetAndGet) {
    g_mc_log_level = 7;
    struct Case {
        std::string args;
        std::string reply;
        int level;
    } cases[] = {
        {"\"log_level\":3", "{\"log_level\":3,\"result\":\"OK\"}", 3},
        {"", kOk, 3},                     // no field: the level stays
        {"\"log_level\":\"5\"", kOk, 3},  // a text is no level
        {"\"log_level\":6", "{\"log_level\":6,\"result\":\"OK\"}", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        clear_replies();
        call("set", set_message("log_level", c.args));
        EXPECT_EQ(replies(), Lines{c.reply});
        EXPECT_EQ(g_mc_log_level, c.level);
        clear_replies();
        call("get", "{\"get_type\":\"log_level\"}");
        EXPECT_EQ(replies(), Lines{"{\"log_level\":" + std::to_string(c.level) + "}"});
    }
    EXPECT_TRUE(sent().empty());
}

struct GetCase {
    const char* name;
    Rows rows;
    Lines sent;
    Lines replies;
};

const char kContrdp[] =
    "+CGCONTRDP: 1,5,\"internet\",\"10.0.0.2.255.255.255.0\",\"10.0.0.1\",\"10.0.0.250\","
    "\"10.0.0.251\",\"\",\"\",0,0,0,1500\r\nOK";

TEST_F(McHandlers, GetHandlers) {
    const GetCase cases[] = {
        {"rt_param",
         {{"AT+CGCONTRDP=1", kContrdp}},
         {"AT+CGCONTRDP=1"},
         {"{\"ip\":\"10.0.0.2\",\"mask\":\"255.255.255.0\"}"}},
        // No context: silent.
        {"rt_param", {{"AT+CGCONTRDP=1", "+CME ERROR: 50"}}, {"AT+CGCONTRDP=1"}, {}},
        {"soft_version",
         {{"AT+CGMR", "KR-LTE1_V1.0.0\r\nOK"}},
         {"AT+CGMR"},
         {"{\"version\":\"KR-LTE1_V1.0.0\",\"result\":\"OK\"}"}},
        {"soft_version", {}, {"AT+CGMR"}, {kFail}},
        {"sim_iccid",
         {{"AT+CCID", "+CCID: 89860000000000000017\r\nOK"}},
         {"AT+CCID"},
         {"{\"iccid\":\"89860000000000000017\",\"result\":\"OK\"}"}},
        {"sim_iccid", {}, {"AT+CCID"}, {kFail}},
        {"get_ussd_send_result", {}, {}, {kFail}},
        {"unknown_type", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        cellsvc::set_default_backend(svc_);
        script(c.rows);
        clear_replies();
        call("get", std::string("{\"get_type\":\"") + c.name + "\"}");
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(replies(), c.replies);
    }
    EXPECT_TRUE(contains(console(), "LTE cell: simICCID: 89860000000000000017"));
    for (const char* want :
         {"IPv4 Address is 10.0.0.2.\n", "IPv4 Mask is 255.255.255.0.\n",
          "IPv4 Gateway is 10.0.0.1.\n", "IPv4 DNS2 is 10.0.0.251.\n", "IPv6 Address is .\n"})
        EXPECT_TRUE(contains(console(), want)) << want;

    // The network's answer to the last USSD request, read in the port's set (HEX:
    // a GSM code a byte).
    svc_->on("AT+CSCS?", "+CSCS: \"HEX\"\r\nOK");
    svc_->add_urc("+CUSD: 0,\"42616C616E63653A2031302045555220\",15");
    clear_replies();
    call("get", "{\"get_type\":\"get_ussd_send_result\"}");
    EXPECT_EQ(replies(), Lines{"{\"ussd_res\":\"Balance: 10 EUR \",\"result\":\"OK\"}"});

    // Without a get_type nothing answers.
    clear_replies();
    call("get", "{\"type\":\"soft_version\"}");
    call("get", "{\"get_type\":7}");
    EXPECT_TRUE(replies().empty());
}

// One serving-cell table, keys in the order the callers read them.
std::string cell_json(const std::string& cid, const std::string& pci, const std::string& tac,
                      const std::vector<int>& ints) {
    static const char* const kKeys[] = {"networkType",
                                        "cellConnectionStatus",
                                        "band",
                                        "arfcn",
                                        "upFreq",
                                        "downFreq",
                                        "upBandWidth",
                                        "downBandWidth",
                                        "rsrp",
                                        "rsrq",
                                        "signalStrength",
                                        "rssi",
                                        "upMCS",
                                        "downMCS",
                                        "txPowerPUCCH",
                                        "ri",
                                        "cqi",
                                        "snr"};
    std::string s = "{\"cid\":\"" + cid + "\",\"pci\":\"" + pci + "\",\"tac\":\"" + tac + "\"";
    for (size_t i = 0; i < ints.size(); ++i)
        s += ",\"" + std::string(kKeys[i]) + "\":" + std::to_string(ints[i]);
    return s + "}";
}

TEST_F(McHandlers, CellInfoFollowsItem50) {
    const std::string kzccinfo =
        "LTE service cell:\r\n4,\"00101\",\"1A2B\",\"0C0FFEE1\",1850,101,-95,-10,3,20\r\nOK";
    const std::string kzcainfo =
        "+KZCAINFO: \r\nPCC:1850,120,3,20,-90,-9,-60,20,1\nSCC1:3100,55,7,10,-100,-12,-70,8,1,0,"
        "1\r\nOK";
    svc_->on("AT+KZCCINFO?", kzccinfo);
    svc_->on("AT+KZCAINFO?", kzcainfo);

    svc_->set_store("cfg", {{"item.50", "7"}});
    call("get", "{\"get_type\":\"cell_info\"}");
    ASSERT_EQ(replies().size(), 1u);
    EXPECT_EQ(replies()[0],
              "{\"pcell_valid\":1,\"pcell_band\":3,\"pcell_channel\":1850,\"scell_valid\":1,"
              "\"scell_band\":7,\"scell_channel\":3100,\"servingCellList\":[" +
                  cell_json("", "120", "",
                            {3, 1, 3, 1850, 0, 0, 20, 20, -90, -9, -60, -60, 0, 0, 0, 0, 0, 20}) +
                  "," +
                  cell_json("", "55", "",
                            {3, 1, 7, 3100, 0, 0, 10, 10, -100, -12, -70, -70, 0, 0, 0, 0, 0, 8}) +
                  "],\"result\":\"OK\"}");
    EXPECT_EQ(sent(), Lines{"AT+KZCAINFO?"});

    for (const char* other : {"1", ""}) {
        SCOPED_TRACE(other);
        svc_->set_store("cfg", {{"item.50", other}});
        svc_->clear_sent();
        clear_replies();
        call("get", "{\"get_type\":\"cell_info\"}");
        ASSERT_EQ(replies().size(), 1u);
        EXPECT_EQ(replies()[0],
                  "{\"cid\":202374881,\"channel\":1850,\"lte_band\":3,\"band\":3,\"lac\":6699,"
                  "\"servingCellList\":[" +
                      cell_json("0C0FFEE1", "101", "1A2B",
                                {3, 1, 3, 1850, 0, 0, 20, 20, -95, -10, 0, 0, 0, 0, 0, 0, 0, 0}) +
                      "],\"result\":\"OK\"}");
        EXPECT_EQ(sent(), Lines{"AT+KZCCINFO?"});
    }

    // The module does not answer: "fail".
    svc_ = std::make_shared<cellsvc::ScriptedBackend>();
    cellsvc::set_default_backend(svc_);
    for (const char* item : {"7", "0"}) {
        svc_->set_store("cfg", {{"item.50", item}});
        clear_replies();
        call("get", "{\"get_type\":\"cell_info\"}");
        EXPECT_EQ(replies(), Lines{kFail}) << item;
    }

    // Item 50 cannot be read: no reply, one line in the library's log.
    svc_->fail_store_reads("cfg");
    svc_->clear_sent();
    clear_replies();
    call("get", "{\"get_type\":\"cell_info\"}");
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(contains(log_file(), "Retriving data failed.")) << log_file();
}

}  // namespace
