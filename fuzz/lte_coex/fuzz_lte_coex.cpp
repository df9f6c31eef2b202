// The coexistence table file and the skip-list texts of the mobile service's
// items: any bytes as /etc/LteCoex.conf, then every row's text and the input's
// first line through the list parsers, and the lists the cycle builds from them.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_root.h"
#include "lte_coex_utils/lte_coex_utils.h"
#include "mc_coex/mc_coex.h"

namespace {

void check_list(const SKIPLIST_OBJ& l) {
    if (l.count < 0 || l.count > MAX_CHANNEL_NUM) __builtin_trap();
}

void check_text(const char* buf, size_t size) {
    if (strnlen(buf, size) >= size) __builtin_trap();  // not terminated inside its buffer
}

void lists_of(const char* text) {
    SKIPLIST_OBJ a{}, b{}, m{};
    for (const char* seps : {";", ",", "; ,"}) {
        skipList_StrToObj(text, &a, seps);
        check_list(a);
        for (int i = 1; i < a.count; ++i)
            if (a.channel[i - 1] > a.channel[i]) __builtin_trap();  // sorted
        int values[COEX_MAX_LTE_BANDS];
        int n = -1;
        if (strToIntArray(text, values, &n, seps) != n || n < 0 || n > COEX_MAX_LTE_BANDS)
            __builtin_trap();
    }
    b = a;
    skipList_Ht40Expand(&b);
    check_list(b);
    mergeSkipList(&a, &b, &m);
    check_list(m);
    char buf[COEX_TEXT_SIZE] = "";
    skipList_ObjToStr(&m, buf, ',', sizeof buf);
    check_text(buf, sizeof buf);
    char small[5] = "";
    skipList_ObjToStr(&m, small, ';', sizeof small);
    check_text(small, sizeof small);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kr_fuzz::device_root() + "/etc/LteCoex.conf";
    static bool once = [] {
        g_mc_coex_log_level = 0;  // no log line per input
        std::filesystem::create_directories(kr_fuzz::device_root() + "/etc");
        return true;
    }();
    (void)once;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    readCoexConf();
    const COEX_TABLES& t = g_coex_tables;
    if (t.freq_count < 0 || t.freq_count > COEX_MAX_FREQ_ROWS || t.band_count < 0 ||
        t.band_count > COEX_MAX_BAND_ROWS)
        __builtin_trap();
    for (int i = 0; i < t.freq_count; ++i) {
        check_text(t.freq[i].skiplist, sizeof t.freq[i].skiplist);
        lists_of(t.freq[i].skiplist);
        _MIRWEB_LTE_BANDINFO info = {t.freq[i].band, static_cast<int32_t>(i * 100)};
        SKIPLIST_OBJ l{};
        getBandSkipList(&info, &l);
        check_list(l);
    }
    std::string first(reinterpret_cast<const char*>(data), size);
    first = first.substr(0, first.find_first_of("\n\0", 0, 2));
    lists_of(first.c_str());
    return 0;
}
