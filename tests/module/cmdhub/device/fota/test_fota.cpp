// The recovery hand-over (+DELTA), the report after the reboot and the upload
// over the AT port, in-process in a module root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_timer.h"
#include "common/log.h"
#include "device_startup.h"
#include "fota_root.h"
#include "timer_passes.h"
#include "zor_kzud.h"

namespace {

using kr_test::wait_until;

class Delta : public FotaRoot {
protected:
    int delta(int mode = ZOR_AT_MODE_EXEC, std::vector<std::string> args = {}) {
        Call c("+DELTA", mode, std::move(args));
        return zor_at_exec_delta(&c.ctx);
    }
    // Nothing reached the boot environment, the marker or the reboot.
    void expect_untouched() {
        EXPECT_FALSE(exists(ZOR_FOTA_RESULT));
        EXPECT_EQ(bootenv().find("mode="), std::string::npos) << bootenv();
        EXPECT_EQ(count_calls("reboot"), 0);
    }
};

TEST_F(Delta, RebootsIntoRecoveryWithTheKeyBesideThePackage) {
    put(ZOR_FOTA_OTA_SWU, "package");
    put(ZOR_FOTA_SWULOG, "old log");
    EXPECT_EQ(delta(), ZOR_AT_OK);
    EXPECT_EQ(out(), "\r\nFOTA_UPDATE_START\r\n");
    EXPECT_EQ(get(ZOR_FOTA_RESULT), "fota_download:true");
    EXPECT_EQ(get(ZOR_FOTA_KEY_COPY), kKey);
    EXPECT_NE(bootenv().find("mode=boot-recovery\n"), std::string::npos) << bootenv();
    EXPECT_FALSE(exists(ZOR_FOTA_SWULOG));
    ASSERT_TRUE(wait_reboot());
    EXPECT_EQ(count_calls("reboot"), 1);
}

TEST_F(Delta, RefusesEveryOtherFormAndAnUncheckedHandOver) {
    put(ZOR_FOTA_OTA_SWU, "package");
    EXPECT_EQ(delta(ZOR_AT_MODE_SET, {"1"}), ZOR_AT_ERROR);
    EXPECT_EQ(delta(ZOR_AT_MODE_READ), ZOR_AT_ERROR);
    EXPECT_EQ(delta(ZOR_AT_MODE_TEST), ZOR_AT_ERROR);
    expect_untouched();

    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"no package", [&] { std::filesystem::remove(path(ZOR_FOTA_OTA_SWU)); }},
        {"two packages", [&] { put(ZOR_FOTA_FULL_OTA, "other"); }},
        {"no original key", [&] { std::filesystem::remove(path(ZOR_FOTA_KEY_ORIGINAL)); }},
        // the copy cannot take the place of what is there
        {"bad copy", [&] { std::filesystem::create_directories(path(ZOR_FOTA_KEY_COPY) + "/x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(ZOR_FOTA_KEY_ORIGINAL, kKey);
        put(ZOR_FOTA_OTA_SWU, "package");
        std::filesystem::remove(path(ZOR_FOTA_FULL_OTA));
        std::filesystem::remove_all(path(ZOR_FOTA_KEY_COPY));
        c.arrange();
        EXPECT_EQ(delta(), ZOR_AT_ERROR);
        EXPECT_EQ(out(), "");
        expect_untouched();
    }
}

class Report : public FotaRoot {};

TEST_F(Report, MarkerAndRecoveryStatusMatrix) {
    enum Marker { kAbsent, kTrue, kOther, kUnreadable };
    enum Want { kSuccess, kFailed, kDropped };
    struct Env {
        const char* text;  // the boot environment
        const char* left;  // what the report leaves of it
        Want want;         // with the marker "fota_download:true"
    } envs[] = {{"mode=normal\nrecovery_status=lok\n", "mode=normal\n", kSuccess},
                {"mode=normal\nrecovery_status=ok\n", "mode=normal\n", kFailed},  // no "l" first
                {"mode=normal\nrecovery_status=failed\n", "mode=normal\n", kFailed},
                // armed, but no recovery ran
                {"mode=boot-recovery\n", "mode=boot-recovery\n", kFailed},
                // never armed, no recovery's word: a hand-over that never began
                {"mode=normal\n", "mode=normal\n", kDropped},
                {"", "", kDropped}};
    for (Marker m : {kAbsent, kTrue, kOther, kUnreadable}) {
        for (const auto& e : envs) {
            SCOPED_TRACE(std::to_string(m) + " " + e.text);
            std::filesystem::remove_all(path(ZOR_FOTA_DIR));
            put(ZOR_FOTA_OTA_SWU, "package");
            put(ZOR_FOTA_DELTA_TMP, "part");
            put("/var/lib/fw_env/bootenv", e.text);
            if (m == kTrue) put(ZOR_FOTA_RESULT, "fota_download:true");
            if (m == kOther) put(ZOR_FOTA_RESULT, "fota_download:false");
            if (m == kUnreadable) std::filesystem::create_directories(path(ZOR_FOTA_RESULT));
            clear_out();
            fota_result_report(0);
            if (m == kAbsent || e.want == kDropped) {
                EXPECT_EQ(out(), "");
                EXPECT_TRUE(exists(ZOR_FOTA_OTA_SWU));
                EXPECT_TRUE(exists(ZOR_FOTA_DELTA_TMP));
                EXPECT_EQ(exists(ZOR_FOTA_RESULT), m == kUnreadable);  // a folder is not removed
                EXPECT_EQ(bootenv(), e.text);
                continue;
            }
            EXPECT_EQ(out(), m == kTrue && e.want == kSuccess ? "\r\nFOTA_UPDATE_SUCCESS\r\n"
                                                              : "\r\nFOTA_UPDATE_FAILED\r\n");
            EXPECT_FALSE(exists(ZOR_FOTA_OTA_SWU));
            EXPECT_FALSE(exists(ZOR_FOTA_DELTA_TMP));
            EXPECT_EQ(exists(ZOR_FOTA_RESULT), m == kUnreadable);
            EXPECT_EQ(bootenv(), e.left);
        }
    }
}

TEST_F(Report, ComesFiveSecondsAfterTheStartUpStep) {
    ASSERT_EQ(zor_at_timer_init(), 0);
    zor_timer_use_test_clock(true);
    put(ZOR_FOTA_RESULT, "fota_download:true");
    put("/var/lib/fw_env/bootenv", "recovery_status=lok\n");
    fota_result_init(0);
    zor_timer_test_clock_advance(4, 900000);
    ASSERT_TRUE(kr_test::timer_caught_up());
    EXPECT_EQ(out(), "");
    zor_timer_test_clock_advance(0, 100000);
    EXPECT_TRUE(wait_until([&] { return out() == "\r\nFOTA_UPDATE_SUCCESS\r\n"; })) << out();
    // the marker goes once the report is out
    EXPECT_TRUE(wait_until([&] { return !exists(ZOR_FOTA_RESULT); }));
    zor_timer_use_test_clock(false);
}

TEST_F(Report, OnlyForTheMarkerFoundAtTheStartUpStep) {
    ASSERT_EQ(zor_at_timer_init(), 0);
    zor_timer_use_test_clock(true);
    put("/var/lib/fw_env/bootenv", "recovery_status=failed\n");
    struct Case {
        const char* what;
        bool at_start;       // a marker there at the start-up step
        const char* report;  // given when the hand-over begins
    } cases[] = {{"written after the start-up step", false, ""},
                 {"rewritten by a hand-over", true, "\r\nFOTA_UPDATE_FAILED\r\n"}};
    // the report time's line, once per case
    auto reported_nothing = [&](size_t times) {
        common::log_flush();
        const std::string log = get("/var/log/test_cmdhub_fota.log");
        size_t n = 0;
        for (size_t p = log.find("nothing reported"); p != std::string::npos;
             p = log.find("nothing reported", p + 1))
            ++n;
        return n >= times;
    };
    size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path(ZOR_FOTA_RESULT));
        if (c.at_start) put(ZOR_FOTA_RESULT, "fota_download:true");
        clear_out();
        fota_result_init(0);
        put(ZOR_FOTA_OTA_SWU, "package");
        ASSERT_TRUE(fota_marker_write());
        // the old upgrade's report came first, with its status gone
        EXPECT_EQ(out(), c.report);
        EXPECT_EQ(bootenv().find("recovery_status") == std::string::npos, c.at_start);
        zor_timer_test_clock_advance(5, 0);
        ++round;
        EXPECT_TRUE(wait_until([&] { return reported_nothing(round); }));
        EXPECT_EQ(out(), c.report);
        EXPECT_EQ(get(ZOR_FOTA_OTA_SWU), "package");
        EXPECT_EQ(get(ZOR_FOTA_RESULT), "fota_download:true");
    }
    zor_timer_use_test_clock(false);
}

