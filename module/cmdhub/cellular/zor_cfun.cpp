// Functionality and power: +CFUN/+GCFUN mapped onto the modem's AT+SFUN with
// connman and the flight-mode flags kept in step, the W_DISABLE guard of
// AT+SFUN=4, power-off, the USB composition and the host's shell command.
#include "zor_cfun.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "at_timer.h"
#include "common/log.h"
#include "common/runner.h"
#include "connman_ctl.h"
#include "kv_storage.h"
#include "modem_reads.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_flight.h"

namespace {

constexpr int kAnyNumberLo = -999999999;

// A ZORSETTING flag of common.ini: 1 only when it is stored as 1.
int zorsetting_flag(const char* key) {
    char* v = zor_kv_storage_common_get("ZORSETTING", key);
    int n = 0;
    bool one = v && zor_at_str_to_dec(v, &n) == 1 && n == 1;
    zor_kv_storage_free(v);
    return one ? 1 : 0;
}

// Runs from the timer thread, after the reply is on the host port.
void run_reboot(void*) {
    common::RunResult r = common::run_program({"reboot"});
    if (!r.ok()) LOG_E("reboot: %s", common::run_status_name(r.status));
}

void run_shutdown(void*) {
    common::RunResult r = common::run_program({"shutdown", "-h", "now"});
    if (!r.ok()) LOG_E("shutdown: %s", common::run_status_name(r.status));
}

void schedule(ATTimerCallback cb, long sec, long usec) {
    struct timeval later = {sec, usec};
    if (!zor_timer_request_callback(cb, nullptr, &later)) LOG_E("timer not available");
}

constexpr const char* kCfunEnableKey = "zor.cfun.enable";

// The two flight-mode markers a +CFUN set leaves, stored before anything is
// switched: a marker that cannot be stored fails the command with both as
// they were, and a refusal of the modem can put them back.
class FlightMarkers {
public:
    // enable: the zor.cfun.enable text to store, or nullptr to leave it.
    FlightMarkers(bool airplane, const char* enable)
        : airplane_(airplane),
          airplane_before_(zor_at_airplane_mode_get() != 0),
          enable_(enable),
          enable_before_(zor_at_property_text(kCfunEnableKey, "")) {}
    bool store() {
        if (!zor_at_airplane_mode_set(airplane_)) return false;
        if (enable_ && enable_before_ != enable_ && property_set(kCfunEnableKey, enable_) != 0) {
            put_airplane_back();
            return false;
        }
        return true;
    }
    void put_back() {
        put_airplane_back();
        if (enable_ && enable_before_ != enable_ &&
            property_set(kCfunEnableKey, enable_before_.c_str()) != 0)
            LOG_E("%s not put back", kCfunEnableKey);
    }

private:
    void put_airplane_back() {
        if (!zor_at_airplane_mode_set(airplane_before_)) LOG_E("zor_at.airplane_mode not put back");
    }
    const bool airplane_, airplane_before_;
    const char* const enable_;
    const std::string enable_before_;
};

// The script by its path and without a shell: the path then maps into a
// device root like every other program path.
void KzusbmodThreadFunc2() {
    common::RunResult r = common::run_program({"/usr/bin/usbenum.sh", "usbmode"});
    if (!r.ok()) LOG_E("usbenum.sh usbmode: %s", common::run_status_name(r.status));
}

}  // namespace

int zor_at_exec_cfun(ATCmdContext* ctx) {
    int first = 0;
    if (zorsetting_flag("gcftest") == 1 && zor_at_arg_int(ctx, 0, kAnyNumberLo, 1, &first)) {
        LOG_D("As GCFTEST command be set to 1,force forward cfun comand to cp deal ");
        return ZOR_AT_NOT_HANDLED;
    }
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0,1,4,15),(0,1)");
    bool wdisable_on = zor_wdisable_holds();
    if (ctx->mode == ZOR_AT_MODE_READ) {
        if (wdisable_on) {
            zor_at_printf(ctx, "%s: 4,0", ctx->name);
            return ZOR_AT_OK;
        }
        ModemReply rsp;
        if (rsp.send("AT+CFUN?\r\n") != ZOR_AT_OK) return ZOR_AT_ERROR;
        const CfunRead read = zor_cfun_read(rsp.record());
        if (!read.answered) return ZOR_AT_ERROR;
        int fun = read.fun;
        if (fun == 0 && zor_at_airplane_mode_get()) fun = 4;
        zor_at_printf(ctx, "%s: %d,0", ctx->name, fun);
        return ZOR_AT_OK;
    }
    int fun = 0, rst = 0;
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc < 1 || ctx->argc > 2 ||
        !zor_at_arg_int(ctx, 0, 0, 15, &fun) || (fun != 0 && fun != 1 && fun != 4 && fun != 15) ||
        (ctx->argc == 2 && !zor_at_arg_int(ctx, 1, 0, 1, &rst)))
        return ZOR_AT_ERROR;
    int cfunmode = zorsetting_flag("cfunmode");
    if (rst == 1 || fun == 15) {
        // OK reaches the line's client before the module goes down; the timer's delay
        // gives the port time to drain
        zor_at_reply_early("\r\nOK\r\n");
        schedule(run_reboot, 0, 700 * 1000);
        return ZOR_AT_COMPLETE;
    }
    if (std::strcmp(ctx->name, "+CFUN") == 0 && fun == 1 && wdisable_on) return ZOR_AT_ERROR;
    // the airplane marker cleared, or set for 4; zor.cfun.enable by cfunmode
    const char* enable = cfunmode == 1 ? (fun == 1 ? "0" : "1") : (fun == 1 ? nullptr : "0");
    FlightMarkers markers(fun == 4, enable);
    if (!markers.store()) return ZOR_AT_ERROR;
    switch (fun) {
        case 0:
            cmctl_set_online(0);
            return zor_at_send_cp_or_refusal(ctx, "AT+SFUN=3\r\n");
        case 1: {
            int rc = zor_at_send_cp_or_refusal(ctx, "AT+SFUN=2\r\n");
            if (rc != ZOR_AT_OK) {
                markers.put_back();  // the radio stayed as it was
                return rc;
            }
            cmctl_set_online(1);
            return rc;
        }
        default:  // 4: flight mode, the modem keeps its radio state
            cmctl_set_online(0);
            return ZOR_AT_OK;
    }
}

