// Log control (see zor_log_ctrl.h). Programs go through the runner with
// separate arguments; the kernel switches are written natively.
#include "zor_log_ctrl.h"

#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "at_api.h"
#include "common/device_path.h"
#include "common/log.h"
#include "common/runner.h"
#include "dump_switch.h"
#include "property.h"
#include "zor_gpio.h"
#include "zor_nwmode_cmds.h"

std::atomic<int> zor_log_output_mode{0};

namespace {

constexpr unsigned kAfterAtMs = 1000;
constexpr int kPsTimeoutMs = 3000;
const char* const kCollector = "/usr/bin/kzlogd";
const char* const kCollectorFile = "/mnt/data/yocto.log";

#define ZOR_CP_LOG_MASKS                    \
    "\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"," \
    "\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\""

const char* const kCpLogOn[] = {
    "AT+ARMLOG=1",
    "AT+SPLOGLEVEL=1,3," ZOR_CP_LOG_MASKS,
    "AT+SPDSPOP=2",
    "AT+SPPCMDUMP=1,0,1,25166079",
    "AT+SPDSP=65535,0,0,4096",
    "AT+SPCAPLOG=1",
    "AT+SPCAPLEN=80",
};
const char* const kCpLogOff[] = {
    "AT+ARMLOG=0",
    "AT+SPLOGLEVEL=1,0," ZOR_CP_LOG_MASKS,
    "AT+SPDSPOP=0",
    "AT+SPCAPLOG=0",
};

void run(const std::vector<std::string>& argv) {
    common::RunOptions opt;
    opt.quiet = true;
    common::RunResult r = common::run_program(argv, opt);
    if (!r.ok()) LOG_E("%s: %s", argv[0].c_str(), common::run_status_name(r.status));
}

// One +KZLOGEN at a time, whichever client sends it: the log mode, the
// modem's list and the daemons it switches are left as the last one set them.
// Taken before the dump setting's turn; held while the modem answers.
std::mutex g_kzlogen_mu;

void stop_log_daemons() {
    if (zor_process_is_exist("syslogd") || zor_process_is_exist("klogd")) {
        run({"killall", "-9", "syslogd"});
        run({"killall", "-9", "klogd"});
    }
}

void syslog_script(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/etc/init.d/syslog"};
    argv.insert(argv.end(), args.begin(), args.end());
    run(argv);
}

// Runs in the background; a thread reaps it so that it leaves no zombie.
void start_collector(const std::string& file) {
    common::BackgroundProcess p;
    if (!p.start({kCollector, "-p", file}, true)) {
        LOG_E("%s: %s", kCollector, common::run_status_name(p.start_status()));
        return;
    }
    pid_t pid = p.release();
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

void modem_wake() {
    zor_at_send_cp_on_port(0, "AT\r\n", nullptr);
    zor_nwmode_sleep_ms(kAfterAtMs);
}

}  // namespace

int zor_process_is_exist(const char* name) {
    if (!name || !*name) return 0;
    common::RunOptions opt;
    opt.capture = true;
    opt.timeout_ms = kPsTimeoutMs;
    common::RunResult r = common::run_program({"ps"}, opt);
    LOG_D("[zor_process_is_exist] process_name:\"%s\", cmd:\"%s\"", name, "ps");
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
        if (line.find(name) == std::string::npos) continue;
        LOG_D("[zor_process_is_exist] rsp_buf:\"%s\"", line.c_str());
        return 1;
    }
    return 0;
}

namespace {

// The modem's log list (on is 0 or 1); 1 when every command was accepted.
int send_cp_log_list(int on) {
    const char* const* list = on ? kCpLogOn : kCpLogOff;
    size_t n = on ? sizeof kCpLogOn / sizeof kCpLogOn[0] : sizeof kCpLogOff / sizeof kCpLogOff[0];
    for (size_t i = 0; i < n; i++) {
        std::string cmd = std::string(list[i]) + "\r\n";
        if (zor_at_send_cp_on_port(0, cmd.c_str(), nullptr) != ZOR_AT_OK) {
            LOG_E("[zor_at_enable_CP_log] \"%s\" set error!", list[i]);
            return 0;
        }
    }
    return 1;
}

}  // namespace

int zor_at_enable_CP_log(int on) {
    if (on != 0 && on != 1) return 0;
    int ok = send_cp_log_list(on);
    DumpSettingTurn turn;
    zor_dev_write(ZOR_DUMP_SYSDUMP_ENABLE, on ? "1\n" : "0\n", 2);
    return ok;
}

