// Functionality and power rows against a scripted modem in a device root with
// recording stubs: what reaches the modem, connman, the properties and the
// programs for each combination of settings and inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr_stubs/stubs.h"
#include "kv_storage.h"
#include "property.h"
#include "stubbed_hub.h"
#include "zor_gpio.h"

namespace {

class Power : public StubbedHub {
protected:
    void SetUp() override {
        StubbedHub::SetUp();
        ASSERT_TRUE(kr_stubs::install(root_, {"reboot", "shutdown", "sync"}));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/connmanctl"));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/usbenum.sh"));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/sysjob"));
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/sysfail", {"", 3, ""}));
    }
};

TEST_F(Power, CfunMapsOntoSfunWithConnmanAndTheFlightFlags) {
    struct Case {
        const char* line;
        int wdisable, kzfmode, gcftest, cfunmode, airplane;
        const char* sfun_reply;  // the modem's answer to AT+SFUN=<n>
        std::string host;
        Strings modem, calls;
        const char* cfun_enable;  // "-": left as it was
        const char* airplane_after;
    } cases[] = {
        {"AT+CFUN=0",
         1,
         0,
         0,
         0,
         1,
         "OK",
         kOk,
         {"AT+SFUN=3"},
         {"connmanctl setonline 0"},
         "0",
         "0"},
        {"AT+CFUN=0",
         0,
         1,
         0,
         1,
         0,
         "OK",
         kOk,
         {"AT+SFUN=3"},
         {"connmanctl setonline 0"},
         "1",
         "0"},
        {"AT+CFUN=0,0",
         1,
         0,
         0,
         0,
         0,
         "ERROR",
         kError,
         {"AT+SFUN=3"},
         {"connmanctl setonline 0"},
         "0",
         "0"},
        {"AT+CFUN=1",
         1,
         1,
         0,
         0,
         1,
         "OK",
         kOk,
         {"AT+SFUN=2"},
         {"connmanctl setonline 1"},
         "-",
         "0"},
        {"AT+CFUN=1",
         1,
         0,
         0,
         1,
         0,
         "OK",
         kOk,
         {"AT+SFUN=2"},
         {"connmanctl setonline 1"},
         "0",
         "0"},
        {"AT+CFUN=1",
         0,
         0,
         0,
         0,
         0,
         "OK",
         kOk,
         {"AT+SFUN=2"},
         {"connmanctl setonline 1"},
         "-",
         "0"},
        {"AT+CFUN=1", 0, 1, 0, 0, 1, "OK", kError, {}, {}, "-", "1"},
        {"AT+GCFUN=1",
         0,
         1,
         0,
         1,
         1,
         "OK",
         kOk,
         {"AT+SFUN=2"},
         {"connmanctl setonline 1"},
         "0",
         "0"},
        // refused: the flight markers stay as they were
        {"AT+CFUN=1", 1, 0, 0, 1, 1, "ERROR", kError, {"AT+SFUN=2"}, {}, "-", "1"},
        {"AT+CFUN=4", 0, 1, 0, 0, 0, "OK", kOk, {}, {"connmanctl setonline 0"}, "0", "1"},
        {"AT+CFUN=4", 1, 0, 1, 1, 0, "OK", kOk, {}, {"connmanctl setonline 0"}, "1", "1"},
        // conformance tests: 0 and 1 go to the modem as typed
        {"AT+CFUN=0", 1, 0, 1, 1, 1, "OK", "->modem", {"AT+CFUN=0"}, {}, "-", "1"},
        {"AT+CFUN=1", 0, 1, 1, 0, 0, "OK", "->modem", {"AT+CFUN=1"}, {}, "-", "0"},
        {"AT+CFUN=2", 1, 0, 1, 0, 0, "OK", kError, {}, {}, "-", "0"},
        // malformed: nothing changes
        {"AT+CFUN=2", 1, 0, 0, 0, 1, "OK", kError, {}, {}, "-", "1"},
        {"AT+CFUN", 1, 0, 0, 0, 1, "OK", kError, {}, {}, "-", "1"},
        {"AT+CFUN=1,2", 1, 0, 0, 0, 1, "OK", kError, {}, {}, "-", "1"},
        {"AT+CFUN=1,0,0", 1, 0, 0, 0, 1, "OK", kError, {}, {}, "-", "1"},
        {"AT+CFUN=x", 1, 0, 0, 0, 1, "OK", kError, {}, {}, "-", "1"},
        {"AT+CFUN=16", 1, 0, 0, 0, 1, "OK", kError, {}, {}, "-", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " wdisable " + std::to_string(c.wdisable) + " kzfmode " +
                     std::to_string(c.kzfmode) + " gcftest " + std::to_string(c.gcftest) +
                     " cfunmode " + std::to_string(c.cfunmode) + " airplane " +
                     std::to_string(c.airplane));
        wdisable(c.wdisable);
        property_set("persist.zor_gpio.kzfmode", c.kzfmode ? "1" : "0");
        zor_kv_storage_common_set("ZORSETTING", "gcftest", "%d", c.gcftest);
        zor_kv_storage_common_set("ZORSETTING", "cfunmode", "%d", c.cfunmode);
        property_set("zor_at.airplane_mode", c.airplane ? "1" : "0");
        property_set("zor.cfun.enable", "-");
        reply("AT+SFUN=3", std::string(c.sfun_reply) + "\r\n");
        reply("AT+SFUN=2", std::string(c.sfun_reply) + "\r\n");
        argv();
        sent();
        EXPECT_EQ(at(c.line), c.host);
        EXPECT_EQ(sent(), c.modem);
        EXPECT_EQ(argv(), c.calls);
        EXPECT_EQ(prop("zor.cfun.enable"), c.cfun_enable);
        EXPECT_EQ(prop("zor_at.airplane_mode"), c.airplane_after);
    }
}

