// The SMS and supplementary-service requests against the modem simulator, in
// process: the commands they send, their answers and error maps, and the
// request texts that must send nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_sms.h"
#include "kestrel/ril_ss.h"
#include "modemsim/testrig.h"
#include "modemsim_channels.h"

namespace {

modemsim::TestRig* g_rig = nullptr;
constexpr int kCh = 1;

struct Completion {
    int error = -1;
    size_t length = 0;
    const void* data = nullptr;
    std::string text;  // the answer as the test reads it
};
enum class Shape { Ints, Text, Strings, Sms, Broadcast, CallForward };
std::mutex g_mutex;  // guards g_done and g_shape
std::vector<Completion> g_done;
Shape g_shape = Shape::Ints;

std::string show(Shape shape, const void* data, size_t len) {
    if (data == nullptr) return "-";
    std::string out;
    switch (shape) {
        case Shape::Ints:
            for (size_t i = 0; i < len / sizeof(int); ++i)
                out += (i ? "," : "") + std::to_string(static_cast<const int*>(data)[i]);
            return out;
        case Shape::Text:
            return static_cast<const char*>(data);
        case Shape::Strings:
            for (size_t i = 0; i < len / sizeof(char*); ++i)
                out += (i ? "," : "") + std::string(static_cast<char* const*>(data)[i]);
            return out;
        case Shape::Sms: {
            const auto* r = static_cast<const RIL_SMS_Response*>(data);
            return std::to_string(r->messageRef) + "," + (r->ackPDU ? "pdu" : "null") + "," +
                   std::to_string(r->errorCode);
        }
        case Shape::Broadcast: {
            auto* const* v = static_cast<RIL_GSM_BroadcastSmsConfigInfo* const*>(data);
            for (size_t i = 0; i < len / sizeof(void*); ++i)
                out += (i ? ";" : "") + std::to_string(v[i]->fromServiceId) + "-" +
                       std::to_string(v[i]->toServiceId) + "/" +
                       std::to_string(v[i]->fromCodeScheme) + "-" +
                       std::to_string(v[i]->toCodeScheme) + "/" + std::to_string(v[i]->selected);
            return out;
        }
        case Shape::CallForward: {
            auto* const* v = static_cast<RIL_CallForwardInfo* const*>(data);
            for (size_t i = 0; i < len / sizeof(void*); ++i)
                out += (i ? ";" : "") + std::to_string(v[i]->status) + "," +
                       std::to_string(v[i]->reason) + "," + std::to_string(v[i]->serviceClass) +
                       "," + std::to_string(v[i]->toa) + "," +
                       (v[i]->number ? v[i]->number : "null") + "," +
                       std::to_string(v[i]->timeSeconds);
            return out;
        }
    }
    return out;
}

void on_complete(RIL_Token, int e, void* data, size_t len) {
    std::lock_guard<std::mutex> lk(g_mutex);
    Completion c;
    c.error = e;
    c.length = len;
    c.text = show(g_shape, data, len);
    g_done.push_back(c);
}
void on_unsol(int, const void*, size_t) {}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};
void on_line(int, const char*, const char*) {}

