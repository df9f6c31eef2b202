// The plug-in host against the test plug-ins, in a temporary device root.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "cmdbase/at_request.h"
#include "device_root_test.h"
#include "miniap_service.h"

namespace {

class MiniAP : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        dir_ = root_ + "/usr/lib/atlib";
        ASSERT_EQ(system(("mkdir -p " + dir_).c_str()), 0);
    }
    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(symlink(target.c_str(), (dir_ + "/" + name).c_str()), 0);
    }
    // The library copied into the root, linked by its device path.
    void install(const std::string& lib, const std::string& name) {
        ASSERT_EQ(system(("mkdir -p " + root_ + "/opt/atlib && cp " + lib + " " + root_ +
                          "/opt/atlib/" + name)
                             .c_str()),
                  0);
        link("/opt/atlib/" + name, name);
    }
    std::string dir_;
};

TEST_F(MiniAP, MatchesAnyCaseAnywhereAndKeepsThePreviousMatch) {
    install(SAMPLE_PLUGIN, "libsample.so");
    MiniAPService svc;
    svc.AT_modules_load();
    ASSERT_EQ(svc.EntryCount(), 2);
    EXPECT_EQ(svc.ATListCheck("AT+CSQ\r"), 0);
    EXPECT_EQ(svc.ATListCheck("at+kvset=a,b,c\r"), 6);
    EXPECT_EQ(svc.ATListCheck("AT+CMGS=\"+plug\"\r"), 6);  // inside a parameter
    EXPECT_EQ(svc.ATListCheck("AT+CSQ\r"), 0);
    ATRequest req("AT+PLUG\r");
    ATResponse rsp;
    svc.HandleminiAPATRquest(&req, &rsp);  // the match of the last hit: +PLUG, index 0
    EXPECT_EQ(rsp.GetReponse(), "\r\n+PLUG: 0,AT+PLUG\r\n\r\nOK\r\n");
}

TEST_F(MiniAP, MoreThan32EntriesAreCutTo32) {
    install(OVERFLOW_PLUGIN, "libover.so");
    MiniAPService svc;
    svc.AT_modules_load();
    ASSERT_EQ(svc.EntryCount(), 32);
    EXPECT_EQ(svc.EntryName(31), "+OV31");
    EXPECT_EQ(svc.ATListCheck("AT+OV31"), 6);
    EXPECT_EQ(svc.ATListCheck("AT+OV32"), 0);
    EXPECT_EQ(svc.ATListCheck("AT+OV39"), 0);
}

TEST_F(MiniAP, BadEntriesAreSkipped) {
    ASSERT_EQ(system(("mkdir " + dir_ + "/adir && echo junk > " + dir_ + "/libjunk.so").c_str()),
              0);
    link("/nonexistent/lib.so", "libgone.so");
    MiniAPService svc;
    svc.AT_modules_load();
    EXPECT_EQ(svc.EntryCount(), 0);
    EXPECT_EQ(svc.ATListCheck("AT+PLUG"), 0);
    ATRequest req("AT+PLUG");
    ATResponse rsp;
    svc.HandleminiAPATRquest(&req, &rsp);  // no match: an error, not a crash
    EXPECT_EQ(rsp.GetResultType(), RSP_TYPE_ERROR);
}

TEST_F(MiniAP, OnlyLibrariesInsideTheRootAreLoaded) {
    ASSERT_EQ(system(("cp " SAMPLE_PLUGIN " " + dir_ + "/libplain.so").c_str()), 0);
    MiniAPService plain;
    plain.AT_modules_load();
    EXPECT_EQ(plain.EntryCount(), 2);
    ASSERT_EQ(unlink((dir_ + "/libplain.so").c_str()), 0);
    // The build host's copy, by an absolute target and by climbing out.
    link(SAMPLE_PLUGIN, "libhost.so");
    link(std::string("../../../../../../../..") + SAMPLE_PLUGIN, "libclimb.so");
    MiniAPService svc;
    svc.AT_modules_load();
    EXPECT_EQ(svc.EntryCount(), 0);
}

TEST(MiniAPNoDir, MissingDirectoryLoadsNothing) {
    setenv("DEVICE_ROOT", "/tmp/kr-does-not-exist", 1);
    MiniAPService svc;
    svc.AT_modules_load();
    unsetenv("DEVICE_ROOT");
    EXPECT_EQ(svc.EntryCount(), 0);
}

}  // namespace
