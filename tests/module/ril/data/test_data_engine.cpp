// Data-call setup, list and deactivation against the simulator's PDP model.
#include <pthread.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "data_engine_fixture.h"

namespace {

using namespace dtest;

const std::string kNoV6 = "[FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF]";
const Call kCall1 = {0,          -1, 1,   1, "IP", "veth0", "10.0.0.2", "10.0.0.250 10.0.0.251",
                     "10.0.0.2", "", 1500};

TEST_F(DataEngine, Ipv4OnLteAnswersTheRecordThenTellsTheModemItsAddress) {
    define(1, "IP");
    Done d = setup({"internet", "", "", "0", "IP"});
    EXPECT_EQ(d.error, 0);
    ASSERT_EQ(d.calls.size(), 1u);
    EXPECT_EQ(d.calls[0], kCall1);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          "AT+SPIPCONTEXT?",
                          "AT+CGDCONT?",
                          "AT+CGACT=0,1",
                          "AT+CGPCO=0,\"\",\"\",1,0",
                          "AT+CGEQREQ=1,2,0,0,0,0,2,0,\"1e4\",\"0e0\",3,0,0",
                          "AT+CGDATA=\"M-ETHER\",1",
                          "AT+CGCONTRDP=1",
                          "AT+CGACT?",
                          "AT+CGDCONT?",
                          "AT+XCAPIP=1,\"10.0.0.2," + kNoV6 + "\"",
                      }))
        << "request 27 uses the context the modem has";
    EXPECT_EQ(g_rig->control().state("xcapip"), "1,10.0.0.2," + kNoV6);
    EXPECT_EQ(getPDPCid(0), 1);
    EXPECT_EQ(getPDPSocketId(0), 0);
    EXPECT_EQ(s_openchannelInfo[0].count, 1);
    EXPECT_EQ(s_openchannelInfo[0].ready, 1);
    EXPECT_EQ(s_openchannelCid, 1);

    Done list = request(RIL_REQUEST_DATA_CALL_LIST, nullptr, 0);
    EXPECT_EQ(list.error, 0);
    ASSERT_EQ(list.calls.size(), 1u);
    EXPECT_EQ(list.calls[0], kCall1);
}

// The cases of one setup run: rules, contexts, the request, and what it leaves.
struct RunCase {
    const char* name;
    std::vector<std::pair<int, const char*>> contexts;  // cid, type (APN internet)
    std::vector<std::tuple<std::string, std::vector<std::string>, int>> rules;
    std::vector<std::string> texts;  // from the APN on
    std::string inet6;               // /proc/net/if_inet6
    int error;
    int cause;                                        // LAST_DATA_CALL_FAIL_CAUSE afterwards
    int call_cid;                                     // the record's cid (success)
    std::string type;                                 // the record's type (success)
    std::vector<std::pair<std::string, int>> counts;  // command pattern, times sent
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class SetupRuns : public DataEngine, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SetupRuns, Run) {
    const RunCase& c = GetParam();
    for (auto& [cid, type] : c.contexts) define(cid, type);
    for (auto& [pattern, lines, times] : c.rules) rule(pattern, lines, times);
    write_inet6(c.inet6);
    SetupTexts t{};
    t.texts.insert(t.texts.end(), c.texts.begin(), c.texts.end());
    t.ptrs.clear();
    for (auto& s : t.texts) t.ptrs.push_back(&s[0]);
    Done d = setup(t);
    EXPECT_EQ(d.error, c.error);
    if (c.error == 0) {
        ASSERT_EQ(d.calls.size(), 1u);
        EXPECT_EQ(d.calls[0].cid, c.call_cid);
        EXPECT_EQ(d.calls[0].type, c.type);
        EXPECT_EQ(d.calls[0].active, 1);
    } else {
        EXPECT_TRUE(d.calls.empty());
        for (int i = 0; i < MAX_PDP; ++i) EXPECT_EQ(getPDPState(i), 0) << "slot " << i;
    }
    Done cause = request(RIL_REQUEST_LAST_DATA_CALL_FAIL_CAUSE, nullptr, 0, Payload::Ints);
    EXPECT_EQ(cause.ints, std::vector<int>{c.cause});
    for (auto& [pattern, n] : c.counts) EXPECT_EQ(count_sent(pattern), n) << pattern;
    for (int i = 0; i < MAX_PDP; ++i) EXPECT_NE(getPDPCid(i), 0) << "no cid left unusable";
}

