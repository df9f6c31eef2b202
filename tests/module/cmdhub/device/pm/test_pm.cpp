// Power management in-process: the stored settings and their start-up parse,
// the six commands, the PM wake lock's wake-up and sleep steps, and the
// ring-indicator / host-wake timelines on the timer's test clock.
#include <gtest/gtest.h>

#include "pm_rig.h"

namespace {

using Pm = PmRig;
using Lines = std::vector<std::string>;

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";
const Lines kLine = {"gpio65", "lock", "unlock", "usb"};

std::string prop(const char* key) {
    char v[PROP_VALUE_MAX];
    property_get(key, v, "<unset>");
    return v;
}

// A +CMT in PDU mode as the modem library hands it over: header and PDU line.
std::string cmt(size_t pdu_chars) {
    return "+CMT: ," + std::to_string(pdu_chars / 2 - 1) + "\r\n" + std::string(pdu_chars, 'A') +
           "\r\n";
}

struct StoredCase {
    const char* key;
    const char* text;
    int want[3];  // the three fields it sets at start-up
};

TEST_F(Pm, StoredSettingsParseAtStartUp) {
    const StoredCase cases[] = {
        {"persist.zor_pm.kzpm_time", "030002002500", {300, 200, 2500}},
        {"persist.zor_pm.kzpm_time", "03000200250", {200, 200, 2000}},   // short
        {"persist.zor_pm.kzpm_time", "005002002000", {200, 200, 2000}},  // 50 below 100
        {"persist.zor_pm.kzpm_time", "030002006000", {200, 200, 2000}},  // 6000 above 5000
        {"persist.zor_pm.kzpm_time", "03x002002000", {200, 200, 2000}},
        {"persist.zor_pm.kzpm_time", "1000100050009", {1000, 1000, 5000}},  // the rest ignored
        {"zor_at.zor_pm.wrim", "000000000000", {1000, 150, 0}},
        {"zor_at.zor_pm.wrim", "050001000100", {500, 100, 100}},
        {"zor_at.zor_pm.wrim", "300001000100", {1000, 150, 0}},  // 3000 above 2000
        {"zor_at.zor_pm.wrim", "05000100", {1000, 150, 0}},
        {"persist.zor_pm.kzlpmmode", "1", {1, 0, 0}},  // one character
        {"persist.zor_pm.kzlpmmode", "11", {1, 1, 0}},
        {"persist.zor_pm.kzlpmmode", "12", {1, 2, 0}},
        {"persist.zor_pm.kzlpmmode", "01", {1, 1, 0}},  // the mode is always 1
        {"persist.zor_pm.kzlpmmode", "13", {1, 0, 0}},
        {"persist.zor_pm.kzlpmmode", "31", {1, 0, 0}},
        {"persist.zor_pm.kzlpmmode", "1x", {1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.text);
        ASSERT_EQ(property_set(c.key, c.text), 0);
        init();
        int got[3];
        if (std::string(c.key) == "persist.zor_pm.kzpm_time") {
            got[0] = pm().delay_out, got[1] = pm().pm_time2, got[2] = pm().sleeptime;
        } else if (std::string(c.key) == "zor_at.zor_pm.wrim") {
            got[0] = pm().wrim_voice.ms, got[1] = pm().wrim_sms.ms, got[2] = pm().wrim_data.ms;
        } else {
            got[0] = pm().lpm_mode, got[1] = pm().lpm_sub, got[2] = 0;
        }
        EXPECT_EQ(std::vector<int>(got, got + 3), std::vector<int>(c.want, c.want + 3));
        ASSERT_EQ(property_set(c.key, ""), 0);
        // the stored sub-mode 2 starts no listener: csclk is 0
        EXPECT_EQ(pm().listener_running.load(), 0);
    }
}

TEST_F(Pm, StartUpDrivesTheLineHighAndKeepsTheModuleAwake) {
    ASSERT_EQ(property_set("persist.pm.dumpen", "1"), 0);
    zor_pm_kzlpm_init();
    Lines ev = events(kLine);
    EXPECT_EQ(ev, (Lines{"0 gpio65=1", "0 lock", "0 usb enable"}));
    EXPECT_EQ(pm().awake.load(), 1);
    EXPECT_EQ(pm().urc_deliver.load(), 1);
    EXPECT_EQ(file(ZOR_PM_SYSDUMP_ENABLE), "1\n");
    EXPECT_EQ(file(ZOR_PM_SPRD_SYSDUMP), "on\n");
    EXPECT_EQ(at("AT+KZWAKE?"), "\r\n+KZWAKE: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZLPMMODE?"), "\r\n+KZLPMMODE: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZPMTIME?"), "\r\n+KZPMTIME: 200,200,2000\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+WRIM?"), "\r\n+WRIM: 0,1000\r\n+WRIM: 1,150\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+CSCLK?"), "\r\n+CSCLK: 0\r\n\r\nOK\r\n");
    // the wake step's report waits its full second on the device
    after(999);
    EXPECT_EQ(sent(), Lines{});
    after(1);
    EXPECT_EQ(sent(), Lines{"AT+CCED=1,8\r\n"});
}