class SmsSsModemsim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rtest::start_library_suite(g_rig, &kEnv, on_line);
        if (HasFatalFailure()) return;
        s_radioState[0] = RADIO_STATE_SIM_READY;
        s_channelsOpened[0] = 1;
        // as the library's start-up sets the channels
        at_send_command(s_ATChannels[kCh], "AT+CSCS=\"HEX\"", nullptr);
        at_send_command(s_ATChannels[kCh], "AT+CMGF=0", nullptr);
    }
    static void TearDownTestSuite() { rtest::stop_library_suite(g_rig); }
    void SetUp() override {
        ASSERT_NE(g_rig, nullptr);
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
    }
    Completion request(int id, const void* data, size_t len, Shape shape = Shape::Ints,
                       bool sms = false) {
        {
            std::lock_guard<std::mutex> lk(g_mutex);
            g_done.clear();
            g_shape = shape;
        }
        auto* t = reinterpret_cast<RIL_Token>(1);
        int taken = sms ? processSmsRequests(id, const_cast<void*>(data), len, t, kCh)
                        : processSSRequests(id, const_cast<void*>(data), len, t, kCh);
        EXPECT_EQ(taken, 1);
        std::lock_guard<std::mutex> lk(g_mutex);
        EXPECT_EQ(g_done.size(), 1u) << "completed exactly once";
        return g_done.empty() ? Completion() : g_done.back();
    }
    Completion sms(int id, const void* data, size_t len, Shape shape = Shape::Ints) {
        return request(id, data, len, shape, true);
    }
    Completion sms_text(int id, const char* s, Shape shape = Shape::Ints) {
        return sms(id, s, std::strlen(s) + 1, shape);
    }
    Completion ss_text(int id, const char* s, Shape shape = Shape::Ints) {
        return request(id, s, std::strlen(s) + 1, shape);
    }
    Completion ss_ints(int id, std::vector<int> v, Shape shape = Shape::Ints) {
        return request(id, v.data(), v.size() * sizeof(int), shape);
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const auto& l : g_rig->control().transcript("lte1")) out.push_back(l.text);
        g_rig->control().clear_transcript();
        return out;
    }
    void rule(const std::string& pattern, const std::vector<std::string>& reply, int times = -1) {
        modemsim::RuleOptions opt;
        opt.times = times;
        ASSERT_GE(g_rig->control().add_rule(pattern, reply, opt), 0);
    }
};

// An SMS-SUBMIT to 12345678 with "hi" in the default alphabet.
const char kTpdu[] = "0100088121436587000002E834";

