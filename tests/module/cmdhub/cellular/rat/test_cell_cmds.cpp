// The 27.007 fronts, +COPN and the radio-on retry against the simulated
// modem (rat_fixture.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rat_fixture.h"
#include "session_queue.h"
#include "zor_cell_cmds.h"
#include "zor_nwmode_cmds.h"

namespace {

using namespace rat_test;

std::vector<unsigned> g_waits;
void record_wait(unsigned ms) {
    g_waits.push_back(ms);
}

class Fronts : public Model {
protected:
    void SetUp() override {
        Model::SetUp();
        zor_nwmode_set_sleep(record_wait);
        g_waits.clear();
    }
    void TearDown() override { zor_nwmode_set_sleep(nullptr); }
    int call(int (*h)(ATCmdContext*), const char* name, int mode, std::vector<std::string> args,
             std::string* out = nullptr) {
        return run_routed(h, name, mode, std::move(args), out);
    }
    std::vector<std::string> modem() {
        std::vector<std::string> out;
        for (const auto& t : ctl.transcript("hub")) out.push_back(t.text);
        ctl.clear_transcript();
        return out;
    }
};

TEST_F(Fronts, TestRepliesGuardsAndForwarding) {
    struct Case {
        int (*h)(ATCmdContext*);
        const char* name;
        int mode;
        std::vector<std::string> args;
        int result;
        const char* out;
        std::vector<std::string> sent;
    } cases[] = {
        {zor_at_exec_cemode, "+CEMODE", ZOR_AT_MODE_TEST, {}, ZOR_AT_OK, "+CEMODE: (0-3)", {}},
        {zor_at_exec_cemode, "+CEMODE", ZOR_AT_MODE_READ, {}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_cesq,
         "+CESQ",
         ZOR_AT_MODE_TEST,
         {},
         ZOR_AT_OK,
         "+CESQ: (0-63,99),(0-7,99),(0-96,255),(0-49,255),(0-34,255),(0-97,255)",
         {}},
        {zor_at_exec_cesq, "+CESQ", ZOR_AT_MODE_EXEC, {}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_cpls, "+CPLS", ZOR_AT_MODE_TEST, {}, ZOR_AT_OK, "+CPLS: (0-2)", {}},
        {zor_at_exec_cpls, "+CPLS", ZOR_AT_MODE_SET, {"1"}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_cgdata, "+CGDATA", ZOR_AT_MODE_READ, {}, ZOR_AT_ERROR, "", {}},
        {zor_at_exec_cgdata,
         "+CGDATA",
         ZOR_AT_MODE_SET,
         {"\"PPP\"", "1"},
         ZOR_AT_NOT_HANDLED,
         "",
         {}},
        {zor_at_exec_cgatt, "+CGATT", ZOR_AT_MODE_READ, {}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_cpol, "+CPOL", ZOR_AT_MODE_TEST, {}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_cpol, "+CPOL", ZOR_AT_MODE_READ, {}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_cpol, "+CPOL", ZOR_AT_MODE_SET, {"1"}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_cpol, "+CPOL", ZOR_AT_MODE_SET, {"", "2", "\"001012\""}, ZOR_AT_ERROR, "", {}},
        {zor_at_exec_cpol,
         "+CPOL",
         ZOR_AT_MODE_SET,
         {"", "2", "\"00102\""},
         ZOR_AT_NOT_HANDLED,
         "",
         {"AT+CPOL=,2,,"}},
        {zor_at_exec_cpol,
         "+CPOL",
         ZOR_AT_MODE_SET,
         {"2", "0", "\"Kestrel Net\""},
         ZOR_AT_NOT_HANDLED,
         "",
         {"AT+CPOL=,0,,"}},
        {zor_at_exec_cpol,
         "+CPOL",
         ZOR_AT_MODE_SET,
         {"2", "x", "\"Kestrel Net\""},
         ZOR_AT_NOT_HANDLED,
         "",
         {}},
        {zor_at_exec_copn, "+COPN", ZOR_AT_MODE_TEST, {}, ZOR_AT_OK, "", {}},
        {zor_at_exec_copn, "+COPN", ZOR_AT_MODE_READ, {}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_copn, "+COPN", ZOR_AT_MODE_SET, {"1"}, ZOR_AT_NOT_HANDLED, "", {}},
        {zor_at_exec_copn, "+COPN", ZOR_AT_MODE_EXEC, {}, ZOR_AT_OK, "", {"AT+COPNEX"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.mode) + " " +
                     (c.args.size() > 2 ? c.args[2] : ""));
        std::string out;
        EXPECT_EQ(call(c.h, c.name, c.mode, c.args, &out), c.result);
        if (c.result != ZOR_AT_ERROR) {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_EQ(modem(), c.sent);
    }
    // the modem's own test reply of +CGATT, a blank after the colon
    std::string out;
    EXPECT_EQ(call(zor_at_exec_cgatt, "+CGATT", ZOR_AT_MODE_TEST, {}, &out), ZOR_AT_COMPLETE);
    EXPECT_NE(out.find("+CGATT: (0,1)"), std::string::npos) << out;
    ctl.add_rule("AT+COPNEX", {"+CME ERROR: 100"});
    EXPECT_EQ(call(zor_at_exec_copn, "+COPN", ZOR_AT_MODE_EXEC, {}), ZOR_AT_ERROR);
}

TEST_F(Fronts, CopnUrcsGoStraightToThePort) {
    auto drain = [] {
        std::string all, s;
        while (g_hub->GetOutputQueue()->Size() > 0) {
            g_hub->GetOutputQueue()->ReadData(s);
            all += s;
        }
        return all;
    };
    drain();
    char field[] = "\"00101\"";
    char name[] = "\"Kestrel Net\"";
    char* fields[] = {field, name};
    ATUrcParams with{64, 2, fields};
    EXPECT_EQ(zor_at_urc_copn("+COPN: \"00101\",\"Kestrel Net\"\r\n", &with, 0), 1);
    EXPECT_EQ(drain(), "\r\n+COPN: \"00101\",\"Kestrel Net\"\r\n");
    ATUrcParams none{64, 0, nullptr};
    EXPECT_EQ(zor_at_urc_copn("+COPN\r\n", &none, 0), 0);
    EXPECT_EQ(drain(), "");
}

TEST_F(Fronts, RadioOnIsTriedThreeTimes) {
    modemsim::RuleOptions twice;
    twice.times = 2;
    ctl.add_rule("AT+SFUN=2", {"ERROR"}, twice);
    EXPECT_EQ(zor_sfun_process(), 1);
    EXPECT_EQ(modem(), (std::vector<std::string>{"AT+SFUN=2", "AT+SFUN=2", "AT+SFUN=2"}));
    EXPECT_EQ(g_waits, (std::vector<unsigned>{1000, 1000}));
    ctl.add_rule("AT+SFUN=2", {"+CME ERROR: 3"});
    g_waits.clear();
    EXPECT_EQ(zor_sfun_process(), 0);
    EXPECT_EQ(modem().size(), 3u);
    ASSERT_TRUE(ctl.clear_rules());
    EXPECT_EQ(zor_sfun_process(), 1);
    EXPECT_EQ(modem().size(), 1u);
}

}  // namespace