struct FormCase {
    const char* line;
    const char* reply;
};

TEST_F(Pm, CommandForms) {
    init();
    const FormCase cases[] = {
        {"AT+CSCLK=?", "\r\n+CSCLK: (0,1)\r\n\r\nOK\r\n"},
        {"AT+KZWAKE=?", "\r\n+KZWAKE: (0,2),(0,1)\r\n\r\nOK\r\n"},
        {"AT+KZLPMMODE=?", "\r\n+KZLPMMODE: (1),(0,1)\r\n\r\nOK\r\n"},
        {"AT+KZPMTIME=?", "\r\n+KZPMTIME: (100-1000),(100-1000),(1000-5000)\r\n\r\nOK\r\n"},
        {"AT+WRIM=?", "\r\n+WRIM: (0,1),(0-2000)\r\n\r\nOK\r\n"},
        {"AT+DUMPEN=?", "\r\n(0-2)\r\n\r\nOK\r\n"},
        {"AT+DUMPEN?", "\r\n+DUMPEN: 0\r\n\r\nOK\r\n"},
        {"AT+KZWAKE=2,1", kOk},
        {"AT+KZWAKE?", "\r\n+KZWAKE: 2,1\r\n\r\nOK\r\n"},
        {"AT+KZWAKE=0", kOk},
        {"AT+KZWAKE?", "\r\n+KZWAKE: 0\r\n\r\nOK\r\n"},
        {"AT+KZLPMMODE=1,1", kOk},
        {"AT+KZLPMMODE?", "\r\n+KZLPMMODE: 1,1\r\n\r\nOK\r\n"},
        {"AT+KZPMTIME=150x,200,2000", kOk},
        {"AT+KZPMTIME?", "\r\n+KZPMTIME: 150,200,2000\r\n\r\nOK\r\n"},
        {"AT+KZPMTIME=300,200,2500", kOk},
        {"AT+WRIM=0,0", kOk},
        {"AT+WRIM=1,0", kOk},
        {"AT+WRIM?", "\r\n+WRIM: 0,1000\r\n+WRIM: 1,150\r\n\r\nOK\r\n"},
        {"AT+WRIM=0,700", kOk},
        {"AT+WRIM?", "\r\n+WRIM: 0,700\r\n+WRIM: 1,150\r\n\r\nOK\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(at(c.line), c.reply) << c.line;
    EXPECT_EQ(prop("persist.zor_pm.kzlpmmode"), "11");
    EXPECT_EQ(prop("persist.zor_pm.kzpm_time"), "030002002500");
    EXPECT_EQ(prop("zor_at.zor_pm.wrim"), "070001500000");
    // +KZWAKE drives the line: 2,1 high, then 0 high again
    Lines ev = events({"gpio65"});
    EXPECT_EQ(ev, (Lines{"0 gpio65=1", "0 gpio65=1"}));
}

TEST_F(Pm, MalformedFormsAnswerErrorAndChangeNothing) {
    init();
    const char* bad[] = {
        "AT+CSCLK",
        "AT+CSCLK=2",
        "AT+CSCLK=1,0",
        "AT+CSCLK=x",
        "AT+CSCLK=\"1\"",
        "AT+KZWAKE",
        "AT+KZWAKE=0,1",
        "AT+KZWAKE=2",
        "AT+KZWAKE=1,0",
        "AT+KZWAKE=2,2",
        "AT+KZWAKE=2,1,0",
        "AT+KZLPMMODE",
        "AT+KZLPMMODE=0,1",
        "AT+KZLPMMODE=1",
        "AT+KZLPMMODE=1,2",
        "AT+KZPMTIME",
        "AT+KZPMTIME=-5,200,2000",
        "AT+KZPMTIME=abc,200,2000",
        "AT+KZPMTIME=99,200,2000",
        "AT+KZPMTIME=200,200,999",
        "AT+KZPMTIME=200,200",
        "AT+KZPMTIME=99999999999,200,2000",
        "AT+WRIM",
        "AT+WRIM=2,100",
        "AT+WRIM=0,2001",
        "AT+WRIM=0",
        "AT+WRIM=0,x",
        "AT+DUMPEN",
        "AT+DUMPEN=5",
        "AT+DUMPEN=-1",
        "AT+DUMPEN=1,1",
        "AT+DUMPEN=2",
    };
    for (const char* line : bad) EXPECT_EQ(at(line), kError) << line;
    EXPECT_EQ(at("AT+CSCLK?"), "\r\n+CSCLK: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZWAKE?"), "\r\n+KZWAKE: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZLPMMODE?"), "\r\n+KZLPMMODE: 1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+KZPMTIME?"), "\r\n+KZPMTIME: 200,200,2000\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+WRIM?"), "\r\n+WRIM: 0,1000\r\n+WRIM: 1,150\r\n\r\nOK\r\n");
    for (const char* key : {"zor_at.zor_pm.csclk", "persist.zor_pm.kzlpmmode",
                            "persist.zor_pm.kzpm_time", "zor_at.zor_pm.wrim", "persist.pm.dumpen"})
        EXPECT_EQ(prop(key), "<unset>") << key;
    EXPECT_EQ(events(kLine), Lines{});
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(exists("/proc/sysrq-trigger"));
}

