// +KZSET, the maker's settings family: one row of type 6 per setting, in the
// order of the full listing. Values go to the modem first where a command is
// sent; they are stored only after its OK, as data, never as a format.
#include "kzset.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "boot_env.h"
#include "common/log.h"
#include "common/text.h"
#include "kv_storage.h"
#include "property.h"
#include "zor_ofono.h"

namespace {

const char kGroup[] = "ZORSETTING";

// A stored key as text; "" and false when missing.
bool stored(const char* key, std::string& out) {
    char* v = zor_kv_storage_common_get(kGroup, key);
    if (!v) return false;
    out = v;
    zor_kv_storage_free(v);
    return true;
}

int stored_int(const char* key, bool* present) {
    std::string text;
    int v = 0;
    *present = stored(key, text);
    if (*present && !zor_at_str_to_int_bounded(text.c_str(), &v)) v = 0;
    return v;
}

bool is_read(const ATCmdContext* ctx) {
    return ctx->mode == ZOR_AT_MODE_READ;
}

// A stored 0 or 1 of the family: CSFBEN, CALLBREAK, CFUNMODE, GCFTEST.
int stored_flag(ATCmdContext* ctx, const char* key) {
    return zor_at_flag_setting(ctx, ZorAtFlag{"+KZSET", kGroup, key, "0"});
}

// Read as "+KZSET: "<name>",<pair>" when both keys are there, else ",0".
int read_pair(ATCmdContext* ctx, const char* k1, const char* k2, bool zero_flag_alone) {
    bool p1 = false, p2 = false;
    int v1 = stored_int(k1, &p1), v2 = stored_int(k2, &p2);
    if (p1 && p2 && !(zero_flag_alone && v1 == 0))
        zor_at_printf(ctx, "+KZSET: \"%s\",%d,%d", ctx->name, v1, v2);
    else
        zor_at_printf(ctx, "+KZSET: \"%s\",%d", ctx->name, 0);
    return ZOR_AT_OK;
}

int kzset_fastdormancy(ATCmdContext* ctx) {
    if (is_read(ctx)) return read_pair(ctx, "fd_flag", "fd_time", true);
    const char* flag = ctx->argc >= 1 ? ctx->argv[0] : nullptr;
    const char* time = nullptr;
    int v = 0;
    if (ctx->argc == 2 && zor_at_arg_int(ctx, 0, 0, 1, &v) &&
        zor_at_arg_int(ctx, 1, 1, 65535, &v)) {
        time = ctx->argv[1];
    } else if (ctx->argc == 1 && zor_at_arg_int(ctx, 0, 0, 0, &v)) {
        time = "65535";
    } else {
        return ZOR_AT_ERROR;
    }
    if (zor_at_send_cp_printf(ctx, "AT*FDY=%s,%s\r\n", flag, time) != ZOR_AT_OK)
        return ZOR_AT_ERROR;
    zor_kv_storage_common_set(kGroup, "fd_flag", "%s", flag);
    zor_kv_storage_common_set(kGroup, "fd_time", "%s", time);
    return ZOR_AT_OK;
}

int kzset_csfben(ATCmdContext* ctx) {
    return stored_flag(ctx, "csfben");
}
int kzset_callbreak(ATCmdContext* ctx) {
    return stored_flag(ctx, "callbreak");
}
int kzset_cfunmode(ATCmdContext* ctx) {
    return stored_flag(ctx, "cfunmode");
}
int kzset_gcftest(ATCmdContext* ctx) {
    return stored_flag(ctx, "gcftest");
}

int kzset_gprsfirst(ATCmdContext* ctx) {
    if (is_read(ctx)) return stored_flag(ctx, "gprsfirst");
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
    if (zor_at_send_cp_printf(ctx, "AT+CALLBREAK=7,%d\r\n", v) != ZOR_AT_OK) return ZOR_AT_ERROR;
    zor_kv_storage_common_set(kGroup, "gprsfirst", "%d", v);
    return ZOR_AT_OK;
}

int kzset_simphase(ATCmdContext* ctx) {
    if (is_read(ctx)) {
        int value = -1;
        std::string line;
        if (zor_boot_env_line("sim_detach", &line)) {
            line = line.substr(0, 47);
            LOG_D("fota get_fw_printenv=%s\n", line.c_str());
            size_t eq = line.find('=');
            if (eq != std::string::npos) value = line.c_str()[eq + 1] == '0' ? 0 : 1;
        }
        zor_at_printf(ctx, "+KZSET: \"%s\",%d", ctx->name, value);
        return ZOR_AT_OK;
    }
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
    const bool written = zor_boot_env_set("sim_detach", v ? "1" : "0");
    sync();
    // the boot environment not written is no success
    return written ? ZOR_AT_OK : ZOR_AT_ERROR;
}

int retry_setting(ATCmdContext* ctx, int mode, const char* time_key, const char* count_key) {
    if (is_read(ctx)) return read_pair(ctx, time_key, count_key, false);
    int v = 0;
    if (ctx->argc != 2 || !zor_at_arg_int(ctx, 0, 5, 30, &v) || !zor_at_arg_int(ctx, 1, 2, 4, &v))
        return ZOR_AT_ERROR;
    if (zor_at_send_cp_printf(ctx, "AT+PDPRETRY=%d,%s,%s\r\n", mode, ctx->argv[0], ctx->argv[1]) !=
        ZOR_AT_OK)
        return ZOR_AT_ERROR;
    zor_kv_storage_common_set(kGroup, time_key, "%s", ctx->argv[0]);
    zor_kv_storage_common_set(kGroup, count_key, "%s", ctx->argv[1]);
    return ZOR_AT_OK;
}

int kzset_actretry(ATCmdContext* ctx) {
    return retry_setting(ctx, 2, "actretry_time", "actretry_count");
}
int kzset_dearetry(ATCmdContext* ctx) {
    return retry_setting(ctx, 3, "dearetry_time", "dearetry_count");
}

int kzset_dataroam(ATCmdContext* ctx) {
    if (is_read(ctx)) {
        int allowed = 1;
        zor_at_ofono_dataroam_get(&allowed);
        LOG_D("get allowed=%d", allowed);
        zor_at_printf(ctx, "+KZSET: \"%s\",%d", ctx->name, allowed);
        return ZOR_AT_OK;
    }
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
    LOG_D("set allowed = %d", v);
    return zor_at_ofono_dataroam_set(v) ? ZOR_AT_OK : ZOR_AT_ERROR;
}

int kzset_plmnlockcfg(ATCmdContext* ctx) {
    return zor_at_flag_setting(ctx, ZorAtFlag{"+KZSET", nullptr, "persist.zor.plmnpers", "0"});
}

// The setting a +KZSET line names: "CSFBEN?", CSFBEN? and "CSFBEN"? alike ask
// for its read form (the quotes may close before the "?"), case ignored.
bool kzset_member(const char* arg, std::string* out, int* mode) {
    std::string name = common::trim(arg, " \"");
    *mode = ZOR_AT_MODE_EXEC;
    if (!name.empty() && name.back() == '?') {
        *mode = ZOR_AT_MODE_READ;
        name.pop_back();
        name = common::trim(name, " \"");
    }
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *out = name;
    return !name.empty();
}

// The listing frames each setting's line on its own; one named setting is
// framed on its first print only.
const ZorAtFamily kKzset{ZOR_AT_KZSET, kzset_member, true, true};

}  // namespace

