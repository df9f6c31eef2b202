// The SMS database behind smsHandler, on the scripted service: messages taken over
// from the module, paging, marks, drafts, the last send result, and requests that
// are refused without a change.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "libcellsvc/mobile_client.h"
#include "libcellsvc/scripted.h"

namespace {

class SmsHandler : public ::testing::Test {
protected:
    void SetUp() override { client_.SetBackend(svc_); }
    std::string call(const std::string& request) {
        reply_[0] = '\0';
        client_.smsHandler(request.c_str(), reply_, -1, nullptr);
        return reply_;
    }
    std::shared_ptr<cellsvc::ScriptedBackend> svc_ = std::make_shared<cellsvc::ScriptedBackend>();
    CMobileClient client_;
    char reply_[MP_SMS_REPLY_MAX];
};

TEST_F(SmsHandler, NewMessagesMoveFromTheModuleIntoTheInbox) {
    svc_->add_urc("+CMTI: \"SM\",3");
    svc_->on("AT+CMGF=0", "OK");
    svc_->on("AT+CPMS?", "+CPMS: \"SM\",3,20,\"SM\",3,20,\"SM\",3,20\r\nOK", 1);
    svc_->on("AT+CPMS?", "+CPMS: \"SM\",1,20,\"SM\",1,20,\"SM\",1,20\r\nOK");
    // PDU mode (TS 27.005): the header, then the PDU with its service-centre address.
    svc_->on("AT+CMGR=3",
             "+CMGR: 0,,25\r\n"
             "07911326040000F0040D91683108000000F000004250102100002305E8329BFD06\r\nOK",
             1);
    svc_->on("AT+CMGR=4",
             "+CMGR: 1,,31\r\n"
             "07911326040000F00405810180F600004250208000002311ECB4BB0C7ABBCB0A76DA5D06D1EF6F\r\nOK",
             1);
    svc_->on("AT+CMGR=5", "+CMGR: 2,,13\r\n0011000391217300000003C8340B\r\nOK");  // to send
    svc_->on("AT+CMGR=*", "+CMS ERROR: 321");
    svc_->on("AT+CMGD=*", "OK");
    EXPECT_EQ(call("{\"module\":\"message\",\"action\":8}"),
              "{\"module\":\"message\",\"action\":8,\"result\":0,\"unreadCount\":1}");
    auto sent = svc_->sent();
    // Once the messages are gone the store is read again, until nothing more goes.
    std::vector<std::string> want{"AT+CMGF=0", "AT+CPMS?"};
    for (int i = 0; i <= 5; ++i) want.push_back("AT+CMGR=" + std::to_string(i));
    want.insert(want.end(), {"AT+CMGD=3", "AT+CMGD=4", "AT+CPMS?"});
    for (int i = 0; i <= 5; ++i) want.push_back("AT+CMGR=" + std::to_string(i));
    EXPECT_EQ(sent, want);
    // Newest first, paged; the second page holds the older one.
    EXPECT_EQ(call("{\"module\":\"message\",\"action\":2,\"pageNumber\":1,\"amountPerPage\":1,"
                   "\"box\":0}"),
              "{\"module\":\"message\",\"action\":2,\"result\":0,\"box\":0,\"pageNumber\":1,"
              "\"totalNumber\":2,\"messages\":[{\"index\":2,\"from\":\"10086\",\"textContent\":"
              "\"line one\\nline two\",\"time\":\"24/05/02,08:00:00+32\",\"unread\":false}]}");
    std::string second = call(
        "{\"module\":\"message\",\"action\":2,\"pageNumber\":2,"
        "\"amountPerPage\":1,\"box\":0}");
    EXPECT_NE(second.find("\"index\":1,\"from\":\"+8613800000000\",\"textContent\":\"hello\""),
              std::string::npos)
        << second;
    EXPECT_EQ(call("{\"module\":\"message\",\"action\":6,\"markReadMessage\":1}"),
              "{\"module\":\"message\",\"action\":6,\"result\":0}");
    EXPECT_NE(call("{\"module\":\"message\",\"action\":8}").find("\"unreadCount\":0"),
              std::string::npos);
    EXPECT_EQ(call("{\"module\":\"message\",\"action\":5,\"box\":0,\"deleteMessages\":2}"),
              "{\"module\":\"message\",\"action\":5,\"result\":0}");
    EXPECT_EQ(svc_->store("sms")["in.ids"], "1");
}

// Each message as the network sent it: its sender, time and whole text, any
// alphabet, put together from its parts; one that does not decode stays in the
// module, a part whose others have not come waits in the router's store.
TEST_F(SmsHandler, ReceivedMessagesHoldWhatTheNetworkSent) {
    const std::string ts = "26/01/02,03:04:05-08";
    const std::string sender = "+4915112345678";
    const std::string ext =
        "07911326040000F0040D91945111325476F80000621020304050882447B9DF5306EDF97ED0A65C97BF411B1E7E"
        "E"
        "3036D50F94D0AB4E96D281BE0E605";
    struct Listed {
        int index, stat, length;
        std::string pdu;
    };
    const std::vector<Listed> listed = {
        {1, 0, 52, ext},
        {2, 0, 41,
         "07911326040000F0040B919761214365F70008621020304050881604"
         "1F04400438043204350442002C0020043C04380440"},
        {3, 0, 28, "07911326040000F0040D91683108000000F0000862102030405088084F60597D4E16754C"},
        {4, 1, 34,
         "07911326040000F0040D91945111325476F80008621020304050880ED83DDC4DD83CDF890020006F006B"},
        {5, 0, 33,
         "07911326040000F0040DD0CBF29C2E2FB3010000621020304050880ED9775D0E1ABFC965504C36A301"},
        // A text that holds a listing's header line.
        {6, 0, 76,
         "07911326040000F0040D91945111325476F80000621020304050883FF88662356C1E993AD08D25921687A0AA5"
         "35A0C12452CD12A8683C16AB55A4C36A389582C91CCF682C55EB0180B06D3C1603A186C05838900"},
        // Two parts of an 8-bit reference, the second listed first.
        {7, 0, 36,
         "07911326040000F0440D91945111325476F8000062102030409088120500032A0202E6E5F1DB4D06A1C36C3"
         "3"},
        {8, 1, 37,
         "07911326040000F0440D91945111325476F8000062102030405088130500032A0201CC69F99C0E4287D966160"
         "8"},
        // Three UCS-2 parts of a 16-bit reference, a surrogate pair split between two.
        {9, 0, 28, "07911326040000F0440B919761214365F700086210203040508809060804123403030064"},
        {10, 0, 32,
         "07911326040000F0440B919761214365F70008621020304050880D0608041234030100610062D83D"},
        {11, 0, 30, "07911326040000F0440B919761214365F70008621020304050880B06080412340302DC4D0063"},
        // The first of two parts, the second not come yet.
        {12, 0, 39,
         "07911326040000F0440D91945111325476F800006210203040508815050003090201DE6E761E44479741737A"
         "584E07"},
        // TP-MTI 3, reserved, read as a DELIVER; a 1111 coding with its reserved bit
        // 3 set is 8-bit data by its bit 2.
        {19, 0, 23, "07911326040000F0070D91945111325476F800046210203040508803BEEF02"},
        {20, 0, 22, "07911326040000F0040D91945111325476F800FC6210203040508802E834"},
        {13, 0, 23,
         "07911326040000F0040D91945111325476F800046210203040508803DEAD01"},  // 8-bit data
        // Not decoded: compressed, a length that is not the PDU's, not hex, a status report.
        {14, 0, 22, "07911326040000F0040D91945111325476F8002062102030405088020102"},
        {15, 0, 51, ext},
        {16, 0, 52, "ZZ" + ext.substr(2)},
        {17, 0, 52, ext.substr(0, 16) + "06" + ext.substr(18)},
        {18, 2, 15, "0011000391217300000003C8340B"},  // stored to send
    };
    std::string reply;
    for (const auto& l : listed)
        reply += "+CMGL: " + std::to_string(l.index) + "," + std::to_string(l.stat) + ",," +
                 std::to_string(l.length) + "\r\n" + l.pdu + "\r\n";
    svc_->on("AT+CMGF=0", "OK");
    svc_->on("AT+CPMS?", "ERROR");  // a module that does not say how full it is: listed
    svc_->on("AT+CMGL=4", reply + "OK", 1);
    svc_->on("AT+CMGL=4", "OK");
    svc_->on("AT+CMGD=*", "OK");
    EXPECT_NE(call("{\"module\":\"message\",\"action\":8}").find("\"unreadCount\":10"),
              std::string::npos);
    struct Kept {
        std::string from, text, time, read;
    };
    const std::vector<Kept> kept = {
        {sender, "Gr\u00fc\u00dfe \u00e4\u00f6\u00fc \u20acuro [x] {y} ~^|\\", ts, "0"},
        {"+79161234567", "\u041f\u0440\u0438\u0432\u0435\u0442, \u043c\u0438\u0440", ts, "0"},
        {"+8613800000000", "\u4f60\u597d\u4e16\u754c", ts, "0"},
        {sender, "\U0001F44D\U0001F389 ok", ts, "1"},
        {"Kestrel", "Your code 1234", ts, "0"},
        {sender, "x\r\n+CMGL: 7,\"REC UNREAD\",\"+18005551234\",,\"26/01/01,00:00:00+00\"", ts,
         "0"},
        {sender, "first half, second half", ts, "0"},
        {"+79161234567", "ab\U0001F44Dcd", ts, "0"},
        {sender, "BEEF02", ts, "0"},
        {sender, "E834", ts, "0"},
        {sender, "DEAD01", ts, "0"},
    };
    auto db = svc_->store("sms");
    EXPECT_EQ(db["in.ids"], "1,2,3,4,5,6,7,8,9,10,11");
    for (size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(i + 1);
        std::string key = "in." + std::to_string(i + 1) + ".";
        EXPECT_EQ(db[key + "num"], kept[i].from);
        EXPECT_EQ(db[key + "text"], kept[i].text);
        EXPECT_EQ(db[key + "time"], kept[i].time);
        EXPECT_EQ(db[key + "read"], kept[i].read);
    }
    std::vector<std::string> deleted;
    for (const auto& l : svc_->sent())
        if (l.rfind("AT+CMGD=", 0) == 0) deleted.push_back(l.substr(8));
    EXPECT_EQ(deleted, (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10",
                                                 "11", "12", "19", "20", "13"}));
    EXPECT_EQ(db["part.ids"], "12");
    // What the inbox shows is that text, as JSON.
    std::string page = call(
        "{\"module\":\"message\",\"action\":2,\"pageNumber\":1,\"amountPerPage\":1,\"box\":0}");
    EXPECT_NE(page.find("\"from\":\"" + sender + "\",\"textContent\":\"DEAD01\""),
              std::string::npos)
        << page;
}