TEST_F(Pm, DumpSwitchAndTheKernelCrash) {
    init();
    EXPECT_EQ(at("AT+DUMPEN=1"), kOk);
    EXPECT_EQ(prop("persist.pm.dumpen"), "1");
    EXPECT_EQ(at("AT+DUMPEN?"), "\r\n+DUMPEN: 1\r\n\r\nOK\r\n");
    Lines ev = events({ZOR_PM_SYSDUMP_ENABLE, ZOR_PM_SPRD_SYSDUMP});
    EXPECT_EQ(ev, (Lines{std::string("0 ") + ZOR_PM_SYSDUMP_ENABLE + "=1",
                         std::string("0 ") + ZOR_PM_SPRD_SYSDUMP + "=on"}));
    EXPECT_EQ(at("AT+DUMPEN=2"), kOk);
    EXPECT_EQ(file("/proc/sysrq-trigger"), "c");
    EXPECT_EQ(at("AT+DUMPEN=3"), kOk);
    EXPECT_EQ(at("AT+DUMPEN=4"), kOk);
    EXPECT_EQ(sent(), (Lines{"AT+DUMPEN=3\r\n", "AT+DUMPEN=4\r\n"}));
    EXPECT_EQ(at("AT+DUMPEN=0"), kOk);
    EXPECT_EQ(prop("persist.pm.dumpen"), "0");
    ev = events({ZOR_PM_SYSDUMP_ENABLE, ZOR_PM_SPRD_SYSDUMP});
    EXPECT_EQ(ev, (Lines{std::string("0 ") + ZOR_PM_SYSDUMP_ENABLE + "=0",
                         std::string("0 ") + ZOR_PM_SPRD_SYSDUMP + "=off"}));
    EXPECT_EQ(at("AT+DUMPEN=2"), kError);  // the switch is off again
}

TEST_F(Pm, WakeLockStepsHappenOncePerChange) {
    init();  // start-up took the lock: the reports start at 1 s
    after(1000);
    EXPECT_EQ(sent(), Lines{"AT+CCED=1,8\r\n"});
    zor_pm_wake_lock(true);  // already taken: nothing more than the lock itself
    EXPECT_EQ(events(kLine), Lines{"1000 lock"});
    zor_pm_wake_lock(false);
    zor_pm_wake_lock(false);
    EXPECT_EQ(sent(), Lines{"AT+CCED=2,8\r\n"});
    after(1000);
    EXPECT_EQ(events(kLine),
              (Lines{"1000 unlock", "1000 unlock", "2000 usb disable", "2000 usb disable"}));
    zor_pm_wake_lock(true);
    zor_pm_wake_lock(true);
    EXPECT_EQ(events(kLine), (Lines{"2000 lock", "2000 usb enable", "2000 lock"}));
    after(1000);
    EXPECT_EQ(sent(), Lines{"AT+CCED=1,8\r\n"});
}

