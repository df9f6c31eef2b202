// SIM commands and the SIM indication URC. The +ECIND row runs on the modem
// library's thread, the ICCID check on the session thread, the detector on a
// thread of its own.
#include "zor_sim_cmds.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "common/log.h"
#include "data_link.h"
#include "kv_storage.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_flight.h"

std::atomic<unsigned char> zor_sim_state{0};

namespace {

constexpr const char* kAtReadyKey = "persist.zor.atc.mstart.atready";
constexpr const char* kSimReadyKey = "persist.zor.atc.mstart.simready";
constexpr const char* kSimPeriodKey = "persist.zor.atc.simperiod";
constexpr const char* kSimCountKey = "persist.zor.atc.simattcount";
constexpr const char* kApnSwitchKey = "persist.zor.sim.apnswitch";
constexpr const char* kSimGroup = "SIMCARD";
constexpr const char* kLastIccidKey = "last_imsi";
constexpr int kSimAttMax = 300;

// A property read with the hub's number parser; false when it does not read.
bool prop_int(const char* key, const char* def, int* out) {
    return zor_at_str_to_int(zor_at_property_text(key, def).c_str(), out, 10) == 1;
}

int prop_int_or_zero(const char* key) {
    int v = 0;
    return prop_int(key, "0", &v) ? v : 0;
}

// ---- the detector ----

struct Detector {
    std::mutex mutex;  // guards generation (a leaf lock)
    std::condition_variable changed;
    unsigned generation = 0;
};
Detector g_detector;
std::atomic<int> g_second_ms{1000};

bool detector_current(unsigned gen) {
    std::lock_guard<std::mutex> lk(g_detector.mutex);
    return g_detector.generation == gen;
}

// Sleeps the seconds; false, at once, when a newer start replaced this run.
bool detector_sleep(unsigned gen, int seconds) {
    std::unique_lock<std::mutex> lk(g_detector.mutex);
    auto wait = std::chrono::milliseconds(static_cast<long long>(seconds) * g_second_ms.load());
    return !g_detector.changed.wait_for(lk, wait, [&] { return g_detector.generation != gen; });
}

// One run of the detector; what ended it.
const char* detect_run(unsigned gen, int period, int count, int* tries) {
    if (period <= 0 || count < 0) return "off";
    if (!detector_sleep(gen, 3)) return "replaced";
    for (*tries = 0; count == 0 || *tries < count; ++*tries) {
        if (!detector_current(gen)) return "replaced";
        if (zor_at_send_cp_on_port(0, "AT+CPIN?\r\n", nullptr) != ZOR_AT_CME_ERROR) return "sim";
        if (!detector_current(gen)) return "replaced";
        // the host's flight mode and W_DISABLE keep the radio off: the retry
        // waits its period without turning it on
        if (zor_at_airplane_mode_get() || zor_wdisable_holds())
            LOG_I("zor_simcfg_detect: radio held off, no retry");
        else
            zor_at_send_cp_on_port(0, "AT+SFUN=2\r\n", nullptr);
        if (!detector_sleep(gen, period)) return "replaced";
    }
    return "count";
}

void zor_simcfg_detect(unsigned gen) {
    int period = prop_int_or_zero(kSimPeriodKey);
    int count = prop_int_or_zero(kSimCountKey);
    LOG_I("zor_simcfg_detect: period %d, count %d", period, count);
    int tries = 0;
    const char* why = detect_run(gen, period, count, &tries);
    LOG_I("zor_simcfg_detect: end (%s) after %d retries", why, tries);
}

void start_detector_logged() {
    if (zor_simcfg_detect_start() != 0) LOG_E("Error, create zor_simcfg_detect thread failed.\n");
}

// ---- commands ----

int zor_at_exec_kzusim(ATCmdContext* ctx) {
    if (ctx->mode == ZOR_AT_MODE_TEST) return ZOR_AT_ERROR;
    ModemReply r;
    int type = 0;
    if (r.send("AT+EUICC?\r\n") != ZOR_AT_OK || !r.field(0, 2) ||
        !zor_at_str_to_int(r.field(0, 2), &type, 10) || type == 255)
        return ZOR_AT_ERROR;
    return zor_at_value_reply(ctx, type);
}

// Two numbers of lo..hi into two properties, stored as plain numbers.
int set_prop_pair(ATCmdContext* ctx, int hi, const char* key1, const char* key2) {
    int a = 0, b = 0;
    if (!zor_at_arg_int(ctx, 0, 0, hi, &a) || !zor_at_arg_int(ctx, 1, 0, hi, &b)) return 0;
    if (property_set(key1, std::to_string(a).c_str()) != 0 ||
        property_set(key2, std::to_string(b).c_str()) != 0)
        return 0;
    return 1;
}

int zor_at_exec_mstart(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0,1),(0,1)");
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "%s: %s,%s", ctx->name,
                          zor_at_property_text(kAtReadyKey, "1").c_str(),
                          zor_at_property_text(kSimReadyKey, "1").c_str());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET:
            if (ctx->argc != 2) return ZOR_AT_ERROR;
            return set_prop_pair(ctx, 1, kAtReadyKey, kSimReadyKey) ? ZOR_AT_OK : ZOR_AT_ERROR;
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_tpin(ATCmdContext* ctx) {
    if (ctx->mode != ZOR_AT_MODE_READ) return ZOR_AT_ERROR;
    ModemReply r;
    if (r.send("AT+CPINR=\"SIM*\"\r\n") != ZOR_AT_OK) return ZOR_AT_ERROR;
    int left[4];
    for (int i = 0; i < 4; ++i) {
        const char* f = r.field(i, 1);
        if (!f || !zor_at_str_to_int(f, &left[i], 10)) return ZOR_AT_ERROR;
    }
    // the reply lists PIN, PUK, PIN2, PUK2; the host reads PIN, PIN2, PUK, PUK2
    zor_at_printf(ctx, "%s: %d,%d,%d,%d", ctx->name, left[0], left[2], left[1], left[3]);
    return ZOR_AT_OK;
}