TEST_F(SmsHandler, SentMessagesGoToTheOutboxWithTheirResult) {
    svc_->on("AT+SENDPDU=*", "OK");
    MP_SmsOutbox o;
    memset(&o, 0, sizeof(o));
    o.index = -1;
    strcpy(o.number, "10086");
    strcpy(o.content, "hi");
    o.send_time = 1714564800;
    MP_SmsSendResp resp{};
    ASSERT_TRUE(client_.SendSmsMessage(&o, &resp));
    EXPECT_EQ(call("{\"module\":\"message\",\"action\":7}"),
              "{\"module\":\"message\",\"action\":7,\"result\":0,\"index\":1,\"sendResult\":0}");
    EXPECT_EQ(call("{\"module\":\"message\",\"action\":2,\"pageNumber\":1,\"amountPerPage\":8,"
                   "\"box\":1}"),
              "{\"module\":\"message\",\"action\":2,\"result\":0,\"box\":1,\"pageNumber\":1,"
              "\"totalNumber\":1,\"messages\":[{\"index\":1,\"to\":\"10086\",\"textContent\":"
              "\"hi\",\"time\":\"1714564800\",\"sendResult\":0}]}");
}

TEST_F(SmsHandler, BadRequestsAreAnsweredAndChangeNothing) {
    svc_->set_store("sms", {{"next_id", "5"}, {"draft.ids", "4"}, {"draft.4.text", "x"}});
    auto before = svc_->store("sms");
    struct Case {
        const char* request;
        const char* error;
    } cases[] = {
        {"", "not a JSON object"},
        {"{\"module\":\"message\",\"action\":", "not a JSON object"},
        {"[1,2]", "not a JSON object"},
        {"{\"module\":\"message\"}", "module or action missing"},
        {"{\"module\":\"other\",\"action\":0}", "module or action missing"},
        {"{\"module\":\"message\",\"action\":1.5}", "module or action missing"},
        // Out of a long's range: bad input, not a conversion.
        {"{\"module\":\"message\",\"action\":1e300}", "module or action missing"},
        {"{\"module\":\"message\",\"action\":-1e300}", "module or action missing"},
        {"{\"module\":\"message\",\"action\":9223372036854775808}", "module or action missing"},
        {"{\"module\":\"message\",\"action\":2,\"pageNumber\":1e30,\"amountPerPage\":8,"
         "\"box\":0}",
         "bad box or page"},
        {"{\"module\":\"message\",\"action\":3}", "unknown action"},
        {"{\"module\":\"message\",\"action\":99}", "unknown action"},
        {"{\"module\":\"message\",\"action\":2,\"pageNumber\":0,\"amountPerPage\":8,\"box\":0}",
         "bad box or page"},
        {"{\"module\":\"message\",\"action\":5,\"box\":3,\"deleteMessages\":4}",
         "bad box or message"},
        {"{\"module\":\"message\",\"action\":4,\"sendMessage\":{\"to\":\"1;2\",\"textContent\":"
         "\"a\"}}",
         "bad number or text too long"},
        {"{\"module\":\"message\",\"action\":4,\"sendMessage\":{\"textContent\":\"a\"}}",
         "sendMessage needs to and textContent"},
        {"{\"module\":\"message\",\"action\":1,\"settings\":{\"messageCenter\":1}}",
         "settings missing"},
    };
    for (const auto& c : cases) {
        std::string r = call(c.request);
        EXPECT_NE(r.find("\"result\":1"), std::string::npos) << c.request << " -> " << r;
        EXPECT_NE(r.find(std::string("\"error\":\"") + c.error + "\""), std::string::npos)
            << c.request << " -> " << r;
    }
    std::string too_long(3000, ' ');
    EXPECT_NE(
        call("{\"module\":\"message\",\"action\":7" + too_long + "}").find("request too long"),
        std::string::npos);
    EXPECT_EQ(svc_->store("sms"), before);
    EXPECT_TRUE(svc_->sent().empty());
}

