// The coexistence table (/etc/LteCoex.conf) and the skip-list operations: which
// 2.4 GHz channels an LTE downlink frequency disturbs.
#pragma once

#include <cstddef>
#include <cstdint>

#define MAX_CHANNEL_NUM 32
// Bands and EARFCNs read from the mobile service's items, at most.
#define COEX_MAX_LTE_BANDS 7
#define COEX_MAX_FREQ_ROWS 32
#define COEX_MAX_BAND_ROWS 8
// A skip-list text holds at most 63 characters.
#define COEX_TEXT_SIZE 64

// A list of 2.4 GHz channels, kept in ascending order where the operations say so.
struct SKIPLIST_OBJ {
    int32_t count;
    uint8_t channel[MAX_CHANNEL_NUM];
};

struct _MIRWEB_LTE_BANDINFO {
    int32_t band;
    int32_t earfcn;  // downlink
};

// "band,low MHz,high MHz,(unused),skip list" rows of the table file.
struct COEX_FREQ_ROW {
    int band;
    float low;
    float high;
    int reserved;
    char skiplist[COEX_TEXT_SIZE];
};

// "band|F_DL_low|N_Offs-DL|(unused)|(unused)" rows of the table file.
struct COEX_BAND_ROW {
    int band;
    int f_dl_low;
    int n_offs_dl;
    int reserved[2];
};

// The tables as readCoexConf left them; an end mark (band -1) sits after the
// counted rows when the file had one.
struct COEX_TABLES {
    COEX_FREQ_ROW freq[COEX_MAX_FREQ_ROWS];
    int freq_count;
    bool freq_end;
    COEX_BAND_ROW band[COEX_MAX_BAND_ROWS];
    int band_count;
    bool band_end;
};
extern COEX_TABLES g_coex_tables;

// Reads the table file (a device path; null: /etc/LteCoex.conf). A missing file
// leaves both tables empty. 0 when read, -1 when it could not be opened.
int readCoexConf(const char* path = nullptr);

// TS 36.101 downlink frequency (MHz) of an EARFCN in a band; 0 without any band row.
float lteDlFreqByEarfcn(int band, int earfcn);
// The skip-list text of the first row of the band whose range holds the
// frequency; "" when none does.
const char* skipListTextByFreq(float freq, int band);

// Up to COEX_MAX_LTE_BANDS numbers of `text` split at any of `seps`; the count.
int strToIntArray(const char* text, int* values, int* count, const char* seps);
// The numbers of `text` (at most 32, those that fit a channel byte), sorted.
void skipList_StrToObj(const char* text, SKIPLIST_OBJ* list, const char* seps);
// The channels joined by `sep`, cut to min(size, 64) - 1 characters; an empty
// list leaves the buffer as it was. Returns buf.
char* skipList_ObjToStr(const SKIPLIST_OBJ* list, char* buf, char sep, size_t size);
int compareChannel(const void* a, const void* b);
// Ordered merge of two ascending lists; a channel in both is taken once.
void mergeSkipList(const SKIPLIST_OBJ* a, const SKIPLIST_OBJ* b, SKIPLIST_OBJ* out);
bool equalSkipList(const SKIPLIST_OBJ* a, const SKIPLIST_OBJ* b);
// Some channel of a is in b.
bool intersectSkipList(const SKIPLIST_OBJ* a, const SKIPLIST_OBJ* b);
bool channelInSkipList(int channel, const SKIPLIST_OBJ* list);
// The skip list of one band and EARFCN from the table.
void getBandSkipList(const _MIRWEB_LTE_BANDINFO* info, SKIPLIST_OBJ* list);
// Every channel of `all` is in `skip`.
bool is_coex_all_channel(const SKIPLIST_OBJ* skip, const SKIPLIST_OBJ* all);
// The primary channels 1 to 13 whose 40 MHz span touches the list.
void skipList_Ht40Expand(SKIPLIST_OBJ* list);
// Every channel but 10.
void make_special_coex_all_wifi_blcoklist(SKIPLIST_OBJ* list);
// Every usable channel is disturbed: only `special` stays open to the driver.
// On `special` itself no channel selection is needed and item 151 gets the list.
void select_special_channel(SKIPLIST_OBJ* skip, bool* need_acs, int current, int special);

// Channels 2 to 10.
extern const SKIPLIST_OBJ g_coex_all_channel_list;
