// "mobileControl"'s methods, the argument reader, the log channels, the runner and
// the status poll.
#include <libubox/blobmsg.h>
#include <libubox/uloop.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "mc_fixture.h"
#include "mc_mobile/mc_exec.h"
#include "mc_mobile/mc_log.h"
#include "mc_mobile/mc_registry.h"
#include "mc_mobile/mc_ubus.h"

namespace {

// A blobmsg table built for one test.
class Msg {
public:
    Msg() { blob_buf_init(&b_, 0); }
    ~Msg() { blob_buf_free(&b_); }
    Msg& str(const char* k, const char* v) {
        blobmsg_add_string(&b_, k, v);
        return *this;
    }
    Msg& u32(const char* k, uint32_t v) {
        blobmsg_add_u32(&b_, k, v);
        return *this;
    }
    Msg& boolean(const char* k, bool v) {
        blobmsg_add_u8(&b_, k, v);
        return *this;
    }
    Msg& table(const char* k) {
        void* c = blobmsg_open_table(&b_, k);
        blobmsg_add_string(&b_, "inner", "x");
        blobmsg_close_table(&b_, c);
        return *this;
    }
    blob_attr* head() { return b_.head; }

private:
    blob_buf b_{};
};

using McObject = McTest;

TEST_F(McObject, ParamReaderErrors) {
    char out[8];
    Msg m;
    m.str("config", "mobile_config").u32("num", 5).boolean("flag", true).table("tbl").str("e", "");
    struct Case {
        const char* name;
        blob_attr* msg;
        char* buf;
        size_t size;
        int rc;
        const char* want;
    } cases[] = {
        {"config", m.head(), out, sizeof out, 0, "mobile_"},  // cut to size - 1
        {"e", m.head(), out, sizeof out, 0, ""},
        {"num", m.head(), out, sizeof out, -1, nullptr},
        {"flag", m.head(), out, sizeof out, -1, nullptr},
        {"tbl", m.head(), out, sizeof out, -1, nullptr},
        {"missing", m.head(), out, sizeof out, -1, nullptr},
        {"CONFIG", m.head(), out, sizeof out, -1, nullptr},
        {"config", nullptr, out, sizeof out, -1, nullptr},
        {nullptr, m.head(), out, sizeof out, -1, nullptr},
        {"config", m.head(), nullptr, sizeof out, -1, nullptr},
        {"config", m.head(), out, 0, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        memset(out, '#', sizeof out);
        EXPECT_EQ(getParamValue_ByName(c.msg, c.name, c.buf, c.size), c.rc);
        if (c.want) {
            EXPECT_STREQ(out, c.want);
        } else {
            EXPECT_EQ(out[0], '#');  // nothing written on failure
        }
    }
    Msg empty;
    EXPECT_EQ(getParamValue_ByName(empty.head(), "config", out, sizeof out), -1);
}

int call(const char* method, blob_attr* msg) {
    for (int i = 0; i < mobile_control_obj.n_methods; ++i)
        if (strcmp(mobile_control_obj.methods[i].name, method) == 0)
            return mobile_control_obj.methods[i].handler(nullptr, &mobile_control_obj, nullptr,
                                                         method, msg);
    ADD_FAILURE() << "no method " << method;
    return -1;
}

TEST_F(McObject, TheFourMethods) {
    EXPECT_STREQ(mobile_control_obj.name, "mobileControl");
    ASSERT_EQ(mobile_control_obj.n_methods, 4);
    start_registry();
    Msg reload;
    reload.str("config", "profile_action_x");
    EXPECT_EQ(call("reload", reload.head()), 0);
    Msg get;
    get.str("get_type", "soft_version");
    EXPECT_EQ(call("get", get.head()), 0);
    Msg unknown;
    unknown.str("get_type", "no_such_value");
    EXPECT_EQ(call("get", unknown.head()), 0);
    Msg set;
    set.str("set_type", "nothing_known");
    EXPECT_EQ(call("set", set.head()), 0);
    Msg none;
    EXPECT_EQ(call("reload", none.head()), 0);
    EXPECT_EQ(call("get", none.head()), 0);
    EXPECT_EQ(call("set", none.head()), 0);
    std::string con = console();
    // The one served name answered (the module did not: "fail").
    EXPECT_EQ(replies(), std::vector<std::string>{"{\"result\":\"fail\"}"});
    for (const char* want :
         {"hanele config profile_action change done.\n", "mobile_control_reload done\n",
          "mobile_control handle ubus get soft_version done\n",
          "mobile control do not care about get no_such_value.\n",
          "mobile_control handle ubus get no_such_value done\n",
          "mobile control do not care about set nothing_known.\n",
          "mobile_control handle ubus set nothing_known done\n",
          "get Config Section Name from json failed\n", "get get_type from json failed\n",
          "get set_type from json failed\n"})
        EXPECT_TRUE(contains(con, want)) << want;
}

TEST_F(McObject, LogMethodTogglesTheConsole) {
    Msg none;
    call("log", none.head());
    EXPECT_EQ(mc_printf_on, 0);
    std::string off = console();
    // Said while still on; the line after the switch is not written.
    EXPECT_TRUE(contains(off, "\33[1m[ mobile_control_log ] "));
    EXPECT_TRUE(contains(off, "mobile_control mc_printf_on: 1->0\n\33[0m\r\n"));
    clear_console();
    MC_CONSOLE("quiet now");
    EXPECT_EQ(console(), "");
    call("log", none.head());
    EXPECT_EQ(mc_printf_on, 1);
    EXPECT_TRUE(contains(console(), "mobile_control mc_printf_on: 0->1\n"));
}

TEST_F(McObject, ConsoleLineShapeAndLength) {
    clear_console();
    MC_CONSOLE("hello %d", 7);
    std::string con = console();
    EXPECT_EQ(con.rfind("\33[1m[ TestBody ] ", 0), 0u) << con;
    EXPECT_TRUE(contains(con, ": hello 7\33[0m\r\n"));
    clear_console();
    std::string big(2000, 'x');
    mc_console_printf("%s", big.c_str());
    EXPECT_EQ(console(), std::string(511, 'x') + "\r\n");
    // The root's console only: no console file, no line, nothing made.
    std::filesystem::remove(root_ + "/dev/console");
    mc_console_printf("lost");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/dev/console"));
}

TEST_F(McObject, McLogFollowsTheDialThreshold) {
    testing::internal::CaptureStdout();
    mc_log(MC_LOG_INFO, "info %d\n", 1);
    mc_log(MC_LOG_NOTICE, "notice %d\n", 2);
    mc_log(MC_LOG_ERR, "error");
    g_mc_dial_log_level = MC_LOG_DEBUG;
    mc_log(MC_LOG_DEBUG, "debug\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "notice 2\nerrordebug\n");
}

TEST_F(McObject, ShellRunnerResults) {
    struct Case {
        const char* line;
        int rc;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", -1},
        {"kill -9 $$", -1},                // killed by a signal
        {"read x && exit 0; exit 2", -1},  // standard input is /dev/null
        {"echo out; echo err >&2", 0},
        {"no-such-program-here", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(system_exec_cmd(c.line), c.rc);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    EXPECT_EQ(system_exec_cmd(nullptr), -1);
    EXPECT_EQ(system_exec_fmt("exit %d", 0), 0);
    EXPECT_EQ(system_exec_fmt("exit %d", 4), -1);
}

TEST_F(McObject, TooLongFormattedLineIsNotRun) {
    std::string marker = root_ + "/ran";
    std::string pad(1100, ' ');
    // Cut at 1023 bytes this would still be a valid line that makes the marker.
    EXPECT_EQ(system_exec_fmt(": > %s;%s; exit 0", marker.c_str(), pad.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(contains(console(), "command line too long, not run"));
}

TEST_F(McObject, ArgumentRunnerKeepsValuesApart) {
    std::string out;
    // One argument stays one argument, whatever it holds.
    EXPECT_EQ(system_exec_output({"/bin/echo", "a; exit 3", "$(id)"}, out), -1)
        << "the root has no /bin/echo";
    std::filesystem::create_directories(root_ + "/bin");
    std::filesystem::create_symlink("/bin/echo", root_ + "/bin/echo");
    EXPECT_EQ(system_exec_output({"echo", "a; exit 3", "$(id)"}, out), 0);
    EXPECT_EQ(out, "a; exit 3 $(id)\n");
    EXPECT_EQ(system_exec_args({"echo", "x"}), 0);
    EXPECT_EQ(system_exec_args({}), -1);
}

TEST_F(McObject, PollQueriesSimAndCarrierEveryPeriod) {
    start_registry();
    svc_->clear_sent();
    mc_poll_period_ms = 20;
    uloop_init();
    mc_poll_start();
    // The first pass runs at once, before the loop.
    EXPECT_EQ(sent().size(), 2u);
    auto start = std::chrono::steady_clock::now();
    while (sent().size() < 6 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        uloop_run_timeout(20);
    mc_poll_stop();
    uloop_done();
    mc_poll_period_ms = 5000;
    auto lines = sent();
    ASSERT_GE(lines.size(), 6u);
    for (size_t i = 0; i + 1 < 6; i += 2) {
        EXPECT_EQ(lines[i], "AT+CPIN?");
        EXPECT_EQ(lines[i + 1], "AT+KZCAINFO?");
    }
}

TEST_F(McObject, PollWithoutMobileClientCallsNothing) {
    mc_new_mobile_client = [] { return static_cast<CMobileClient*>(nullptr); };
    init_mobile_config();
    mc_poll_period_ms = 10;
    uloop_init();
    mc_poll_start();
    for (int i = 0; i < 5; ++i) uloop_run_timeout(10);
    // It stays armed even so.
    EXPECT_TRUE(mc_poll_timer.pending);
    mc_poll_stop();
    uloop_done();
    mc_poll_period_ms = 5000;
    EXPECT_TRUE(sent().empty());
}

}  // namespace
