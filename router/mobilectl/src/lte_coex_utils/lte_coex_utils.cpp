#include "lte_coex_utils/lte_coex_utils.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/device_path.h"
#include "libcellsvc/mobile_client.h"
#include "mc_coex/coex_log.h"

COEX_TABLES g_coex_tables;

const SKIPLIST_OBJ g_coex_all_channel_list = {9, {2, 3, 4, 5, 6, 7, 8, 9, 10}};

namespace {

constexpr size_t kLineMax = 255;

// Cuts at the line end and at "#", skips leading blanks, tabs and "=", strips
// trailing white space.
char* trim_line(char* line) {
    line[strcspn(line, "\r\n")] = '\0';
    line[strcspn(line, "#")] = '\0';
    while (*line == ' ' || *line == '\t' || *line == '=') ++line;
    size_t n = strlen(line);
    while (n > 0 && isspace(static_cast<unsigned char>(line[n - 1]))) line[--n] = '\0';
    return line;
}

// One line of the file, at most kLineMax characters; the rest of a longer line
// is dropped so that it is never read as a row of its own.
bool read_line(FILE* f, char (&buf)[kLineMax + 1]) {
    if (!fgets(buf, sizeof buf, f)) return false;
    if (!strchr(buf, '\n') && !feof(f)) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
    }
    return true;
}

}  // namespace

int readCoexConf(const char* path) {
    COEX_TABLES& t = g_coex_tables;
    memset(&t, 0, sizeof t);
    const char* file = path ? path : "/etc/LteCoex.conf";
    FILE* f = fopen(device_path(file).c_str(), "r");
    if (!f) {
        COEX_ERR("unable to open config file: %s", file);
        return -1;
    }
    char buf[kLineMax + 1];
    while (read_line(f, buf)) {
        char* line = trim_line(buf);
        if (!*line) continue;
        if (t.freq_count < COEX_MAX_FREQ_ROWS) {
            COEX_FREQ_ROW row{};
            if (sscanf(line, "%d,%f,%f,%d,%63s", &row.band, &row.low, &row.high, &row.reserved,
                       row.skiplist) == 5) {
                t.freq[t.freq_count] = row;
                // The end mark is kept after the counted rows; a later row replaces it.
                if (row.band == -1) {
                    t.freq_end = true;
                } else {
                    ++t.freq_count;
                    t.freq_end = false;
                }
                continue;
            }
        }
        if (t.band_count < COEX_MAX_BAND_ROWS) {
            COEX_BAND_ROW row{};
            if (sscanf(line, "%d|%d|%d|%d|%d", &row.band, &row.f_dl_low, &row.n_offs_dl,
                       &row.reserved[0], &row.reserved[1]) == 5) {
                t.band[t.band_count] = row;
                if (row.band == -1) {
                    t.band_end = true;
                    break;
                }
                ++t.band_count;
            }
        }
    }
    fclose(f);
    COEX_INFO("coex table: %d frequency rows, %d band rows", t.freq_count, t.band_count);
    return 0;
}

float lteDlFreqByEarfcn(int band, int earfcn) {
    const COEX_TABLES& t = g_coex_tables;
    const COEX_BAND_ROW* row = nullptr;
    for (int i = 0; i < t.band_count && !row; ++i)
        if (t.band[i].band == band) row = &t.band[i];
    // Bands without a row of their own take the end mark's.
    if (!row && t.band_end) row = &t.band[t.band_count];
    if (!row) return 0.0f;
    double freq = row->f_dl_low + 0.1 * (static_cast<double>(earfcn) - row->n_offs_dl);
    return static_cast<float>(freq);
}

const char* skipListTextByFreq(float freq, int band) {
    const COEX_TABLES& t = g_coex_tables;
    for (int i = 0; i < t.freq_count; ++i) {
        const COEX_FREQ_ROW& r = t.freq[i];
        if (r.band == band && r.low <= freq && freq <= r.high) return r.skiplist;
    }
    return "";
}

int strToIntArray(const char* text, int* values, int* count, const char* seps) {
    int n = 0;
    if (text && values && seps) {
        char copy[COEX_TEXT_SIZE];
        snprintf(copy, sizeof copy, "%s", text);
        char* save = nullptr;
        for (char* tok = strtok_r(copy, seps, &save); tok && n < COEX_MAX_LTE_BANDS;
             tok = strtok_r(nullptr, seps, &save)) {
            int v;
            if (sscanf(tok, "%d", &v) == 1) values[n++] = v;
        }
    }
    if (count) *count = n;
    return n;
}

int compareChannel(const void* a, const void* b) {
    return int(*static_cast<const uint8_t*>(a)) - int(*static_cast<const uint8_t*>(b));
}