int cimi_read(ATCmdContext* ctx) {
    ModemReply r;
    if (r.send("AT+CIMI\r\n") == ZOR_AT_OK) {
        std::string imsi;
        if (!r.bare_field(0, 0, imsi)) return ZOR_AT_ERROR;
        zor_at_printf(ctx, "%s: %s", ctx->name, imsi.c_str());
        return ZOR_AT_OK;
    }
    std::string error = r.field(0, 0) ? r.field(0, 0) : "";
    ModemReply cmee;
    if (cmee.send_at("AT+CMEE?\r\n") != ZOR_AT_OK) return ZOR_AT_ERROR;
    const char* mode = cmee.field(0, 0);
    if (!mode || (std::strcmp(mode, "1") != 0 && std::strcmp(mode, "2") != 0)) return ZOR_AT_ERROR;
    zor_at_printf(ctx, "+CME ERROR: %s", error.c_str());
    return ZOR_AT_COMPLETE;
}

int zor_at_exec_cimi(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_READ:
            return cimi_read(ctx);
        case ZOR_AT_MODE_EXEC:
        case ZOR_AT_MODE_SET:
            return ctx->argc == 0 ? ZOR_AT_NOT_HANDLED : ZOR_AT_ERROR;
        default:
            return ZOR_AT_ERROR;
    }
}

int zor_at_exec_cpinr(ATCmdContext* ctx) {
    return ctx->mode == ZOR_AT_MODE_TEST ? ZOR_AT_OK : ZOR_AT_NOT_HANDLED;
}

int zor_at_exec_kzsimatt(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0-300),(0-300)");
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "%s: %s,%s", ctx->name,
                          zor_at_property_text(kSimPeriodKey, "0").c_str(),
                          zor_at_property_text(kSimCountKey, "0").c_str());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET:
            if (!set_prop_pair(ctx, kSimAttMax, kSimPeriodKey, kSimCountKey)) return ZOR_AT_ERROR;
            start_detector_logged();
            return ZOR_AT_OK;
        default:
            return ZOR_AT_ERROR;
    }
}

void queue_sim_check() {
    if (!zor_at_idle_proc_add(zor_at_idle_ChecksimChanged_proc, zor_idle_arg_from(0)))
        LOG_W("zor_at_urc_ecind: the SIM check could not be queued");
}

