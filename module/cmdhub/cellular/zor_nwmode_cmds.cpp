#include "zor_nwmode_cmds.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "common/log.h"
#include "common/sleep.h"
#include "modem_reads.h"
#include "modem_reply.h"
#include "ofono_client.h"
#include "zor_device_info.h"
#include "zor_ofono.h"

std::atomic<int> zor_nwmode_unchanged{0};

namespace {

constexpr int kReplyBufSize = 256;
constexpr unsigned kAfterModeChangeMs = 3000;

std::atomic<void (*)(unsigned)> g_sleep{common::sleep_ms};

int send_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int send_printf(const char* fmt, ...) {
    char cmd[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    return ModemReply().send(cmd) == ZOR_AT_OK ? 1 : 0;
}

// The bit number of a single act bit of 0-7; anything else counts as 0.
int act_bit_number(int act) {
    for (int bit = 0; bit < 8; bit++)
        if (act == (1 << bit)) return bit;
    return 0;
}

bool lte_is_unchanged(const zor_lte_band_mask& m) {
    return m == lte_band_mask_single(ZOR_LTE_UNCHANGED_CODE);
}

bool lte_is_empty(const zor_lte_band_mask& m) {
    return m == zor_lte_band_mask{};
}

zor_lte_band_mask device_lte(const zor_device_info_t* dev) {
    zor_lte_band_mask m{};
    std::memcpy(m.word, dev->lte_bands, sizeof m.word);
    return m;
}

// The five 16-bit LTE bitmaps of the modem (band - 1 is the bit) of a mask.
void lte_bitmaps(const zor_lte_band_mask& mask, unsigned bitmap[5]) {
    for (int i = 0; i < 5; i++) bitmap[i] = 0;
    const zor_band_group& g = zor_band_groups[ZOR_BAND_GROUP_LTE];
    for (int i = 0; i < g.count; i++)
        if (g.rows[i].index <= 79 && lte_band_mask_has(mask, g.rows[i].code))
            bitmap[g.rows[i].index / 16] |= 1u << (g.rows[i].index % 16);
}

// A priority parameter: a bit number whose act bit is still in `working`,
// which it then leaves. false for anything else, an empty text included.
bool take_priority(ATCmdContext* ctx, int i, int* working, int* priority) {
    int bit = 0;
    if (!zor_at_arg_int(ctx, i, 0, 7, &bit) || !(*working & (1 << bit))) {
        LOG_E("input %s invalid mode pref %x", ctx->argv[i], *working);
        return false;
    }
    *priority = 1 << bit;
    *working &= ~*priority;
    return true;
}

// The user mode of parameter 0 in a table: its act, 0 when the text is not
// a number; false (logged) for a mode without a row or one the device lacks.
bool requested_act(ATCmdContext* ctx, const zor_mode_table_row* table, int device_act, int* act) {
    int mode = 0;
    *act = 0;
    if (zor_at_str_to_int_bounded(ctx->argv[0], &mode) != 1) return true;
    int a = 0;
    if (!zor_mode_table_mode_to_act(table, mode, &a) || a == 0 ||
        (a != ZOR_ACT_ALL && (a & ~device_act) != 0)) {
        LOG_E("input mode error %s or no support %x", ctx->argv[0], device_act);
        return false;
    }
    *act = a;
    return true;
}

// Writes ",%d" for each priority the working set still shows (at most two).
int write_priorities(char* out, size_t size, const zor_mode_info& info, int allowed, int working) {
    int written = 0;
    size_t len = std::strlen(out);
    for (int p : {info.priority1, info.priority2}) {
        if (p == 0 || (p & ~allowed) != 0) continue;
        working &= working - 1;  // the lowest set bit goes
        if (working && written < 2 && len < size) {
            len +=
                static_cast<size_t>(std::snprintf(out + len, size - len, ",%d", act_bit_number(p)));
            written++;
        }
    }
    return written;
}

void store_priorities(const zor_mode_info& info) {
    if (zor_at_act_pref_set(info.priority1, info.priority2))
        zor_at_act_pref_property_save(info.priority1, info.priority2);
}

void store_mode(int pref, int act) {
    zor_at_mode_pref_property_save(pref);
    zor_at_mode_act_pref_property_save(act);
}

// What the modem would be told of a setting: two that agree here need no
// apply. A -1 mask, the LTE marker and the GSM mask (never sent) do not count.
bool same_for_modem(const zor_mode_info& a, const zor_mode_info& b) {
    if (a.pref != b.pref || a.act != b.act || a.priority1 != b.priority1 ||
        a.priority2 != b.priority2)
        return false;
    if ((a.act & ZOR_ACT_WCDMA) && a.wcdma_bands != b.wcdma_bands) return false;
    if ((a.act & ZOR_ACT_LTE) && !(a.lte_bands == b.lte_bands)) return false;
    return true;
}

// The device record, logged when it cannot be had.
const zor_device_info_t* device_record() {
    const zor_device_info_t* dev = zor_device_info_get();
    if (!dev) LOG_E("Get dev info failed");
    return dev;
}

// A "," behind the reply text while there is room.
void append_comma(zor_reply_buf* buf) {
    if (buf->length + 1 < buf->capacity) {
        buf->text[buf->length++] = ',';
        buf->text[buf->length] = '\0';
    }
}

}  // namespace

void zor_nwmode_sleep_ms(unsigned ms) {
    g_sleep.load()(ms);
}

void zor_nwmode_set_sleep(void (*sleep_ms)(unsigned ms)) {
    g_sleep.store(sleep_ms ? sleep_ms : common::sleep_ms);
}

int zor_radio_is_off() {
    ModemReply q;
    if (q.send("AT+CFUN?\r\n") != ZOR_AT_OK) return 0;
    const CfunRead fun = zor_cfun_read(q.record());
    return fun.dec && fun.fun == 0 ? 1 : 0;
}

int zor_at_act_pref_set(int priority1, int priority2) {
    int b1 = act_bit_number(priority1), b2 = act_bit_number(priority2);
    LOG_D("[zor_at_act_pref_set],%d,%d", b1, b2);
    int ret = 0;
    if (priority1 && priority2) ret = send_printf("AT+KZRATPRIO=%d,%d\r\n", b1, b2);
    LOG_D("[zor_at_act_pref_set],ret:%d", ret);
    return ret;
}

int zor_at_rat_priority_init() {
    int p1 = ZOR_ACT_LTE, p2 = ZOR_ACT_WCDMA;
    zor_at_act_pref_property_get(&p1, &p2);
    return zor_at_act_pref_set(p1, p2);
}

int zor_at_nwmode_apply(const zor_mode_info* info) {
    int nwmode = 0;
    if (!zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, info->act, &nwmode)) return 0;
    int stored = -1;
    zor_at_ofono_nwmode_get(&stored);
    if (stored == nwmode) {
        LOG_D("network mode set the same %d,%d", stored, nwmode);
        zor_nwmode_unchanged = 1;
        return 1;
    }
    zor_nwmode_unchanged = 0;
    return ofono_nwmode_set(nwmode);
}