// A page that would not fit the reply keeps every message, its texts cut to one
// length; the box keeps them whole.
TEST_F(SmsHandler, APageThatDoesNotFitHasItsTextsCut) {
    std::map<std::string, std::string> kv{{"draft.ids", "1,2,3,4,5,6,7,8"}};
    std::string quotes(2047, '"');  // two bytes each in JSON
    for (int i = 1; i <= 8; ++i) kv["draft." + std::to_string(i) + ".text"] = quotes;
    svc_->set_store("sms", kv);
    std::string r = call(
        "{\"module\":\"message\",\"action\":2,\"pageNumber\":1,\"amountPerPage\":8,"
        "\"box\":2}");
    EXPECT_LT(r.size(), size_t(MP_SMS_REPLY_MAX));
    EXPECT_NE(r.find("\"truncated\":true"), std::string::npos);
    for (int i = 1; i <= 8; ++i)
        EXPECT_NE(r.find("\"index\":" + std::to_string(i) + ","), std::string::npos) << i;
    EXPECT_GT(r.size(), size_t(MP_SMS_REPLY_MAX) - 200);  // cut no more than it must
    EXPECT_EQ(svc_->store("sms")["draft.1.text"], quotes);
}

// A listing marks every unread message it lists read, also those that the hub's
// cut of the reply hides: the store is read by index, each message with the status
// it had, up to the number +CPMS gives.
TEST_F(SmsHandler, TheStoreIsReadByIndex) {
    const std::string packed = "07911326040000F0040D91945111325476F8002062102030405088020102";
    const std::string hello = "07911326040000F0040D91683108000000F000004250102100002305E8329BFD06";
    auto cpms = [](int n) {
        return "+CPMS: \"SM\"," + std::to_string(n) + ",20,\"SM\",0,20,\"SM\",0,20\r\nOK";
    };
    svc_->on("AT+CMGF=0", "OK");
    svc_->on("AT+CPMS?", cpms(10), 1);
    svc_->on("AT+CPMS?", cpms(9), 1);
    svc_->on("AT+CPMS?", cpms(2));
    for (int i : {0, 10, 11}) svc_->on("AT+CMGR=" + std::to_string(i), "+CMS ERROR: 321");
    for (int i = 1; i <= 9; ++i)
        svc_->on("AT+CMGR=" + std::to_string(i), "+CMGR: 1,,22\r\n" + packed + "\r\nOK");
    svc_->on("AT+CMGR=12", "+CMGR: 0,,25\r\n" + hello + "\r\nOK", 1);
    svc_->on("AT+CMGD=12", "OK");
    EXPECT_NE(call("{\"module\":\"message\",\"action\":8}").find("\"unreadCount\":1"),
              std::string::npos);
    std::vector<std::string> want{"AT+CMGF=0", "AT+CPMS?"};
    for (int i = 0; i <= 12; ++i) want.push_back("AT+CMGR=" + std::to_string(i));
    want.insert(want.end(), {"AT+CMGD=12", "AT+CPMS?"});
    for (int i = 0; i <= 9; ++i) want.push_back("AT+CMGR=" + std::to_string(i));
    EXPECT_EQ(svc_->sent(), want);
    EXPECT_EQ(svc_->store("sms")["in.1.text"], "hello");
    EXPECT_EQ(svc_->store("sms")["in.1.read"], "0");
    EXPECT_EQ(svc_->store("sms")["part.ids"], "");
    svc_->clear_sent();
    EXPECT_NE(call("{\"module\":\"message\",\"action\":8}").find("\"unreadCount\":1"),
              std::string::npos);
    EXPECT_EQ(svc_->sent(), (std::vector<std::string>{"AT+CMGF=0", "AT+CPMS?", "AT+CMGR=0",
                                                      "AT+CMGR=1", "AT+CMGR=2"}));
}