void urc_out(int port, const char* text) {
    zor_at_urc_output(port, text, static_cast<int>(std::strlen(text)));
}

}  // namespace

int zor_simcfg_detect_start() {
    unsigned gen;
    {
        std::lock_guard<std::mutex> lk(g_detector.mutex);
        gen = ++g_detector.generation;
    }
    g_detector.changed.notify_all();
    try {
        std::thread(zor_simcfg_detect, gen).detach();
    } catch (const std::system_error&) {
        return -1;
    }
    return 0;
}

void zor_simcfg_detect_set_second_ms(int ms) {
    g_second_ms = ms > 0 ? ms : 1;
}

int zor_at_urc_ecind(const char* /*line*/, ATUrcParams* params, int port) {
    if (!params || params->argc <= 0 || !params->argv) return 0;
    int f[3] = {0, 0, 0};
    int k = 0;
    while (k < 3 && k < params->argc && params->argv[k] &&
           zor_at_str_to_int(params->argv[k], &f[k], 10) == 1)
        ++k;
    if (k < 2 || f[0] != 3) return 0;
    if (k < 3) f[2] = 0;
    unsigned char state = zor_sim_state;
    if (f[1] == 100) {
        if (state != 1 && state != 2) queue_sim_check();
        zor_sim_state = 1;
        return 1;
    }
    if (k == 3 && f[1] == 1 && (f[2] == 34 || f[2] == 2 || (f[2] == 1 && state == 3))) {
        urc_out(port, "\r\n+SIM: Removed\r\n");
        urc_out(port, "\r\n+SIM DROP\r\n");
        zor_sim_state = 0;
        if (zor_at_customer_is("BRAVEL")) start_detector_logged();
        return 1;
    }
    if (f[1] != 0 && f[1] != 2) return 0;
    int simready = 0;
    if (!prop_int(kSimReadyKey, "1", &simready) || simready == 0) return 1;
    if (params->argc == 4) {
        if (zor_sim_state == 1 && f[2] >= 0 && f[2] <= 4) {
            urc_out(port, "\r\n+SIM: Inserted\r\n");
            zor_sim_state = 3;
        }
        state = zor_sim_state;
        if (f[2] == 0 && (state == 1 || state == 3)) {
            urc_out(port, "\r\n+SIM Ready\r\n");
            zor_sim_state = 2;
        }
    }
    queue_sim_check();
    return 1;
}

void zor_at_idle_ChecksimChanged_proc(ZorIdleArg /*arg*/, int /*port*/) {
    ModemReply r;
    if (r.send("AT+CCID\r\n") != ZOR_AT_OK) {
        LOG_E("zor_at_send_cp_on_default(AT+CCID\r\n) failed.");
        return;
    }
    const char* field = r.field(0, 0);
    if (!field) {
        LOG_E("zor_at_idle_ChecksimChanged_proc failed, didn't get imsi");
        return;
    }
    std::string copy = field;
    std::string iccid = zor_str_trim(&copy[0], "\"");
    char* last = zor_kv_storage_usr_get(kSimGroup, kLastIccidKey);
    bool same = last && iccid == last;
    bool first = !last;
    zor_kv_storage_free(last);
    if (same) return;
    if (!first && zor_at_property_int(kApnSwitchKey, "1") != 0) {
        // the data rows empty usr.ini while no command is on a context
        if (zor_data_link().sim_changed())
            LOG_I("zor_at_idle_ChecksimChanged_proc: another SIM card, usr.ini emptied");
        else
            LOG_E(
                "zor_at_idle_ChecksimChanged_proc: another SIM card, usr.ini emptied, not all "
                "saved");
    }
    zor_kv_storage_usr_set(kSimGroup, kLastIccidKey, "%s", iccid.c_str());
}

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZUSIM", zor_at_exec_kzusim);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+MSTART", zor_at_exec_mstart);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TPIN", zor_at_exec_tpin);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CIMI", zor_at_exec_cimi);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+CPINR", zor_at_exec_cpinr);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZSIMATT", zor_at_exec_kzsimatt);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_URC, "+ECIND", zor_at_urc_ecind);
