#include "zor_rat_model.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "at_api.h"
#include "at_numbers.h"
#include "at_rsp.h"
#include "common/log.h"
#include "modem_reply.h"
#include "property.h"
#include "zor_ofono.h"

const zor_mode_table_row zor_kzrat_mode_table[ZOR_MODE_TABLE_ROWS] = {
    {0, 1, 1}, {1, 5, 0}, {2, 4, 2}, {3, 8, 11}, {4, 12, 12}, {5, 9, 19}, {6, 13, 9}, {10, 15, 12},
};

const zor_mode_table_row zor_kzact_mode_table[ZOR_MODE_TABLE_ROWS] = {
    {0, 1, 1}, {1, 4, 2}, {2, 8, 11}, {3, 5, 0}, {4, 12, 12}, {5, 9, 19}, {6, 13, 9}, {10, 15, 12},
};

namespace {

constexpr int kNoNetworkMode = ZOR_NWMODE_NONE;

const zor_band_row kGsmBands[] = {
    {850, 1u << 24, 3}, {900, 1u << 25, 0}, {1800, 1u << 26, 1}, {1900, 1u << 27, 2}};
const zor_band_row kWcdmaBands[] = {{1, 1u << 1, 1}, {2, 1u << 2, 2}, {3, 1u << 3, 3},
                                    {4, 1u << 4, 4}, {5, 1u << 5, 5}, {6, 1u << 6, 6},
                                    {8, 1u << 8, 8}};
#define ZOR_LTE_ROW(n) \
    { 100 + (n), (n), (n)-1 }
const zor_band_row kLteBands[] = {
    ZOR_LTE_ROW(1),  ZOR_LTE_ROW(2),  ZOR_LTE_ROW(3),  ZOR_LTE_ROW(4),  ZOR_LTE_ROW(5),
    ZOR_LTE_ROW(7),  ZOR_LTE_ROW(8),  ZOR_LTE_ROW(11), ZOR_LTE_ROW(12), ZOR_LTE_ROW(13),
    ZOR_LTE_ROW(20), ZOR_LTE_ROW(28), ZOR_LTE_ROW(32), ZOR_LTE_ROW(38), ZOR_LTE_ROW(40),
    ZOR_LTE_ROW(41), ZOR_LTE_ROW(66)};
#undef ZOR_LTE_ROW

template <typename T, int N>
constexpr int count_of(const T (&)[N]) {
    return N;
}

const zor_mode_table_row* row_by_nwmode(const zor_mode_table_row* table, int nwmode) {
    for (int i = 0; i < ZOR_MODE_TABLE_ROWS; i++)
        if (table[i].nwmode == nwmode) return &table[i];
    return nullptr;
}

// A stored number: the default text is the default, anything else goes
// through the hub's number parser.
int int_property_get(const char* key, int* v) {
    char value[PROP_VALUE_MAX] = {};
    property_get(key, value, "12");
    if (std::strcmp(value, "12") == 0) {
        *v = 12;
        return 1;
    }
    return zor_at_str_to_int(value, v, 10);
}

int int_property_save(const char* key, int v) {
    char value[10];
    std::snprintf(value, sizeof value, "%d", v);
    return property_set(key, value) == 0 ? 1 : 0;
}

}  // namespace

const zor_band_group zor_band_groups[ZOR_BAND_GROUPS] = {
    {kGsmBands, count_of(kGsmBands)},
    {kWcdmaBands, count_of(kWcdmaBands)},
    {kLteBands, count_of(kLteBands)},
    {nullptr, 0},
    {nullptr, 0},
};

int zor_mode_table_mode_to_act(const zor_mode_table_row* table, int mode, int* act) {
    for (int i = 0; i < ZOR_MODE_TABLE_ROWS; i++)
        if (table[i].mode == mode) {
            if (act) *act = table[i].act;
            return 1;
        }
    return 0;
}

int zor_mode_table_act_to_mode(const zor_mode_table_row* table, int act, int* mode) {
    for (int i = 0; i < ZOR_MODE_TABLE_ROWS; i++)
        if (table[i].act == act) {
            if (mode) *mode = table[i].mode;
            return 1;
        }
    return 0;
}

