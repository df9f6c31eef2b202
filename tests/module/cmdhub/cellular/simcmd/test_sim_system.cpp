// The SIM commands and +ECIND at the host port of a real hub, against the
// simulator's card.
#include <string>
#include <vector>

#include "sim_hub.h"

using simcmd_test::HubSetup;
using simcmd_test::SimHub;

namespace {

const char kRemoved[] = "\r\n+SIM: Removed\r\n\r\n+SIM DROP\r\n";
const char kInsertedReady[] = "\r\n+SIM: Inserted\r\n\r\n+SIM Ready\r\n";

class Ecind : public SimHub {
protected:
    explicit Ecind(const HubSetup& s = {}) : SimHub(s) {}
    // Injects the URCs and then a removal whose report shows that all before
    // it were handled; the host's output up to and without that report.
    std::string offer(const std::vector<std::string>& urcs) {
        for (const auto& u : urcs) hub_.modem().inject(u);
        hub_.modem().inject("+ECIND: 3,1,34");
        std::string out = hub_.read_until(kRemoved);
        EXPECT_FALSE(out.empty()) << hub_.transcript();
        EXPECT_EQ(at("AT"), "\r\nOK\r\n");  // deferred calls have run
        return out.substr(0, out.size() - std::string(kRemoved).size());
    }
};

TEST_F(Ecind, FieldsToHostTextsAndChecks) {
    struct Case {
        std::vector<std::string> urcs;
        std::string host;
        int ccid;  // ICCID checks that reached the modem; -1: at least one (two were queued)
    } cases[] = {
        {{"+ECIND: 3,100"}, "", 1},
        {{"+ECIND: 3,100", "+ECIND: 3,100"}, "", 1},  // the second sees the card present
        {{"+ECIND: 3,100", "+ECIND: 3,0,0,1"}, kInsertedReady, -1},
        {{"+ECIND: 3,100", "+ECIND: 3,0,3,1"}, "\r\n+SIM: Inserted\r\n", -1},
        {{"+ECIND: 3,100", "+ECIND: 3,0,3,1", "+ECIND: 3,0,0,1"},
         std::string("\r\n+SIM: Inserted\r\n") + "\r\n+SIM Ready\r\n",
         -1},
        {{"+ECIND: 3,0,0,1"}, "", 1},  // no card seen yet: no report, but a check
        {{"+ECIND: 3,100", "+ECIND: 3,2,0,1"}, kInsertedReady, -1},
        {{"+ECIND: 3,100", "+ECIND: 3,5,0,1"}, "", 1},  // f1 other than 0 and 2
        {{"+ECIND: 3"}, "", 0},                         // fewer than two numbers
        {{"+ECIND: 2,100"}, "", 0},
        {{"+ECIND: x,100"}, "", 0},
    };
    for (const auto& c : cases) {
        sent();
        std::string host = offer(c.urcs);
        EXPECT_EQ(host, c.host) << c.urcs.front() << " (" << c.urcs.size() << ")";
        auto cmds = sent();
        int n = static_cast<int>(std::count(cmds.begin(), cmds.end(), "AT+CCID"));
        if (c.ccid < 0)
            EXPECT_GE(n, 1) << c.urcs.front() << " (" << c.urcs.size() << ")";
        else
            EXPECT_EQ(n, c.ccid) << c.urcs.front() << " (" << c.urcs.size() << ")";
    }
}

TEST_F(Ecind, RemovalFormsByState) {
    // 3,1,1 counts as a removal only after an insertion report
    hub_.modem().inject("+ECIND: 3,100");
    hub_.modem().inject("+ECIND: 3,1,1");
    hub_.modem().inject("+ECIND: 3,0,3,1");  // inserted, state 3
    EXPECT_NE(hub_.read_until("+SIM: Inserted\r\n"), "");
    hub_.modem().inject("+ECIND: 3,1,1");
    EXPECT_NE(hub_.read_until(kRemoved), "");
    hub_.modem().inject("+ECIND: 3,1,2");
    EXPECT_NE(hub_.read_until(kRemoved), "");
}

TEST_F(Ecind, ShortFormTakesTheOrdinaryUrcPath) {
    ASSERT_EQ(at("AT+CURCMODE=1,\"+ECIND\""), "\r\nOK\r\n");
    hub_.modem().inject("+ECIND: 3");
    EXPECT_NE(hub_.read_until("+ECIND: 3\r\n"), "") << hub_.transcript();
    hub_.modem().inject("+ECIND: 3,100");  // consumed
    hub_.modem().inject("+ECIND: 4,1");
    EXPECT_NE(hub_.read_until("+ECIND: 4,1\r\n"), "");
    EXPECT_EQ(hub_.transcript().find("+ECIND: 3,100"), std::string::npos);
}

class EcindSilent : public Ecind {
protected:
    EcindSilent() : Ecind(HubSetup{{{"persist.zor.atc.mstart.simready", "0"}}, "", {}}) {}
};

TEST_F(EcindSilent, InsertionAndReadyConsumedWithoutCheck) {
    EXPECT_EQ(offer({"+ECIND: 3,100"}), "");
    EXPECT_EQ(count_sent("AT+CCID"), 1u);
    EXPECT_EQ(offer({"+ECIND: 3,100", "+ECIND: 3,0,0,1", "+ECIND: 3,0,3,1"}), "");
    EXPECT_EQ(count_sent("AT+CCID"), 2u);  // the indication 100 only
    EXPECT_EQ(at("AT+MSTART?"), "\r\n+MSTART: 1,0\r\n\r\nOK\r\n");
}

class EcindBravel : public Ecind {
protected:
    EcindBravel()
        : Ecind(HubSetup{
              {{"ro.zor.customer_type", "BRAVEL"}, {"persist.zor.atc.simperiod", "1"}}, "", {}}) {}
};

TEST_F(EcindBravel, RemovalStartsTheDetector) {
    // the start-up's own detector ends first, with the same line
    ASSERT_TRUE(hub_.wait_log("zor_simcfg_detect: end")) << hub_.log();
    EXPECT_EQ(at("AT"), "\r\nOK\r\n");
    sent();
    const kr_test::LogMark mark = hub_.log_mark();
    hub_.modem().inject("+ECIND: 3,1,34");
    EXPECT_NE(hub_.read_until(kRemoved), "");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (sim) after 0 retries", mark))
        << hub_.log_since(mark);
    auto cmds = sent();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT+CPIN?"), 1);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT+SFUN=2"), 0);
}

