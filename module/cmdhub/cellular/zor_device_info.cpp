#include "zor_device_info.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "at_api.h"
#include "at_numbers.h"
#include "at_port.h"
#include "at_rsp.h"
#include "cmdbase/at_request.h"
#include "common/log.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_rat_model.h"

zor_device_info_t zor_device_info;
std::atomic<unsigned char> atx_level{4};

namespace {

// Guards the filling of zor_device_info; taken before the port's locks (the
// fill asks the modem). Readers go by `published` and never take it.
std::mutex g_fill_mutex;
std::atomic<bool> g_published{false};

std::atomic<const char*> g_date_override{nullptr};
std::atomic<const char*> g_time_override{nullptr};

struct Capability {
    uint32_t wcdma_bands;
    const int* lte;
    int lte_count;
};
const int kLaLte[] = {2, 4, 5, 7, 12, 13, 28, 40, 66};
const int kLte[] = {1, 3, 5, 7, 8, 20, 28, 38, 40, 41};

Capability capability() {
    char v[PROP_VALUE_MAX] = {};
    property_get("ro.zor.customer_isLA", v, "0");
    if (std::strcmp(v, "PELLOKAR_LA") == 0 || std::strcmp(v, "VASKO_LA") == 0)
        return {0x34, kLaLte, static_cast<int>(sizeof kLaLte / sizeof kLaLte[0])};
    return {0x12A, kLte, static_cast<int>(sizeof kLte / sizeof kLte[0])};
}

// The first field of the modem's first reply line, or null.
bool query(const char* cmd, char* out, size_t size) {
    ModemReply rsp;
    bool ok = false;
    if (rsp.send(cmd) == ZOR_AT_OK) {
        const char* f = rsp.field(0, 0);
        if (f) {
            std::snprintf(out, size, "%s", f);
            ok = true;
        }
    }
    return ok;
}

bool fill(zor_device_info_t* rec) {
    char field[64];
    int svn = 0;
    if (!query("AT+SGMR=0,0,2\r\n", field, sizeof field) || zor_at_str_to_int(field, &svn, 10) != 1)
        return false;
    if (!query("AT+CGSN\r\n", field, sizeof field)) return false;
    std::memset(rec, 0, sizeof *rec);
    rec->svn = svn;
    std::snprintf(rec->imei, sizeof rec->imei, "%.15s", field);
    rec->act_mask = 12;
    rec->gsm_bands = 0;
    Capability cap = capability();
    rec->wcdma_bands = cap.wcdma_bands;
    zor_lte_band_mask lte{};
    for (int i = 0; i < cap.lte_count; i++)
        lte_band_mask_set_bit(&lte, ZOR_LTE_CODE_BASE + cap.lte[i], 1);
    std::memcpy(rec->lte_bands, lte.word, sizeof rec->lte_bands);
    rec->valid = 1;
    return true;
}

// The identity texts and their defaults.
struct IdText {
    const char* key;
    const char* fallback;
};
const IdText kManufacturer = {"ro.zor.model.manufacturer.name", "Tarvex Wireless Inc."};
const IdText kModel = {"ro.zor.model.name", "TX730-KT"};
const IdText kAbbrev = {"ro.zor.model.abrev", "TX730"};
const IdText kVersion = {"ro.zor.model.version", "TX730.01.00.01.01.01"};
const IdText kDescI3 = {"ro.zor.model.product.description.i3", "TX730"};
const IdText kDescI7 = {"ro.zor.model.product.description.i7", "TX730-KT-00"};
const IdText kHardware = {"ro.zor.model.hardware.version", "v1.0"};

struct IdValue {
    char text[PROP_VALUE_MAX];
    explicit IdValue(const IdText& id) { property_get(id.key, text, id.fallback); }
};

}  // namespace

const zor_device_info_t* zor_device_info_get() {
    if (g_published.load(std::memory_order_acquire)) return &zor_device_info;
    std::lock_guard<std::mutex> lk(g_fill_mutex);
    if (g_published.load(std::memory_order_relaxed)) return &zor_device_info;
    zor_device_info_t rec;
    if (!fill(&rec)) {
        LOG_E("zor_device_info_get: the modem gave no IMEI or SVN");
        return nullptr;
    }
    zor_device_info = rec;
    g_published.store(true, std::memory_order_release);
    return &zor_device_info;
}