TEST_F(SmsSsModemsim, SendThroughThePrompt) {
    char* args[2] = {nullptr, const_cast<char*>(kTpdu)};
    Completion c = sms(RIL_REQUEST_SEND_SMS, args, sizeof args, Shape::Sms);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.length, sizeof(RIL_SMS_Response));
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"AT+CMGS=13", std::string("00") + kTpdu + "\\x1a"}));
    // With a service centre, which goes in front.
    char sca[] = "07911326040000F0";
    args[0] = sca;
    EXPECT_EQ(sms(RIL_REQUEST_SEND_SMS_EXPECT_MORE, args, sizeof args, Shape::Sms).error, 0);
    EXPECT_EQ(sent()[1], std::string(sca) + kTpdu + "\\x1a");

    // Errors by request: 313 retries; 128 is a fixed-dialling refusal only for 25.
    rule("*\x1a", {"+CMS ERROR: 313"}, 1);
    EXPECT_EQ(sms(RIL_REQUEST_SEND_SMS, args, sizeof args).error, 10);
    rule("*\x1a", {"+CMS ERROR: 128"}, 1);
    EXPECT_EQ(sms(RIL_REQUEST_SEND_SMS, args, sizeof args).error, 14);
    rule("*\x1a", {"+CMS ERROR: 128"}, 1);
    char* ims_args[2] = {nullptr, const_cast<char*>(kTpdu)};
    RIL_IMS_SMS_Message ims = {1, 0, 0, ims_args};
    EXPECT_EQ(sms(RIL_REQUEST_IMS_SEND_SMS, &ims, sizeof ims).error, 2);
    // A reply without its +CMGS line fails.
    rule("*\x1a", {"OK"}, 1);
    EXPECT_EQ(sms(RIL_REQUEST_SEND_SMS, args, sizeof args).error, 2);
    sent();

    // The IMS retry rewrites TP-RD and TP-MR before the send.
    ims = {1, 1, 0x42, ims_args};
    EXPECT_EQ(sms(RIL_REQUEST_IMS_SEND_SMS, &ims, sizeof ims, Shape::Sms).error, 0);
    EXPECT_EQ(sent()[1], std::string("00") + "0542" + (kTpdu + 4) + "\\x1a");
    ims.tech = 2;
    EXPECT_EQ(sms(RIL_REQUEST_IMS_SEND_SMS, &ims, sizeof ims).error, 2);

    // Text that is not even hex is refused unsent.
    for (const char* bad : {"0100088", "01000881214365870000\r02", "", "0G"}) {
        args[0] = nullptr;
        args[1] = const_cast<char*>(bad);
        EXPECT_EQ(sms(RIL_REQUEST_SEND_SMS, args, sizeof args).error, 2) << bad;
    }
    args[0] = const_cast<char*>("079");
    args[1] = const_cast<char*>(kTpdu);
    EXPECT_EQ(sms(RIL_REQUEST_SEND_SMS, args, sizeof args).error, 2);
    EXPECT_EQ(sms(RIL_REQUEST_SEND_SMS, nullptr, 0).error, 2);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SmsSsModemsim, WriteDeleteAndServiceCentre) {
    RIL_SMS_WriteArgs w = {3, const_cast<char*>(kTpdu), nullptr};
    Completion c = sms(RIL_REQUEST_WRITE_SMS_TO_SIM, &w, sizeof w);
    ASSERT_EQ(c.error, 0);
    EXPECT_EQ(sent()[0], "AT+CMGW=13,3");
    int index = std::stoi(c.text);
    EXPECT_EQ(sms(RIL_REQUEST_DELETE_SMS_ON_SIM, &index, sizeof index).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CMGD=" + std::to_string(index)});
    EXPECT_EQ(sms(RIL_REQUEST_DELETE_SMS_ON_SIM, &index, sizeof index).error, 2) << "gone";
    sent();

    EXPECT_EQ(sms_text(RIL_REQUEST_SET_SMSC_ADDRESS, "+4915200000").error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CSCA=\"2B34393135323030303030\""});
    c = sms(RIL_REQUEST_GET_SMSC_ADDRESS, nullptr, 0, Shape::Text);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.text, "+4915200000");
    rule("AT+CSCA?", {"+CSCA: \"2B3\",145", "OK"}, 1);
    EXPECT_EQ(sms(RIL_REQUEST_GET_SMSC_ADDRESS, nullptr, 0).error, 2);
    sent();

    EXPECT_EQ(sms_text(RIL_REQUEST_SET_IMS_SMSC, "sip:+4915200000@ims.example").error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+PSISMSC=\"sip:+4915200000@ims.example\""});
    EXPECT_EQ(sms_text(RIL_REQUEST_SET_IMS_SMSC, "x\"\r\nAT+CFUN=0").error, 2);
    int v = 0;
    EXPECT_EQ(sms(RIL_REQUEST_REPORT_SMS_MEMORY_STATUS, &v, sizeof v).error, 0);
    v = 1;
    EXPECT_EQ(sms(RIL_REQUEST_REPORT_SMS_MEMORY_STATUS, &v, sizeof v).error, 0);
    EXPECT_EQ(sms(RIL_REQUEST_SMS_SWITCH, &v, sizeof v).error, 0);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"AT+SPSMSFULL=1", "AT+SPSMSFULL=0", "AT+CASIMS=1"}));
    EXPECT_EQ(sms(RIL_REQUEST_SMS_ACKNOWLEDGE, nullptr, 0).error, 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SmsSsModemsim, Storage) {
    Completion c = sms(RIL_REQUEST_GET_SMS_STORAGE_USAGE, nullptr, 0, Shape::Strings);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.text, "0,20");
    sent();
    // 1: received messages on the SIM with +CMTI; else passed on and kept in ME.
    int which = 1;
    EXPECT_EQ(sms(RIL_REQUEST_SELECT_SMS_STORAGE, &which, sizeof which).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CPMS?", "AT+CNMI=3,1,2,1,1",
                                                "AT+CPMS=\"SM\",\"SM\",\"SM\""}));
    which = 0;
    EXPECT_EQ(sms(RIL_REQUEST_SELECT_SMS_STORAGE, &which, sizeof which).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CPMS?", "AT+CNMI=3,2,2,1,1",
                                                "AT+CPMS=\"SM\",\"SM\",\"ME\""}));
    c = sms(RIL_REQUEST_GET_SMS_RECEIVE_STORAGE, nullptr, 0, Shape::Text);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.text, "ME");
    rule("AT+CPMS?", {"+CPMS: \"SM\"", "OK"});
    EXPECT_EQ(sms(RIL_REQUEST_GET_SMS_STORAGE_USAGE, nullptr, 0).error, 2);
    EXPECT_EQ(sms(RIL_REQUEST_GET_SMS_RECEIVE_STORAGE, nullptr, 0).error, 2);
    EXPECT_EQ(sms(RIL_REQUEST_SELECT_SMS_STORAGE, &which, sizeof which).error, 2);
    at_send_command(s_ATChannels[kCh], "AT+CNMI=3,1,2,1,1", nullptr);
}

