// Cell and carrier information and the network cell scan against the
// simulated modem (rat_fixture.h); the scan's results come back as the
// simulator's URCs through the hub's URC road.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "at_rsp.h"
#include "at_urc.h"
#include "modem_at/cmd_hub.h"
#include "rat_fixture.h"
#include "zor_cellinfo_cmds.h"
#include "zor_nwmode_cmds.h"

namespace {

using namespace rat_test;
using Strings = std::vector<std::string>;

std::vector<unsigned> g_waits;
// The polls give the URCs a little real time; every other wait is only noted.
void poll_wait(unsigned ms) {
    g_waits.push_back(ms);
    if (ms == 200) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The modem library's URCs down the hub's URC road, as a running hub has it.
void hub_urc(char* text) {
    g_hub->SendIndicationToUart(text);
}

size_t count(const std::vector<unsigned>& waits, unsigned ms) {
    size_t n = 0;
    for (unsigned w : waits) n += w == ms;
    return n;
}

class CellInfo : public Model {
protected:
    void SetUp() override {
        Model::SetUp();
        zor_nwmode_set_sleep(poll_wait);
        g_waits.clear();
        for (auto kv : std::vector<std::pair<const char*, const char*>>{
                 {"cfun", "1"},
                 {"reg.cs", "1"},
                 {"reg.eps", "1"},
                 {"sim.lock", "READY"},
                 {"cell.lte_neighbors", ""},
                 {"cell.umts_neighbors", ""},
                 {"ca.scc", "3100,202,7,20,-95,-12,-65,10,1,0,1"},
                 {"scan.results", "7,00101,1300,101,-90;7,00102,1850,202,-101"},
                 {"scan.total", ""},
                 {"scan.tail", ""},
                 {"scan.delay_ms", "5"}})
            ASSERT_TRUE(ctl.set_state(kv.first, kv.second)) << kv.first;
        ASSERT_TRUE(ctl.clear_transcript());
        Init_CmdHub(hub_urc);
    }
    void TearDown() override {
        Init_CmdHub(nullptr);
        zor_nwmode_set_sleep(nullptr);
        ctl.command("ofono complete clear");
    }
    int call(int (*h)(ATCmdContext*), const char* name, int mode, Strings args,
             std::string* out = nullptr) {
        return run_routed(h, name, mode, std::move(args), out);
    }
    int scan(Strings args, std::string* out = nullptr) {
        int mode = args.empty() ? ZOR_AT_MODE_EXEC : ZOR_AT_MODE_SET;
        return call(zor_at_exec_spncellscan, "+SPNCELLSCAN", mode, std::move(args), out);
    }
    Strings modem() {
        Strings out;
        for (const auto& t : ctl.transcript("hub")) out.push_back(t.text);
        ctl.clear_transcript();
        return out;
    }
    // The commands without the registration queries and the mode load's band queries.
    Strings steps() {
        Strings out;
        for (auto& c : modem())
            if (c != "AT+CREG?" && c != "AT+CEREG?" && c.rfind("AT+SPFDDBAND=0", 0) != 0 &&
                c != "AT+SPLBAND=0")
                out.push_back(c);
        return out;
    }
};

const char kServing[] = "4,\"00101\",\"1A2B\",\"0C0FFEE1\",1300,101,-90,-10,3,20";
const char kScan1[] = "+SPNCELLSCAN: 1,2,7,\"00101\",1300,101,-90\r\n";
const char kScan2[] = "+SPNCELLSCAN: 2,2,7,\"00102\",1850,202,-101\r\n";

TEST_F(CellInfo, KzccinfoRebuildsTheCellReport) {
    ASSERT_TRUE(ctl.set_state("cell.lte_neighbors", "1300,102,-98,-12;1850,205,-105,-15"));
    ASSERT_TRUE(ctl.set_state("cell.umts_neighbors", "10700,300,-95"));
    std::string out;
    EXPECT_EQ(call(zor_at_exec_kzccinfo, "+KZCCINFO", ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, std::string("LTE service cell:\r\n") + kServing +
                       "\r\nLTE neighbor cell:\r\n1300,102,-98,-12\r\n1850,205,-105,-15\r\n"
                       "\r\nUMTS neighbor cell:\r\n10700,300,-95\r\n");
    // sent as written: the modem library ends the line
    EXPECT_EQ(modem(), (Strings{"AT+CEREG?", "AT+CREG?", "AT+KZCCINFO?"}));

    struct Case {
        const char* cs;
        const char* eps;
        const char* out;  // null: the serving cell
        bool asks;        // the modem is asked for the report
    } cases[] = {
        {"2", "2", "", false},     {"0", "3", "", false},
        {"5", "2", nullptr, true},  // UMTS serving cell of a roaming CS registration
        {"1", "8", "", true},       // emergency only, camped on LTE: nothing shown
        {"8", "2", nullptr, true},  // only an LTE serving cell is held back
    };
    ASSERT_TRUE(ctl.set_state("cell.lte_neighbors", ""));
    ASSERT_TRUE(ctl.set_state("cell.umts_neighbors", ""));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cs) + "/" + c.eps);
        ASSERT_TRUE(ctl.set_state("reg.cs", c.cs));
        ASSERT_TRUE(ctl.set_state("reg.eps", c.eps));
        EXPECT_EQ(call(zor_at_exec_kzccinfo, "+KZCCINFO", ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
        if (c.out) {
            EXPECT_EQ(out, c.out);
        } else {
            EXPECT_EQ(
                out,
                "UMTS service cell:\r\n2,\"00101\",\"1A2B\",\"0C0FFEE1\",10700,300,-85,-8\r\n");
        }
        EXPECT_EQ(modem().size(), c.asks ? 3u : 2u);
    }
    // both queries failing count as not known: the modem is asked
    ASSERT_TRUE(ctl.set_state("reg.eps", "1"));
    ctl.add_rule("AT+C*REG?", {"ERROR"});
    EXPECT_EQ(call(zor_at_exec_kzccinfo, "+KZCCINFO", ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, std::string("LTE service cell:\r\n") + kServing + "\r\n");
    ctl.add_rule("AT+KZCCINFO?", {"+CME ERROR: 100"});
    EXPECT_EQ(call(zor_at_exec_kzccinfo, "+KZCCINFO", ZOR_AT_MODE_READ, {}), ZOR_AT_ERROR);
    EXPECT_EQ(call(zor_at_exec_kzccinfo, "+KZCCINFO", ZOR_AT_MODE_TEST, {}), ZOR_AT_NOT_HANDLED);
    EXPECT_EQ(call(zor_at_exec_kzccinfo, "+KZCCINFO", ZOR_AT_MODE_SET, {"1"}), ZOR_AT_NOT_HANDLED);
}

// The rebuild over raw replies: headers by their text, an empty line before
// a header from the fourth line on, and the 500-byte buffer.
TEST_F(CellInfo, KzccinfoTextFromRawReplies) {
    const std::string long_field(600, '7');
    struct Case {
        std::string reply;
        bool emergency;
        bool shown;
        std::string text;
    } cases[] = {
        {"LTE service cell:\r\n+KZCCINFO: 1,2\r\nOK\r\n", false, true,
         "LTE service cell:\r\n1,2\r\n"},
        {"LTE service cell:\r\n+KZCCINFO: 1,2\r\nOK\r\n", true, false, ""},
        {"UMTS service cell:\r\n+KZCCINFO: 1\r\nOK\r\n", true, true, "UMTS service cell:\r\n1\r\n"},
        {"GSM cell:\r\n+X: ,5\r\nLTE neighbor cell:\r\n+X: 9\r\nUMTS neighbor cell:\r\nOK\r\n",
         false, true, "GSM CELL:\r\n,5\r\nLTE neighbor cell:\r\n9\r\n\r\nUMTS neighbor cell:\r\n"},
        {"OK\r\n", false, true, ""},
        {"+KZCCINFO: " + long_field + "\r\nOK\r\n", false, true, long_field.substr(0, 499)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 60));
        ATRspRecord rsp;
        zor_at_rsp_clear(&rsp);
        ASSERT_TRUE(zor_at_rsp_parse(&rsp, false, c.reply.c_str()));
        std::string text = "x";
        EXPECT_EQ(zor_kzccinfo_text(&rsp, c.emergency, &text), c.shown);
        EXPECT_EQ(text, c.text);
        zor_at_rsp_free(&rsp);
    }
}

TEST_F(CellInfo, KzcainfoShowsPrimaryAndSecondaryCell) {
    std::string out;
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out,
              "+KZCAINFO: \r\nPCC:1300,101,3,20,-90,-10,-60,15,1\n"
              "SCC1:3100,202,7,20,-95,-12,-65,10,1,0,1");
    EXPECT_EQ(modem(), (Strings{"AT+CEREG?", "AT+CREG?", "AT+KZCAINFO?"}));
    // no secondary cell: its fields are empty
    ASSERT_TRUE(ctl.set_state("ca.scc", ""));
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+KZCAINFO: \r\nPCC:1300,101,3,20,-90,-10,-60,15,1\nSCC1:,,,,,,,,,,");
    // deregistered: OK alone, the modem not asked
    ASSERT_TRUE(ctl.set_state("reg.cs", "2"));
    ASSERT_TRUE(ctl.set_state("reg.eps", "0"));
    modem();
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "");
    EXPECT_EQ(modem(), (Strings{"AT+CEREG?", "AT+CREG?"}));
    // emergency only is not registered for the carrier report
    ASSERT_TRUE(ctl.set_state("reg.eps", "8"));
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_READ, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "");
    ASSERT_TRUE(ctl.set_state("reg.eps", "1"));
    ctl.add_rule("AT+KZCAINFO?", {"ERROR"});
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_READ, {}), ZOR_AT_ERROR);
    // the PELLOKAR build's modem answers the read itself
    boot_with("ro.zor.customer_type=PELLOKAR\n");
    modem();
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_READ, {}), ZOR_AT_NOT_HANDLED);
    EXPECT_EQ(modem(), (Strings{"AT+CEREG?", "AT+CREG?"}));
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_TEST, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "");
    EXPECT_EQ(call(zor_at_exec_kzcainfo, "+KZCAINFO", ZOR_AT_MODE_SET, {"1"}), ZOR_AT_NOT_HANDLED);

    // the 256-byte buffer
    const std::string reply = "+KZCAINFO: 1\r\n+KZCAINFO: " + std::string(300, '5') + "\r\nOK\r\n";
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    ASSERT_TRUE(zor_at_rsp_parse(&rsp, false, reply.c_str()));
    std::string text = zor_kzcainfo_text(&rsp, "+KZCAINFO");
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.rfind("+KZCAINFO: \r\nPCC:555", 0), 0u);
    zor_at_rsp_free(&rsp);
}

