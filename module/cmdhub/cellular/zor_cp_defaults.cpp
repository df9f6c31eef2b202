// Modem defaults at start-up (see zor_cp_defaults.h). Every step runs whatever
// the one before it did: a refusal is logged and the sequence goes on.
#include "zor_cp_defaults.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_reply.h"
#include "common/log.h"
#include "connman_ctl.h"
#include "kv_storage.h"
#include "libat_transport.h"
#include "ofono_client.h"
#include "property.h"
#include "reply_format.h"
#include "zor_dial.h"
#include "zor_flight.h"
#include "zor_netreg.h"
#include "zor_ofono.h"
#include "zor_rat_model.h"
#include "zor_sim_cmds.h"

namespace {

constexpr uint32_t kChannelLimit = 16777216;
constexpr int kMaxLockPci = 512;
constexpr int kActLte = 12;
constexpr int kActWcdma = 14;

// A modem command whose refusal is only logged.
bool step(const char* cmd, const char* failed, const char* ok = nullptr) {
    bool accepted = zor_at_send_cp_on_port(0, cmd, nullptr) == ZOR_AT_OK;
    if (!accepted)
        LOG_E("%s", failed);
    else if (ok)
        LOG_D("%s", ok);
    return accepted;
}

bool step_printf(const char* failed, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool step_printf(const char* failed, const char* fmt, ...) {
    char cmd[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    return step(cmd, failed);
}

// A key of common.ini as text; false when missing.
bool common_text(const char* group, const char* key, std::string& out) {
    char* v = zor_kv_storage_common_get(group, key);
    if (!v) return false;
    out = v;
    zor_kv_storage_free(v);
    return true;
}

// A key of common.ini read as a strict decimal in [lo, hi]: 1 and *v set,
// 0 when missing (v untouched), -1 when present but not such a number.
int common_dec(const char* group, const char* key, int lo, int hi, int* v) {
    std::string text;
    if (!common_text(group, key, text)) return 0;
    int n = 0;
    if (zor_at_str_to_dec(text.c_str(), &n) != 1 || n < lo || n > hi) return -1;
    *v = n;
    return 1;
}

void fast_dormancy() {
    std::string flag, time;
    int f = 0, t = 1;
    if (common_text("ZORSETTING", "fd_flag", flag) && common_text("ZORSETTING", "fd_time", time)) {
        if (zor_at_str_to_int(flag.c_str(), &f, 10) != 1) f = 0;
        if (zor_at_str_to_int(time.c_str(), &t, 10) != 1) t = 0;
    }
    step_printf("set fast dormandy failed", "AT*FDY=%d,%d", f, t);
}

void cfun_mode() {
    int mode = 0;
    if (common_dec("ZORSETTING", "cfunmode", 0, 1, &mode) == 1 && mode == 1) {
        cmctl_set_online(0);
        zor_at_airplane_mode_set(true);
        property_set("zor.cfun.enable", "1");
        return;
    }
    zor_kv_storage_common_set("ZORSETTING", "cfunmode", "%d", 0);
    property_set("zor.cfun.enable", "0");
}

void data_roaming() {
    if (zor_at_property_int("persist.zor.network.dataroam", "1") != 1) return;
    zor_at_ofono_kzroamcfg_set(1);
    ofono_modem* modem = ofono_modem_handle();
    if (modem && ofono_has_interface(modem, OFONO_IF_CONNMAN))
        ofono_connman_set_roaming_allowed(modem, 1, nullptr, nullptr);
}

void bravel_extras() {
    std::string bw = zor_at_property_text("persist.zor.bwlimit", "1");
    if (bw == "0" || bw == "1")
        step_printf("set default value for +KZBWLIMIT command failed", "AT+KZBWLIMIT=%s\r\n",
                    bw.c_str());
    if (zor_simcfg_detect_start() != 0) LOG_E("Error, create zor_simcfg_detect thread failed.\n");
}

}  // namespace

int zor_celllock_defaults_apply() {
    // nothing stored, or the lock switched off: no lock (else every start
    // would lock the modem to channel 0, cell 0)
    int mode = 0;
    int has_mode = common_dec("CELLLOCK", "mode", 0, 1, &mode);
    if (has_mode < 0) return 0;
    std::string any;
    bool group = has_mode == 1 || common_text("CELLLOCK", "rat", any) ||
                 common_text("CELLLOCK", "type", any) || common_text("CELLLOCK", "earfcn", any) ||
                 common_text("CELLLOCK", "pci", any);
    if (!group || (has_mode == 1 && mode == 0)) {
        LOG_D("no cell lock stored");
        return 0;
    }
    int rat = 0, type = 0;
    if (common_dec("CELLLOCK", "rat", 0, 2, &rat) < 0 || (rat != 0 && rat != 2)) return 0;
    int act = rat == 2 ? kActWcdma : kActLte;
    if (common_dec("CELLLOCK", "type", 0, 1, &type) < 0) return 0;
    uint32_t earfcn = 0;
    std::string text;
    if (common_text("CELLLOCK", "earfcn", text)) {
        earfcn = static_cast<uint32_t>(std::atoi(text.c_str()));
        if (earfcn >= kChannelLimit || !channel_in_supported_band(act, earfcn)) return 0;
    }
    char cmd[96];
    if (type == 1) {
        if (act == kActWcdma)
            std::snprintf(cmd, sizeof cmd, "AT+SPCOMMLOCKFRQ=1,%d,1,0,%u\r\n", act, earfcn);
        else
            std::snprintf(cmd, sizeof cmd, "AT+SPCOMMLOCKFRQ=1,%d,1,%u\r\n", act, earfcn);
    } else {
        int pci = 0;
        if (common_dec("CELLLOCK", "pci", 0, kMaxLockPci, &pci) < 0) return 0;
        if (act == kActWcdma)
            std::snprintf(cmd, sizeof cmd, "AT+SPCOMMLOCKFRQ=1,%d,1,0,%u,%d\r\n", act, earfcn, pci);
        else
            std::snprintf(cmd, sizeof cmd, "AT+SPCOMMLOCKFRQ=1,%d,1,%u,%d\r\n", act, earfcn, pci);
    }
    return step(cmd, "set default value for zor_celllock command failed") ? 1 : 0;
}

namespace {

// The channel's call reports as the hub's call rows take them.
void call_reports() {
    step("AT+CRC=0\r\n", "set default value for crc command failed");
    if (!zor_at_customer_is("BRAVEL")) {
        step("AT+CLIR=2\r\n", "set Calling Line Identification Restriction failed");
        step("AT+CLIP=0\r\n", "set Calling Line Identification failed");
        step("AT+CCWA=0\r\n", "set default value for ccwa command failed");
    }
}

// Numeric errors: the host's CMEE form is made from them.
bool numeric_errors() {
    return step("AT+CMEE=1\r\n", "set default value for cmee command failed");
}

void character_set() {
    step("AT+CSCS=\"IRA\"\r\n", "set Select Terminal Character Set failed");
}

// What the hub's own rows need of its channel, whatever the host set.
void channel_settings() {
    // The hub's channel hears the packet events (the modem keeps the mode per
    // channel); the host's +CGEREP, kept by the hub, decides what of them the
    // host sees.
    step("AT+CGEREP=1,0\r\n", "set default value for +CGEREP command failed");
    zor_netreg_channel_modes_init();
    // Text-mode headers with the text's <length>, so that the channel reads a
    // text whole; the host's +CSDH is the hub's own.
    step("AT+CSDH=1\r\n", "set the channel's +CSDH failed");
}

// After a reset of the channel (a Z or &F of any client, a modem restart)
// the channel is at the modem's defaults: every setting of the channel that
// start-up gives, again, the report modes as the host's kept ones ask.
void channel_settings_again() {
    // The host's own Z or &F resets what the hub keeps of the host's settings,
    // as a module resets its own (V.250); another client's is no host's.
    if (zor_at_on_host_line()) {
        zor_netreg_host_modes_reset();
        zor_at_csdh_set(0);
        zor_at_cmee_set(0, 0);
    }
    call_reports();
    numeric_errors();
    character_set();
    channel_settings();
}

}  // namespace

int zor_at_cp_defaults_init(int port) {
    if (port == 0) {
        bool bravel = zor_at_customer_is("BRAVEL");
        step("AT+SPSWDATA\r\n", "set data card failed", "set data card success");
        fast_dormancy();
        std::string vtd = "1";
        common_text("MISC", "vtd", vtd);
        step_printf("set default value for vtd command failed", "AT+VTD=%s\r\n", vtd.c_str());
        call_reports();
        if (!numeric_errors()) zor_at_cmee_set(0, 1);
        step("AT+CSSN=0,0\r\n", "set default value for cssn command failed");
        int gprsfirst = 0;
        if (common_dec("ZORSETTING", "gprsfirst", 0, 1, &gprsfirst) != 1) gprsfirst = 0;
        step_printf("set default value for gprsfirst command failed", "AT+CALLBREAK=7,%d\r\n",
                    gprsfirst);
        if (bravel) {
            std::string cb;
            if (!common_text("ZORSETTING", "callbreak", cb))
                zor_kv_storage_common_set("ZORSETTING", "callbreak", "%d", 1);
            zor_at_send_at(0, "AT+COPS=3,2\r\n", nullptr);
        }
        cfun_mode();
        data_roaming();
        character_set();
        if (zor_celllock_defaults_apply() != 1)
            LOG_E("set default value for +KZCELLLOCK command failed");
        channel_settings();
        libat_on_channel_reset(channel_settings_again);
        if (zor_at_property_int("persist.log.output", "0") == 0)
            step(
                "AT+SPLOGLEVEL=1,0,\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\","
                "\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"\r\n",
                "set default value for +SPLOGLEVEL command failed");
        if (zor_at_customer_is("VASKO") || zor_at_property_text("persist.zor.plmnpers", "0") == "1")
            zor_plmnlock_replay(0);
        if (bravel) bravel_extras();
    }
    step("AT+SSAM=5\r\n", "set ssam failed", "set ssam success");
    step("AT+CEUS=1\r\n", "set CEUS failed", "set CEUS success");
    return 1;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_HOOK2_CP_DEFAULTS, ZOR_AT_HOOK, "2", zor_at_cp_defaults_init);

int zor_at_exec_cavims(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST)
        return zor_at_forward_and_reformat(ctx, ":", nullptr);
    int v = 0;
    if (ctx->mode == ZOR_AT_MODE_SET && ctx->argc == 1 &&
        zor_at_str_to_int_bounded(ctx->argv[0], &v) == 1 && v <= 1) {
        LOG_D("ims ctrl changed %d->%d", zor_ims_ctrl_get(), v);
        zor_ims_ctrl_set(v != 0 ? 1 : 0);
    }
    return ZOR_AT_NOT_HANDLED;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CAVIMS", zor_at_exec_cavims);

// The hub always answers verbosely and always gives result codes: only the
// settings it keeps anyway are accepted.
int zor_at_exec_atv(ATCmdContext* ctx) {
    const char* keep = std::strcmp(ctx->name, "V") == 0 ? "1" : "0";
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST || ctx->argc != 1 ||
        std::strcmp(ctx->argv[0], keep) != 0)
        return ZOR_AT_ERROR;
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "V", zor_at_exec_atv);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "Q", zor_at_exec_atv);