TEST_F(SmsSsModemsim, BroadcastConfiguration) {
    RIL_GSM_BroadcastSmsConfigInfo a = {0x1100, 0x1107, 0, 255, 1}, b = {0x1112, 0x1112, 0, 255, 1};
    const RIL_GSM_BroadcastSmsConfigInfo* both[] = {&a, &b};
    EXPECT_EQ(sms(RIL_REQUEST_GSM_SET_BROADCAST_SMS_CONFIG, both, sizeof both).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CSCB=0,\"4352-4359,4370\",\"0-255,0-255\"",
                                                "AT+SPPWS=1,1,2,1"}));
    Completion c = sms(RIL_REQUEST_GSM_GET_BROADCAST_SMS_CONFIG, nullptr, 0, Shape::Broadcast);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.text, "4352-4359/0-255/1;4370-4370/0-255/1");
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CSCB?"});
    EXPECT_EQ(sms(RIL_REQUEST_GSM_SET_BROADCAST_SMS_CONFIG, nullptr, 0).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CSCB=0,\"\",\"\""});
    int on = 1;
    EXPECT_EQ(sms(RIL_REQUEST_GSM_SMS_BROADCAST_ACTIVATION, &on, sizeof on).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CSCB=1"});
    RIL_GSM_BroadcastSmsConfigInfo bad = {-5, 3, 0, 0, 1};
    const RIL_GSM_BroadcastSmsConfigInfo* one[] = {&bad};
    EXPECT_EQ(sms(RIL_REQUEST_GSM_SET_BROADCAST_SMS_CONFIG, one, sizeof one).error, 2);
    rule("AT+CSCB?", {"+CSCB: 0,\"1-\x7f\",\"\"", "OK"}, 1);
    EXPECT_EQ(sms(RIL_REQUEST_GSM_GET_BROADCAST_SMS_CONFIG, nullptr, 0).error, 2);
    rule("AT+CSCB?", {"OK"}, 1);
    EXPECT_EQ(sms(RIL_REQUEST_GSM_GET_BROADCAST_SMS_CONFIG, nullptr, 0).error, 2);
}