int zor_at_mode_pref_set(const zor_mode_info* info) {
    bool was_off = zor_radio_is_off() == 1;
    if (!send_printf("AT+SFUN=5\r\n")) LOG_E("set SFUN=5 failed.");
    int result = 0;
    if (!zor_at_nwmode_apply(info)) {
        LOG_E("zor_at_mode_pref_set() set fail");
    } else {
        if (info->wcdma_bands != ZOR_BAND_MASK_UNCHANGED) {
            const zor_band_group& g = zor_band_groups[ZOR_BAND_GROUP_WCDMA];
            for (int i = 0; i < g.count; i++) {
                int on = (info->wcdma_bands & g.rows[i].mask) == g.rows[i].mask ? 1 : 0;
                if (!send_printf("AT+SPFDDBAND=1,%d,%d\r\n", g.rows[i].index, on))
                    LOG_E("set wcdma band %d failed", g.rows[i].index);
            }
        }
        if (!lte_is_unchanged(info->lte_bands)) {
            unsigned b[5];
            lte_bitmaps(info->lte_bands, b);
            char cmd[96];
            std::snprintf(cmd, sizeof cmd, "AT+SPLBAND=1,%u,%u,%u,%u,%u\r\n", b[3], b[2], b[1],
                          b[0], b[4]);
            if (ModemReply().send(cmd) != ZOR_AT_OK) LOG_E("set lte band %s failed", cmd);
        }
        result = 1;
        if (!zor_nwmode_unchanged) {
            LOG_D("zor_at_mode_pref_set() usleep 3s");
            zor_nwmode_sleep_ms(kAfterModeChangeMs);
        }
    }
    // a radio that was off stays off
    if (!was_off && !send_printf("AT+SFUN=4\r\n")) LOG_E("set SFUN=4 failed.");
    return result;
}

