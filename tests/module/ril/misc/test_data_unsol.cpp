// The data family's modem lines: what each line changes in the slots and
// globals, which responses it raises and which callbacks it schedules; and the
// callbacks themselves against the modem simulator.
#include <functional>

#include "kestrel/ril_ss.h"
#include "kestrel/ril_stk_bip.h"
#include "misc_fixture.h"

extern "C" int processSSUnsolicited(int simId, const char* line);

namespace mtest {
namespace {

class DataUnsol : public MiscModemsim {};

const char* name_of(RIL_TimedCallback fn) {
    if (fn == queryVideoCid) return "queryVideoCid";
    if (fn == onDataReAttach) return "onDataReAttach";
    if (fn == sendDataCallListCallback) return "sendDataCallListCallback";
    if (fn == sendEvenLoopThread) return "sendEvenLoopThread";
    return "startGSPS";
}

// "name(cid)", "name()" for none; startGSPS shows the SIM behind its pointer.
std::vector<std::string> callbacks(const std::vector<Timed>& timed) {
    std::vector<std::string> out;
    for (const auto& t : timed) {
        std::string arg;
        if (t.fn == sendEvenLoopThread) {
            auto* a = static_cast<StkEventLoopArg*>(t.param);
            arg = std::to_string(a->simId) + "," + std::to_string(*a->cid);
        } else if (t.fn == queryVideoCid || t.fn == onDataReAttach ||
                   t.fn == sendDataCallListCallback) {
            auto* r = static_cast<DataEventRecord*>(t.param);
            arg = r->cid ? std::to_string(*r->cid) : "";
        } else {
            arg = "sim " + std::to_string(*static_cast<int*>(t.param));
        }
        out.push_back(std::string(name_of(t.fn)) + "(" + arg + ")");
    }
    return out;
}

TEST_F(DataUnsol, EachLineChangesWhatItNamesAndNothingElse) {
    using Strs = std::vector<std::string>;
    using Ints = std::vector<int>;
    struct Case {
        const char* line;
        int taken;
        Ints unsols;
        Strs timed;
        std::function<void()> check;
    } cases[] = {
        {"+CGEV: NW PDN ACT 3", 1, {}, {}, [] { EXPECT_EQ(getPDPCid(2), 3); }},
        {"+CGEV: NW PDN DEACT 3",
         1,
         {},
         {},
         [] {
             EXPECT_EQ(getPDPCid(2), -1);
             EXPECT_EQ(getPDPState(2), 1) << "the slot keeps its state";
         }},
        {"+CGEV: NW ACT 1,5,1",
         1,
         {},
         {"queryVideoCid(5)"},
         [] {
             EXPECT_EQ(s_activeCid, 5);
             EXPECT_EQ(getPDPCid(0), 1);
         }},
        {"+CGEV: NW MODIFY 4,1,0", 1, {}, {}, [] { EXPECT_EQ(s_activeCid, 4); }},
        {"+CGEV: NW MODIFY 6,3,0", 1, {}, {"queryVideoCid(6)"}, [] { EXPECT_EQ(s_activeCid, 6); }},
        // short lines: nothing read past their end, nothing changed
        {"+CGEV: NW PDN ACT", 1, {}, {}, [] { EXPECT_EQ(getPDPCid(2), -1); }},
        {"+CGEV: NW ACT 1", 1, {}, {}, [] { EXPECT_EQ(s_activeCid, 6); }},
        {"+CGEV: NW MODIFY", 1, {}, {}, [] { EXPECT_EQ(s_activeCid, 6); }},
        {"+CGEV: NW PDN DEACT ", 1, {}, {}, nullptr},
        {"+CGEV: ME PDN ACT 1", 1, {}, {}, nullptr},
        {"^CEND: 1,0,104,36", 1, {}, {}, [] { EXPECT_EQ(s_callFailCause[0], 36); }},
        {"^CEND: 2,0,21,0,2", 1, {}, {}, nullptr},
        {"^CEND: 1,0,29,16,2", 1, {}, {"onDataReAttach()"}, nullptr},
        {"^CEND: 3,0,36,36,2", 1, {1002}, {"sendDataCallListCallback()"}, nullptr},
        // a cid whose slot is free: no list for it
        {"^CEND: 4,0,104,36,2", 1, {1002}, {}, nullptr},
        {"^CEND: 1,0", 1, {}, {}, [] { EXPECT_EQ(s_callFailCause[0], 36); }},
        {"+SPGS: 2,1",
         1,
         {},
         {"startGSPS(sim 0)"},
         [] {
             EXPECT_EQ(s_gspsCid, 2);
             EXPECT_EQ(s_gspsEthState, 1);
         }},
        {"+SPGS: 3", 1, {}, {}, [] { EXPECT_EQ(s_gspsCid, 2); }},
        {"+SPREPORTRAU: \"RAU SUCCESS\"", 1, {5009}, {}, nullptr},
        {"+SPREPORTRAU: \"RAU FAIL\"", 1, {}, {}, nullptr},
        {"+SPERROR: 1,9", 1, {}, {}, [] { EXPECT_EQ(prop("ril.sim.ps.reject"), "1"); }},
        {"+SPERROR: 1,7", 1, {5016}, {}, nullptr},
        {"+SPERROR: 10,1", 1, {5016}, {}, nullptr},
        {"+SPERROR: 2,336", 1, {5010}, {}, nullptr},
        {"+SPERROR: 2", 1, {}, {}, nullptr},
        {"+SPSWAPCARD: 1", 1, {5015}, {}, [] { EXPECT_EQ(s_swapCardInProcess, 1); }},
        {"+SPSWAPCARD: x", 1, {5015}, {}, [] { EXPECT_EQ(s_swapCardInProcess, 0); }},
        {"+SPEXPIREPDP: 0", 1, {5017}, {}, nullptr},
        {"+SPEXPIREPDP: 1", 1, {}, {}, nullptr},
        {"+CGEREP: 1", 0, {}, {}, nullptr},
    };
    getPDPByIndex(2);  // a slot in use, for the PDN events
    property_set("ril.sim.ps.reject", "");
    for (const auto& c : cases) {
        clear();
        EXPECT_EQ(processDataUnsolicited(0, c.line), c.taken) << c.line;
        EXPECT_EQ(unsol_ids(), c.unsols) << c.line;
        auto timed = take_timed();
        EXPECT_EQ(callbacks(timed), c.timed) << c.line;
        for (const auto& t : timed)
            if (t.fn == queryVideoCid || t.fn == onDataReAttach || t.fn == sendDataCallListCallback)
                delete static_cast<DataEventRecord*>(t.param);
        if (c.check) {
            SCOPED_TRACE(c.line);
            c.check();
        }
    }
    clear();
    processDataUnsolicited(0, "+SPSWAPCARD: 1");
    ASSERT_EQ(unsols().size(), 1u);
    EXPECT_EQ(unsols()[0].ints, std::vector<int>{1});
}

// A data call that a toolkit channel uses ends with status 104: the record is
// closed and the pair's slots freed at once, the channel hears of it and the
// list follows.
TEST_F(DataUnsol, EndOfAToolkitChannelsCallClosesItsRecord) {
    ASSERT_EQ(getPDPByIndex(0), 0);
    ASSERT_EQ(getPDPByIndex(1), 1);
    updatePDPCid(1, 1);
    updatePDPCid(2, 1);
    setPDPMapping(0, 1);
    s_openchannelInfo[0] = {1, 0, 1, 2};
    EXPECT_EQ(processDataUnsolicited(0, "^CEND: 1,0,104,36,2"), 1);
    EXPECT_EQ(s_openchannelInfo[0].cid, -1);
    EXPECT_EQ(s_openchannelInfo[0].state, 2);
    EXPECT_EQ(s_openchannelInfo[0].count, 0);
    EXPECT_EQ(getPDPState(0), 0);
    EXPECT_EQ(getPDPState(1), 0) << "the partner slot goes too";
    auto timed = take_timed();
    EXPECT_EQ(callbacks(timed),
              (std::vector<std::string>{"sendEvenLoopThread(0,1)", "sendDataCallListCallback(1)"}));
    EXPECT_EQ(unsol_ids(), std::vector<int>{1002});
    // the list callback, run: the cid shows up as ended
    ASSERT_EQ(timed.size(), 2u);
    clear();
    timed[1].fn(timed[1].param);
    auto lists = unsols();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].id, RIL_UNSOL_DATA_CALL_LIST_CHANGED);
    EXPECT_EQ(s_channelInfo[kCh].busy + s_channelInfo[2].busy + s_channelInfo[3].busy, 0)
        << "the callback gave its channel back";
}