void skipList_StrToObj(const char* text, SKIPLIST_OBJ* list, const char* seps) {
    if (!list) return;
    list->count = 0;
    if (!text || !*text || !seps) return;
    char copy[COEX_TEXT_SIZE];
    snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    for (char* tok = strtok_r(copy, seps, &save); tok && list->count < MAX_CHANNEL_NUM;
         tok = strtok_r(nullptr, seps, &save)) {
        int v;
        // A number that does not fit the channel byte would become another channel.
        if (sscanf(tok, "%d", &v) == 1 && v >= 0 && v <= 255)
            list->channel[list->count++] = static_cast<uint8_t>(v);
    }
    qsort(list->channel, static_cast<size_t>(list->count), 1, compareChannel);
}

char* skipList_ObjToStr(const SKIPLIST_OBJ* list, char* buf, char sep, size_t size) {
    if (!list || !buf || size == 0 || list->count <= 0) return buf;
    size_t cap = size < COEX_TEXT_SIZE ? size : COEX_TEXT_SIZE;
    std::string text;
    for (int i = 0; i < list->count && i < MAX_CHANNEL_NUM; ++i) {
        if (i) text += sep;
        text += std::to_string(list->channel[i]);
    }
    snprintf(buf, cap, "%s", text.c_str());
    return buf;
}

void mergeSkipList(const SKIPLIST_OBJ* a, const SKIPLIST_OBJ* b, SKIPLIST_OBJ* out) {
    SKIPLIST_OBJ m{};
    int i = 0, j = 0;
    auto put = [&m](uint8_t c) {
        if (m.count < MAX_CHANNEL_NUM) m.channel[m.count++] = c;
    };
    while (i < a->count && j < b->count) {
        if (a->channel[i] < b->channel[j]) {
            put(a->channel[i++]);
        } else if (b->channel[j] < a->channel[i]) {
            put(b->channel[j++]);
        } else {
            put(a->channel[i]);
            ++i, ++j;
        }
    }
    while (i < a->count) put(a->channel[i++]);
    while (j < b->count) put(b->channel[j++]);
    *out = m;
}

bool equalSkipList(const SKIPLIST_OBJ* a, const SKIPLIST_OBJ* b) {
    if (a->count != b->count) return false;
    return memcmp(a->channel, b->channel, static_cast<size_t>(a->count)) == 0;
}

bool channelInSkipList(int channel, const SKIPLIST_OBJ* list) {
    for (int i = 0; i < list->count; ++i)
        if (list->channel[i] == channel) return true;
    return false;
}

bool intersectSkipList(const SKIPLIST_OBJ* a, const SKIPLIST_OBJ* b) {
    for (int i = 0; i < a->count; ++i)
        if (channelInSkipList(a->channel[i], b)) return true;
    return false;
}

void getBandSkipList(const _MIRWEB_LTE_BANDINFO* info, SKIPLIST_OBJ* list) {
    float freq = lteDlFreqByEarfcn(info->band, info->earfcn);
    const char* text = skipListTextByFreq(freq, info->band);
    COEX_INFO("band %d earfcn %d: %.1f MHz, skip list \"%s\"", info->band, info->earfcn, freq,
              text);
    skipList_StrToObj(text, list, ";");
}

bool is_coex_all_channel(const SKIPLIST_OBJ* skip, const SKIPLIST_OBJ* all) {
    for (int i = 0; i < all->count; ++i)
        if (!channelInSkipList(all->channel[i], skip)) return false;
    COEX_INFO("====all available channel are coex");
    return true;
}

void skipList_Ht40Expand(SKIPLIST_OBJ* list) {
    SKIPLIST_OBJ out{};
    for (int j = 1; j <= 13; ++j) {
        int lo = j <= 5 ? j : (j - 4 > 1 ? j - 4 : 1);
        int hi = j <= 5 ? (j + 4 < 13 ? j + 4 : 13) : j;
        for (int c = lo; c <= hi; ++c) {
            if (channelInSkipList(c, list)) {
                out.channel[out.count++] = static_cast<uint8_t>(j);
                break;
            }
        }
    }
    *list = out;
}

void make_special_coex_all_wifi_blcoklist(SKIPLIST_OBJ* list) {
    SKIPLIST_OBJ out{};
    for (int c = 1; c <= 13; ++c)
        if (c != 10) out.channel[out.count++] = static_cast<uint8_t>(c);
    *list = out;
}

void select_special_channel(SKIPLIST_OBJ* skip, bool* need_acs, int current, int special) {
    make_special_coex_all_wifi_blcoklist(skip);
    if (current != special) return;  // the driver moves to the one channel left
    *need_acs = false;
    char text[COEX_TEXT_SIZE] = "";
    skipList_ObjToStr(skip, text, ',', sizeof text);
    CCfgHelper cfg;
    cfg.AddItem(151, text);
    cfg.SetConfig();
}