int zor_at_exec_bwlimit(ATCmdContext* ctx) {
    if (is_read(ctx))
        return zor_at_flag_setting(ctx, ZorAtFlag{"+KZSET", nullptr, "persist.zor.bwlimit", "1"});
    int v = 0;
    if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &v)) return ZOR_AT_ERROR;
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "AT+kzbwlimit=%d\r\n", v);
    int ret = zor_at_send_cp_or_refusal(ctx, cmd);
    if (ret != ZOR_AT_OK) {
        LOG_D("[zor_at_exec_bwlimit]: send to cp: [%s], ret: [%d]", cmd, ret);
        return ret;
    }
    LOG_D("[zor_at_exec_bwlimit]: set property bwlimit: [%d], send to cp: [%s]", v, cmd);
    return property_set("persist.zor.bwlimit", v ? "1" : "0") == 0 ? ZOR_AT_OK : ZOR_AT_ERROR;
}

int zor_at_exec_kzset(ATCmdContext* ctx) {
    LOG_D("KZSET AT:%s", ctx->line ? ctx->line : "");
    if (ctx->mode == ZOR_AT_MODE_READ || ctx->mode == ZOR_AT_MODE_TEST ||
        (ctx->mode == ZOR_AT_MODE_EXEC && ctx->argc == 0))
        return zor_at_family_list(ctx, kKzset);
    return zor_at_family_member(ctx, kKzset);
}