TEST_F(Pm, UsbStaysOnWhenTakenAgainOrWhileACommandRuns) {
    init();
    zor_pm_wake_lock(false);
    after(500);
    zor_pm_wake_lock(true);  // within the second: the disable is cancelled
    after(2000);
    EXPECT_EQ(events({"usb"}), Lines{"500 usb enable"});
    zor_pm_wake_lock(false);
    zor_at_port_record().urc_buffering = 1;
    after(1000);
    zor_at_port_record().urc_buffering = 0;
    after(1000);
    EXPECT_EQ(events({"usb"}), Lines{});
}

TEST_F(Pm, AWakeLockFileThatDoesNotOpenSkipsEveryStep) {
    init();
    after(1000);
    sent();
    std::filesystem::remove(root_ + "/sys/power/wake_unlock");
    zor_pm_wake_lock(false);
    after(2000);
    EXPECT_EQ(events(kLine), Lines{});
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(pm().awake.load(), 1);
    write("/sys/power/wake_unlock", "");
    zor_pm_wake_lock(false);
    std::filesystem::remove(root_ + "/sys/power/wake_lock");
    zor_pm_wake_lock(true);
    after(1000);
    after(1000);
    EXPECT_EQ(events(kLine), (Lines{"3000 unlock", "4000 usb disable"}));
    EXPECT_EQ(sent(), Lines{"AT+CCED=2,8\r\n"});
    EXPECT_EQ(pm().awake.load(), 0);
}

// Wake mode 0: a low pulse per URC, the URC itself at once.
TEST_F(Pm, RingIndicatorPulses) {
    init();
    EXPECT_EQ(urc("RING\r\n"), "\r\nRING\r\n");
    EXPECT_EQ(after(999), "");
    after(1);
    EXPECT_EQ(events({"gpio65"}), (Lines{"0 gpio65=0", "1000 gpio65=1"}));
    const std::string sms[] = {"+CMTI: \"SM\",3\r\n", cmt(40)};
    long t = 1000;
    for (const auto& u : sms) {
        SCOPED_TRACE(u);
        EXPECT_EQ(urc(u), "\r\n" + u);
        after(149);
        after(1);
        EXPECT_EQ(events({"gpio65"}),
                  (Lines{std::to_string(t) + " gpio65=0", std::to_string(t + 150) + " gpio65=1"}));
        t += 150;
    }
    EXPECT_EQ(zor_at_urc_nofirst_ring_process("", nullptr, 0), 0);
    after(1000);
    Lines ev = events({"gpio65"});
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].substr(ev[1].find(' ')), " gpio65=1");
}

class PmHeld : public Pm {
protected:
    // Wake mode 2 with idle level 0; the PM wake lock released beforehand, as
    // +CSCLK=1 with an idle host-wake input leaves it.
    void SetUp() override {
        Pm::SetUp();
        init();
        ASSERT_EQ(at("AT+KZWAKE=2,0"), kOk);
        zor_pm_wake_lock(false);
        after(1000);
        events();
        sent();
        t0_ = 1000;
    }
    // The timeline relative to the URC at t0_.
    Lines line() {
        Lines out;
        for (auto& e : events(kLine)) {
            long ms = std::stol(e.substr(0, e.find(' '))) - t0_;
            out.push_back(std::to_string(ms) + e.substr(e.find(' ')));
        }
        return out;
    }
    long t0_ = 0;
};