void zor_device_info_reset_for_test() {
    std::lock_guard<std::mutex> lk(g_fill_mutex);
    g_published.store(false);
    std::memset(&zor_device_info, 0, sizeof zor_device_info);
}

const char* zor_build_date() {
    const char* d = g_date_override.load();
    return d ? d : __DATE__;
}

const char* zor_build_time() {
    const char* t = g_time_override.load();
    return t ? t : __TIME__;
}

void zor_build_stamp_override(const char* date, const char* time) {
    g_date_override.store(date);
    g_time_override.store(time);
}

// ---- rows ----

namespace {

int print_quoted(ATCmdContext* ctx, const char* text) {
    zor_at_printf(ctx, "\"%s\"", text);
    return ZOR_AT_OK;
}

int print_id(ATCmdContext* ctx, const IdText& id) {
    return print_quoted(ctx, IdValue(id).text);
}

}  // namespace

int zor_at_exec_ati(ATCmdContext* ctx) {
    if (ctx->argc > 1) return ZOR_AT_ERROR;
    if (ctx->argc == 0 || !ctx->argv[0][0]) {
        const zor_device_info_t* dev = zor_device_info_get();
        zor_at_printf(ctx, "Manufacturer: %s\r\n", IdValue(kManufacturer).text);
        zor_at_printf(ctx, "Model: %s\r\n", IdValue(kModel).text);
        zor_at_printf(ctx, "Revision: %s\r\n", IdValue(kVersion).text);
        if (dev)
            zor_at_printf(ctx, "SVN: %02d\r\nIMEI: %s\r\n", dev->svn, dev->imei);
        else
            zor_at_print(ctx, "SVN:  \r\nIMEI: \r\n", -1);
        return ZOR_AT_OK;
    }
    int page = 0;
    if (zor_at_str_to_int_bounded(ctx->argv[0], &page) != 1) return ZOR_AT_ERROR;
    switch (page) {
        case 0:
            zor_at_printf(ctx, "\"Version Build Time: %s %s\"", zor_build_date(), zor_build_time());
            return ZOR_AT_OK;
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
            return print_quoted(ctx, "Reserve");
        case 3:
            return print_id(ctx, kDescI3);
        case 7:
            return print_id(ctx, kDescI7);
        case 8:
            return print_id(ctx, kVersion);
        case 9:
            return print_id(ctx, kHardware);
        default:
            return ZOR_AT_ERROR;
    }
}
ZOR_AT_FIXED_ROW("I", zor_at_exec_ati);

int zor_at_exec_atx(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_READ:
            zor_at_printf(ctx, "%03d", atx_level.load());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_TEST:
            return ZOR_AT_ERROR;
        default:
            break;
    }
    if (ctx->argc == 0 || (ctx->argc == 1 && !ctx->argv[0][0] && ctx->mode == ZOR_AT_MODE_EXEC)) {
        atx_level = 4;
        return ZOR_AT_OK;
    }
    int level = 0;
    if (ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 4, &level)) return ZOR_AT_ERROR;
    atx_level = static_cast<unsigned char>(level);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("X", zor_at_exec_atx);

namespace {

// +CGMI, +CGMM, +CGMR and their short forms: execute the text alone, read
// it under the name, test OK.
int id_command(ATCmdContext* ctx, const IdText& id, const IdText* second) {
    IdValue v(id);
    switch (ctx->mode) {
        case ZOR_AT_MODE_EXEC:
            zor_at_print(ctx, v.text, -1);
            return ZOR_AT_OK;
        case ZOR_AT_MODE_READ:
            if (second)
                zor_at_printf(ctx, "%s: \"%s\",\"%s\"", ctx->name, v.text, IdValue(*second).text);
            else
                zor_at_printf(ctx, "%s: \"%s\"", ctx->name, v.text);
            return ZOR_AT_OK;
        case ZOR_AT_MODE_TEST:
            return ZOR_AT_OK;
        default:
            return ZOR_AT_ERROR;
    }
}

}  // namespace