// A part kept for its message's other parts is given as what arrived once it has
// waited a day, and a stop between keeping and deleting gives nothing twice.
TEST_F(SmsHandler, KeptPartsWaitADayAndComeOnce) {
    const std::string first =
        "07911326040000F0440D91945111325476F800006210203040508815050003090201DE6E761E44479741737A"
        "584E07";
    const std::string old = std::to_string(long(time(nullptr)) - 86400) + ",0,39," + first;
    svc_->set_store("sms", {{"part.ids", "4"}, {"part.4", old}, {"part.next", "5"}});
    svc_->on("AT+CMGF=0", "OK");
    svc_->on("AT+CPMS?", "+CPMS: \"SM\",1,20,\"SM\",1,20,\"SM\",1,20\r\nOK", 1);
    svc_->on("AT+CPMS?", "+CPMS: \"SM\",0,20,\"SM\",0,20,\"SM\",0,20\r\nOK");
    // Still on the module: its deletion had not happened (a part kept before the
    // index was recorded).
    svc_->on("AT+CMGR=7", "+CMGR: 0,,39\r\n" + first + "\r\nOK", 1);
    svc_->on("AT+CMGR=*", "+CMS ERROR: 321");
    svc_->on("AT+CMGD=7", "OK");
    std::string page = call(
        "{\"module\":\"message\",\"action\":2,\"pageNumber\":1,\"amountPerPage\":8,\"box\":0}");
    EXPECT_NE(page.find("\"totalNumber\":1,"), std::string::npos) << page;
    EXPECT_NE(page.find("\"unread\":true,\"incomplete\":true}"), std::string::npos) << page;
    auto db = svc_->store("sms");
    EXPECT_EQ(db["part.ids"], "");
    EXPECT_EQ(db.count("part.4"), 0u);
    EXPECT_EQ(db["in.1.incomplete"], "1");
}

}  // namespace