// The upload: +KZUDSET, then per packet +KZUD and the raw bytes.
class Upload : public FotaRoot {
protected:
    void SetUp() override {
        FotaRoot::SetUp();
        zor_kzud_reset();
    }
    void TearDown() override {
        zor_kzud_reset();
        FotaRoot::TearDown();
    }
    int kzudset(const std::string& args) { return run(zor_at_exec_kzudset, "+KZUDSET", args); }
    int kzud(const std::string& args) { return run(zor_at_exec_kzud, "+KZUD", args); }
    // Chunks as the port's reader hands them over; what each call returned.
    std::vector<int> send(const std::vector<std::string>& chunks) {
        std::vector<int> r;
        for (const auto& c : chunks)
            r.push_back(zor_at_data_mode(0, c.data(), static_cast<int>(c.size())));
        return r;
    }
    std::string reply;

private:
    int run(int (*h)(ATCmdContext*), const char* name, const std::string& args) {
        std::vector<std::string> fields;
        std::string mode_text = args;
        int mode = ZOR_AT_MODE_SET;
        if (args == "?")
            mode = ZOR_AT_MODE_READ;
        else if (args == "=?")
            mode = ZOR_AT_MODE_TEST;
        else if (args.empty())
            mode = ZOR_AT_MODE_EXEC;
        else
            for (size_t s = 0;;) {
                size_t c = args.find(',', s);
                fields.push_back(
                    args.substr(s, c == std::string::npos ? std::string::npos : c - s));
                if (c == std::string::npos) break;
                s = c + 1;
            }
        Call call(name, mode, fields);
        int r = h(&call.ctx);
        reply = call.out();
        return r;
    }
};