TEST_F(Power, CfunReadReportsFlightModeAsFour) {
    EXPECT_EQ(at("AT+CFUN=?"), info("+CFUN: (0,1,4,15),(0,1)"));
    EXPECT_EQ(at("AT+GCFUN=?"), info("+GCFUN: (0,1,4,15),(0,1)"));
    struct Case {
        int wdisable, kzfmode, airplane;
        const char* modem;  // reply to AT+CFUN?, null: not asked
        std::string host;
    } cases[] = {
        {1, 1, 0, "+CFUN: 1\r\nOK\r\n", info("+CFUN: 1,0")},
        {1, 0, 1, "+CFUN: 0\r\nOK\r\n", info("+CFUN: 4,0")},
        {1, 0, 0, "+CFUN: 0\r\nOK\r\n", info("+CFUN: 0,0")},
        {1, 0, 1, "+CFUN: 1\r\nOK\r\n", info("+CFUN: 1,0")},
        {0, 0, 0, "+CFUN: 1\r\nOK\r\n", info("+CFUN: 1,0")},
        {0, 1, 0, nullptr, info("+CFUN: 4,0")},
        {1, 0, 0, "+CFUN: x\r\nOK\r\n", info("+CFUN: 0,0")},
        {1, 0, 0, "OK\r\n", kError},
        {1, 0, 0, "ERROR\r\n", kError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.modem ? c.modem : "(none)") + std::to_string(c.wdisable) +
                     std::to_string(c.kzfmode) + std::to_string(c.airplane));
        wdisable(c.wdisable);
        property_set("persist.zor_gpio.kzfmode", c.kzfmode ? "1" : "0");
        property_set("zor_at.airplane_mode", c.airplane ? "1" : "0");
        if (c.modem) reply("AT+CFUN?", c.modem);
        sent();
        EXPECT_EQ(at("AT+CFUN?"), c.host);
        EXPECT_EQ(sent(), c.modem ? Strings{"AT+CFUN?"} : Strings{});
    }
    // the gcftest bypass needs a first parameter: the read form stays the hub's
    zor_kv_storage_common_set("ZORSETTING", "gcftest", "1");
    reply("AT+CFUN?", "+CFUN: 1\r\nOK\r\n");
    wdisable(1);
    EXPECT_EQ(at("AT+GCFUN?"), info("+GCFUN: 1,0"));
}