// +SPERROR class 5 while a USSD request waits: the next +CUSD without text
// reports the request as refused (type 4), once.
TEST_F(DataUnsol, PsErrorDuringUssdTurnsTheNextEmptyAnswerIntoARefusal) {
    s_ussdRun[0] = 0;
    s_ussdError[0] = 0;
    processDataUnsolicited(0, "+SPERROR: 5,3");
    EXPECT_EQ(s_ussdError[0], 0) << "no USSD running";
    s_ussdRun[0] = 1;
    processDataUnsolicited(0, "+SPERROR: 5,3");
    EXPECT_EQ(s_ussdError[0], 1);
    EXPECT_EQ(processSSUnsolicited(0, "+CUSD: 2"), 1);
    EXPECT_EQ(processSSUnsolicited(0, "+CUSD: 2"), 1);
    auto u = unsols();
    ASSERT_EQ(u.size(), 2u);
    EXPECT_EQ(u[0].text, "4");
    EXPECT_EQ(u[1].text, "2");
}

// The QoS query: a bearer with QCI 2 is the video bearer and is reported with
// all its numbers; other QCIs, failures and other SIMs raise nothing.
TEST_F(DataUnsol, QosQueryReportsTheVideoBearer) {
    struct Case {
        std::vector<std::string> reply;
        int sim;
        std::vector<int> report;  // empty: no 3001
    } cases[] = {
        {{"+CGEQOSRDP: 5,2,0,0,0,0", "OK"}, 0, {5, 2, 0, 0, 0, 0}},
        {{"+CGEQOSRDP: 5,9,0,0,0,0", "OK"}, 0, {}},
        {{"+CGEQOSRDP: 5,2,x", "OK"}, 0, {}},
        {{"+CGEQOSRDP: 5", "OK"}, 0, {}},
        {{"+CME ERROR: 50"}, 0, {}},
        {{"+CGEQOSRDP: 5,2,0,0,0,0", "OK"}, 1, {}},
    };
    for (const auto& c : cases) {
        clear();
        g_rig->control().clear_rules();
        g_rig->control().clear_transcript();
        rule("AT+CGEQOSRDP=5", c.reply);
        queryVideoCid(newDataEventRecord(c.sim, 5));
        std::vector<int> got;
        for (const auto& u : unsols())
            if (u.id == 3001) got = u.ints;
        EXPECT_EQ(got, c.report) << c.reply[0] << " sim " << c.sim;
        int asked = 0;
        for (const char* ch : {"lte1", "lte2", "lte3"})
            for (const auto& l : g_rig->control().transcript(ch))
                asked += l.text == "AT+CGEQOSRDP=5";
        EXPECT_EQ(asked, c.sim == 0 ? 1 : 0);
    }
    // the simulator's own answer for an active bearer
    define_active(1);
    g_rig->control().set_state("qos.qci", "2");
    clear();
    queryVideoCid(newDataEventRecord(0, 1));
    ASSERT_FALSE(unsols().empty());
    EXPECT_EQ(unsols().back().ints, (std::vector<int>{1, 2, 0, 0, 0, 0}));
    g_rig->control().set_state("qos.qci", "9");
}

}  // namespace
}  // namespace mtest