// Another card in the slot: usr.ini emptied (unless the switch forbids it),
// the new ICCID stored.
struct SwapCase {
    const char* apnswitch;
    bool emptied;
};

class CardSwap : public SimHub, public ::testing::WithParamInterface<SwapCase> {
protected:
    CardSwap()
        : SimHub(HubSetup{{{"persist.zor.sim.apnswitch", GetParam().apnswitch}},
                          "[SIMCARD]\nlast_imsi=89860000000000000017\n\n[PDP_1]\napn=old.apn\n",
                          {}}) {}
    std::string saved_usr_ini() {
        EXPECT_EQ(at("AT"), "\r\nOK\r\n");
        EXPECT_EQ(hub_.signal_and_wait(SIGTERM), 256);  // saves and exits 1
        return hub_.read_file("home/root/lib/zor/usr.ini");
    }
};

TEST_P(CardSwap, RemovedThenAnotherCard) {
    ASSERT_TRUE(set_state("sim.present", "0"));
    EXPECT_NE(hub_.read_until(kRemoved), "") << hub_.transcript();
    ASSERT_TRUE(set_state("id.iccid", "89860000000000000099"));
    ASSERT_TRUE(set_state("sim.present", "1"));
    EXPECT_NE(hub_.read_until(kInsertedReady), "") << hub_.transcript();
    ASSERT_TRUE(hub_.modem().wait_command("AT+CCID"));
    std::string ini = saved_usr_ini();
    EXPECT_NE(ini.find("last_imsi=89860000000000000099"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("0017"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("apn=old.apn") == std::string::npos, GetParam().emptied) << ini;
}

TEST_P(CardSwap, SameCardAgainKeepsEverything) {
    ASSERT_TRUE(set_state("sim.present", "0"));
    ASSERT_TRUE(set_state("sim.present", "1"));
    EXPECT_NE(hub_.read_until(kInsertedReady), "");
    ASSERT_TRUE(hub_.modem().wait_command("AT+CCID"));
    std::string ini = saved_usr_ini();
    EXPECT_NE(ini.find("last_imsi=89860000000000000017"), std::string::npos) << ini;
    EXPECT_NE(ini.find("apn=old.apn"), std::string::npos) << ini;
}

INSTANTIATE_TEST_SUITE_P(ApnSwitch, CardSwap,
                         ::testing::Values(SwapCase{"1", true}, SwapCase{"0", false}));

class FirstCard : public SimHub {
protected:
    FirstCard() : SimHub(HubSetup{{}, "[PDP_1]\napn=kept.apn\n", {}}) {}
};

TEST_F(FirstCard, OnlyStoresTheIccid) {
    hub_.modem().inject("+ECIND: 3,100");
    ASSERT_TRUE(hub_.modem().wait_command("AT+CCID"));
    EXPECT_EQ(at("AT"), "\r\nOK\r\n");
    EXPECT_EQ(hub_.signal_and_wait(SIGTERM), 256);
    std::string ini = hub_.read_file("home/root/lib/zor/usr.ini");
    EXPECT_NE(ini.find("last_imsi=89860000000000000017"), std::string::npos) << ini;
    EXPECT_NE(ini.find("apn=kept.apn"), std::string::npos) << ini;
}

// The detector with its seconds at 10 ms, the card out (AT+CPIN? +CME ERROR).
class Detector : public SimHub {
protected:
    explicit Detector(const char* present = "0")
        : SimHub(HubSetup{{}, "", {{"sim.present", present}}}) {}
};

TEST_F(Detector, CountTwoGivesTwoRetries) {
    EXPECT_EQ(at("AT+KZSIMATT=1,2"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (count) after 2 retries")) << hub_.log();
    EXPECT_EQ(count_sent("AT+SFUN=2"), 2u);
    EXPECT_EQ(count_sent("AT+CPIN?"), 2u);
    EXPECT_EQ(at("AT+KZSIMATT?"), "\r\n+KZSIMATT: 1,2\r\n\r\nOK\r\n");
    EXPECT_EQ(simcmd_test::get_prop(hub_.root(), "persist.zor.atc.simattcount"), "2");
}

TEST_F(Detector, PeriodZeroSendsNothing) {
    EXPECT_EQ(at("AT+KZSIMATT=0,5"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (off)"));
    EXPECT_EQ(count_sent("AT+CPIN?"), 0u);
}

TEST_F(Detector, ARestartReplacesTheRunningOne) {
    EXPECT_EQ(at("AT+KZSIMATT=2,0"), "\r\nOK\r\n");  // no limit
    ASSERT_TRUE(hub_.modem().wait_command("AT+SFUN=2"));
    ASSERT_TRUE(hub_.modem().wait_commands(hub_.modem().commands().size() + 2));
    // switched off: the running one ends, nothing piles up
    EXPECT_EQ(at("AT+KZSIMATT=0,0"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (replaced)")) << hub_.log();
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (off)"));
    EXPECT_EQ(at("AT"), "\r\nOK\r\n");
    size_t sfun = count_sent("AT+SFUN=2");
    // two starts at once: one detector, one retry a period. The first may
    // have sent its retry before the second replaced it (its first wait is
    // three test seconds of 10 ms, which a loaded machine can pass between
    // the two commands of the line); only one runs to its count.
    EXPECT_EQ(at("AT+KZSIMATT=1,1;+KZSIMATT=1,1"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (count) after 1 retries"));
    EXPECT_EQ(at("AT"), "\r\nOK\r\n");
    size_t after = count_sent("AT+SFUN=2");
    EXPECT_GE(after, sfun + 1);
    EXPECT_LE(after, sfun + 2);
    const std::string log = hub_.log();
    const std::string counted = "zor_simcfg_detect: end (count) after 1 retries";
    EXPECT_EQ(log.find(counted), log.rfind(counted)) << "two detectors ran to their count";
}

TEST_F(Detector, CommandForms) {
    EXPECT_EQ(at("AT+KZSIMATT=?"), "\r\n+KZSIMATT: (0-300),(0-300)\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSIMATT?"), "\r\n+KZSIMATT: 0,0\r\n\r\nOK\r\n");
    for (const char* bad : {"AT+KZSIMATT=301,0", "AT+KZSIMATT=1", "AT+KZSIMATT=-1,0", "AT+KZSIMATT",
                            "AT+KZSIMATT=1,x"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(at("AT+KZSIMATT?"), "\r\n+KZSIMATT: 0,0\r\n\r\nOK\r\n");
    EXPECT_EQ(count_sent("AT+CPIN?"), 0u);
}

TEST_F(Detector, FlightModeHoldsTheRadioOff) {
    EXPECT_EQ(at("AT+CFUN=4"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSIMATT=1,2"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (count) after 2 retries")) << hub_.log();
    EXPECT_EQ(count_sent("AT+CPIN?"), 2u);
    EXPECT_EQ(count_sent("AT+SFUN=2"), 0u);
    // out of flight mode the retries turn the radio on again
    EXPECT_EQ(at("AT+CFUN=1"), "\r\nOK\r\n");
    sent();
    const kr_test::LogMark mark = hub_.log_mark();
    EXPECT_EQ(at("AT+KZSIMATT=1,1"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (count) after 1 retries", mark));
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CPIN?", "AT+SFUN=2"}));
}

// +KZFMODE on and W_DISABLE asserted from the start.
class DetectorWdisable : public SimHub {
protected:
    DetectorWdisable()
        : SimHub(HubSetup{{{"persist.zor_gpio.kzfmode", "1"}}, "", {{"sim.present", "0"}}},
                 {{"sys/class/gpio/gpio142/value", "0"}}) {}
};

TEST_F(DetectorWdisable, NoRetryTurnsTheRadioOn) {
    EXPECT_EQ(at("AT+CFUN?"), "\r\n+CFUN: 4,0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZSIMATT=1,3"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (count) after 3 retries")) << hub_.log();
    EXPECT_EQ(count_sent("AT+CPIN?"), 3u);
    EXPECT_EQ(count_sent("AT+SFUN=2"), 0u);
    EXPECT_EQ(at("AT+CFUN?"), "\r\n+CFUN: 4,0\r\n\r\nOK\r\n");
}

class DetectorReady : public Detector {
protected:
    DetectorReady() : Detector("1") {}
};

TEST_F(DetectorReady, StopsAtReady) {
    EXPECT_EQ(at("AT+KZSIMATT=1,0"), "\r\nOK\r\n");
    EXPECT_TRUE(hub_.wait_log("zor_simcfg_detect: end (sim) after 0 retries"));
    EXPECT_EQ(count_sent("AT+CPIN?"), 1u);
    EXPECT_EQ(count_sent("AT+SFUN=2"), 0u);
}

class SimCmds : public SimHub {};

TEST_F(SimCmds, TpinOrderAndErrors) {
    ASSERT_TRUE(set_state("sim.pin_left", "3"));
    ASSERT_TRUE(set_state("sim.puk_left", "10"));
    ASSERT_TRUE(set_state("sim.pin2_left", "2"));
    ASSERT_TRUE(set_state("sim.puk2_left", "9"));
    // PIN, PIN2, PUK, PUK2 from the modem's PIN, PUK, PIN2, PUK2
    EXPECT_EQ(at("AT+TPIN?"), "\r\n+TPIN: 3,2,10,9\r\n\r\nOK\r\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CPINR=\"SIM*\""}));
    for (const char* bad : {"AT+TPIN", "AT+TPIN=1", "AT+TPIN=?"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    hub_.modem().on("AT+CPINR=\"SIM*\"", {"+CPINR: SIM PIN,3,3", "+CPINR: SIM PUK,10,10", "OK"});
    EXPECT_EQ(at("AT+TPIN?"), "\r\nERROR\r\n");  // two lines are not four
    ASSERT_TRUE(set_state("sim.present", "0"));
    EXPECT_NE(hub_.read_until("+SIM DROP\r\n"), "");
    EXPECT_EQ(at("AT+TPIN?"), "\r\nERROR\r\n");
}

TEST_F(SimCmds, Cimi) {
    EXPECT_EQ(at("AT+CIMI?"), "\r\n+CIMI: 001010123456789\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CIMI"), "\r\n001010123456789\r\n\r\nOK\r\n");  // the modem's own
    for (const char* bad : {"AT+CIMI=1", "AT+CIMI=?"}) EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    hub_.modem().on("AT+CIMI", {"+CME ERROR: 10"});
    struct Case {
        const char* cmee;
        const char* want;
    } cases[] = {{"AT+CMEE=0", "\r\nERROR\r\n"},
                 {"AT+CMEE=2", "\r\n+CME ERROR: SIM not inserted\r\n"},
                 {"AT+CMEE=1", "\r\n+CME ERROR: 10\r\n"}};
    for (const auto& c : cases) {
        EXPECT_EQ(at(c.cmee), "\r\nOK\r\n");
        sent();
        EXPECT_EQ(at("AT+CIMI?"), c.want) << c.cmee;
        EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CIMI"})) << c.cmee;  // +CMEE? is the hub's
    }
}

TEST_F(SimCmds, MstartKzusimCpinr) {
    EXPECT_EQ(at("AT+MSTART=?"), "\r\n+MSTART: (0,1),(0,1)\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+MSTART?"), "\r\n+MSTART: 1,1\r\n\r\nOK\r\n");
    for (const char* bad : {"AT+MSTART=2,0", "AT+MSTART=1", "AT+MSTART=1,0,1", "AT+MSTART"})
        EXPECT_EQ(at(bad), "\r\nERROR\r\n") << bad;
    EXPECT_EQ(at("AT+MSTART?"), "\r\n+MSTART: 1,1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+MSTART=0,1"), "\r\nOK\r\n");
    EXPECT_EQ(at("AT+MSTART?"), "\r\n+MSTART: 0,1\r\n\r\nOK\r\n");

    EXPECT_EQ(at("AT+KZUSIM?"), "\r\n+KZUSIM: 1\r\n\r\nOK\r\n");
    ASSERT_TRUE(set_state("sim.usim", "0"));
    EXPECT_EQ(at("AT+KZUSIM"), "\r\n+KZUSIM: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZUSIM=?"), "\r\nERROR\r\n");
    hub_.modem().on("AT+EUICC?", {"+EUICC: 0,0,255", "OK"});
    EXPECT_EQ(at("AT+KZUSIM?"), "\r\nERROR\r\n");

    sent();
    EXPECT_EQ(at("AT+CPINR=?"), "\r\nOK\r\n");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(at("AT+CPINR=\"SIM PIN2\""), "\r\n+CPINR: SIM PIN2,3,3\r\n\r\nOK\r\n");
    EXPECT_EQ(sent(), (std::vector<std::string>{"AT+CPINR=\"SIM PIN2\""}));
}

}  // namespace