int zor_mode_table_act_to_nwmode(const zor_mode_table_row* table, int act, int* nwmode) {
    for (int i = 0; i < ZOR_MODE_TABLE_ROWS; i++)
        if (table[i].act == act) {
            if (nwmode) *nwmode = table[i].nwmode;
            return 1;
        }
    return 0;
}

uint32_t zor_band_lookup(int code, int* group) {
    for (int g = 0; g < ZOR_BAND_GROUPS; g++)
        for (int i = 0; i < zor_band_groups[g].count; i++)
            if (zor_band_groups[g].rows[i].code == code) {
                if (group) *group = g;
                return zor_band_groups[g].rows[i].mask;
            }
    return 0;
}

uint32_t zor_band_bit32(int code) {
    int group = -1;
    uint32_t mask = zor_band_lookup(code, &group);
    return group == ZOR_BAND_GROUP_GSM || group == ZOR_BAND_GROUP_WCDMA ? mask : 0;
}

zor_lte_band_mask lte_band_mask_set_bit(zor_lte_band_mask* mask, int code, int set) {
    if (code >= ZOR_LTE_CODE_BASE && code - ZOR_LTE_CODE_BASE < 128) {
        int bit = code - ZOR_LTE_CODE_BASE;
        uint32_t b = 1u << (bit % 32);
        if (set)
            mask->word[bit / 32] |= b;
        else
            mask->word[bit / 32] &= ~b;
    }
    return *mask;
}

zor_lte_band_mask lte_band_mask_single(int code) {
    zor_lte_band_mask mask{};
    return lte_band_mask_set_bit(&mask, code, 1);
}

int lte_band_mask_compare(const zor_lte_band_mask& a, const zor_lte_band_mask& b) {
    bool equal = true;
    for (int i = 0; i < 4; i++) {
        if (b.word[i] & ~a.word[i]) return -1;
        if (a.word[i] != b.word[i]) equal = false;
    }
    return equal ? 0 : 1;
}

bool lte_band_mask_has(const zor_lte_band_mask& mask, int code) {
    if (code < ZOR_LTE_CODE_BASE) return false;
    return lte_band_mask_compare(mask, lte_band_mask_single(code)) >= 0;
}

int zor_at_mode_pref_property_get(int* pref) {
    return int_property_get("persist.zor.network.pref", pref);
}

int zor_at_mode_pref_property_save(int pref) {
    return int_property_save("persist.zor.network.pref", pref);
}

int zor_at_mode_pref_act_property_get(int* act) {
    return int_property_get("persist.zor.network.act", act);
}

int zor_at_mode_act_pref_property_save(int act) {
    return int_property_save("persist.zor.network.act", act);
}

int zor_at_act_pref_property_get(int* priority1, int* priority2) {
    char value[PROP_VALUE_MAX] = {};
    property_get("persist.zor.network.12act", value, "N");
    if (value[0] == 'N') {
        *priority1 = ZOR_ACT_LTE;
        *priority2 = ZOR_ACT_WCDMA;
        return 1;
    }
    int p1 = 0, p2 = 0;
    if (std::sscanf(value, "%d,%d", &p1, &p2) != 2) return 0;
    *priority1 = p1;
    *priority2 = p2;
    return 1;
}

int zor_at_act_pref_property_save(int priority1, int priority2) {
    char value[10];
    std::snprintf(value, sizeof value, "%d,%d", priority1, priority2);
    return property_set("persist.zor.network.12act", value) == 0 ? 1 : 0;
}

int zor_at_network_mode_get() {
    int act = 12, nwmode = kNoNetworkMode;
    zor_at_mode_pref_act_property_get(&act);
    if (!zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, act, &nwmode)) nwmode = kNoNetworkMode;
    LOG_D("[zor_at_network_mode_get],sys_mode=%d", nwmode);
    return nwmode;
}

bool zor_spfddband_reply_has_band(const char* field2) {
    int v = 0;
    return field2 && zor_at_str_to_int(field2, &v, 10) == 1 && v == 1;
}

zor_lte_band_mask zor_splband_fields_to_mask(const char* const fields[5]) {
    // the modem reports bitmaps 3, 2, 1, 0, 4 in this order
    static const int kBitmapOfField[5] = {3, 2, 1, 0, 4};
    uint16_t bitmap[5] = {};
    for (int f = 0; f < 5; f++) {
        int v = 0;
        if (fields[f] && zor_at_str_to_int(fields[f], &v, 10) == 1)
            bitmap[kBitmapOfField[f]] = static_cast<uint16_t>(v);
    }
    zor_lte_band_mask mask{};
    for (const zor_band_row& row : kLteBands)
        if (bitmap[row.index / 16] & (1u << (row.index % 16)))
            lte_band_mask_set_bit(&mask, row.code, 1);
    return mask;
}