int zor_log_output_init(int) {
    char buf[PROP_VALUE_MAX];
    property_get("persist.log.output", buf, "no_value");
    int value = std::strcmp(buf, "no_value") == 0 ? -1 : std::atoi(buf);
    if (value < 0 || value > 2) return 1;
    stop_log_daemons();
    zor_log_output_mode = value;
    if (value == 0)
        syslog_script({"stop"});
    else if (value == 1)
        syslog_script({"start"});
    else
        syslog_script({"start", "console"});
    modem_wake();
    if (zor_at_enable_CP_log(value != 0))
        LOG_D("zor_log_output_init: enable CP log");
    else
        LOG_E("zor_log_output_init: enable CP log ERROR");
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK0_LOG_OUTPUT, ZOR_AT_HOOK, "0", zor_log_output_init);

int zor_at_exec_kzlogen(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-1)");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        return zor_at_value_reply(ctx, zor_log_output_mode.load());
    }
    int value = 0;
    if (ctx->argc < 1 || ctx->argc > 2 || !zor_at_arg_int(ctx, 0, 0, 2, &value))
        return ZOR_AT_ERROR;
    std::lock_guard<std::mutex> one_at_a_time(g_kzlogen_mu);
    {
        // Stored first: a mode the next start would not have is no success,
        // and nothing is switched. The dump setting and its switches in one
        // step against +DUMPEN.
        DumpSettingTurn turn;
        const std::string dumpen_before = zor_at_property_text(ZOR_DUMP_SETTING, "");
        if (property_set(ZOR_DUMP_SETTING, value ? "1" : "0") != 0) return ZOR_AT_ERROR;
        if (property_set("persist.log.output", value == 0 ? "0" : value == 1 ? "1" : "2") != 0) {
            if (property_set(ZOR_DUMP_SETTING, dumpen_before.c_str()) != 0)
                LOG_E("[zor_at_exec_kzlogen] persist.pm.dumpen not put back");
            return ZOR_AT_ERROR;
        }
        zor_dump_switches_set(value != 0);
    }
    zor_log_output_mode = value;
    int result = ZOR_AT_OK;
    // The modem's list ends in the kernel's switch, which a +DUMPEN meanwhile
    // may have set again: the switches follow the setting as it stands.
    auto cp_log = [](int on) {
        int ok = send_cp_log_list(on);
        zor_dump_switches_follow_setting();
        return ok;
    };
    if (value == 0) {
        run({"killall", "-9", "kzlogd"});
        zor_at_print(ctx, "+KZLOGEN: kzlogd stop.\r\n", -1);
        if (cp_log(0)) {
            zor_at_print(ctx, "+KZLOGEN: modem log stop.\r\n", -1);
        } else {
            zor_at_print(ctx, "+KZLOGEN: modem log stop error.\r\n", -1);
            result = ZOR_AT_ERROR;
        }
        syslog_script({"stop"});
        zor_at_print(ctx, "+KZLOGEN: syslog stop.\r\n", -1);
        return result;
    }
    modem_wake();
    if (cp_log(1)) {
        zor_at_print(ctx, "+KZLOGEN: modem log start.\r\n", -1);
    } else {
        zor_at_print(ctx, "+KZLOGEN: modem log start error.\r\n", -1);
        result = ZOR_AT_ERROR;
    }
    stop_log_daemons();
    if (value == 2) {
        syslog_script({"start", "console"});
        zor_at_print(ctx, "+KZLOGEN: syslog start to console.\r\n", -1);
        return result;
    }
    syslog_script({"start"});
    zor_at_print(ctx, "+KZLOGEN: syslog start.\r\n", -1);
    if (zor_process_is_exist("kzlogd")) {
        zor_at_print(ctx, "+KZLOGEN: kzlogd already existed.\r\n", -1);
        run({"killall", "-9", "kzlogd"});
        zor_at_print(ctx, "+KZLOGEN: kzlogd stop.\r\n", -1);
    }
    std::string file = kCollectorFile;
    if (ctx->argc == 2) {
        int suffix = 0;
        if (!zor_at_arg_int(ctx, 1, 0, INT_MAX, &suffix)) return ZOR_AT_ERROR;
        file += "." + std::to_string(suffix);
    }
    start_collector(file);
    zor_at_print(ctx, "+KZLOGEN: kzlogd start.\r\n", -1);
    return result;
}
ZOR_AT_FIXED_ROW("+KZLOGEN", zor_at_exec_kzlogen);
