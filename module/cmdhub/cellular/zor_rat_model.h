// The RAT and band model that +KZRAT, +KZACT and the cell-lock defaults
// share: access-technology bits, band groups and masks, the two mode tables,
// one complete network-mode setting (zor_mode_info) with its three
// properties, the channel ranges of the bands, and the writers of the
// compressed number lists of the test and read replies.
#pragma once

#include <cstdint>

// Access-technology bits; priorities go to the modem as bit numbers.
constexpr int ZOR_ACT_GSM = 1;
constexpr int ZOR_ACT_WCDMA = 4;
constexpr int ZOR_ACT_LTE = 8;
constexpr int ZOR_ACT_ALL = 15;

struct zor_mode_table_row {
    int mode;    // the user's mode number
    int act;     // access technologies: 1 GSM, 4 WCDMA, 8 LTE, 15 all
    int nwmode;  // oFono network-mode number
};

constexpr int ZOR_MODE_TABLE_ROWS = 8;
extern const zor_mode_table_row zor_kzrat_mode_table[ZOR_MODE_TABLE_ROWS];
extern const zor_mode_table_row zor_kzact_mode_table[ZOR_MODE_TABLE_ROWS];

// Each takes the first matching row; 0 when none matched (out untouched).
int zor_mode_table_mode_to_act(const zor_mode_table_row* table, int mode, int* act);
int zor_mode_table_act_to_mode(const zor_mode_table_row* table, int act, int* mode);
int zor_mode_table_act_to_nwmode(const zor_mode_table_row* table, int act, int* nwmode);

// Band groups: 0 GSM (codes 850 ... 1900), 1 WCDMA (band numbers), 2 LTE
// (100 + band), 3 and 4 empty. GSM and WCDMA rows hold their bit of the
// 32-bit band mask; LTE rows the band number. The index is the GSM band's
// place, the WCDMA band sent to the modem, or the LTE band's bit (band - 1)
// in the modem's LTE bitmaps.
struct zor_band_row {
    int code;
    uint32_t mask;
    int index;
};
struct zor_band_group {
    const zor_band_row* rows;
    int count;
};
constexpr int ZOR_BAND_GROUPS = 5;
constexpr int ZOR_BAND_GROUP_GSM = 0;
constexpr int ZOR_BAND_GROUP_WCDMA = 1;
constexpr int ZOR_BAND_GROUP_LTE = 2;
extern const zor_band_group zor_band_groups[ZOR_BAND_GROUPS];

// The 32-bit GSM/WCDMA mask that leaves the modem's bands of a RAT alone.
constexpr uint32_t ZOR_BAND_MASK_UNCHANGED = 0xFFFFFFFFu;

// 128-bit LTE mask: band n is bit n % 32 of word n / 32 (bit 0 has no band;
// a mask of bit 0 alone leaves the modem's LTE bands alone).
struct zor_lte_band_mask {
    uint32_t word[4];
};
constexpr int ZOR_LTE_CODE_BASE = 100;
constexpr int ZOR_LTE_UNCHANGED_CODE = 100;

// The mask value of the code's row, and its group; 0 when no group has it.
uint32_t zor_band_lookup(int code, int* group);
// The code's bit in the 32-bit mask (GSM and WCDMA codes), else 0.
uint32_t zor_band_bit32(int code);
// Sets or clears the bit of an LTE code (100 and up) in place; other codes
// and bits beyond 127 change nothing. Returns a copy.
zor_lte_band_mask lte_band_mask_set_bit(zor_lte_band_mask* mask, int code, int set);
zor_lte_band_mask lte_band_mask_single(int code);
// 0 equal, 1 when every bit of b is in a, -1 when b has a bit outside a.
int lte_band_mask_compare(const zor_lte_band_mask& a, const zor_lte_band_mask& b);
// Whether an LTE code's band is in the mask.
bool lte_band_mask_has(const zor_lte_band_mask& mask, int code);
inline bool operator==(const zor_lte_band_mask& a, const zor_lte_band_mask& b) {
    return lte_band_mask_compare(a, b) == 0;
}

// One complete network-mode setting.
struct zor_mode_info {
    int32_t pref;  // the act mask the user asked for (15 all)
    int32_t act;   // the act mask in effect
    uint32_t gsm_bands;
    uint32_t wcdma_bands;
    zor_lte_band_mask lte_bands;
    int32_t priority1;  // single act bits, first preferred
    int32_t priority2;
    int32_t reserved[6];
};

// persist.zor.network.pref / .act (12 when unset; a text that does not
// parse leaves *v) and .12act ("%d,%d", 8,4 when unset). Getters 1 when *v
// was set; savers 1 when the property was written.
int zor_at_mode_pref_property_get(int* pref);
int zor_at_mode_pref_property_save(int pref);
int zor_at_mode_pref_act_property_get(int* act);
int zor_at_mode_act_pref_property_save(int act);
int zor_at_act_pref_property_get(int* priority1, int* priority2);
int zor_at_act_pref_property_save(int priority1, int priority2);

// The network-mode number of the stored act, 18 when the act has no row.
int zor_at_network_mode_get();

// Fills the record from the properties, oFono's current mode (reconciled
// into the properties) and the modem's WCDMA and LTE band sets. 1.
int zor_at_mode_info_load(zor_mode_info* info);

// The modem's band replies: field 2 of "AT+SPFDDBAND=0,n" is 1 for a band it
// has; the five fields of "AT+SPLBAND=0" are bitmaps 3, 2, 1, 0 and 4 (bit
// band - 1). A missing or unreadable field counts as 0.
bool zor_spfddband_reply_has_band(const char* field2);
zor_lte_band_mask zor_splband_fields_to_mask(const char* const fields[5]);

// Access technology 12 (LTE, EARFCN) or 14 (WCDMA, UARFCN): 1 when the
// channel lies in a band the module supports, else 0 (also without a
// device record).
int channel_in_supported_band(int access_technology, uint32_t channel);

// The downlink channel ranges, both ends included.
struct zor_channel_range {
    int band;  // LTE: 100 + band; WCDMA: band number
    uint32_t first;
    uint32_t last;
};
extern const zor_channel_range zor_lte_channel_ranges[41];
extern const zor_channel_range zor_wcdma_channel_ranges[23];

// A reply text being built; capacity counts the terminating NUL.
struct zor_reply_buf {
    uint16_t capacity;
    uint16_t length;
    char* text;
};
// A compressed list of increasing numbers written into a text: runs as
// "a", "a,b" or "a-b", separated by ","; an item that does not fit ends it.
struct zor_range_list {
    int first;
    int last;
    int written;  // characters written, -1 while empty
    char* text;
    int capacity;  // characters the list may write
};

void zor_range_list_init(zor_range_list* list, char* text, int capacity);
void zor_range_list_add(zor_range_list* list, int value);
// Writes the open run; the characters written.
int zor_range_list_finish(zor_range_list* list);

// The list writers append to the buffer; each writes nothing with fewer
// than 5 characters of room, and ")" only when room is left.
void zor_mode_list_write(zor_reply_buf* buf, int device_act, const zor_mode_table_row* table);
void zor_prio_list_write(zor_reply_buf* buf, int device_act);
void zor_band_lists_write(zor_reply_buf* buf, uint32_t mask32, const zor_lte_band_mask& lte);
void zor_band_codes_write(zor_reply_buf* buf, uint32_t mask32, const zor_lte_band_mask* lte);
