// LTE and 2.4 GHz Wi-Fi coexistence: the table file, the skip-list operations,
// the Wi-Fi driver queries against the simulated driver, the decision of one
// cycle against the scripted mobile service, and "mc.coex".
#include <libubox/blobmsg.h>
#include <libubox/ulog.h>
#include <libubus.h>
#include <linux/wireless.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "kr_stubs/stubs.h"
#include "lte_coex_utils/lte_coex_utils.h"
#include "mc_coex/mc_coex.h"
#include "mc_fixture.h"
#include "rtk_utils/rtk_utils.h"
#include "wifi/sim_state.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

SKIPLIST_OBJ list_of(std::initializer_list<int> channels) {
    SKIPLIST_OBJ l{};
    for (int c : channels) l.channel[l.count++] = static_cast<uint8_t>(c);
    return l;
}

std::string text_of(const SKIPLIST_OBJ& l, char sep = ',') {
    char buf[COEX_TEXT_SIZE] = "";
    skipList_ObjToStr(&l, buf, sep, sizeof buf);
    return buf;
}

// Band 3 (F_DL_low 1805, N_Offs 1200): EARFCN 1300 is 1815.0 MHz, 1600 is 1845.0.
// Band 7 (2620, 2750): 3100 is 2655.0. Band 40 (2300, 38650): 39000 is 2335.0.
const char kTable[] =
    "# LTE downlink ranges and the 2.4 GHz channels they disturb\n"
    "3,1805.0,1830.0,0,11;12;13\n"
    "3,1830.1,1880.0,0,1\n"
    "7,2620,2690,0,3\n"
    "40,2300,2400,0,2;3;4;5;6;7;8;9;10\n"
    "-1,-1,-1,-1,end\n"
    "3|1805|1200|0|0\n"
    "7|2620|2750|0|0\n"
    "40|2300|38650|0|0\n"
    "-1|0|0|0|0\n";

class Coex : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        ulog_open(ULOG_SYSLOG, LOG_USER, nullptr);
        g_mc_coex_log_level = 7;
        coex_state_clear();
        fs::create_directories(root_ + "/etc");
        fs::create_directories(root_ + "/tmp");
    }
    void TearDown() override {
        g_mc_coex_log_level = 3;
        coex_state_clear();
        ulog_close();
        McTest::TearDown();
    }
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(root_ + "/" + rel).parent_path());
        std::ofstream(root_ + "/" + rel) << text;
    }
    std::string log() {
        common::log_flush();
        return read("/var/log/mobilectl.log");
    }
    void clear_log() {
        common::log_flush();
        std::ofstream(root_ + "/var/log/mobilectl.log").flush();
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
};

TEST_F(Coex, TableFileRowsCommentsAndEndMarks) {
    write("etc/LteCoex.conf",
          "# comment line\n"
          "\n"
          "   =3,1805.0,1880.0,0,11;12;13   # band 3\r\n"
          "\t7,2620,2690,0,1;2\t \n"
          "not a row\n"
          "38,2570,2620,0\n"  // four fields
          "41,2496,2690,0," +
              std::string(80, '9') +
              "\n"
              "-1,-1,-1,-1,end\n"
              "3|1805|1200|0|0\n"
              "7 | 2620\n"
              "7|2620|2750|0|0\n"
              "-1|0|0|0|0\n"
              "8|925|3450|0|0\n");  // after the end mark: not read
    ASSERT_EQ(readCoexConf(), 0);
    const COEX_TABLES& t = g_coex_tables;
    ASSERT_EQ(t.freq_count, 3);
    EXPECT_EQ(t.freq[0].band, 3);
    EXPECT_FLOAT_EQ(t.freq[0].low, 1805.0f);
    EXPECT_FLOAT_EQ(t.freq[0].high, 1880.0f);
    EXPECT_STREQ(t.freq[0].skiplist, "11;12;13");
    EXPECT_STREQ(t.freq[1].skiplist, "1;2");
    EXPECT_EQ(strlen(t.freq[2].skiplist), 63u);  // cut
    EXPECT_TRUE(t.freq_end);
    ASSERT_EQ(t.band_count, 2);
    EXPECT_TRUE(t.band_end);
    EXPECT_EQ(t.band[1].n_offs_dl, 2750);

    // TS 36.101: F_DL = F_DL_low + 0.1 (N_DL - N_Offs-DL).
    EXPECT_FLOAT_EQ(lteDlFreqByEarfcn(3, 1300), 1815.0f);
    EXPECT_FLOAT_EQ(lteDlFreqByEarfcn(7, 3100), 2655.0f);
    // A band without a row takes the end mark's (0, 0): band 8 was never read.
    EXPECT_FLOAT_EQ(lteDlFreqByEarfcn(8, 3450), 345.0f);
    EXPECT_STREQ(skipListTextByFreq(1815.0f, 3), "11;12;13");
    EXPECT_STREQ(skipListTextByFreq(1880.0f, 3), "11;12;13");
    EXPECT_STREQ(skipListTextByFreq(1880.5f, 3), "");
    EXPECT_STREQ(skipListTextByFreq(1815.0f, 7), "");
}