int kzset_fd_get(int* flag, int* time) {
    bool has_flag = false, has_time = false;
    int f = stored_int("fd_flag", &has_flag), t = stored_int("fd_time", &has_time);
    bool both = has_flag && has_time;
    *flag = both ? f : 0;
    *time = both ? t : 1;
    return both ? 1 : 0;
}

void pdp_retry_init(int /*port*/) {
    bool at = false, ac = false, dt = false, dc = false;
    int act_time = stored_int("actretry_time", &at), act_count = stored_int("actretry_count", &ac);
    int dea_time = stored_int("dearetry_time", &dt), dea_count = stored_int("dearetry_count", &dc);
    char cmd[96];
    if (at && ac && dt && dc)
        std::snprintf(cmd, sizeof cmd, "AT+PDPRETRY=4,%d,%d,%d,%d\r\n", act_time, act_count,
                      dea_time, dea_count);
    else if (at && ac)
        std::snprintf(cmd, sizeof cmd, "AT+PDPRETRY=2,%d,%d\r\n", act_time, act_count);
    else if (dt && dc)
        std::snprintf(cmd, sizeof cmd, "AT+PDPRETRY=3,%d,%d\r\n", dea_time, dea_count);
    else
        std::snprintf(cmd, sizeof cmd, "AT+PDPRETRY=1\r\n");
    int ret = zor_at_send_cp_on_port(0, cmd, nullptr);
    LOG_D("[pdp_retry_init] [PDPRETRY] at_cmd=%s,ret=%d\n", cmd, ret);
}

// The section-table rows: the command, then the twelve settings in the order
// of the full listing (the keys pin it whatever the link order).
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZSET", zor_at_exec_kzset);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 1, ZOR_AT_KZSET, "FASTDORMANCY", kzset_fastdormancy);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 2, ZOR_AT_KZSET, "CSFBEN", kzset_csfben);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 3, ZOR_AT_KZSET, "CALLBREAK", kzset_callbreak);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 4, ZOR_AT_KZSET, "GPRSFIRST", kzset_gprsfirst);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 5, ZOR_AT_KZSET, "SIMPHASE", kzset_simphase);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 6, ZOR_AT_KZSET, "ACTRETRY", kzset_actretry);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 7, ZOR_AT_KZSET, "DEARETRY", kzset_dearetry);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 8, ZOR_AT_KZSET, "GCFTEST", kzset_gcftest);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 9, ZOR_AT_KZSET, "DATAROAM", kzset_dataroam);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 10, ZOR_AT_KZSET, "CFUNMODE", kzset_cfunmode);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 11, ZOR_AT_KZSET, "PLMNLOCKCFG", kzset_plmnlockcfg);
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY + 12, ZOR_AT_KZSET, "BWLIMIT", zor_at_exec_bwlimit);