int zor_at_mode_info_load(zor_mode_info* info) {
    int current = kNoNetworkMode;
    ofono_nwmode_current_get(&current);
    std::memset(info, 0, sizeof *info);
    int pref = 12, act = 12;
    zor_at_mode_pref_property_get(&pref);
    zor_at_mode_pref_act_property_get(&act);
    int saved = 0;
    if (zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, act, &saved)) {
        LOG_D("current mode %d save mode %d", current, saved);
        // oFono's mode wins: another client may have changed it
        const zor_mode_table_row* now =
            saved != current ? row_by_nwmode(zor_kzrat_mode_table, current) : nullptr;
        if (now) {
            act = pref = now->act;
            zor_at_mode_act_pref_property_save(act);
            zor_at_mode_pref_property_save(pref);
        }
    }
    info->act = act;
    info->pref = pref;

    int p1 = ZOR_ACT_LTE, p2 = ZOR_ACT_WCDMA;
    zor_at_act_pref_property_get(&p1, &p2);
    info->priority1 = p1 == ZOR_ACT_LTE ? ZOR_ACT_LTE : ZOR_ACT_WCDMA;
    info->priority2 = p1 == ZOR_ACT_LTE ? ZOR_ACT_WCDMA : ZOR_ACT_LTE;

    char cmd[32];
    for (const zor_band_row& row : kWcdmaBands) {
        std::snprintf(cmd, sizeof cmd, "AT+SPFDDBAND=0,%d\r\n", row.index);
        ModemReply rsp;
        if (rsp.send(cmd) == ZOR_AT_OK && zor_spfddband_reply_has_band(rsp.field(0, 2)))
            info->wcdma_bands |= row.mask;
    }

    ModemReply rsp;
    if (rsp.send("AT+SPLBAND=0\r") == ZOR_AT_OK) {
        const char* fields[5];
        for (int f = 0; f < 5; f++) fields[f] = rsp.field(0, f);
        info->lte_bands = zor_splband_fields_to_mask(fields);
    }
    return 1;
}

// ---- compressed number lists ----

namespace {

// Room left for characters (the NUL has its own byte).
int room(const zor_reply_buf* buf) {
    int r = static_cast<int>(buf->capacity) - 1 - static_cast<int>(buf->length);
    return r > 0 ? r : 0;
}

// Appends text only when all of it fits.
bool append(zor_reply_buf* buf, const char* text) {
    int n = static_cast<int>(std::strlen(text));
    if (n > room(buf)) return false;
    std::memcpy(buf->text + buf->length, text, static_cast<size_t>(n) + 1);
    buf->length = static_cast<uint16_t>(buf->length + n);
    return true;
}

// Writes the list's text into the buffer in place.
class ListInBuf {
public:
    explicit ListInBuf(zor_reply_buf* buf) : buf_(buf) {
        zor_range_list_init(&list_, buf->text + buf->length, room(buf));
    }
    void add(int v) { zor_range_list_add(&list_, v); }
    void finish() {
        int n = zor_range_list_finish(&list_);
        buf_->length = static_cast<uint16_t>(buf_->length + n);
    }

private:
    zor_reply_buf* buf_;
    zor_range_list list_;
};

// "(" + the values the callback adds + ")".
template <typename F>
void write_list(zor_reply_buf* buf, F add_values) {
    if (!append(buf, "(")) return;
    ListInBuf list(buf);
    add_values(list);
    list.finish();
    append(buf, ")");
}

bool has_room_for_lists(const zor_reply_buf* buf) {
    return buf && buf->text && room(buf) >= 5;
}

}  // namespace

void zor_range_list_init(zor_range_list* list, char* text, int capacity) {
    list->first = list->last = 0;
    list->written = -1;
    list->text = text;
    list->capacity = capacity > 0 ? capacity : 0;
    if (text && list->capacity >= 0) text[0] = '\0';
}