TEST_F(Coex, TableRowLimitsAndMissingFile) {
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += std::to_string(i + 1) + ",100,200,0," + std::to_string(i) + "\n";
    for (int i = 0; i < 10; ++i) text += std::to_string(i + 1) + "|100|0|0|0\n";
    text += "-1|7|0|0|0\n";  // past 8 rows: no end mark either
    write("etc/LteCoex.conf", text);
    ASSERT_EQ(readCoexConf(), 0);
    EXPECT_EQ(g_coex_tables.freq_count, 32);
    EXPECT_EQ(g_coex_tables.band_count, 8);
    EXPECT_FALSE(g_coex_tables.band_end);
    EXPECT_STREQ(skipListTextByFreq(150.0f, 32), "31");
    EXPECT_STREQ(skipListTextByFreq(150.0f, 33), "");
    // Without a row or an end mark a band has no frequency.
    EXPECT_FLOAT_EQ(lteDlFreqByEarfcn(9, 100), 0.0f);

    fs::remove(root_ + "/etc/LteCoex.conf");
    EXPECT_EQ(readCoexConf(), -1);
    EXPECT_EQ(g_coex_tables.freq_count, 0);
    EXPECT_EQ(g_coex_tables.band_count, 0);
    SKIPLIST_OBJ l = list_of({5});
    _MIRWEB_LTE_BANDINFO info = {3, 1300};
    getBandSkipList(&info, &l);
    EXPECT_EQ(l.count, 0);
    EXPECT_NE(log().find("unable to open config file: /etc/LteCoex.conf"), std::string::npos);
}

TEST_F(Coex, SkipListTexts) {
    struct Case {
        const char* text;
        const char* seps;
        std::vector<int> channels;
    } cases[] = {
        {"11;12;13", ";", {11, 12, 13}},
        {"13;x;1;;12", ";", {1, 12, 13}},
        {"null", ";", {}},
        {"", ";", {}},
        {"3,1", ",", {1, 3}},
        {"7;300;-1;0", ";", {0, 7}},  // numbers beyond a channel byte are dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SKIPLIST_OBJ l = list_of({9});
        skipList_StrToObj(c.text, &l, c.seps);
        EXPECT_EQ(std::vector<int>(l.channel, l.channel + l.count), c.channels);
    }
    SKIPLIST_OBJ many{};
    std::string long_text;
    for (int i = 40; i > 0; --i) long_text += std::to_string(i % 14 + 1) + ";";
    skipList_StrToObj(long_text.c_str(), &many, ";");
    EXPECT_EQ(many.count, 27);  // the 63 characters the text keeps
    EXPECT_TRUE(std::is_sorted(many.channel, many.channel + many.count));

    int values[COEX_MAX_LTE_BANDS], n = -1;
    EXPECT_EQ(strToIntArray("3,7,x,40,1,2,3,4,5", values, &n, ","), 7);
    EXPECT_EQ(n, 7);
    EXPECT_EQ(std::vector<int>(values, values + n), (std::vector<int>{3, 7, 40, 1, 2, 3, 4}));
    EXPECT_EQ(strToIntArray("", values, &n, ","), 0);

    // Joined, cut at 63 characters; an empty list leaves the buffer.
    SKIPLIST_OBJ all{};
    for (int i = 0; i < 32; ++i) all.channel[all.count++] = static_cast<uint8_t>(100 + i);
    std::string joined = text_of(all);
    EXPECT_EQ(joined.size(), 63u);
    EXPECT_EQ(joined.substr(0, 12), "100,101,102,");
    char small[6] = "keep";
    SKIPLIST_OBJ none{};
    skipList_ObjToStr(&none, small, ',', sizeof small);
    EXPECT_STREQ(small, "keep");
    SKIPLIST_OBJ three = list_of({11, 12, 13});
    skipList_ObjToStr(&three, small, ';', sizeof small);
    EXPECT_STREQ(small, "11;12");
}