int zor_at_exec_sfun(ATCmdContext* ctx) {
    int v = 0;
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 4, 4, &v))
        return ZOR_AT_NOT_HANDLED;
    if (zor_get_wdisable_gpio_value() == 0) return ZOR_AT_ERROR;
    return ZOR_AT_NOT_HANDLED;
}

int zor_at_exec_cpwroff(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (ctx->mode != ZOR_AT_MODE_EXEC || ctx->argc > 0) return ZOR_AT_ERROR;
    cmctl_set_online(0);
    schedule(run_shutdown, 1, 0);
    return ZOR_AT_OK;
}

int zor_at_exec_kzusbmode(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(34-39)\r\n");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        char v[PROP_VALUE_MAX];
        property_get("persist.sys.usbmode", v, "NOT FOUND");
        if (std::strcmp(v, "NOT FOUND") == 0) {
            LOG_E("getprop usbmode_prop_name error");
            return ZOR_AT_ERROR;
        }
        zor_at_printf(ctx, "%s: %s\r\n", ctx->name, v);
        return ZOR_AT_OK;
    }
    char mode[8];
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 ||
        !zor_at_arg_text(ctx, 0, mode, sizeof mode))
        return ZOR_AT_ERROR;
    static const char* const kModes[] = {"34", "35", "36", "37", "38", "39", "94"};
    for (const char* m : kModes) {
        if (std::strcmp(mode, m) != 0) continue;
        if (property_set("persist.sys.usbmode", m) != 0) return ZOR_AT_ERROR;
        common::run_program({"sync"});
        return ZOR_AT_OK;
    }
    if (std::strcmp(mode, "87") == 0) {
        try {
            std::thread(KzusbmodThreadFunc2).detach();
        } catch (const std::system_error&) {
            LOG_E("create KzusbmodThreadFunc2 error");
        }
    }
    return ZOR_AT_ERROR;
}

int zor_at_exec_syscmd(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_OK;
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "%s=system command ", ctx->name);
        return ZOR_AT_OK;
    }
    if (ctx->argc < 1 || !ctx->argv[0]) return ZOR_AT_ERROR;
    std::string line = ctx->argv[0];
    if (!line.empty() && line.front() == '"') line.erase(0, 1);
    if (!line.empty() && line.back() == '"') line.pop_back();
    if (line.empty()) return ZOR_AT_ERROR;  // nothing to run
    std::printf("------zor_at_exec_syscmd-----begin-\n");
    common::RunOptions quiet;
    quiet.quiet = true;  // the host gets no output, only OK
    common::RunResult r = common::run_shell(line, quiet);
    LOG_D("zor_at_exec_syscmd: exit %d (%s)", r.exit_code, common::run_status_name(r.status));
    std::printf("-zor_at_exec_syscmd---end---\n");
    std::fflush(stdout);
    return ZOR_AT_OK;
}

ZOR_AT_FIXED_ROW("+CFUN", zor_at_exec_cfun);
ZOR_AT_FIXED_ROW("+GCFUN", zor_at_exec_cfun);
ZOR_AT_FIXED_ROW("+SFUN", zor_at_exec_sfun);
ZOR_AT_FIXED_ROW("+CPWROFF", zor_at_exec_cpwroff);
ZOR_AT_FIXED_ROW("+KZUSBMODE", zor_at_exec_kzusbmode);
ZOR_AT_FIXED_ROW("+SYSCMD", zor_at_exec_syscmd);