int zor_at_exec_cgmi(ATCmdContext* ctx) {
    return id_command(ctx, kManufacturer, nullptr);
}
int zor_at_exec_cgmm(ATCmdContext* ctx) {
    return id_command(ctx, kModel, &kAbbrev);
}
int zor_at_exec_cgmr(ATCmdContext* ctx) {
    return id_command(ctx, kVersion, nullptr);
}
ZOR_AT_FIXED_ROW("+CGMI", zor_at_exec_cgmi);
ZOR_AT_FIXED_ROW("+GMI", zor_at_exec_cgmi);
ZOR_AT_FIXED_ROW("+CGMM", zor_at_exec_cgmm);
ZOR_AT_FIXED_ROW("+GMM", zor_at_exec_cgmm);
ZOR_AT_FIXED_ROW("+CGMR", zor_at_exec_cgmr);
ZOR_AT_FIXED_ROW("+GMR", zor_at_exec_cgmr);

int zor_at_exec_cgsn(ATCmdContext* ctx) {
    const zor_device_info_t* dev = nullptr;
    auto imei = [&] { return dev ? dev->imei : ""; };
    auto svn = [&] { return dev ? dev->svn : 0; };
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-3)");
    int snt = 0;
    if (ctx->mode != ZOR_AT_MODE_READ && ctx->argc > 0) {
        if (ctx->argc > 1 || !zor_at_arg_int(ctx, 0, 0, 3, &snt)) return ZOR_AT_ERROR;
    }
    dev = zor_device_info_get();
    if (ctx->mode == ZOR_AT_MODE_READ) {
        zor_at_printf(ctx, "%s: \"%s\"", ctx->name, imei());
        return ZOR_AT_OK;
    }
    switch (snt) {
        case 0:
            zor_at_print(ctx, imei(), -1);
            break;
        case 1:
            zor_at_printf(ctx, "%s: %s", ctx->name, imei());
            break;
        case 2:
            zor_at_printf(ctx, "%s: %s%02d", ctx->name, imei(), svn());
            break;
        default:
            zor_at_printf(ctx, "%s: %02d", ctx->name, svn());
            break;
    }
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+CGSN", zor_at_exec_cgsn);
ZOR_AT_FIXED_ROW("+GSN", zor_at_exec_cgsn);

int zor_at_exec_cmee(ATCmdContext* ctx) {
    switch (ctx->mode) {
        case ZOR_AT_MODE_TEST:
            return zor_at_test_reply(ctx, "(0-2)");
        case ZOR_AT_MODE_READ:
            // the form this line's errors take: a socket client's are numeric
            zor_at_printf(ctx, "%s: %d", ctx->name, zor_at_cmee_line());
            return ZOR_AT_OK;
        case ZOR_AT_MODE_SET:
            break;
        default:
            return ZOR_AT_ERROR;
    }
    if (ctx->argc != 1) return ZOR_AT_ERROR;
    int mode = 0;
    if (!zor_at_arg_int(ctx, 0, 0, 2, &mode)) {
        zor_at_print(ctx, "+CME ERROR: 4", -1);
        // the text is the whole reply, in every CMEE mode: not rewritten on its way
        if (ctx->response) ctx->response->SetResultType(RSP_TYPE_COMPLETE);
        return ZOR_AT_COMPLETE;
    }
    // the mode is the host port's: a socket client's line cannot change it
    if (!zor_at_cmee_set(0, mode)) return ZOR_AT_ERROR;
    LOG_D("cmee ctrl changed to %d", mode);
    return ZOR_AT_OK;
}
ZOR_AT_FIXED_ROW("+CMEE", zor_at_exec_cmee);

int zor_at_exec_dev(ATCmdContext* ctx) {
    const zor_device_info_t* dev = zor_device_info_get();
    if (dev)
        zor_at_printf(ctx, "%s: IMEI:%s,SVN:%02d", ctx->name, dev->imei, dev->svn);
    else
        zor_at_printf(ctx, "%s: IMEI:,SVN:", ctx->name);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+DEV", zor_at_exec_dev);
