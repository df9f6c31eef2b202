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
    svc_->on("AT+CMGF=1", "OK");
    svc_->on("AT+CMGL=\"ALL\"",
             "+CMGL: 3,\"REC UNREAD\",\"+8613800000000\",,\"24/05/01,12:00:00+32\"\r\nhello\r\n"
             "+CMGL: 4,\"REC READ\",\"10086\",,\"24/05/02,08:00:00+32\"\r\nline one\r\nline two\r\n"
             "+CMGL: 5,\"STO UNSENT\",\"123\",,\r\nnot ours\r\nOK",
             1);
    svc_->on("AT+CMGL=\"ALL\"", "OK");
    svc_->on("AT+CMGD=*", "OK");
    EXPECT_EQ(call("{\"module\":\"message\",\"action\":8}"),
              "{\"module\":\"message\",\"action\":8,\"result\":0,\"unreadCount\":1}");
    auto sent = svc_->sent();
    EXPECT_EQ(sent,
              (std::vector<std::string>{"AT+CMGF=1", "AT+CMGL=\"ALL\"", "AT+CMGD=3", "AT+CMGD=4"}));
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

TEST_F(SmsHandler, APageThatDoesNotFitLosesItsOldestMessages) {
    std::map<std::string, std::string> kv{{"draft.ids", "1,2,3,4,5,6,7,8"}};
    std::string quotes(2047, '"');  // two bytes each in JSON
    for (int i = 1; i <= 8; ++i) kv["draft." + std::to_string(i) + ".text"] = quotes;
    svc_->set_store("sms", kv);
    std::string r = call(
        "{\"module\":\"message\",\"action\":2,\"pageNumber\":1,\"amountPerPage\":8,"
        "\"box\":2}");
    EXPECT_LT(r.size(), size_t(MP_SMS_REPLY_MAX));
    EXPECT_NE(r.find("\"truncated\":true"), std::string::npos);
    EXPECT_NE(r.find("\"index\":8,"), std::string::npos);  // the newest is kept
    EXPECT_EQ(r.find("\"index\":1,"), std::string::npos);
}

}  // namespace