constexpr const char* kAbcCheck = "18446744073709551322";  // 2^64 - ('a' + 'b' + 'c')

TEST_F(Upload, AbcInOneChunkInThreeAndWithExtraBytes) {
    for (auto chunks :
         std::vector<std::vector<std::string>>{{"abc"}, {"a", "b", "c"}, {"abcdef"}}) {
        SCOPED_TRACE(chunks.size());
        std::filesystem::remove_all(path(ZOR_FOTA_DIR));
        kr_stubs::clear_argv_log(root_);
        put("/var/lib/fw_env/bootenv", "");
        clear_out();
        ASSERT_EQ(kzudset(std::string("1,") + kAbcCheck + ",3"), ZOR_AT_OK);
        EXPECT_EQ(mode_of(ZOR_FOTA_DIR), 0755u);
        EXPECT_EQ(mode_of(ZOR_KZUD_PART_FILE), 0600u);
        ASSERT_EQ(kzud("3,294,1"), ZOR_AT_PROMPT);
        EXPECT_EQ(reply, ">\r\n");
        EXPECT_TRUE(zor_at_datamode_active(0));
        std::vector<int> stay(chunks.size(), 1);
        stay.back() = 0;
        EXPECT_EQ(send(chunks), stay);
        EXPECT_EQ(out(), "complete\r\n");
        EXPECT_EQ(get(ZOR_FOTA_FULL_OTA), "abc");
        EXPECT_EQ(mode_of(ZOR_FOTA_FULL_OTA), 0600u);
        EXPECT_FALSE(exists(ZOR_KZUD_PART_FILE));
        EXPECT_EQ(get(ZOR_FOTA_KEY_COPY), kKey);
        EXPECT_FALSE(exists(ZOR_FOTA_RESULT));  // no report after this road
        EXPECT_EQ(bootenv(), "mode=boot-recovery\n");
        ASSERT_TRUE(wait_reboot());
        EXPECT_EQ(zor_kzud_state().file, -1);
    }
}

TEST_F(Upload, TwoPacketsEachAnsweredOk) {
    put(ZOR_FOTA_OTA_SWU, "an older download");
    ASSERT_EQ(kzudset(std::string("1,") + kAbcCheck + ",3"), ZOR_AT_OK);
    ASSERT_EQ(kzud("2,195,1"), ZOR_AT_PROMPT);
    EXPECT_EQ(send({"ab"}), std::vector<int>{0});
    EXPECT_EQ(out(), "OK\r\n");
    EXPECT_FALSE(exists(ZOR_FOTA_FULL_OTA));
    ASSERT_EQ(kzud("1,99,2"), ZOR_AT_PROMPT);
    EXPECT_EQ(send({"c"}), std::vector<int>{0});
    EXPECT_EQ(out(), "OK\r\ncomplete\r\n");
    EXPECT_EQ(get(ZOR_FOTA_FULL_OTA), "abc");
    EXPECT_FALSE(exists(ZOR_FOTA_OTA_SWU));  // recovery finds only the upload
    EXPECT_TRUE(wait_reboot());
}