TEST_F(CellInfo, ScanCollectsTheResultsInOrder) {
    std::string out;
    EXPECT_EQ(scan({"1"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, std::string(kScan1) + kScan2);
    EXPECT_EQ(steps(), (Strings{"AT+SPNCELLSCAN=1"}));
    EXPECT_LT(count(g_waits, 200), 800u);  // the last result ended the poll
    EXPECT_EQ(zor_scan_ctx.load(), nullptr);

    struct Case {
        const char* results;
        const char* total;
        const char* tail;
        std::string out;
        bool polls_run_out;
    } cases[] = {
        // nothing found: 255 ends the scan unshown
        {"", "", "", "", false},
        // a result list that never reaches its total, a result without a
        // total (shown, not the end), then the plain PLMN list's end
        {"7,00101,1300,101,-90", "3", "SPUCOPSLIST: 1",
         "+SPNCELLSCAN: 1,3,7,\"00101\",1300,101,-90\r\n", false},
        {"7,00101,1300,101,-90", "3", "+SPNCELLSCAN: 9",
         "+SPNCELLSCAN: 1,3,7,\"00101\",1300,101,-90\r\n+SPNCELLSCAN: 9\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.results) + "/" + c.tail);
        ASSERT_TRUE(ctl.set_state("scan.results", c.results));
        ASSERT_TRUE(ctl.set_state("scan.total", c.total));
        ASSERT_TRUE(ctl.set_state("scan.tail", c.tail));
        g_waits.clear();
        EXPECT_EQ(scan({"1"}, &out), ZOR_AT_OK);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(count(g_waits, 200) == 800, c.polls_run_out);
        EXPECT_EQ(steps(), (Strings{"AT+SPNCELLSCAN=1"}));
    }
}

TEST_F(CellInfo, ScanWithoutResultsEndsAtThePollLimit) {
    ctl.add_rule("AT+SPNCELLSCAN=16", {"OK"});
    std::string out;
    EXPECT_EQ(scan({"16"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "");
    EXPECT_EQ(g_waits, std::vector<unsigned>(800, 200));
    EXPECT_EQ(steps(), (Strings{"AT+SPNCELLSCAN=16"}));
    // a refused scan is tried once more, 2 s later; refused again, it is no scan
    ctl.add_rule("AT+SPNCELLSCAN=2", {"+CME ERROR: 100"});
    g_waits.clear();
    EXPECT_EQ(scan({"2"}, &out), ZOR_AT_ERROR);
    EXPECT_EQ(steps(), (Strings{"AT+SPNCELLSCAN=2", "AT+SPNCELLSCAN=2"}));
    EXPECT_EQ(g_waits, (std::vector<unsigned>{2000}));
}

TEST_F(CellInfo, ScanParametersAndRegistrationWait) {
    struct Case {
        Strings args;
        int result;
    } cases[] = {
        {{"0"}, ZOR_AT_OK},         {{""}, ZOR_AT_OK},          {{"3"}, ZOR_AT_ERROR},
        {{}, ZOR_AT_ERROR},         {{"1", "1"}, ZOR_AT_ERROR}, {{"01"}, ZOR_AT_ERROR},
        {{"0", "1"}, ZOR_AT_ERROR}, {{"20"}, ZOR_AT_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(scan(c.args), c.result);
        EXPECT_TRUE(modem().empty());
    }
    EXPECT_EQ(call(zor_at_exec_spncellscan, "+SPNCELLSCAN", ZOR_AT_MODE_TEST, {}),
              ZOR_AT_NOT_HANDLED);
    EXPECT_EQ(call(zor_at_exec_spncellscan, "+SPNCELLSCAN", ZOR_AT_MODE_READ, {}),
              ZOR_AT_NOT_HANDLED);

    // never registered: three checks 3 s apart, then the scan is not sent,
    // and a scan that never ran answers no OK
    ASSERT_TRUE(ctl.set_state("reg.cs", "2"));
    ASSERT_TRUE(ctl.set_state("reg.eps", "0"));
    std::string out;
    EXPECT_EQ(scan({"19"}, &out), ZOR_AT_ERROR);
    EXPECT_EQ(out, "");
    EXPECT_EQ(modem(),
              (Strings{"AT+CEREG?", "AT+CREG?", "AT+CEREG?", "AT+CREG?", "AT+CEREG?", "AT+CREG?"}));
    EXPECT_EQ(g_waits, (std::vector<unsigned>{3000, 3000, 2000}));
    // camped on an emergency cell is enough to scan
    ASSERT_TRUE(ctl.set_state("reg.eps", "8"));
    g_waits.clear();
    EXPECT_EQ(scan({"1"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, std::string(kScan1) + kScan2);
    EXPECT_EQ(count(g_waits, 3000), 0u);
}

TEST_F(CellInfo, ResultUrcsOutsideAScanAreSwallowed) {
    ASSERT_EQ(zor_scan_ctx.load(), nullptr);
    EXPECT_EQ(zor_at_urc_rows_offer("\r\n+SPNCELLSCAN: 1,1,7,\"00101\",1300,101,-90\r\n", 0), 1);
    EXPECT_EQ(zor_at_urc_rows_offer("\r\nSPUCOPSLIST: 1\r\n", 0), 1);
    EXPECT_EQ(zor_at_urc_rows_offer("\r\n+SPNCELLSCAN\r\n", 0), 1);
    // a result URC without fields ends a scan without being shown
    Call c("+SPNCELLSCAN", ZOR_AT_MODE_SET, {"1"});
    zor_scan_ctx = &c.ctx;
    EXPECT_EQ(zor_at_urc_rows_offer("\r\n+SPNCELLSCAN: 4\r\n", 0), 1);
    EXPECT_EQ(zor_scan_ctx.load(), &c.ctx);
    EXPECT_EQ(zor_at_urc_rows_offer("\r\n+SPNCELLSCAN\r\n", 0), 1);
    EXPECT_EQ(zor_scan_ctx.load(), nullptr);
    EXPECT_EQ(c.out(), "+SPNCELLSCAN: 4\r\n");
}

// The BRAVEL build: all bands and the radio set up for the scan, the setting
// before put back after it; over the SIM's answer, whether all bands were
// already on, and each failure.
TEST_F(CellInfo, BravelScanPreparesAndRestores) {
    boot_with("ro.zor.customer_type=BRAVEL\n");
    ASSERT_NE(zor_device_info_get(), nullptr);
    const Strings lte_only_back = {"AT+CFUN?", "AT+SFUN=5", "AT+SPLBAND=1,0,416,2056,213,0",
                                   "AT+SFUN=4", "AT+KZRATPRIO=3,2"};
    const Strings all_bands_on = {"AT+CFUN?",           "AT+SFUN=5",
                                  "AT+SPFDDBAND=1,1,1", "AT+SPFDDBAND=1,2,0",
                                  "AT+SPFDDBAND=1,3,1", "AT+SPFDDBAND=1,4,0",
                                  "AT+SPFDDBAND=1,5,1", "AT+SPFDDBAND=1,6,0",
                                  "AT+SPFDDBAND=1,8,1", "AT+SPLBAND=1,0,416,2056,213,0",
                                  "AT+SFUN=4",          "AT+KZRATPRIO=3,2"};
    const Strings refused_mode = {"AT+CFUN?", "AT+SFUN=5", "AT+SFUN=4"};
    auto join = [](std::vector<Strings> parts) {
        Strings out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // with the stack off (AT+SFUN=3) the radio counts as off: no AT+SFUN=4
    Strings all_bands_stack_off = all_bands_on;
    all_bands_stack_off.erase(all_bands_stack_off.end() - 2);
    const Strings refuse = {"set_mode error=1"};
    const Strings refuse_second = {"set_mode error=1", "set_mode times=1"};
    struct Case {
        const char* name;
        bool all_bands;       // the +KZACT read has 17 fields
        bool sim_error;       // AT+CPIN? answers ERROR
        const char* failing;  // a command the modem refuses every time
        Strings ofono;        // how oFono completes the mode changes
        bool identity_fails;  // the hub's own +KZACT read fails
        int result;
        Strings steps;  // without the registration checks and band queries
    } cases[] = {
        {"no SIM, all bands",
         true,
         true,
         nullptr,
         {},
         false,
         ZOR_AT_OK,
         {"AT+CPIN?", "AT+SFUN=2", "AT+SPNCELLSCAN=1", "AT+SFUN=2"}},
        {"no SIM, LTE only",
         false,
         true,
         nullptr,
         {},
         false,
         ZOR_AT_OK,
         join({{"AT+CPIN?", "AT+SFUN=2"},
               all_bands_on,
               {"AT+SPNCELLSCAN=1"},
               lte_only_back,
               {"AT+SFUN=2"}})},
        // the stack off for the band setting, then on again: the network
        // takes us back and the scan goes out
        {"SIM, all bands",
         true,
         false,
         nullptr,
         {},
         false,
         ZOR_AT_OK,
         {"AT+CPIN?", "AT+SFUN=3", "AT+SFUN=2", "AT+SPNCELLSCAN=1", "AT+SFUN=2"}},
        {"SIM, LTE only",
         false,
         false,
         nullptr,
         {},
         false,
         ZOR_AT_OK,
         join({{"AT+CPIN?", "AT+SFUN=3"},
               all_bands_stack_off,
               {"AT+SFUN=2", "AT+SPNCELLSCAN=1"},
               lte_only_back,
               {"AT+SFUN=2"}})},
        {"no SIM, all bands refused", false, true, nullptr, refuse, false, ZOR_AT_ERROR,
         join({{"AT+CPIN?", "AT+SFUN=2"}, refused_mode, refused_mode, refused_mode})},
        // the first refusal leaves the radio at AT+SFUN=5's state, no longer off
        {"SIM, all bands refused", false, false, nullptr, refuse, false, ZOR_AT_ERROR,
         join({{"AT+CPIN?", "AT+SFUN=3", "AT+CFUN?", "AT+SFUN=5"},
               refused_mode,
               refused_mode,
               {"AT+SFUN=2"}})},
        {"stack off refused",
         true,
         false,
         "AT+SFUN=3",
         {},
         false,
         ZOR_AT_ERROR,
         {"AT+CPIN?", "AT+SFUN=3", "AT+SFUN=2"}},
        {"radio on refused",
         true,
         true,
         "AT+SFUN=2",
         {},
         false,
         ZOR_AT_ERROR,
         {"AT+CPIN?", "AT+SFUN=2", "AT+SFUN=2", "AT+SFUN=2", "AT+SPNCELLSCAN=1", "AT+SFUN=2",
          "AT+SFUN=2", "AT+SFUN=2"}},
        {"setting before refused", false, true, nullptr, refuse_second, false, ZOR_AT_ERROR,
         join({{"AT+CPIN?", "AT+SFUN=2"},
               all_bands_on,
               {"AT+SPNCELLSCAN=1"},
               refused_mode,
               {"AT+SFUN=2"}})},
        {"KZACT? refused",
         true,
         true,
         nullptr,
         {},
         true,
         ZOR_AT_ERROR,
         {"AT+SGMR=0,0,2", "AT+CGSN"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ctl.clear_rules());
        ASSERT_TRUE(ctl.command("ofono complete clear").ok);
        property_set("persist.zor.network.pref", c.all_bands ? "12" : "8");
        property_set("persist.zor.network.act", c.all_bands ? "12" : "8");
        property_set("persist.zor.network.12act", "N");
        property_set("persist.zor.network.network_mode", c.all_bands ? "12" : "11");
        nwmode_pending.store(c.all_bands ? 12 : 11);
        ASSERT_TRUE(ctl.set_state("ofono.mode", c.all_bands ? "LTE/WCDMA auto" : "LTE only"));
        ASSERT_TRUE(ctl.set_state("band.wcdma", "1,3,5,8"));
        ASSERT_TRUE(ctl.set_state("band.lte", "1,3,5,7,8,20,28,38,40,41"));
        ASSERT_TRUE(ctl.set_state("cfun", "1"));
        if (c.sim_error) ctl.add_rule("AT+CPIN?", {"ERROR"});
        if (c.failing) ctl.add_rule(c.failing, {"ERROR"});
        for (const auto& o : c.ofono) ASSERT_TRUE(ctl.command("ofono complete " + o).ok);
        if (c.identity_fails) {
            zor_device_info_reset_for_test();
            ctl.add_rule("AT+CGSN", {"ERROR"});
        }
        ASSERT_TRUE(ctl.clear_transcript());
        g_waits.clear();
        std::string out;
        EXPECT_EQ(scan({"1"}, &out), c.result);
        EXPECT_EQ(steps(), c.steps);
        if (c.result == ZOR_AT_OK) {
            EXPECT_EQ(out, std::string(kScan1) + kScan2);
        }
        EXPECT_EQ(zor_scan_ctx.load(), nullptr);
        if (std::string(c.name) == "SIM, all bands") {
            // 1 s after the stack goes off, 2 s more after it is on again, no
            // registration check to repeat, then the polls of the results
            ASSERT_GE(g_waits.size(), 2u);
            EXPECT_EQ(std::vector<unsigned>(g_waits.begin(), g_waits.begin() + 2),
                      (std::vector<unsigned>{1000, 2000}));
            EXPECT_EQ(count(g_waits, 3000) + count(g_waits, 1300), 0u);
        }
    }
    ASSERT_TRUE(ctl.clear_rules());
    zor_device_info_reset_for_test();
}

}  // namespace
