// "mobileControl" through the ubus command on a router joined straight to the
// simulated modem (its hub channel): the answers come from the modem's state.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "modemsim/testrig.h"
#include "root_logs.h"
#include "router_run.h"

namespace fs = std::filesystem;

namespace {

using kr_test::wait_until;

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

// PINs no other text of a log holds.
const char kPin[] = "739582";
const char kWrongPin[] = "864201";

class McModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.ok()) << module_.error();
        router_ = std::make_unique<kr_test::RouterRun>();
        ASSERT_TRUE(router_->join_module(module_.hub_path())) << router_->error();
        ASSERT_TRUE(router_->start()) << router_->error();
    }
    void TearDown() override { router_.reset(); }

    std::string call_get(const std::string& type) {
        auto r = router_->ubus({"call", "mobileControl", "get", "{\"get_type\":\"" + type + "\"}"});
        EXPECT_TRUE(r.ok()) << r.output;
        return r.output;
    }
    std::string call_set(const std::string& args) {
        auto r = router_->ubus({"call", "mobileControl", "set", args});
        EXPECT_TRUE(r.ok()) << r.output;
        return r.output;
    }
    modemsim::Control& modem() { return module_.control(); }

    // Every log and console file under a root.
    static std::string all_logs(const std::string& root) {
        std::string text;
        for (const char* dir : {"/var/log", "/dev"}) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(root + dir, ec)) {
                if (!e.is_regular_file()) continue;
                std::ifstream in(e.path());
                std::stringstream ss;
                ss << in.rdbuf();
                text += ss.str();
            }
        }
        return text;
    }

    modemsim::TestRig module_{modemsim::TestRig::Mode::Program,
                              {{"sim.lock", "SIM PIN"}, {"sim.pin", kPin}}};
    std::unique_ptr<kr_test::RouterRun> router_;
};

TEST_F(McModule, PinUnlockAndIdentity) {
    // A wrong PIN fails and costs a try; the right one readies the card.
    EXPECT_TRUE(contains(
        call_set(std::string("{\"set_type\":\"unlock_pin\",\"pin\":\"") + kWrongPin + "\"}"),
        "\"result\": \"fail\""));
    EXPECT_EQ(modem().state("sim.pin_left"), "2");
    EXPECT_EQ(modem().state("sim.lock"), "SIM PIN");
    EXPECT_TRUE(
        contains(call_set(std::string("{\"set_type\":\"unlock_pin\",\"pin\":\"") + kPin + "\"}"),
                 "\"result\": \"OK\""));
    EXPECT_EQ(modem().state("sim.lock"), "READY");
    EXPECT_EQ(modem().state("sim.pin_left"), "3");
    // The status query after the operation reached the modem.
    bool queried = false;
    for (const auto& l : modem().transcript("hub"))
        queried = queried || l.text == "AT+CLCK=\"SC\",2";
    EXPECT_TRUE(queried);

    std::string ver = call_get("soft_version");
    EXPECT_TRUE(contains(ver, "\"version\": \"" + modem().state("id.revision") + "\"")) << ver;
    EXPECT_TRUE(contains(ver, "\"result\": \"OK\"")) << ver;
    std::string iccid = call_get("sim_iccid");
    EXPECT_TRUE(contains(iccid, "\"iccid\": \"" + modem().state("id.iccid") + "\"")) << iccid;

    // No PIN in any log or console of either side.
    for (const std::string& root : {router_->root(), module_.root()}) {
        std::string logs = kr_test::log_texts(all_logs(root));
        EXPECT_FALSE(logs.empty()) << root;
        EXPECT_FALSE(contains(logs, kPin)) << root;
        EXPECT_FALSE(contains(logs, kWrongPin)) << root;
    }
}

TEST_F(McModule, UssdAnswerAndSms) {
    ASSERT_TRUE(modem().set_state("sim.lock", "READY"));
    ASSERT_TRUE(modem().set_state("ussd.reply", "Balance: 42.00"));
    ASSERT_TRUE(modem().set_state("ussd.delay_ms", "50"));
    // the router sends the request's text in hex, which the network reads as
    // such only on a port in HEX
    ASSERT_TRUE(modem().set_state("hub.cscs", "HEX"));
    EXPECT_TRUE(contains(call_set("{\"set_type\":\"send_ussd\",\"content\":\"*100#\"}"),
                         "\"result\": \"OK\""));
    std::string res;
    EXPECT_TRUE(wait_until([&] {
        res = call_get("get_ussd_send_result");
        return contains(res, "\"result\": \"OK\"");
    })) << res;
    EXPECT_TRUE(contains(res, "\"ussd_res\": \"Balance: 42.00\"")) << res;

    // The hub's SMS command answered by a rule until cmdhub answers it itself.
    modem().add_rule("AT+SENDPDU=*", {"OK"});
    std::string sms = call_set(
        "{\"set_type\":\"send_sms\",\"time\":\"0\",\"to\":\"+4912345\",\"content\":\"hi\"}");
    EXPECT_TRUE(contains(sms, "\"id\": \"1\"")) << sms;
    EXPECT_TRUE(contains(sms, "\"result\": \"OK\"")) << sms;
    bool sent = false;
    for (const auto& l : modem().transcript("hub"))
        sent = sent || l.text == "AT+SENDPDU=00680069,+4912345";
    EXPECT_TRUE(sent);
}

}  // namespace