TEST_F(Upload, FailuresAbandonTheUploadAndLeaveNothingBehind) {
    struct Case {
        const char* what;
        const char* set;
        const char* packet;
        std::string bytes;
    } cases[] = {
        {"packet sum 295", "3", "3,295,1", "abc"},
        {"past the size", "3", "4,394,1", "abcd"},
        {"whole sum wrong", "3", "3,297,1", "abd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_out();
        ASSERT_EQ(kzudset(std::string("1,") + kAbcCheck + "," + c.set), ZOR_AT_OK);
        ASSERT_EQ(kzud(c.packet), ZOR_AT_PROMPT);
        EXPECT_EQ(send({c.bytes}), std::vector<int>{0});
        EXPECT_EQ(out(), "ERR_exit_raw\r\n");
        EXPECT_FALSE(exists(ZOR_KZUD_PART_FILE));
        EXPECT_FALSE(exists(ZOR_FOTA_FULL_OTA));
        EXPECT_EQ(zor_kzud_state().written, 0u);
        EXPECT_EQ(zor_kzud_state().file, -1);
    }
    // the next upload must start with +KZUDSET: no file to write
    clear_out();
    ASSERT_EQ(kzud("3,294,1"), ZOR_AT_PROMPT);
    EXPECT_EQ(send({"abc"}), std::vector<int>{0});
    EXPECT_EQ(out(), "ERR_exit_raw\r\n");
    // and a fresh one starts from an empty file
    clear_out();
    ASSERT_EQ(kzudset(std::string("1,") + kAbcCheck + ",3"), ZOR_AT_OK);
    ASSERT_EQ(kzud("3,294,1"), ZOR_AT_PROMPT);
    EXPECT_EQ(send({"abc"}), std::vector<int>{0});
    EXPECT_EQ(out(), "complete\r\n");
    EXPECT_EQ(get(ZOR_FOTA_FULL_OTA), "abc");
    EXPECT_TRUE(wait_reboot());
    EXPECT_EQ(count_calls("reboot"), 1);
}

TEST_F(Upload, NoKeyNoUpload) {
    std::filesystem::remove(path(ZOR_FOTA_KEY_ORIGINAL));
    EXPECT_EQ(kzudset(std::string("1,") + kAbcCheck + ",3"), ZOR_AT_ERROR);
    EXPECT_FALSE(exists(ZOR_KZUD_PART_FILE));
    // no upload open: the first packet ends at once
    ASSERT_EQ(kzud("3,294,1"), ZOR_AT_PROMPT);
    EXPECT_EQ(send({"abc"}), std::vector<int>{0});
    EXPECT_EQ(out(), "ERR_exit_raw\r\n");
    EXPECT_FALSE(exists(ZOR_FOTA_FULL_OTA));
    EXPECT_EQ(bootenv(), "");
    EXPECT_EQ(count_calls("reboot"), 0);
}

TEST_F(Upload, ArgumentErrorsTouchNothing) {
    const char* kzudset_bad[] = {"2,5,5",
                                 "1,0,5",
                                 "1,5,0",
                                 "1,5",
                                 "1,5,5,5",
                                 "+1,5,5",
                                 " 1,5,5",
                                 "1,18446744073709551616,5",
                                 "1,5,4294967296",
                                 "1,-5,5",
                                 "1,\"5\",5",
                                 "1,5x,5",
                                 "?",
                                 "=?",
                                 ""};
    for (const char* a : kzudset_bad) {
        EXPECT_EQ(kzudset(a), ZOR_AT_ERROR) << a;
        EXPECT_FALSE(exists(ZOR_KZUD_PART_FILE)) << a;
    }
    EXPECT_EQ(kzudset("1,18446744073709551615,4294967295"), ZOR_AT_OK);  // the largest
    const char* kzud_bad[] = {"0,0,1", "1,2", "1,2,3,4", "-1,0,1", "1,4294967296,1",
                              "1,0,x", "?",   "=?",      ""};
    for (const char* a : kzud_bad) {
        EXPECT_EQ(kzud(a), ZOR_AT_ERROR) << a;
        EXPECT_FALSE(zor_at_datamode_active(0)) << a;
        EXPECT_EQ(zor_kzud_state().packet_remaining, 0u) << a;
    }
    EXPECT_EQ(zor_kzud_state().check_value, 18446744073709551615ull);
}

}  // namespace