TEST_F(SmsSsModemsim, CallForwarding) {
    RIL_CallForwardInfo reg = {3, 2, 1, 145, const_cast<char*>("+491234"), 20};
    EXPECT_EQ(request(RIL_REQUEST_SET_CALL_FORWARD, &reg, sizeof reg).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CCFCU=2,3,2,145,\"+491234\",1,\"\",\"\",,20"});
    RIL_CallForwardInfo query = {2, 2, 0, 0, nullptr, 0};
    Completion c =
        request(RIL_REQUEST_QUERY_CALL_FORWARD_STATUS, &query, sizeof query, Shape::CallForward);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.text, "1,2,1,145,+491234,20");
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CCFCU=2,2,2,0,\"\",0"});
    // Two lines, one malformed: one record.
    rule("AT+CCFCU=*", {"+CCFCU: 1,1,2,145,\"+4930\"", "+CCFCU: 1,x", "OK"}, 1);
    c = request(RIL_REQUEST_QUERY_CALL_FORWARD_STATUS, &query, sizeof query, Shape::CallForward);
    EXPECT_EQ(c.text, "1,2,1,145,+4930,0");
    EXPECT_EQ(c.length, sizeof(void*));
    // Nothing active: status 0 for the classes asked.
    RIL_CallForwardInfo cfu = {2, 0, 0, 0, nullptr, 0};
    EXPECT_EQ(
        request(RIL_REQUEST_QUERY_CALL_FORWARD_STATUS, &cfu, sizeof cfu, Shape::CallForward).text,
        "0,0,7,0,null,0");
    sent();
    // The extended form carries its own service type and rule set.
    RIL_CallForwardInfoUri ext = {
        1, 0, 1, 145, const_cast<char*>("+4977"), 1, const_cast<char*>("rs1"), 0};
    EXPECT_EQ(request(RIL_REQUEST_SET_CALL_FORWARD_URI, &ext, sizeof ext).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CCFCU=0,1,1,145,\"+4977\",1,\"rs1\""});
    // Refusals of a query; a set fails with 2 whatever the code.
    for (const char* code : {"254", "128", "70"}) {
        rule("AT+CCFCU=*", {std::string("+CME ERROR: ") + code}, 1);
        EXPECT_EQ(request(RIL_REQUEST_QUERY_CALL_FORWARD_STATUS, &query, sizeof query).error, 14)
            << code;
    }
    rule("AT+CCFCU=*", {"+CME ERROR: 254"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_SET_CALL_FORWARD, &reg, sizeof reg).error, 2);
    rule("AT+CCFCU=*", {"+CME ERROR: 30"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_QUERY_CALL_FORWARD_STATUS, &query, sizeof query).error, 2);
    sent();
    // Texts that fail the check and records of another size send nothing.
    RIL_CallForwardInfo chained = {1, 0, 1, 145, const_cast<char*>("123\";+CFUN=0"), 0};
    EXPECT_EQ(request(RIL_REQUEST_SET_CALL_FORWARD, &chained, sizeof chained).error, 2);
    ext.ruleset = const_cast<char*>("a\"b");
    EXPECT_EQ(request(RIL_REQUEST_SET_CALL_FORWARD_URI, &ext, sizeof ext).error, 2);
    EXPECT_EQ(request(RIL_REQUEST_SET_CALL_FORWARD, &reg, sizeof reg - 1).error, 2);
    EXPECT_EQ(request(RIL_REQUEST_SET_CALL_FORWARD_URI, &reg, sizeof reg).error, 2);
    EXPECT_TRUE(sent().empty());
}