const std::string kCgdata1 = "AT+CGDATA=\"M-ETHER\",1";
const std::string kV6Veth1 = "20010db8000000020000000000000002 03 40 00 00    veth1\n";
const std::string kV6Veth0Cid2 = "20010db8000000020000000000000002 03 40 00 00    veth0\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SetupRuns,
    ::testing::Values(
        RunCase{"Cme33GivesItsCauseWithoutDeactivation",
                {{1, "IP"}},
                {{kCgdata1, {"+CME ERROR: 33"}, 0}},
                {"internet", "", "", "0", "IP"},
                "",
                2,
                33,
                0,
                "",
                {{"AT+CGACT=0,1", 1}, {kCgdata1, 1}}},
        RunCase{"Cme253MovesTheRunToTheNextCid",
                {{1, "IP"}, {2, "IP"}},
                {{kCgdata1, {"+CME ERROR: 253"}, 1}},
                {"internet", "", "", "0", "IP"},
                "",
                0,
                65535,
                2,
                "IP",
                {{"AT+CGDATA=\"M-ETHER\",2", 1}, {"AT+XCAPIP=2,\"10.0.0.3,*", 1}}},
        RunCase{"Cme128RetriesIpv4AndAddsAnIpv6Context",
                {{1, "IPV4V6"}, {2, "IPV6"}},
                {{kCgdata1, {"+CME ERROR: 128"}, 1}},
                {"internet", "", "", "0", "IPV4V6"},
                kV6Veth1,
                0,
                65535,
                1,
                "IP",
                {{"AT+CGDCONT=1,\"IP\",\"internet\",\"\",0,0", 1},
                 {kCgdata1, 2},
                 {"AT+CGDATA=\"M-ETHER\",2", 1}}},
        RunCase{"Ipv4v6WithSingleAddressBearersLinksAnIpv6Context",
                {{1, "IP"}, {2, "IPV6"}},
                {{"AT+SPACTFB?", {"+SPACTFB: 52", "OK"}, 0}},
                {"internet", "", "", "0", "IPV4V6"},
                kV6Veth0Cid2,
                0,
                65535,
                1,
                "IPV4V6",
                {{"AT+CGDATA=\"M-ETHER\",2, 1", 1},
                 {"AT+XCAPIP=1,\"10.0.0.2,[2001:0db8:0000:0002:0000:0000:0000:0002]\"", 1}}},
        RunCase{"FiveBusyAnswersThenTheSixthTrySucceeds",
                {{1, "IP"}},
                {{kCgdata1, {"+CME ERROR: 288"}, 5}},
                {"internet", "", "", "0", "IP"},
                "",
                0,
                65535,
                1,
                "IP",
                {{kCgdata1, 6}}},
        RunCase{"BusyAfterTheLastRetryFails",
                {{1, "IP"}},
                {{kCgdata1, {"+CME ERROR: 288"}, 0}},
                {"internet", "", "", "0", "IP"},
                "",
                2,
                65535,
                0,
                "",
                {{kCgdata1, 6}, {"AT+CGACT?", 0}}},
        RunCase{"Ipv6OnlyWithoutGlobalAddressFailsAndDeactivates",
                {{1, "IPV6"}},
                {},
                {"internet", "", "", "0", "IPV6"},
                "",
                2,
                65535,
                0,
                "",
                {{"AT+CGACT=0,1", 2}}},
        RunCase{"SpecificCidActivatesThatCid",
                {{3, "IP"}},
                {},
                {"internet", "", "", "0", "IP", "3"},
                "",
                0,
                65535,
                3,
                "IP",
                {{"AT+CGDATA=\"M-ETHER\",3", 1}, {"AT+SPIPCONTEXT?", 1}}},
        RunCase{"ApnWithAQuoteIsRefusedBeforeAnythingIsSent",
                {{1, "IP"}},
                {},
                {"inter\"net", "", "", "0", "IP"},
                "",
                2,
                65535,
                0,
                "",
                {{"AT+CG*", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataEngine, CgdataTimeOutDeactivatesTheCid) {
    define(1, "IP");
    modemsim::RuleOptions once;
    once.times = 1;
    g_rig->control().add_silent_rule(kCgdata1, once);
    ATTimeoutRow* row = nullptr;
    for (int i = 0; i < s_ATTableSize; ++i)
        if (std::strcmp(s_ATTimeoutTable[i].prefix, "AT+CGDATA=") == 0) row = &s_ATTimeoutTable[i];
    ASSERT_NE(row, nullptr);
    int saved = row->timeoutSec;
    row->timeoutSec = 1;
    Done d = setup({"internet", "", "", "0", "IP"});
    row->timeoutSec = saved;
    EXPECT_EQ(d.error, 2);
    EXPECT_EQ(s_lastPdpFailCause[0], 65535);
    std::vector<std::string> s = sent();
    auto at = std::find(s.begin(), s.end(), kCgdata1);
    ASSERT_NE(at, s.end());
    EXPECT_NE(std::find(at, s.end(), "AT+CGACT=0,1"), s.end()) << "deactivated after the wait";
}

TEST_F(DataEngine, AdmissionRefusals) {
    s_manualSearchNetworkId = 0;
    EXPECT_EQ(setup({"internet", "", "", "0", "IP"}).error, 2);
    s_manualSearchNetworkId = -1;
    s_swapCardInProcess = 1;
    EXPECT_EQ(setup({"internet", "", "", "0", "IP"}).error, 2);
    s_swapCardInProcess = 0;
    s_desiredRadioState[0] = 0;
    EXPECT_EQ(setup({"internet", "", "", "0", "IP"}).error, 2);
    s_desiredRadioState[0] = 1;
    property_set("persist.sys.attach.enable", "false");
    EXPECT_EQ(setup({"internet", "", "", "0", "IP"}).error, 2);
    property_set("persist.sys.attach.enable", "");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(s_lastPdpFailCause[0], 65535);

    // Without PS registration: 65535 five times, then 32; a success resets the count.
    s_PSRegState[0] = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(setup({"internet", "", "", "0", "IP"}).error, 2);
        EXPECT_EQ(s_lastPdpFailCause[0], i < 5 ? 65535 : 32) << "request " << i + 1;
    }
    EXPECT_TRUE(sent().empty());
    define(1, "IP");
    s_PSRegState[0] = 1;
    EXPECT_EQ(setup({"internet", "", "", "0", "IP"}).error, 0);
    EXPECT_EQ(s_failCount, 0);
    EXPECT_EQ(s_setupDataCallRunning, 0);
}

TEST_F(DataEngine, DeactivationTearsDownOnlyWithTheLastUser) {
    Done none = request(RIL_REQUEST_DATA_CALL_LIST, nullptr, 0);
    EXPECT_EQ(none.error, 0);
    EXPECT_TRUE(none.calls.empty()) << "no contexts, no records";
    // With the DDR power switch the first call turns VoLTE's power-saving off.
    property_set("persist.sys.ddr.status", "1");
    define(1, "IP");
    ASSERT_EQ(setup({"internet", "", "", "0", "IP"}).error, 0);
    EXPECT_EQ(count_sent("AT+SPVOOLTE=0"), 1);
    s_openchannelInfo[0].count = 2;  // a toolkit channel uses the call too
    g_rig->control().clear_transcript();
    SetupTexts cid{};
    cid.texts = {"1"};
    cid.ptrs = {&cid.texts[0][0]};
    EXPECT_EQ(request(RIL_REQUEST_DEACTIVATE_DATA_CALL, cid.data(), cid.len()).error, 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(s_openchannelInfo[0].count, 1);
    EXPECT_EQ(getPDPState(0), 1);

    EXPECT_EQ(request(RIL_REQUEST_DEACTIVATE_DATA_CALL, cid.data(), cid.len()).error, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CGACT=0,1", "AT+SPVOOLTE=1"}));
    property_set("persist.sys.ddr.status", "");
    EXPECT_EQ(getPDPState(0), 0);
    EXPECT_EQ(prop("net.veth0.ip_type"), "0");
    Done list = request(RIL_REQUEST_DATA_CALL_LIST, nullptr, 0);
    ASSERT_EQ(list.calls.size(), 1u);
    EXPECT_EQ(list.calls[0].active, 0);
}

// A toolkit run (no token) while request 27 is served still defines its context,
// and it signals its end with the cid handed over.
TEST_F(DataEngine, ToolkitRunDuringARequestDefinesItsContext) {
    s_setupDataCallRunning = 1;
    SetupTexts t{"internet", "", "", "0", "IP"};
    EXPECT_EQ(requestSetupDataCall(kCh, t.data(), t.len(), nullptr), 0);
    s_setupDataCallRunning = 0;
    EXPECT_EQ(count_sent("AT+CGDCONT=1,\"IP\",\"internet\",\"\",0,0"), 1);
    EXPECT_EQ(s_openchannelCid, 1);
    EXPECT_EQ(s_openchannelInfo[0].ready, 1);
    std::lock_guard<std::mutex> lk(g_mutex);
    EXPECT_TRUE(g_done.empty());
    ASSERT_EQ(g_lists.size(), 1u) << "the list goes out as 1010";
    ASSERT_EQ(g_lists[0].size(), 1u);
    EXPECT_EQ(g_lists[0][0].cid, 1);
    EXPECT_EQ(g_lists[0][0].status, 8);
}

// The credentials reach the modem; the password stays out of the log.
TEST_F(DataEngine, PasswordIsSentButNeverLogged) {
    define(1, "IP");
    ASSERT_EQ(setup({"internet", "kestrel", "s3cr3tPw", "1", "IP"}).error, 0);
    EXPECT_EQ(count_sent("AT+CGPCO=0,\"kestrel\",\"s3cr3tPw\",1,1"), 1);
    bool seen_log = false;
    for (const auto& e : std::filesystem::directory_iterator(g_rig->root() + "/var/log")) {
        std::ifstream f(e.path());
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (text.find("AT+CGPCO") != std::string::npos) seen_log = true;
        EXPECT_EQ(text.find("s3cr3tPw"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(seen_log);
}

TEST_F(DataEngine, FailCausesOfCmeErrors) {
    const std::pair<int, int> table[] = {
        {8, 8},    {25, 26},    {281, 26},    {279, 27},   {81, 28},   {278, 29},
        {30, 30},  {47, 31},    {112, 32},    {276, 33},   {277, 34},  {265, 35},
        {41, 111}, {46, 111},   {95, 111},    {101, 111},  {256, 111}, {270, 111},
        {65, 65},  {36, 65535}, {111, 65535}, {50, 65535}, {0, 65535}};
    for (auto [n, cause] : table) EXPECT_EQ(failCauseOfCmeError(n), cause) << n;
}

}  // namespace