int zor_at_exec_kzrat(ATCmdContext* ctx) {
    const zor_device_info_t* dev = device_record();
    if (!dev) return ZOR_AT_ERROR;
    const int device_act = static_cast<int>(dev->act_mask);
    char text[kReplyBufSize];
    zor_reply_buf buf{sizeof text, 0, text};
    text[0] = '\0';
    if (ctx->mode == ZOR_AT_MODE_TEST) {
        std::snprintf(text, sizeof text, "+KZRAT: ");
        buf.length = static_cast<uint16_t>(std::strlen(text));
        zor_mode_list_write(&buf, device_act, zor_kzrat_mode_table);
        for (int i = 0; i < 2; i++) {
            append_comma(&buf);
            zor_prio_list_write(&buf, device_act);
        }
        zor_at_print(ctx, text, -1);
        return ZOR_AT_OK;
    }
    zor_mode_info loaded;
    zor_at_mode_info_load(&loaded);
    if (loaded.pref != ZOR_ACT_ALL) loaded.pref &= device_act;

    if (ctx->mode == ZOR_AT_MODE_READ) {
        int mode = 10;
        if (!zor_mode_table_act_to_mode(zor_kzrat_mode_table, loaded.pref, &mode)) {
            LOG_E("ACT2MODE failed 0x%x", loaded.pref);
            mode = 10;
        }
        std::snprintf(text, sizeof text, "+KZRAT: %d", mode);
        write_priorities(text, sizeof text, loaded, device_act & loaded.pref, loaded.pref);
        zor_at_print(ctx, text, -1);
        return ZOR_AT_OK;
    }

    if (ctx->argc >= 4) return ZOR_AT_ERROR;
    int act = ZOR_ACT_ALL;
    zor_mode_info rec = loaded;
    if (ctx->argc > 0) {
        if (!requested_act(ctx, zor_kzrat_mode_table, device_act, &act)) return ZOR_AT_ERROR;
        int working = act & device_act;
        if (ctx->argc > 1 && !take_priority(ctx, 1, &working, &rec.priority1)) return ZOR_AT_ERROR;
        if (ctx->argc > 2 && !take_priority(ctx, 2, &working, &rec.priority2)) return ZOR_AT_ERROR;
    }
    const int pref = act;
    int support = 0;
    if (loaded.wcdma_bands != 0) {
        LOG_D("support wcmda band");
        support |= ZOR_ACT_WCDMA;
    }
    if (!lte_is_empty(loaded.lte_bands)) {
        LOG_D("support lte band");
        support |= ZOR_ACT_LTE;
    }
    support &= pref;
    if (support == 0) {
        LOG_E("input mode_pref %d not support by current band", pref);
        return ZOR_AT_ERROR;
    }
    LOG_D("input mode %d to act %d to current %x", pref, support, loaded.act);
    if (loaded.act == support) {
        LOG_D("input mode %d same act %d to current %x", pref, support, loaded.act);
        store_mode(pref, loaded.act);
    } else {
        rec.pref = act;
        rec.act = support;
        rec.gsm_bands = rec.wcdma_bands = ZOR_BAND_MASK_UNCHANGED;
        rec.lte_bands = lte_band_mask_single(ZOR_LTE_UNCHANGED_CODE);
        if (!zor_at_nwmode_apply(&rec)) return ZOR_AT_ERROR;
        store_mode(pref, rec.act);
    }
    store_priorities(rec);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZRAT", zor_at_exec_kzrat);

namespace {

// The band parameters (from index 3) of +KZACT into the record's masks.
bool take_bands(ATCmdContext* ctx, const zor_device_info_t* dev, int working, zor_mode_info* rec) {
    bool emptied = false;
    const zor_lte_band_mask dev_lte = device_lte(dev);
    for (int i = 3; i < ctx->argc; i++) {
        int code = 0;
        int group = -1;
        if (zor_at_str_to_int_bounded(ctx->argv[i], &code) != 1) {
            LOG_E("input %s invalid band", ctx->argv[i]);
            return false;
        }
        if (code == 0) {
            if (ctx->argc != 4) {
                LOG_E("input band0 arg %d wrong ord %d", i + 1, ctx->argc);
                return false;
            }
            continue;  // no restriction: the device's masks stay
        }
        uint32_t mask = zor_band_lookup(code, &group);
        if (!mask) {
            LOG_E("input %s invalid band", ctx->argv[i]);
            return false;
        }
        bool valid = false;
        if (group == ZOR_BAND_GROUP_LTE)
            valid = (working & ZOR_ACT_LTE) && lte_band_mask_has(dev_lte, code);
        else if (group == ZOR_BAND_GROUP_WCDMA)
            valid = (working & ZOR_ACT_WCDMA) && (dev->wcdma_bands & mask) == mask;
        else if (group == ZOR_BAND_GROUP_GSM)
            valid = (working & ZOR_ACT_GSM) && (dev->gsm_bands & mask) == mask;
        if (!valid) {
            LOG_E("input %s invalid band pref %x", ctx->argv[i], working);
            return false;
        }
        if (!emptied) {
            if (working & ZOR_ACT_GSM) rec->gsm_bands = 0;
            if (working & ZOR_ACT_WCDMA) rec->wcdma_bands = 0;
            if (working & ZOR_ACT_LTE) rec->lte_bands = zor_lte_band_mask{};
            emptied = true;
        }
        if (group == ZOR_BAND_GROUP_LTE)
            lte_band_mask_set_bit(&rec->lte_bands, code, 1);
        else if (group == ZOR_BAND_GROUP_WCDMA)
            rec->wcdma_bands |= mask;
        else
            rec->gsm_bands |= mask;
    }
    return true;
}

int kzact_read(ATCmdContext* ctx, const zor_device_info_t* dev, const zor_mode_info& loaded) {
    const int device_act = static_cast<int>(dev->act_mask);
    int pref = loaded.pref;
    int mode = 10;
    if (!zor_mode_table_act_to_mode(zor_kzact_mode_table, pref, &mode)) {
        LOG_E("ACT2MODE failed 0x%x,change to all RATQ", pref);
        mode = 10;
        pref = ZOR_ACT_ALL;
    }
    const int effective = loaded.act & device_act;
    char text[kReplyBufSize];
    std::snprintf(text, sizeof text, "+KZACT: %d", mode);
    int written = write_priorities(text, sizeof text, loaded, effective, pref);
    for (; written < 2; written++) std::strncat(text, ",", sizeof text - std::strlen(text) - 1);
    zor_reply_buf buf{sizeof text, static_cast<uint16_t>(std::strlen(text)), text};
    uint32_t mask32 = 0;
    if (effective & ZOR_ACT_WCDMA) mask32 |= loaded.wcdma_bands;
    if (effective & ZOR_ACT_GSM) mask32 |= loaded.gsm_bands;
    zor_band_codes_write(&buf, mask32, (effective & ZOR_ACT_LTE) ? &loaded.lte_bands : nullptr);
    zor_at_print(ctx, text, -1);
    return ZOR_AT_OK;
}

}  // namespace

int zor_at_exec_kzact(ATCmdContext* ctx) {
    const zor_device_info_t* dev = device_record();
    if (!dev) return ZOR_AT_ERROR;
    const int device_act = static_cast<int>(dev->act_mask);
    if (ctx->mode == ZOR_AT_MODE_TEST) {
        char text[kReplyBufSize];
        std::snprintf(text, sizeof text, "+KZACT: ");
        zor_reply_buf buf{sizeof text, static_cast<uint16_t>(std::strlen(text)), text};
        zor_mode_list_write(&buf, device_act, zor_kzact_mode_table);
        append_comma(&buf);
        zor_prio_list_write(&buf, device_act);
        append_comma(&buf);
        zor_prio_list_write(&buf, device_act);
        append_comma(&buf);
        zor_band_lists_write(&buf, dev->gsm_bands | dev->wcdma_bands, device_lte(dev));
        zor_at_print(ctx, text, -1);
        return ZOR_AT_OK;
    }
    zor_mode_info loaded;
    if (!zor_at_mode_info_load(&loaded)) {
        LOG_E("Get mode info failed");
        return ZOR_AT_ERROR;
    }
    if (ctx->mode == ZOR_AT_MODE_READ) return kzact_read(ctx, dev, loaded);

    zor_mode_info rec{};
    rec.priority1 = loaded.priority1;
    rec.priority2 = loaded.priority2;
    rec.gsm_bands = dev->gsm_bands;
    rec.wcdma_bands = dev->wcdma_bands;
    rec.lte_bands = device_lte(dev);
    rec.act = loaded.act;
    int pref = ZOR_ACT_ALL;
    int working = device_act;
    if (ctx->argc > 0) {
        if (!ctx->argv[0][0]) {
            LOG_E("input %s invalid rat", ctx->argv[0]);
            return ZOR_AT_ERROR;
        }
        if (!requested_act(ctx, zor_kzact_mode_table, device_act, &pref)) return ZOR_AT_ERROR;
        working = pref & device_act;
        if (ctx->argc > 1 && ctx->argv[1][0] && !take_priority(ctx, 1, &working, &rec.priority1))
            return ZOR_AT_ERROR;
        if (ctx->argc > 2 && ctx->argv[2][0] && !take_priority(ctx, 2, &working, &rec.priority2))
            return ZOR_AT_ERROR;
    }
    rec.pref = pref;
    working = pref & device_act;
    if (!take_bands(ctx, dev, working, &rec)) return ZOR_AT_ERROR;

    int act = working;
    if (rec.gsm_bands == 0 || !(act & ZOR_ACT_GSM)) {
        act &= ~ZOR_ACT_GSM;
        rec.gsm_bands = ZOR_BAND_MASK_UNCHANGED;
    }
    if (rec.wcdma_bands == 0 || !(act & ZOR_ACT_WCDMA)) {
        act &= ~ZOR_ACT_WCDMA;
        rec.wcdma_bands = ZOR_BAND_MASK_UNCHANGED;
    }
    if (lte_is_empty(rec.lte_bands) || !(act & ZOR_ACT_LTE)) {
        act &= ~ZOR_ACT_LTE;
        rec.lte_bands = lte_band_mask_single(ZOR_LTE_UNCHANGED_CODE);
    }
    act &= working;
    if (act == 0) {
        LOG_E("input act %d error with band pref", act);
        return ZOR_AT_ERROR;
    }
    rec.act = act;
    if (!same_for_modem(rec, loaded) && !zor_at_mode_pref_set(&rec)) return ZOR_AT_ERROR;
    store_mode(rec.pref, rec.act);
    store_priorities(rec);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZACT", zor_at_exec_kzact);

int zor_at_exec_kzroamcfg(ATCmdContext* ctx) {
    ofono_modem* modem = ofono_modem_handle();
    bool connman = modem && ofono_has_interface(modem, OFONO_IF_CONNMAN);
    if (ctx->mode == ZOR_AT_MODE_TEST) return zor_at_test_reply(ctx, "(0-1)");
    if (ctx->mode == ZOR_AT_MODE_READ) {
        int allowed = 0;
        if (!connman || !ofono_connman_get_roaming_allowed(modem, &allowed))
            zor_at_ofono_kzroamcfg_get(&allowed);
        LOG_D("get allowed=%d", allowed);
        int status = 0;  // no answer from the modem: not roaming
        ModemReply q;
        if (q.send("AT+KZROAMST?\r\n") == ZOR_AT_OK) {
            if (!q.field(0, 0) || zor_at_str_to_int_bounded(q.field(0, 0), &status) != 1) {
                LOG_E("[zor_at_exec_kzroamcfg] para error");
                return ZOR_AT_ERROR;
            }
        }
        zor_at_printf(ctx, "%s: %d,%d", ctx->name, allowed, status);
        return ZOR_AT_OK;
    }
    int allowed = 0;
    if (ctx->mode != ZOR_AT_MODE_SET || ctx->argc != 1 || !zor_at_arg_int(ctx, 0, 0, 1, &allowed))
        return ZOR_AT_ERROR;
    LOG_D("set allowed = %d", allowed);
    zor_at_ofono_kzroamcfg_set(allowed);
    if (connman) ofono_connman_set_roaming_allowed(modem, allowed, nullptr, nullptr);
    return ZOR_AT_OK;
}
ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+KZROAMCFG", zor_at_exec_kzroamcfg);