TEST_F(PmHeld, RingWakesTheHostThenComes200msLater) {
    EXPECT_EQ(urc("RING\r\n"), "");  // neither the PM row nor the call row sends it now
    EXPECT_EQ(line(), (Lines{"0 lock", "0 usb enable", "0 gpio65=1"}));
    EXPECT_EQ(after(199), "");
    EXPECT_EQ(after(1), "\r\nRING\r\n");
    EXPECT_EQ(after(1999), "");
    EXPECT_EQ(line(), Lines{});
    after(1);
    EXPECT_EQ(line(), (Lines{"2200 gpio65=0", "2200 unlock"}));
    EXPECT_EQ(sent(), (Lines{"AT+CCED=1,8\r\n", "AT+CCED=2,8\r\n"}));
}

TEST_F(PmHeld, AUrcDuringTheCycleGoesAtOnceBehindWhatIsHeld) {
    struct Case {
        std::string first, second;
    };
    const Case cases[] = {
        {"RING\r\n", cmt(40)},
        {cmt(40), cmt(60)},
        {"+CMTI: \"SM\",1\r\n", "RING\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + c.second);
        EXPECT_EQ(urc(c.first), "");
        EXPECT_EQ(after(100), "");
        // the line is up: the held text first, then the new one, nothing lost
        EXPECT_EQ(urc(c.second), "\r\n" + c.first + "\r\n" + c.second);
        EXPECT_EQ(after(1999), "");  // the first text's step is gone
        EXPECT_EQ(line(), (Lines{"0 lock", "0 usb enable", "0 gpio65=1", "100 lock"}));
        after(1);
        EXPECT_EQ(line(), (Lines{"2100 gpio65=0", "2100 unlock"}));
        after(2000);
        events();
        sent();
        t0_ += 4100;
    }
}

TEST_F(PmHeld, TheHeldCopyTakesALongPduWhole) {
    std::string u = cmt(400);
    EXPECT_EQ(urc(u), "");
    EXPECT_EQ(after(200), "\r\n" + u);
}

TEST_F(PmHeld, TheCycleEndRestoresTheLockAsItWasBefore) {
    struct Case {
        const char* name;
        std::string first;
        bool take_outside;   // a call, the listener or +CSCLK=0 takes the lock at 500 ms
        std::string second;  // another URC at 500 ms
        const char* end;     // the release step, relative to the first URC
    };
    const Case cases[] = {
        {"RING, a call takes", "RING\r\n", true, "", "2200 gpio65=0"},
        {"+CMT, the listener takes", cmt(40), true, "", "2200 gpio65=0"},
        {"RING, then RING", "RING\r\n", false, "RING\r\n", "2500 gpio65=0"},
        {"+CMT, then RING", cmt(40), false, "RING\r\n", "2500 gpio65=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        urc(c.first);
        after(200);  // the held text goes; its release is due 2000 ms after
        after(300);
        if (c.take_outside) zor_pm_wake_lock(true);
        if (!c.second.empty()) urc(c.second);
        for (int i = 0; i < 25; ++i) after(100);
        Lines ev = line();
        EXPECT_NE(std::find(ev.begin(), ev.end(), c.end), ev.end()) << testing::PrintToString(ev);
        bool released = std::find_if(ev.begin(), ev.end(), [](const std::string& e) {
                            return e.substr(e.find(' ')) == " unlock";
                        }) != ev.end();
        EXPECT_EQ(released, !c.take_outside);
        EXPECT_EQ(pm().awake.load(), c.take_outside ? 1 : 0);
        zor_pm_wake_lock(false);  // the state before the next case
        after(2000);
        events();
        sent();
        t0_ += 5000;
    }
}

TEST_F(PmHeld, RepeatedRingKeepsTheLineUpWithoutTheLock) {
    EXPECT_EQ(zor_at_urc_nofirst_ring_process("", nullptr, 0), 1);
    after(2199);
    EXPECT_EQ(line(), Lines{"0 gpio65=1"});
    after(1);
    EXPECT_EQ(line(), Lines{"2200 gpio65=0"});
    EXPECT_TRUE(sent().empty());
}

TEST_F(PmHeld, AnUnreadableLinePassesTheUrcAtOnce) {
    std::filesystem::remove(root_ + zor_gpio_file(ZOR_PM_WAKE_GPIO, "value"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(urc("RING\r\n"), "\r\nRING\r\n");
    EXPECT_EQ(urc(cmt(40)), "\r\n" + cmt(40));
    testing::internal::GetCapturedStderr();
    after(3000);
    EXPECT_EQ(events({"lock", "unlock"}), Lines{});
}

}  // namespace