TEST_F(Coex, SkipListSets) {
    SKIPLIST_OBJ out{};
    SKIPLIST_OBJ a = list_of({1, 3, 3, 11}), b = list_of({3, 6, 11, 12});
    mergeSkipList(&a, &b, &out);
    EXPECT_EQ(text_of(out), "1,3,3,6,11,12");  // once from both; a's own pair stays
    mergeSkipList(&a, &a, &a);                 // in place
    EXPECT_EQ(text_of(a), "1,3,3,11");

    EXPECT_TRUE(equalSkipList(&b, &b));
    SKIPLIST_OBJ b2 = list_of({3, 6, 11});
    EXPECT_FALSE(equalSkipList(&b, &b2));
    SKIPLIST_OBJ c = list_of({2, 5});
    EXPECT_TRUE(intersectSkipList(&b2, &b));
    EXPECT_FALSE(intersectSkipList(&c, &b));
    EXPECT_TRUE(channelInSkipList(6, &b));
    EXPECT_FALSE(channelInSkipList(7, &b));

    struct Case {
        std::vector<int> in;
        const char* expanded;
    } cases[] = {
        {{3}, "1,2,3,6,7"}, {{11, 12, 13}, "11,12,13"}, {{1}, "1"},
        {{13}, "13"},       {{7}, "3,4,5,7,8,9,10,11"}, {{}, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expanded);
        SKIPLIST_OBJ l{};
        for (int ch : k.in) l.channel[l.count++] = static_cast<uint8_t>(ch);
        skipList_Ht40Expand(&l);
        EXPECT_EQ(text_of(l), k.expanded);
    }

    SKIPLIST_OBJ two_to_ten = list_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_TRUE(is_coex_all_channel(&two_to_ten, &g_coex_all_channel_list));
    SKIPLIST_OBJ gap = list_of({2, 3, 4, 5, 6, 8, 9, 10});
    EXPECT_FALSE(is_coex_all_channel(&gap, &g_coex_all_channel_list));
    make_special_coex_all_wifi_blcoklist(&gap);
    EXPECT_EQ(text_of(gap), "1,2,3,4,5,6,7,8,9,11,12,13");
}

TEST_F(Coex, FrequencyToChannel) {
    struct Case {
        int32_t m;
        int16_t e;
        int channel;
    } cases[] = {
        {2412, 6, 1},   {2437, 6, 6},       {2472, 6, 13},     {2484, 6, 14},
        {5180, 6, 36},  {5825, 6, 165},     {241200000, 1, 1},  // m x 10^e Hz
        {24720, 5, 13}, {248400000, 1, 14}, {4920, 6, 184},     // the 4.9 GHz branch
        {4940, 6, 188}, {2412, 7, 1},       {2412, 9, 1},       // e of 6 and more: MHz
        {3700, 6, 74},                                          // past 2.4 GHz, below 4.9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + "e" + std::to_string(c.e));
        struct iw_freq f {};
        f.m = c.m;
        f.e = c.e;
        EXPECT_EQ(rtk_freq_to_channel(&f), c.channel);
    }
}

TEST_F(Coex, ChannelListFromTheDriver) {
    SKIPLIST_OBJ l = list_of({99});
    // No driver state: the request fails.
    EXPECT_FALSE(rtk_get_channel_list("wlan1", &l));
    EXPECT_EQ(l.count, 0);
    EXPECT_NE(log().find("athr: ioctl[SIOCGIWRANGE] failed. err:"), std::string::npos);

    ASSERT_TRUE(wifisim::save("wlan1", wifisim::default_state()));
    ASSERT_TRUE(rtk_get_channel_list("wlan1", &l));
    EXPECT_EQ(text_of(l), "1,2,3,4,5,6,7,8,9,10,11,12,13");

    wifisim::State st = wifisim::default_state();
    st.freqs.clear();
    for (int i = 0; i < 40; ++i) st.freqs.push_back({5180 + 20 * i, 6});
    ASSERT_TRUE(wifisim::save("wlan1", st));
    clear_log();
    ASSERT_TRUE(rtk_get_channel_list("wlan1", &l));
    EXPECT_EQ(l.count, 32);
    EXPECT_EQ(l.channel[0], 36);
    EXPECT_EQ(l.channel[31], 36 + 4 * 31);
    EXPECT_EQ(count(log(), "range.num_frequency 40 is lager than MAX_CHANNEL_NUM 32"), 1u);

    st.freqs.clear();
    ASSERT_TRUE(wifisim::save("wlan1", st));
    EXPECT_TRUE(rtk_get_channel_list("wlan1", &l));  // an answer, with no channel
    EXPECT_EQ(l.count, 0);
}