TEST_F(SmsSsModemsim, WaitingIdentificationAndPasswords) {
    EXPECT_EQ(ss_ints(RIL_REQUEST_SET_CALL_WAITING, {1, 1}).error, 0);
    EXPECT_EQ(ss_ints(RIL_REQUEST_SET_CALL_WAITING, {1, 4}).error, 0);
    Completion c = ss_ints(RIL_REQUEST_QUERY_CALL_WAITING, {0});
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.text, "1,5") << "classes 1 and 4 or-ed";
    EXPECT_EQ(ss_ints(RIL_REQUEST_QUERY_CALL_WAITING, {4}).text, "1,4");
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CCWA=1,1,1", "AT+CCWA=1,1,4", "AT+CCWA=1,2",
                                                "AT+CCWA=1,2,4"}));
    EXPECT_EQ(ss_ints(RIL_REQUEST_SET_CALL_WAITING, {0, 0}).error, 0);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CCWA=1,0"});
    rule("AT+CCWA=*", {"+CME ERROR: 254"}, 1);
    EXPECT_EQ(ss_ints(RIL_REQUEST_SET_CALL_WAITING, {1, 1}).error, 14);
    rule("AT+CCWA=*", {"+CME ERROR: 128"}, 1);
    EXPECT_EQ(ss_ints(RIL_REQUEST_QUERY_CALL_WAITING, {0}).error, 14);

    EXPECT_EQ(ss_ints(RIL_REQUEST_SET_CLIR, {1}).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_GET_CLIR, nullptr, 0).text, "1,4");
    rule("AT+CLIR?", {"+CME ERROR: 70"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_GET_CLIR, nullptr, 0).error, 14);
    EXPECT_EQ(ss_ints(RIL_REQUEST_SET_CLIP, {1}).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_QUERY_CLIP, nullptr, 0).text, "1,1");
    EXPECT_EQ(ss_ints(RIL_REQUEST_SET_COLP, {1}).error, 0);
    c = request(RIL_REQUEST_QUERY_COLP, nullptr, 0);
    EXPECT_EQ(c.text, "1");
    EXPECT_EQ(c.length, sizeof(int));
    EXPECT_EQ(request(RIL_REQUEST_QUERY_COLR, nullptr, 0).text, "1");
    rule("AT+COLR?", {"OK"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_QUERY_COLR, nullptr, 0).error, 2);
    sent();

    // The barring password: digits only, and the modem's refusals.
    const char* pw[3] = {"AB", "0000", "1234"};
    c = request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, pw, sizeof pw);
    EXPECT_EQ(c.error, 0);
    EXPECT_EQ(c.length, sizeof(int));
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, pw, sizeof pw).error, 3)
        << "the old one is gone";
    rule("AT+CPWD=*", {"+CME ERROR: 3"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, pw, sizeof pw).error, 2);
    rule("AT+CPWD=*", {"+CME ERROR: 254"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, pw, sizeof pw).error, 14);
    rule("AT+CPWD=*", {"ERROR"}, 1);
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, pw, sizeof pw).error, 2);
    sent();
    const char* letters[3] = {"AB", "12a4", "1234"};
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, letters, sizeof letters).error, 3);
    const char* quote[3] = {"AB\"", "1234", "1234"};
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, quote, sizeof quote).error, 2);
    EXPECT_EQ(request(RIL_REQUEST_CHANGE_BARRING_PASSWORD, pw, 2 * sizeof(char*)).error, 2);
    EXPECT_TRUE(sent().empty());

    // Service strings: the network's answer, a wrong password, refused texts.
    EXPECT_EQ(ss_text(RIL_REQUEST_DIAL_SERVICE_STRING, "*#21#").error, 0);
    EXPECT_EQ(ss_text(RIL_REQUEST_DIAL_SERVICE_STRING, "*33*9999#").error, 3);
    EXPECT_EQ(ss_text(RIL_REQUEST_DIAL_SERVICE_STRING, "*33*1234#").error, 0);
    rule("ATD#31#", {"+CME ERROR: 30"}, 1);
    EXPECT_EQ(ss_text(RIL_REQUEST_DIAL_SERVICE_STRING, "#31#").error, 2);
    EXPECT_EQ(sent(),
              (std::vector<std::string>{"ATD*#21#", "ATD*33*9999#", "ATD*33*1234#", "ATD#31#"}));
    for (const char* bad : {"*21#;", "", "*21*1p#", "#31#\r"})
        EXPECT_EQ(ss_text(RIL_REQUEST_DIAL_SERVICE_STRING, bad).error, 2) << bad;
    EXPECT_TRUE(sent().empty());
}

TEST_F(SmsSsModemsim, Ussd) {
    EXPECT_EQ(ss_text(RIL_REQUEST_SEND_USSD, "*100#").error, 0);
    EXPECT_EQ(s_ussdRun[0], 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+CUSD=1,\"2A31303023\",15"});
    rule("AT+CUSD=1,*", {"+CME ERROR: 254"}, 1);
    EXPECT_EQ(ss_text(RIL_REQUEST_SEND_USSD, "*100#").error, 14);
    EXPECT_EQ(s_ussdRun[0], 0);
    rule("AT+CUSD=1,*", {"+CME ERROR: 30"}, 1);
    s_ussdRun[0] = 1;
    EXPECT_EQ(ss_text(RIL_REQUEST_SEND_USSD, "*100#").error, 2);
    EXPECT_EQ(s_ussdRun[0], 0);
    EXPECT_EQ(request(RIL_REQUEST_CANCEL_USSD, nullptr, 0).error, 0);
    EXPECT_EQ(request(RIL_REQUEST_SEND_USSD, nullptr, 0).error, 2);
}

}  // namespace