TEST_F(Power, RebootAndShutdownRunAfterTheOkIsOnThePort) {
    for (const char* line : {"AT+CFUN=15", "AT+CFUN=1,1", "AT+GCFUN=0,1"}) {
        SCOPED_TRACE(line);
        take();
        at(line);
        EXPECT_EQ(take(), kOk);
        EXPECT_TRUE(sent().empty());
        advance_us(690000);
        EXPECT_TRUE(argv().empty()) << "the port is given time to drain";
        advance_us(10000);
        EXPECT_EQ(argv(), Strings{"reboot"});
    }
    EXPECT_EQ(at("AT+CPWROFF=?"), kOk);
    EXPECT_EQ(at("AT+CPWROFF?"), kError);
    EXPECT_EQ(at("AT+CPWROFF=1"), kError);
    EXPECT_TRUE(argv().empty());
    EXPECT_EQ(at("AT+CPWROFF"), kOk);
    EXPECT_EQ(argv(), Strings{"connmanctl setonline 0"});
    advance_us(990000);
    EXPECT_TRUE(argv().empty());
    advance_us(10000);
    EXPECT_EQ(argv(), Strings{"shutdown -h now"});
    EXPECT_TRUE(sent().empty());
}

TEST_F(Power, SfunFourIsRefusedUnderWdisable) {
    struct Case {
        const char* line;
        int wdisable;
        std::string host;
    } cases[] = {
        {"AT+SFUN=4", 0, kError},      {"AT+SFUN=4", 1, "->modem"}, {"AT+SFUN=5", 0, "->modem"},
        {"AT+SFUN=4,1", 0, "->modem"}, {"AT+SFUN?", 0, "->modem"},  {"AT+SFUN=?", 0, "->modem"},
    };
    property_set("persist.zor_gpio.kzfmode", "0");  // +SFUN asks the input whatever the switch says
    for (const auto& c : cases) {
        wdisable(c.wdisable);
        EXPECT_EQ(at(c.line), c.host) << c.line << c.wdisable;
        EXPECT_EQ(sent(), c.host == kError ? Strings{} : Strings{c.line}) << c.line << c.wdisable;
    }
}

TEST_F(Power, UsbModeStoresTheListedModesAndRunsTheScriptForEightySeven) {
    EXPECT_EQ(at("AT+KZUSBMODE=?"), info("+KZUSBMODE: (34-39)"));
    EXPECT_EQ(at("AT+KZUSBMODE?"), kError);
    EXPECT_EQ(at("AT+KZUSBMODE=94"), kOk);
    EXPECT_EQ(prop("persist.sys.usbmode"), "94");
    EXPECT_EQ(argv(), Strings{"sync"});
    EXPECT_EQ(at("AT+KZUSBMODE?"), info("+KZUSBMODE: 94"));
    EXPECT_EQ(at("AT+KZUSBMODE=\"36\""), kOk);
    for (const char* bad : {"AT+KZUSBMODE=40", "AT+KZUSBMODE=33", "AT+KZUSBMODE=034",
                            "AT+KZUSBMODE=36,1", "AT+KZUSBMODE"}) {
        EXPECT_EQ(at(bad), kError) << bad;
        EXPECT_EQ(prop("persist.sys.usbmode"), "36") << bad;
    }
    argv();
    EXPECT_EQ(at("AT+KZUSBMODE=87"), kError);
    EXPECT_TRUE(eventually([&] { return !kr_stubs::read_argv_log(root_).empty(); }));
    EXPECT_EQ(argv(), Strings{"usbenum.sh usbmode"});
    EXPECT_EQ(prop("persist.sys.usbmode"), "36");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Power, SyscmdRunsTheUnquotedLineAndAnswersOk) {
    EXPECT_EQ(at("AT+SYSCMD=?"), kOk);
    EXPECT_EQ(at("AT+SYSCMD?"), info("+SYSCMD=system command "));
    EXPECT_EQ(at("AT+SYSCMD=\"sysjob one; sysjob two\""), kOk);
    EXPECT_EQ(argv(), (Strings{"sysjob one", "sysjob two"}));
    EXPECT_EQ(at("AT+SYSCMD=\"sysfail x\""), kOk);
    EXPECT_EQ(argv(), Strings{"sysfail x"});
    EXPECT_EQ(at("AT+SYSCMD=\"no-such-program\""), kOk);
    EXPECT_EQ(at("AT+SYSCMD"), kError);
    EXPECT_EQ(at("AT+SYSCMD=\"\""), kError);
    EXPECT_TRUE(argv().empty());
    EXPECT_TRUE(sent().empty());
}

}  // namespace
