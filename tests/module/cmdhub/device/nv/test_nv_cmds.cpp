// The NV commands' forms, arguments, boot-environment records, engpc handling
// and the reboot after a restore, in-process in a module root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_timer.h"
#include "call_context.h"
#include "nv_root.h"
#include "zor_nv_flag.h"

namespace {

using kr_test::wait_until;

class NvCmds : public NvRootTest {
protected:
    int run(int (*fn)(ATCmdContext*), const char* name, int mode,
            std::vector<std::string> args = {}, std::string* out = nullptr) {
        Call c(name, mode, std::move(args));
        int rc = fn(&c.ctx);
        if (out) *out = c.out();
        return rc;
    }
    int kzcsnum(std::vector<std::string> args, std::string* out = nullptr) {
        return run(zor_at_exec_kzcsnum, "+KZCSNUM", ZOR_AT_MODE_SET, std::move(args), out);
    }
};

struct Row {
    int (*fn)(ATCmdContext*);
    const char* name;
};
const Row kRows[] = {
    {zor_at_exec_backuprfnv, "+BACKUPRFNV"}, {zor_at_exec_kzbackupdut, "+KZBACKUPDUT"},
    {zor_at_exec_nvmrecord, "+NVMRECORD"},   {zor_at_exec_errfatal, "+ERRFATAL"},
    {zor_at_exec_kzcsnum, "+KZCSNUM"},
};

TEST_F(NvCmds, ReadAndTestFormsTouchNothing) {
    put("etc/cmdhub/nvm_id.ini", "calib 0x1\n");
    pid_t engpc = listed_process("engpc");
    for (const auto& row : kRows) {
        std::string out;
        EXPECT_EQ(run(row.fn, row.name, ZOR_AT_MODE_TEST, {}, &out), ZOR_AT_ERROR) << row.name;
        EXPECT_EQ(out, "") << row.name;
        // +KZBACKUPDUT? answers from the flag, absent here
        const int read = row.fn == zor_at_exec_kzbackupdut ? ZOR_AT_ERROR : ZOR_AT_OK;
        EXPECT_EQ(run(row.fn, row.name, ZOR_AT_MODE_READ, {}, &out), read) << row.name;
        EXPECT_EQ(out, "") << row.name;
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(killed(engpc, 0));

    put("var/lib/fw_env/bootenv", "backuprfnv_flag=1\n");
    EXPECT_EQ(run(zor_at_exec_kzbackupdut, "+KZBACKUPDUT", ZOR_AT_MODE_READ), ZOR_AT_OK);
    put("var/lib/fw_env/bootenv", "backuprfnv_flag=0\n");
    EXPECT_EQ(run(zor_at_exec_kzbackupdut, "+KZBACKUPDUT", ZOR_AT_MODE_READ), ZOR_AT_ERROR);
}

TEST_F(NvCmds, MissingItemListFailsBeforeEngpcIsStopped) {
    pid_t engpc = listed_process("engpc");
    for (const auto& row : kRows) {
        if (row.fn == zor_at_exec_nvmrecord || row.fn == zor_at_exec_kzcsnum) continue;
        EXPECT_EQ(run(row.fn, row.name, ZOR_AT_MODE_EXEC), ZOR_AT_ERROR) << row.name;
        EXPECT_EQ(run(row.fn, row.name, ZOR_AT_MODE_SET, {"1"}), ZOR_AT_ERROR) << row.name;
    }
    EXPECT_FALSE(killed(engpc, 0));
    EXPECT_TRUE(calls().empty());
}

TEST_F(NvCmds, EngpcIsStoppedByItsExactName) {
    pid_t engpc = listed_process("engpc");
    pid_t daemon = listed_process("engpcd");
    pid_t other = listed_process("xengpc");
    pid_t spaced = listed_process("engpc x");
    // not a process folder, whatever it holds
    put("proc/self/comm", "engpc\n");
    EXPECT_EQ(zor_nv_engpc_stop(), 1);
    EXPECT_TRUE(killed(engpc));
    for (pid_t p : {daemon, other, spaced}) EXPECT_FALSE(killed(p, 50)) << p;
}

TEST_F(NvCmds, EngpcStartsAgainFromTheRootAfterASecond) {
    zor_nv_engpc_start();
    ASSERT_TRUE(wait_engpc_started());
    std::lock_guard<std::mutex> lock(sleeps_mu());
    EXPECT_EQ(sleeps(), std::vector<unsigned>{1000});
}

TEST_F(NvCmds, NvmrecordReportsTheBootEnvironment) {
    std::string out;
    EXPECT_EQ(run(zor_at_exec_nvmrecord, "+NVMRECORD", ZOR_AT_MODE_EXEC, {}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "backup: 0\r\nauto: 0\r\nmanual: 0\r\n");
    put("var/lib/fw_env/bootenv", "auto_errfatal=3\nbackuprfnv_flag=1\nmanu_errfatal=4294967295\n");
    EXPECT_EQ(run(zor_at_exec_nvmrecord, "+NVMRECORD", ZOR_AT_MODE_SET, {"x"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "backup: 1\r\nauto: 3\r\nmanual: 4294967295\r\n");
}

TEST_F(NvCmds, RestoreCountsGoUpAndWrap) {
    struct Case {
        const char* stored;  // the bootenv line, "" for none
        const char* after;
    } cases[] = {
        {"", "manu_errfatal=1\n"},
        {"manu_errfatal=7\n", "manu_errfatal=8\n"},
        {"manu_errfatal=4294967295\n", "manu_errfatal=1\n"},
    };
    for (const auto& c : cases) {
        put("var/lib/fw_env/bootenv", c.stored);
        EXPECT_TRUE(set_nvm_record_times(NVM_MANUAL)) << c.stored;
        EXPECT_EQ(bootenv(), c.after) << c.stored;
    }
    put("var/lib/fw_env/bootenv", "auto_errfatal=41\n");
    EXPECT_TRUE(set_nvm_record_times(NVM_AUTO));
    EXPECT_EQ(bootenv(), "auto_errfatal=42\n");
    EXPECT_FALSE(set_nvm_record_times(3));
    EXPECT_EQ(get_nvm_record_times(3), 0u);
}

TEST_F(NvCmds, ImeiDigitsGoOutInTheModemsOrder) {
    char bcd[17], out[17];
    ASSERT_TRUE(imei_fill_BCD("123456789012345", 15, bcd));
    EXPECT_STREQ(bcd, "0123456789012345");
    ASSERT_TRUE(imei_octet_reverse(bcd, 16, out));
    // d1, 0, d3, d2, d5, d4, ...
    EXPECT_STREQ(out, "1032547698103254");
    EXPECT_FALSE(imei_octet_reverse("123", 3, out));
    EXPECT_FALSE(imei_fill_BCD(nullptr, 15, bcd));

    EXPECT_EQ(kzcsnum({"1", "7", "\"123456789012345\""}), ZOR_AT_OK);
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+SGMR=0,1,1,\"1032547698103254\""});
    EXPECT_TRUE(called("sync"));
}

TEST_F(NvCmds, KzcsnumReadsTheImei) {
    reply("AT+SPIMEI?", "\r\n+SPIMEI: 860000000000017\r\n\r\nOK\r\n");
    std::string out;
    EXPECT_EQ(kzcsnum({"0", "7"}, &out), ZOR_AT_OK);
    EXPECT_EQ(out, "+KZCSNUM: \"860000000000017\"");
    EXPECT_EQ(sent(), std::vector<std::string>{"AT+SPIMEI?"});

    reply("AT+SPIMEI?", "\r\nERROR\r\n");
    EXPECT_EQ(kzcsnum({"0", "7"}, &out), ZOR_AT_ERROR);
    EXPECT_EQ(out, "");
    reply("AT+SPIMEI?", "\r\nOK\r\n");  // no line to take it from
    EXPECT_EQ(kzcsnum({"0", "7"}, &out), ZOR_AT_ERROR);
    reply("AT+SGMR=0,1,1,\"1032547698103254\"", "\r\n+CME ERROR: 4\r\n");
    EXPECT_EQ(kzcsnum({"1", "7", "\"123456789012345\""}), ZOR_AT_ERROR);
}

TEST_F(NvCmds, KzcsnumArgumentsAreCheckedBeforeTheModem) {
    struct Case {
        std::vector<std::string> args;
        int result;
    } cases[] = {
        {{"0", "5"}, ZOR_AT_OK},  // another item: nothing to read
        {{"0"}, ZOR_AT_ERROR},
        {{}, ZOR_AT_ERROR},
        {{"1", "7"}, ZOR_AT_ERROR},
        {{"2", "5"}, ZOR_AT_ERROR},
        {{"0x", "7"}, ZOR_AT_ERROR},
        {{"0", "7a"}, ZOR_AT_ERROR},
        {{"1", "5", "\"123456789012345\""}, ZOR_AT_ERROR},
        {{"0", "7", "\"123456789012345\""}, ZOR_AT_ERROR},
        {{"1", "7", "\"12345678901234\""}, ZOR_AT_ERROR},
        {{"1", "7", "\"1234567890123456\""}, ZOR_AT_ERROR},
        {{"1", "7", "123456789012345"}, ZOR_AT_ERROR},
        {{"1", "7", "12345678901234567"}, ZOR_AT_ERROR},
        {{"1", "7", "\"12345678901234A\""}, ZOR_AT_ERROR},
        {{"1", "7", "\"1234567\",\"8901\""}, ZOR_AT_ERROR},
        {{"1", "7", "\"12345\"\"789012345\""}, ZOR_AT_ERROR},
        {{"1", "7", "\"123456789012345\"", "1"}, ZOR_AT_ERROR},
    };
    for (const auto& c : cases) {
        std::string out;
        std::string shown;
        for (const auto& a : c.args) shown += a + ",";
        EXPECT_EQ(kzcsnum(c.args, &out), c.result) << shown;
        EXPECT_EQ(out, "") << shown;
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(run(zor_at_exec_kzcsnum, "+KZCSNUM", ZOR_AT_MODE_EXEC), ZOR_AT_ERROR);
}

class RebootTimer : public NvCmds {
protected:
    void SetUp() override {
        NvCmds::SetUp();
        ASSERT_EQ(zor_at_timer_init(), 0);
        zor_timer_use_test_clock(true);
    }
    void TearDown() override {
        zor_timer_cancel_callback(errfatal_reboot_cb, nullptr);
        zor_timer_use_test_clock(false);
        NvCmds::TearDown();
    }
};

TEST_F(RebootTimer, RebootFollowsTheRequestBy200msAndASecond) {
    errfatal_reboot_schedule(0);
    zor_timer_test_clock_advance(0, 199000);
    // the reboot is a program run on the timer thread: give it the chance to be wrong
    EXPECT_FALSE(wait_until([this] { return called("reboot"); }, std::chrono::milliseconds(50)));
    zor_timer_test_clock_advance(0, 1000);
    ASSERT_TRUE(wait_until([this] { return called("reboot"); }));
    std::lock_guard<std::mutex> lock(sleeps_mu());
    EXPECT_EQ(sleeps(), std::vector<unsigned>{1000});
}

}  // namespace
