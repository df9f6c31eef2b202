// Log control and the capability rows against a scripted modem with recording
// stubs for the init script, the collector and killall, and the process list
// stub: what runs, what the modem gets and what the kernel switches hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dial_rig.h"
#include "zor_log_ctrl.h"

namespace {

const Strings kOnList = {
    "AT+ARMLOG=1",
    "AT+SPLOGLEVEL=1,3,\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\","
    "\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"",
    "AT+SPDSPOP=2",
    "AT+SPPCMDUMP=1,0,1,25166079",
    "AT+SPDSP=65535,0,0,4096",
    "AT+SPCAPLOG=1",
    "AT+SPCAPLEN=80",
};
const Strings kOffList = {
    "AT+ARMLOG=0",
    "AT+SPLOGLEVEL=1,0,\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\","
    "\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"",
    "AT+SPDSPOP=0",
    "AT+SPCAPLOG=0",
};

Strings plus(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LogCtrl : public DialRig {
protected:
    void SetUp() override {
        DialRig::SetUp();
        zor_log_output_mode = 0;
        ASSERT_TRUE(kr_stubs::install_stub(root_, "etc/init.d/syslog"));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/kzlogd"));
        std::filesystem::create_symlink(KR_SIM_STUBS_DIR "/ps", root_ + "/usr/bin/ps");
        write("/proc/sprd_sysdump", "");
        write("/proc/sys/kernel/sysdump_enable", "");
    }
    void running(const Strings& names) {
        std::string list;
        int pid = 100;
        for (const auto& n : names)
            list += "  " + std::to_string(pid++) + " root  1200 S    " + n + "\n";
        write("/run/ps.list", list);
    }
    std::string file(const std::string& device) {
        std::ifstream f(root_ + device);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The recorded calls once the collector, started in the background, has
    // recorded its own (when one is expected).
    Strings calls(bool collector) {
        if (collector) {
            EXPECT_TRUE(eventually([&] {
                for (const auto& l : kr_stubs::read_argv_log(root_))
                    if (l.rfind("kzlogd ", 0) == 0) return true;
                return false;
            }));
        }
        return argv();
    }
};

TEST_F(LogCtrl, StartHookAppliesTheStoredMode) {
    struct Case {
        const char* stored;  // null: absent
        Strings procs;
        Strings calls, modem;
        int mode;
        const char* sysdump;
    } cases[] = {
        {nullptr, {"/sbin/syslogd -n"}, {}, {}, 0, ""},
        {"7", {}, {}, {}, 0, ""},
        {"0",
         {"/sbin/syslogd -n", "/sbin/klogd -n"},
         {"killall -9 syslogd", "killall -9 klogd", "/etc/init.d/syslog stop"},
         plus({"AT"}, kOffList),
         0,
         "0\n"},
        {"1", {}, {"/etc/init.d/syslog start"}, plus({"AT"}, kOnList), 1, "1\n"},
        {"2",
         {"/sbin/klogd -n"},
         {"killall -9 syslogd", "killall -9 klogd", "/etc/init.d/syslog start console"},
         plus({"AT"}, kOnList),
         2,
         "1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        zor_log_output_mode = 0;
        if (c.stored) property_set("persist.log.output", c.stored);
        running(c.procs);
        write("/proc/sys/kernel/sysdump_enable", "");
        argv();
        sent();
        EXPECT_EQ(zor_log_output_init(0), 1);
        EXPECT_EQ(argv(), c.calls);
        EXPECT_EQ(sent(), c.modem);
        EXPECT_EQ(zor_log_output_mode.load(), c.mode);
        EXPECT_EQ(at("AT+KZLOGEN?"), info("+KZLOGEN: " + std::to_string(c.mode)));
        EXPECT_EQ(file("/proc/sys/kernel/sysdump_enable"), c.sysdump);
    }
}

TEST_F(LogCtrl, KzlogenOneRestartsTheCollector) {
    EXPECT_EQ(at("AT+KZLOGEN=?"), info("+KZLOGEN: (0-1)"));
    running({"/usr/bin/kzlogd -p /mnt/data/yocto.log", "/sbin/syslogd -n"});
    EXPECT_EQ(at("AT+KZLOGEN=1"),
              "\r\n+KZLOGEN: modem log start.\r\n+KZLOGEN: syslog start.\r\n"
              "+KZLOGEN: kzlogd already existed.\r\n+KZLOGEN: kzlogd stop.\r\n"
              "+KZLOGEN: kzlogd start.\r\n\r\nOK\r\n");
    EXPECT_EQ(calls(true),
              (Strings{"killall -9 syslogd", "killall -9 klogd", "/etc/init.d/syslog start",
                       "killall -9 kzlogd", "kzlogd -p /mnt/data/yocto.log"}));
    EXPECT_EQ(sent(), plus({"AT"}, kOnList));
    EXPECT_EQ(prop("persist.pm.dumpen"), "1");
    EXPECT_EQ(prop("persist.log.output"), "1");
    EXPECT_EQ(file("/proc/sprd_sysdump"), "on\n");
    EXPECT_EQ(file("/proc/sys/kernel/sysdump_enable"), "1\n");

    running({});
    EXPECT_EQ(at("AT+KZLOGEN=1,5"),
              "\r\n+KZLOGEN: modem log start.\r\n+KZLOGEN: syslog start.\r\n"
              "+KZLOGEN: kzlogd start.\r\n\r\nOK\r\n");
    EXPECT_EQ(calls(true),
              (Strings{"/etc/init.d/syslog start", "kzlogd -p /mnt/data/yocto.log.5"}));
    sent();
    // a bad suffix ends the command after the logs were switched on
    EXPECT_EQ(at("AT+KZLOGEN=1,-1"),
              "\r\n+KZLOGEN: modem log start.\r\n+KZLOGEN: syslog start.\r\n\r\nERROR\r\n");
    EXPECT_EQ(calls(false), Strings{"/etc/init.d/syslog start"});
    EXPECT_EQ(at("AT+KZLOGEN?"), info("+KZLOGEN: 1"));
}

TEST_F(LogCtrl, KzlogenZeroAndTwoAndBadInput) {
    running({});
    EXPECT_EQ(at("AT+KZLOGEN=2"),
              "\r\n+KZLOGEN: modem log start.\r\n+KZLOGEN: syslog start to console.\r\n\r\nOK\r\n");
    EXPECT_EQ(calls(false), Strings{"/etc/init.d/syslog start console"});
    EXPECT_EQ(prop("persist.log.output"), "2");
    sent();
    for (const char* bad :
         {"AT+KZLOGEN=3", "AT+KZLOGEN=-1", "AT+KZLOGEN=x", "AT+KZLOGEN=1,2,3", "AT+KZLOGEN"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(at(bad), kError);
        EXPECT_TRUE(sent().empty());
        EXPECT_TRUE(argv().empty());
        EXPECT_EQ(at("AT+KZLOGEN?"), info("+KZLOGEN: 2"));
    }
    EXPECT_EQ(at("AT+KZLOGEN=0"),
              "\r\n+KZLOGEN: kzlogd stop.\r\n+KZLOGEN: modem log stop.\r\n"
              "+KZLOGEN: syslog stop.\r\n\r\nOK\r\n");
    EXPECT_EQ(calls(false), (Strings{"killall -9 kzlogd", "/etc/init.d/syslog stop"}));
    EXPECT_EQ(sent(), kOffList);
    EXPECT_EQ(prop("persist.pm.dumpen"), "0");
    EXPECT_EQ(prop("persist.log.output"), "0");
    EXPECT_EQ(file("/proc/sprd_sysdump"), "off\n");
    EXPECT_EQ(file("/proc/sys/kernel/sysdump_enable"), "0\n");
}

TEST_F(LogCtrl, AFailingCpCommandEndsTheList) {
    running({});
    reply("AT+SPDSPOP=2", "+CME ERROR: 4\r\n");
    EXPECT_EQ(zor_at_enable_CP_log(1), 0);
    EXPECT_EQ(sent(), (Strings{kOnList[0], kOnList[1], kOnList[2]}));
    EXPECT_EQ(file("/proc/sys/kernel/sysdump_enable"), "1\n") << "the kernel switch follows anyway";
    EXPECT_EQ(at("AT+KZLOGEN=2"),
              "\r\n+KZLOGEN: modem log start error.\r\n+KZLOGEN: syslog start to console.\r\n"
              "\r\nERROR\r\n");
    EXPECT_EQ(zor_at_enable_CP_log(2), 0);
    EXPECT_EQ(zor_at_enable_CP_log(0), 1);
}

TEST_F(LogCtrl, ProcessListIsSearchedForTheFullName) {
    running({"/usr/bin/kzlogd -p /mnt/data/yocto.log"});
    EXPECT_EQ(zor_process_is_exist("kzlogd"), 1);
    EXPECT_EQ(zor_process_is_exist("syslogd"), 0);
    EXPECT_EQ(zor_process_is_exist(""), 0);
    EXPECT_EQ(zor_process_is_exist(nullptr), 0);
    std::filesystem::remove(root_ + "/run/ps.list");
    EXPECT_EQ(zor_process_is_exist("kzlogd"), 0);
}

TEST_F(LogCtrl, CapabilityAndRfTestFrontsInEveryBuild) {
    EXPECT_EQ(at("AT+GETCAPABILITY?"),
              "\r\n+GETCAPABILITY: LTE-FDD:B1,B3,B5,B7,B8,B20,B28\r\n"
              "+GETCAPABILITY: LTE-TDD:B38,B40,B41\r\n+GETCAPABILITY: WCDMA:B1,B3,B5,B8\r\n"
              "+GETCAPABILITY: LTE-CATEGORY:CAT6\r\n+GETCAPABILITY: LTE-CA:1\r\n\r\nOK\r\n");
    EXPECT_EQ(at("AT+GETCAPABILITY=?"), kOk);
    EXPECT_EQ(at("AT+GETCAPABILITY"), kError);
    EXPECT_EQ(at("AT+GETCAPABILITY=1"), kError);
    for (const char* line : {"AT+KZMEMDROP", "AT+KZADBEN?", "AT+KZADBEN=?", "AT+KZADBEN=1"})
        EXPECT_EQ(at(line), kError) << line;
    EXPECT_EQ(prop("persist.sys.adb"), "(unset)");
    sent();
    for (const char* bad : {"AT+SPMAXRF=1,4", "AT+SPMAXRF=1", "AT+SPMAXRF", "AT+SPMAXRF=1,x"})
        EXPECT_EQ(at(bad), kError) << bad;
    EXPECT_TRUE(sent().empty());
    for (const char* fwd : {"AT+SPMAXRF=1,3", "AT+SPMAXRF=0,0,7", "AT+SPMAXRF?", "AT+SPMAXRF=?"})
        EXPECT_EQ(at(fwd), "->modem") << fwd;
    EXPECT_TRUE(argv().empty());
}

TEST_F(LogCtrl, BravelMaintenanceSwitches) {
    customer("BRAVEL");
    write("/proc/sys/vm/drop_caches", "");
    EXPECT_EQ(at("AT+KZMEMDROP"), kOk);
    EXPECT_EQ(argv(), Strings{"killall -9 thermald"});
    EXPECT_EQ(file("/proc/sys/vm/drop_caches"), "3\n");
    EXPECT_EQ(at("AT+KZADBEN=?"), info("+KZADBEN: (0,1)"));
    EXPECT_EQ(at("AT+KZADBEN?"), info("+KZADBEN: 0"));
    EXPECT_EQ(at("AT+KZADBEN=1"), kOk);
    EXPECT_EQ(argv(), Strings{"sync"});
    EXPECT_EQ(at("AT+KZADBEN?"), info("+KZADBEN: 1"));
    for (const char* bad : {"AT+KZADBEN=2", "AT+KZADBEN", "AT+KZADBEN=0,1", "AT+KZADBEN=x"})
        EXPECT_EQ(at(bad), kError) << bad;
    EXPECT_EQ(prop("persist.sys.adb"), "1");
    EXPECT_TRUE(argv().empty());
    EXPECT_EQ(at("AT+KZADBEN=0"), kOk);
    EXPECT_EQ(prop("persist.sys.adb"), "0");
}

}  // namespace