TEST_F(Coex, AccessPointQueries) {
    int flag = 7;
    uint8_t chan = 9;
    // Nothing answers for an interface the driver does not know.
    EXPECT_FALSE(rtk_get_bss_isup("wlan1", &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(rtk_get_current_channel("wlan1", &chan));
    EXPECT_EQ(chan, 0);
    EXPECT_NE(log().find("rtk_get_bss_isup: Failed to get vap BSSID for wlan1"), std::string::npos);

    wifisim::State st = wifisim::default_state();
    st.channel = 11;
    ASSERT_TRUE(wifisim::save("wlan1", st));
    EXPECT_TRUE(rtk_get_bss_isup("wlan1", &flag));
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(rtk_get_current_channel("wlan1", &chan));
    EXPECT_EQ(chan, 11);
    memset(st.bssid, 0, sizeof st.bssid);
    ASSERT_TRUE(wifisim::save("wlan1", st));
    EXPECT_FALSE(rtk_get_bss_isup("wlan1", &flag));  // the request itself succeeds
    EXPECT_EQ(flag, 0);
    EXPECT_NE(log().find("rtk_get_bss_isup: vap wlan1 does not have a valid BSSID"),
              std::string::npos);

    // The secondary channel from the driver's mib_11n lines.
    struct Case {
        const char* file;  // null: no file
        bool ok;
        int offset;
    } cases[] = {
        {"    use40M: 1\n    2ndchoffset: above\n", true, 1},
        {"  2ndchoffset: below\n", true, -1},
        {"  2ndchoffset: dontcare\n", true, 0},
        {"  2ndchoffset:\n  other: above\n", true, 0},  // only the first such line counts
        {"  use40M: 0\n", false, 0},
        {"", false, 0},
        {nullptr, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(missing)");
        fs::remove(root_ + "/proc/wlan1/mib_11n");
        if (c.file) write("proc/wlan1/mib_11n", c.file);
        int off = 5;
        EXPECT_EQ(rtk_get_chext("wlan1", &off), c.ok);
        EXPECT_EQ(off, c.offset);
    }
    EXPECT_NE(log().find("cat mib_11n ERROR"), std::string::npos);
    // The stand-in's own file says what its state says.
    st.chext = -1;
    ASSERT_TRUE(wifisim::save("wlan1", st));
    int off = 0;
    EXPECT_TRUE(rtk_get_chext("wlan1", &off));
    EXPECT_EQ(off, -1);
    // A name that is no interface reaches no file.
    EXPECT_FALSE(rtk_get_chext("../wlan1", &off));
}

TEST_F(Coex, IwconfigAccessPointLines) {
    struct Case {
        const char* output;
        int status;
        bool up;
    } cases[] = {
        {"wlan1     IEEE 802.11bgn\n          Mode:Master  Access Point: 02:4B:52:00:00:01\n", 0,
         true},
        {"Access Point: a\nAccess Point: b  Access Point: c\n", 0, true},
        {"wlan1     IEEE 802.11bgn\n          Mode:Master  Tx-Power=off\n", 0, false},
        {"", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/sbin/iwconfig", {c.output, c.status, ""}));
        int up = 7;
        EXPECT_EQ(rtk_get_isup("wlan1", &up), c.up);
        EXPECT_EQ(up, c.up ? 1 : 0);
    }
    EXPECT_EQ(kr_stubs::read_argv_log(root_).back(), "iwconfig wlan1");
    fs::remove(root_ + "/usr/sbin/iwconfig");
    int up = 7;
    EXPECT_FALSE(rtk_get_isup("wlan1", &up));  // no iwconfig at all

    // The stand-in's iwconfig, as the simulated router has it.
    fs::create_symlink(WIFISIM_BIN, root_ + "/usr/sbin/iwconfig");
    wifisim::State st = wifisim::default_state();
    ASSERT_TRUE(wifisim::save("wlan1", st));
    EXPECT_TRUE(rtk_get_isup("wlan1", &up));
    st.up = false;
    ASSERT_TRUE(wifisim::save("wlan1", st));
    EXPECT_FALSE(rtk_get_isup("wlan1", &up));
}

// One registered cycle: the module's bands, the stored lists, the access point
// and the router's hybrid-mesh role.
struct World {
    const char* bands;    // item 134
    const char* earfcns;  // item 135
    const char* stored;   // item 136 before; null: never stored
    int channel = 6;      // of the access point
    int chext = 0;
    bool fap = true;
    bool up = true, bss = true, mib = true;
};
struct Outcome {
    const char* item136;  // "" when not stored
    const char* item151;
    const char* file;  // /tmp/channel_block_list_2_4G, "" when not written
    bool reload;
};

class CoexCycle : public Coex {
protected:
    void SetUp() override {
        Coex::SetUp();
        write("etc/LteCoex.conf", kTable);
        ASSERT_EQ(readCoexConf(), 0);
        ASSERT_TRUE(kr_stubs::install_stub(root_, "etc/init.d/wireless"));
        fs::create_directories(root_ + "/usr/sbin");
        fs::create_symlink(WIFISIM_BIN, root_ + "/usr/sbin/iwconfig");
    }
    void world(const World& w) {
        svc_ = std::make_shared<cellsvc::ScriptedBackend>();
        cellsvc::set_default_backend(svc_);
        svc_->on("AT+CEREG?", "+CEREG: 0,1\r\nOK");
        std::string ca = "+KZCAINFO: \r\n";
        int bands[COEX_MAX_LTE_BANDS], earfcns[COEX_MAX_LTE_BANDS], nb = 0, ne = 0;
        strToIntArray(w.bands, bands, &nb, ",");
        strToIntArray(w.earfcns, earfcns, &ne, ",");
        for (int i = 0; i < nb; ++i)
            // The hub's carrier lines: EARFCN, PCI, band, bandwidth, ...
            ca += std::string(i ? "SCC1:" : "PCC:") + std::to_string(i < ne ? earfcns[i] : 0) +
                  ",120," + std::to_string(bands[i]) + ",20,-90,-9,-60,20,1\r\n";
        svc_->on("AT+KZCAINFO?", ca + "OK");
        std::map<std::string, std::string> cfg = {{"item.6", "1"}};
        if (w.stored) cfg["item.136"] = w.stored;
        svc_->set_store("cfg", cfg);
        write("etc/config/sysmode", std::string("config sysmode 'sysmode'\n\toption mode '") +
                                        (w.fap ? "router" : "repeater") + "'\n");
        wifisim::State st = wifisim::default_state();
        st.channel = w.channel;
        st.chext = w.chext;
        st.up = w.up;
        if (!w.bss) memset(st.bssid, 0, sizeof st.bssid);
        ASSERT_TRUE(wifisim::save("wlan1", st));
        if (!w.mib) fs::remove(root_ + "/proc/wlan1/mib_11n");
        fs::remove(root_ + "/tmp/channel_block_list_2_4G");
        kr_stubs::clear_argv_log(root_);
    }
    std::string item(int n) {
        auto s = svc_->store("cfg");
        auto it = s.find("item." + std::to_string(n));
        return it == s.end() ? "" : it->second;
    }
    bool reloaded() {
        Lines j = kr_stubs::read_argv_log(root_);
        return std::find(j.begin(), j.end(), "/etc/init.d/wireless reload") != j.end();
    }
    void expect(const Outcome& o) {
        EXPECT_EQ(item(136), o.item136);
        EXPECT_EQ(item(151), o.item151);
        EXPECT_EQ(read("/tmp/channel_block_list_2_4G"), o.file);
        EXPECT_EQ(reloaded(), o.reload);
    }
};

TEST_F(CoexCycle, DecisionTable) {
    const char* kSpecial = "1,2,3,4,5,6,7,8,9,11,12,13";
    struct Case {
        const char* name;
        World w;
        Outcome o;
    } cases[] = {
        {"ap clear of the list", {"3", "1300", nullptr, 6}, {"11;12;13", "", "", false}},
        {"ap on a listed channel", {"3", "1300", nullptr, 11}, {"11;12;13", "11,12,13", "", true}},
        {"same list as stored", {"3", "1300", "11;12;13", 11}, {"11;12;13", "", "", false}},
        {"band change adds 1", {"3", "1600", "11;12;13", 6}, {"1;11;12;13", "", "", false}},
        {"nothing new to avoid", {"3", "1300", "1;11;12;13", 11}, {"1;11;12;13", "", "", false}},
        {"two carriers", {"3,7", "1300,3100", nullptr, 3}, {"3;11;12;13", "3,11,12,13", "", true}},
        {"40 MHz below touching 3", {"7", "3100", nullptr, 7, -1}, {"3", "1,2,3,6,7", "", true}},
        {"40 MHz above clear", {"7", "3100", nullptr, 4, 1}, {"3", "", "", false}},
        {"40 MHz above to 13", {"3", "1300", nullptr, 9, 1}, {"11;12;13", "11,12,13", "", true}},
        {"all disturbed, ap on 10",
         {"40", "39000", nullptr, 10, -1},
         {"2;3;4;5;6;7;8;9;10", kSpecial, "", false}},
        {"all disturbed, ap on 6",
         {"40", "39000", nullptr, 6, 1},
         {"2;3;4;5;6;7;8;9;10", kSpecial, "", true}},
        {"no range for the frequency", {"3", "2000", nullptr, 11}, {"", "", "", false}},
        {"wlan down", {"3", "1300", nullptr, 11, 0, true, false}, {"11;12;13", "", "", false}},
        {"bss down", {"3", "1300", nullptr, 11, 0, true, true, false}, {"11;12;13", "", "", false}},
        {"no mib_11n",
         {"3", "1300", nullptr, 11, 0, true, true, true, false},
         {"11;12;13", "", "", false}},
        {"tre, ap on a listed channel",
         {"3", "1300", nullptr, 11, 0, false},
         {"", "", "11,12,13\n", false}},
        {"tre, ap clear", {"3", "1300", nullptr, 6, 0, false}, {"", "", "", false}},
        {"tre, 40 MHz", {"7", "3100", nullptr, 7, -1, false}, {"", "", "1,2,3,6,7\n", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world(c.w);
        check_lte_coex();
        expect(c.o);
    }
}

TEST_F(CoexCycle, LogLinesOfTheDecision) {
    world({"3", "1300", nullptr, 11});
    clear_log();
    check_lte_coex();
    std::string l = log();
    for (const char* line :
         {"band str:3\tlte channel str:1300",
          "current skiplist:", "!!!LTE freq-point('s skip list) has changed!!!",
          "set newSkipList:11;12;13", "current chan11 ext0 is in skiplist, need acs",
          "acs blocklist:11,12,13", "now start acs... "})
        EXPECT_NE(l.find(line), std::string::npos) << line << "\n" << l;
    EXPECT_NE(l.find("(mc_coex.cpp:"), std::string::npos) << l;
    // At the default level only errors are logged.
    g_mc_coex_log_level = 3;
    world({"3", "1300", nullptr, 6});
    clear_log();
    check_lte_coex();
    l = log();
    EXPECT_EQ(l.find("set newSkipList"), std::string::npos) << l;
    EXPECT_NE(l.find("CHECK(need_acs) failed. current chan6 ext0 is not in skiplist, no need acs"),
              std::string::npos)
        << l;
    g_mc_coex_log_level = 2;
    world({"3", "1300", nullptr, 6});
    clear_log();
    check_lte_coex();
    EXPECT_EQ(log().find("CHECK("), std::string::npos);
}

TEST_F(CoexCycle, ItemsThatCannotBeRead) {
    world({"3", "1300", nullptr, 11});
    svc_->fail_store_reads("cfg");
    check_lte_coex();
    svc_->fail_store_reads("cfg", false);
    expect({"", "", "", false});
    EXPECT_NE(log().find("Try to get skip list."), std::string::npos);
}

TEST_F(CoexCycle, RegistrationLostClearsOnce) {
    for (bool fap : {true, false}) {
        SCOPED_TRACE(fap ? "fap" : "tre");
        coex_state_clear();
        World w{"3", "1300", nullptr, 11};
        w.fap = fap;
        world(w);
        coex_loop_handle();
        if (fap)
            expect({"11;12;13", "11,12,13", "", true});
        else
            expect({"", "", "11,12,13\n", false});

        kr_stubs::clear_argv_log(root_);
        auto lost = std::make_shared<cellsvc::ScriptedBackend>();
        lost->on("AT+CEREG?", "+CEREG: 0,2\r\nOK");
        lost->on("AT+CREG?", "+CREG: 0,0\r\nOK");
        lost->set_store("cfg", svc_->store("cfg"));
        svc_ = lost;
        cellsvc::set_default_backend(svc_);
        coex_loop_handle();
        if (fap)
            expect({"null", "0", "", false});
        else
            expect({"", "", "0\n", false});

        // Staying unregistered does nothing more.
        svc_->set_store("cfg", {{"item.136", "5"}, {"item.151", "5"}});
        fs::remove(root_ + "/tmp/channel_block_list_2_4G");
        coex_loop_handle();
        expect({"5", "5", "", false});
        Lines sent = svc_->sent();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "AT+KZCAINFO?"), 0);
    }
}

TEST_F(CoexCycle, NoCycleWithoutTheDriverOrTheService) {
    world({"3", "1300", nullptr, 11});
    wifisim::remove("wlan1");
    coex_loop_handle();
    EXPECT_TRUE(svc_->sent().empty());
    EXPECT_NE(log().find("CHECK(get_channel_list()) failed."), std::string::npos);

    // The channel list is fetched once; the registration query that gets no
    // answer ends the cycle.
    world({"3", "1300", nullptr, 11});
    auto silent = std::make_shared<cellsvc::ScriptedBackend>();
    cellsvc::set_default_backend(silent);
    coex_loop_handle();
    EXPECT_NE(log().find("CHECK(GetRegStat(&reg_stat)) failed."), std::string::npos);
    cellsvc::set_default_backend(svc_);
    wifisim::remove("wlan1");  // cached: the cycle goes on to the decision
    coex_loop_handle();
    EXPECT_EQ(item(136), "11;12;13");
    EXPECT_NE(log().find("rtk_get_isup wlan1 fail"), std::string::npos);
}

// Calls a method of "mc.coex" with a message built by `fill`.
class CoexObject : public Coex {
protected:
    template <typename Fill>
    std::string call(const char* method, Fill fill) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        fill(&b);
        clear_replies();
        for (int i = 0; i < mc_coex_obj.n_methods; ++i) {
            if (strcmp(mc_coex_obj.methods[i].name, method) != 0) continue;
            EXPECT_EQ(
                mc_coex_obj.methods[i].handler(nullptr, &mc_coex_obj, nullptr, method, b.head), 0);
        }
        blob_buf_free(&b);
        return replies().empty() ? "(none)" : replies().back();
    }
};

TEST_F(CoexObject, SetAndGet) {
    g_mc_coex_log_level = 3;
    auto nothing = [](blob_buf*) {};
    auto level = [](int v) { return [v](blob_buf* b) { blobmsg_add_u32(b, "log_level", v); }; };
    auto flag = [](bool v) { return [v](blob_buf* b) { blobmsg_add_u8(b, "log_level", v); }; };
    // Fields of the policy's types with too short a value do not parse.
    auto broken = [](blob_buf* b) {
        uint16_t v = 1;
        blobmsg_add_field(b, BLOBMSG_TYPE_INT32, "log_level", &v, sizeof v);
    };
    auto broken_bool = [](blob_buf* b) {
        blobmsg_add_field(b, BLOBMSG_TYPE_BOOL, "log_level", nullptr, 0);
    };
    auto text = [](blob_buf* b) { blobmsg_add_string(b, "log_level", "7"); };

    EXPECT_EQ(call("get", flag(true)), "{\"log_level\":3}");
    EXPECT_EQ(call("set", level(6)), "{\"log_level\":6,\"result\":\"OK\"}");
    EXPECT_EQ(g_mc_coex_log_level, 6);
    EXPECT_EQ(call("get", flag(true)), "{\"log_level\":6}");
    EXPECT_EQ(call("get", flag(false)), "{}");
    EXPECT_EQ(call("get", nothing), "{}");
    EXPECT_EQ(call("set", nothing), "{\"result\":\"OK\"}");
    EXPECT_EQ(call("set", text), "{\"result\":\"OK\"}");  // not the policy's type: not given
    EXPECT_EQ(g_mc_coex_log_level, 6);
    EXPECT_EQ(call("set", broken), "{\"result\":\"fail\"}");
    EXPECT_EQ(call("get", broken_bool), "{\"result\":\"fail\"}");
    EXPECT_EQ(g_mc_coex_log_level, 6);
    EXPECT_EQ(call("start", nothing), "(none)");
    EXPECT_EQ(call("stop", nothing), "(none)");
}

}  // namespace