namespace {

// Writes the open run behind what is there; false (nothing written, the
// list closed) when it does not fit.
bool write_run(zor_range_list* list) {
    char item[40];
    int count = list->last - list->first + 1;
    const char* sep = list->written > 0 ? "," : "";
    int n;
    if (count == 1)
        n = std::snprintf(item, sizeof item, "%s%d", sep, list->first);
    else if (count == 2)
        n = std::snprintf(item, sizeof item, "%s%d,%d", sep, list->first, list->last);
    else
        n = std::snprintf(item, sizeof item, "%s%d-%d", sep, list->first, list->last);
    int used = list->written > 0 ? list->written : 0;
    if (n < 0 || used + n > list->capacity) {
        list->capacity = used;  // full: nothing more goes in
        return false;
    }
    std::memcpy(list->text + used, item, static_cast<size_t>(n) + 1);
    list->written = used + n;
    return true;
}

}  // namespace

void zor_range_list_add(zor_range_list* list, int value) {
    if (!list->text) return;
    if (list->written == -1) {
        list->first = list->last = value;
        list->written = 0;
        return;
    }
    if (value == list->last + 1) {
        list->last = value;
        return;
    }
    write_run(list);
    list->first = list->last = value;
}

int zor_range_list_finish(zor_range_list* list) {
    if (!list->text || list->written == -1) return 0;
    write_run(list);
    int n = list->written;
    list->written = -1;
    return n;
}

void zor_mode_list_write(zor_reply_buf* buf, int device_act, const zor_mode_table_row* table) {
    if (!has_room_for_lists(buf) || !table) return;
    write_list(buf, [&](ListInBuf& list) {
        for (int i = 0; i < ZOR_MODE_TABLE_ROWS; i++)
            if ((table[i].act & ~device_act) == 0 || table[i].act == ZOR_ACT_ALL)
                list.add(table[i].mode);
    });
}

void zor_prio_list_write(zor_reply_buf* buf, int device_act) {
    if (!has_room_for_lists(buf)) return;
    write_list(buf, [&](ListInBuf& list) {
        for (int bit = 0; bit <= 5; bit++)
            if (device_act & (1 << bit)) list.add(bit);
    });
}

namespace {

// The codes of a group's rows wholly in a 32-bit mask.
void add_group_codes(ListInBuf& list, int group, uint32_t mask32) {
    const zor_band_group& g = zor_band_groups[group];
    for (int i = 0; i < g.count; i++)
        if (g.rows[i].mask && (mask32 & g.rows[i].mask) == g.rows[i].mask) list.add(g.rows[i].code);
}

}  // namespace

void zor_band_lists_write(zor_reply_buf* buf, uint32_t mask32, const zor_lte_band_mask& lte) {
    if (!has_room_for_lists(buf)) return;
    write_list(buf, [&](ListInBuf& list) { add_group_codes(list, ZOR_BAND_GROUP_GSM, mask32); });
    if (!append(buf, ",")) return;
    write_list(buf, [&](ListInBuf& list) { add_group_codes(list, ZOR_BAND_GROUP_WCDMA, mask32); });
    if (!append(buf, ",")) return;
    write_list(buf, [&](ListInBuf& list) {
        for (const zor_band_row& row : kLteBands)
            if (lte_band_mask_has(lte, row.code)) list.add(row.code);
    });
    for (int i = 0; i < 2; i++) {
        if (!append(buf, ",")) return;
        write_list(buf, [&](ListInBuf& list) { add_group_codes(list, 4, mask32); });
    }
}

void zor_band_codes_write(zor_reply_buf* buf, uint32_t mask32, const zor_lte_band_mask* lte) {
    if (!has_room_for_lists(buf)) return;
    char item[16];
    for (int group : {ZOR_BAND_GROUP_GSM, ZOR_BAND_GROUP_WCDMA, 4}) {
        const zor_band_group& g = zor_band_groups[group];
        for (int i = 0; i < g.count; i++)
            if (g.rows[i].mask && (mask32 & g.rows[i].mask) == g.rows[i].mask) {
                std::snprintf(item, sizeof item, ",%d", g.rows[i].code);
                if (!append(buf, item)) return;
            }
    }
    if (!lte) return;
    for (const zor_band_row& row : kLteBands)
        if (lte_band_mask_has(*lte, row.code)) {
            std::snprintf(item, sizeof item, ",%d", row.code);
            if (!append(buf, item)) return;
        }
}
