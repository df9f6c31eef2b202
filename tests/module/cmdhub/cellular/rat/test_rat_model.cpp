// The RAT and band model and the device identity, against the simulated
// modem and its telephony daemon (rat_fixture.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rat_fixture.h"
#include "zor_rat_model.h"

namespace {

using namespace rat_test;

const auto* const g_world = ::testing::AddGlobalTestEnvironment(new World);

std::string lte_codes(const zor_lte_band_mask& m) {
    std::string out;
    for (int code = 100; code < 228; code++)
        if (lte_band_mask_has(m, code) && code > 100)
            out += (out.empty() ? "" : ",") + std::to_string(code);
    return out;
}

// ---- compressed lists ----

std::string range_list(const std::vector<int>& values, int capacity) {
    char text[64] = {};
    zor_range_list list;
    zor_range_list_init(&list, text, capacity);
    for (int v : values) zor_range_list_add(&list, v);
    int n = zor_range_list_finish(&list);
    EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
    return text;
}

TEST(RangeList, RunsArePackedAndTheListStopsAtItsCapacity) {
    struct Case {
        std::vector<int> values;
        int capacity;
        const char* text;
    } cases[] = {
        {{}, 20, ""},
        {{7}, 20, "7"},
        {{7, 8}, 20, "7,8"},
        {{7, 8, 9}, 20, "7-9"},
        {{0, 1, 2, 4, 6, 7, 10, 11, 12, 13}, 30, "0-2,4,6,7,10-13"},
        {{1, 3, 5, 7}, 5, "1,3,5"},  // ",7" would pass the capacity
        {{1, 3, 5, 7}, 6, "1,3,5"},
        {{101, 102, 103, 166}, 7, "101-103"},
        {{5}, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(range_list(c.values, c.capacity), c.text) << c.capacity;
}

std::string write_into(int capacity, void (*writer)(zor_reply_buf*)) {
    char text[300];
    std::memset(text, '#', sizeof text);
    text[0] = '\0';
    zor_reply_buf buf{static_cast<uint16_t>(capacity), 0, text};
    writer(&buf);
    EXPECT_EQ(buf.length, std::strlen(text));
    EXPECT_LT(buf.length, capacity);
    EXPECT_EQ(text[capacity], '#');  // nothing past the capacity
    return text;
}

TEST(ReplyLists, WritersKeepToTheBufferAndCloseOnlyWithRoomLeft) {
    auto modes = [](zor_reply_buf* b) { zor_mode_list_write(b, 12, zor_kzrat_mode_table); };
    struct Case {
        int capacity;  // with the NUL
        const char* text;
    } cases[] = {
        {64, "(2-4,10)"}, {9, "(2-4,10)"}, {8, "(2-4,10"},  // full: no ")"
        {7, "(2-4)"},                                       // ",10" does not fit
        {6, "(2-4)"},     {5, ""},  // fewer than 5 characters of room: nothing
    };
    for (const auto& c : cases) EXPECT_EQ(write_into(c.capacity, modes), c.text) << c.capacity;
    // behind text already there
    char text[16] = "+KZRAT: ";
    zor_reply_buf buf{sizeof text, 8, text};
    zor_prio_list_write(&buf, 12);
    EXPECT_STREQ(text, "+KZRAT: (2,3)");
    zor_prio_list_write(&buf, 12);  // two characters of room left
    EXPECT_STREQ(text, "+KZRAT: (2,3)");
}

TEST(ReplyLists, ModeAndPriorityListsFollowTheDeviceAct) {
    struct Case {
        int act;
        const char* kzrat;
        const char* kzact;
        const char* prio;
    } cases[] = {
        {12, "(2-4,10)", "(1,2,4,10)", "(2,3)"},
        {13, "(0-6,10)", "(0-6,10)", "(0,2,3)"},
        {15, "(0-6,10)", "(0-6,10)", "(0-3)"},
        {8, "(3,10)", "(2,10)", "(3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.act);
        char text[64] = {};
        zor_reply_buf buf{sizeof text, 0, text};
        zor_mode_list_write(&buf, c.act, zor_kzrat_mode_table);
        EXPECT_STREQ(text, c.kzrat);
        buf.length = 0;
        zor_mode_list_write(&buf, c.act, zor_kzact_mode_table);
        EXPECT_STREQ(text, c.kzact);
        buf.length = 0;
        zor_prio_list_write(&buf, c.act);
        EXPECT_STREQ(text, c.prio);
    }
}

TEST(ReplyLists, BandListsAndBandCodes) {
    uint32_t mask32 = zor_band_bit32(900) | zor_band_bit32(1800) | zor_band_bit32(1) |
                      zor_band_bit32(2) | zor_band_bit32(3) | zor_band_bit32(5);
    zor_lte_band_mask lte{};
    for (int code : {101, 103, 107, 108, 120, 166}) lte_band_mask_set_bit(&lte, code, 1);
    char text[128] = {};
    zor_reply_buf buf{sizeof text, 0, text};
    zor_band_lists_write(&buf, mask32, lte);
    EXPECT_STREQ(text, "(900,1800),(1-3,5),(101,103,107,108,120,166),(),()");
    buf.length = 0;
    zor_band_codes_write(&buf, mask32, &lte);
    EXPECT_STREQ(text, ",900,1800,1,2,3,5,101,103,107,108,120,166");
    buf.length = 0;
    text[0] = '\0';
    zor_band_codes_write(&buf, mask32, nullptr);
    EXPECT_STREQ(text, ",900,1800,1,2,3,5");
    // the "unchanged" mask holds every GSM and WCDMA code
    buf.length = 0;
    zor_band_codes_write(&buf, ZOR_BAND_MASK_UNCHANGED, nullptr);
    EXPECT_STREQ(text, ",850,900,1800,1900,1,2,3,4,5,6,8");
    // a short buffer ends on a whole code
    char small[12] = {};
    zor_reply_buf sb{sizeof small, 0, small};
    zor_band_codes_write(&sb, mask32, &lte);
    EXPECT_STREQ(small, ",900,1800,1");
}

// ---- masks and tables ----

TEST(Masks, LteBitsLookupsAndCompare) {
    zor_lte_band_mask m{};
    lte_band_mask_set_bit(&m, 227, 1);  // bit 127
    EXPECT_EQ(m.word[3], 0x80000000u);
    zor_lte_band_mask copy = lte_band_mask_set_bit(&m, 228, 1);  // beyond 127: nothing
    EXPECT_EQ(copy, m);
    lte_band_mask_set_bit(&m, 99, 1);  // below 100: nothing
    EXPECT_EQ(m.word[0], 0u);
    lte_band_mask_set_bit(&m, 227, 0);
    EXPECT_EQ(m, zor_lte_band_mask{});
    EXPECT_EQ(lte_band_mask_single(100).word[0], 1u);  // the "unchanged" marker
    EXPECT_EQ(lte_band_mask_single(99), zor_lte_band_mask{});
    EXPECT_EQ(lte_band_mask_single(166).word[2], 1u << 2);

    zor_lte_band_mask a = lte_band_mask_single(101), b = lte_band_mask_single(101);
    EXPECT_EQ(lte_band_mask_compare(a, b), 0);
    lte_band_mask_set_bit(&a, 141, 1);
    EXPECT_EQ(lte_band_mask_compare(a, b), 1);
    EXPECT_EQ(lte_band_mask_compare(b, a), -1);
    EXPECT_EQ(lte_band_mask_compare(lte_band_mask_single(103), b), -1);

    struct Case {
        int code;
        uint32_t mask;
        int group;
        uint32_t bit32;
    } cases[] = {
        {850, 1u << 24, 0, 1u << 24},
        {1900, 1u << 27, 0, 1u << 27},
        {1, 1u << 1, 1, 1u << 1},
        {8, 1u << 8, 1, 1u << 8},
        {166, 66, 2, 0},
        {101, 1, 2, 0},
        {7, 0, -1, 0},
        {106, 0, -1, 0},
        {0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        int group = -1;
        EXPECT_EQ(zor_band_lookup(c.code, &group), c.mask) << c.code;
        EXPECT_EQ(group, c.group) << c.code;
        EXPECT_EQ(zor_band_bit32(c.code), c.bit32) << c.code;
    }
}

TEST(Masks, ModeTableLookups) {
    int v = -1;
    EXPECT_TRUE(zor_mode_table_mode_to_act(zor_kzrat_mode_table, 3, &v));
    EXPECT_EQ(v, 8);
    EXPECT_TRUE(zor_mode_table_mode_to_act(zor_kzact_mode_table, 1, &v));
    EXPECT_EQ(v, 4);
    EXPECT_TRUE(zor_mode_table_act_to_mode(zor_kzrat_mode_table, 15, &v));
    EXPECT_EQ(v, 10);
    EXPECT_TRUE(zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, 15, &v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, 9, &v));
    EXPECT_EQ(v, 19);
    v = -1;
    EXPECT_FALSE(zor_mode_table_mode_to_act(zor_kzrat_mode_table, 7, &v));
    EXPECT_FALSE(zor_mode_table_act_to_mode(zor_kzact_mode_table, 3, &v));
    EXPECT_FALSE(zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, 2, &v));
    EXPECT_EQ(v, -1);
    // every act has the same network mode in both tables
    for (const auto& r : zor_kzact_mode_table) {
        int nw = -1;
        ASSERT_TRUE(zor_mode_table_act_to_nwmode(zor_kzrat_mode_table, r.act, &nw));
        EXPECT_EQ(nw, r.nwmode) << r.act;
    }
}

// ---- channel ranges ----

// Checked by hand against TS 36.101 Table 5.7.3-1 (N_DL) and TS 25.101
// Table 5.2 (UARFCN downlink, general and additional channels).
const zor_channel_range kLteFixture[] = {
    {101, 0, 599},       {102, 600, 1199},    {103, 1200, 1949},   {104, 1950, 2399},
    {105, 2400, 2649},   {106, 2650, 2749},   {107, 2750, 3449},   {108, 3450, 3799},
    {109, 3800, 4149},   {110, 4150, 4749},   {111, 4750, 4949},   {112, 5010, 5179},
    {113, 5180, 5279},   {114, 5280, 5379},   {117, 5730, 5849},   {118, 5850, 5999},
    {119, 6000, 6149},   {120, 6150, 6449},   {121, 6450, 6599},   {123, 7500, 7699},
    {124, 7700, 8039},   {125, 8040, 8689},   {126, 8690, 9039},   {127, 9040, 9209},
    {128, 9210, 9659},   {129, 9660, 9769},   {130, 9770, 9869},   {131, 9870, 9919},
    {132, 9920, 10359},  {133, 36000, 36199}, {134, 36200, 36349}, {135, 36350, 36949},
    {136, 36950, 37549}, {137, 37550, 37749}, {138, 37750, 38249}, {139, 38250, 38649},
    {140, 38650, 39649}, {141, 39650, 41589}, {166, 66436, 67335}, {171, 68586, 68935},
    {185, 70366, 70545},
};
const zor_channel_range kWcdmaFixture[] = {
    {1, 10562, 10838}, {2, 9662, 9938},  {3, 1162, 1513},  {4, 1537, 1738},  {5, 4357, 4458},
    {6, 4387, 4413},   {7, 2237, 2563},  {8, 2937, 3088},  {9, 9237, 9387},  {10, 3112, 3388},
    {11, 3712, 3787},  {12, 3842, 3903}, {13, 4017, 4043}, {14, 4117, 4143}, {2, 412, 687},
    {4, 1887, 2087},   {5, 1007, 1087},  {6, 1037, 1062},  {7, 2587, 2912},  {10, 3412, 3687},
    {12, 3932, 3992},  {13, 4067, 4092}, {14, 4167, 4192},
};

TEST(Channels, TablesAreTheStandardsRows) {
    ASSERT_EQ(sizeof kLteFixture / sizeof kLteFixture[0], 41u);
    ASSERT_EQ(sizeof kWcdmaFixture / sizeof kWcdmaFixture[0], 23u);
    for (size_t i = 0; i < 41; i++) {
        EXPECT_EQ(zor_lte_channel_ranges[i].band, kLteFixture[i].band) << i;
        EXPECT_EQ(zor_lte_channel_ranges[i].first, kLteFixture[i].first) << kLteFixture[i].band;
        EXPECT_EQ(zor_lte_channel_ranges[i].last, kLteFixture[i].last) << kLteFixture[i].band;
    }
    for (size_t i = 0; i < 23; i++) {
        EXPECT_EQ(zor_wcdma_channel_ranges[i].band, kWcdmaFixture[i].band) << i;
        EXPECT_EQ(zor_wcdma_channel_ranges[i].first, kWcdmaFixture[i].first)
            << kWcdmaFixture[i].band;
        EXPECT_EQ(zor_wcdma_channel_ranges[i].last, kWcdmaFixture[i].last) << kWcdmaFixture[i].band;
    }
}

TEST_F(Model, ChannelsCountOnlyInBandsTheDeviceHas) {
    // LTE 1,3,5,7,8,20,28,38,40,41 and WCDMA 1,3,5,8
    const std::set<int> lte = {101, 103, 105, 107, 108, 120, 128, 138, 140, 141};
    for (const auto& r : kLteFixture) {
        bool has = lte.count(r.band) > 0;
        EXPECT_EQ(channel_in_supported_band(12, r.first), has ? 1 : 0) << r.band;
        EXPECT_EQ(channel_in_supported_band(12, r.last), has ? 1 : 0) << r.band;
    }
    EXPECT_EQ(channel_in_supported_band(12, 39650), 1);  // band 41
    EXPECT_EQ(channel_in_supported_band(12, 41590), 0);  // past band 41, no band
    EXPECT_EQ(channel_in_supported_band(12, 0xFFFFFFFFu), 0);
    EXPECT_EQ(channel_in_supported_band(14, 412), 0);    // band 2 additional: no band 2
    EXPECT_EQ(channel_in_supported_band(14, 10562), 1);  // band 1
    EXPECT_EQ(channel_in_supported_band(14, 3088), 1);   // band 8, last
    EXPECT_EQ(channel_in_supported_band(14, 3089), 0);
    EXPECT_EQ(channel_in_supported_band(14, 4400), 1);  // bands 5 and 6 overlap; 5 is there
    EXPECT_EQ(channel_in_supported_band(14, 1040), 1);  // additional 5 and 6 overlap
    EXPECT_EQ(channel_in_supported_band(14, 2237), 0);  // band 7
    EXPECT_EQ(channel_in_supported_band(8, 100), 0);    // another access technology
    EXPECT_EQ(channel_in_supported_band(7, 100), 0);

    boot_with("ro.zor.customer_isLA=VASKO_LA\n");  // WCDMA 2,4,5, LTE without 41
    EXPECT_EQ(channel_in_supported_band(12, 39650), 0);
    EXPECT_EQ(channel_in_supported_band(12, 66436), 1);  // band 66
    EXPECT_EQ(channel_in_supported_band(14, 412), 1);
    EXPECT_EQ(channel_in_supported_band(14, 687), 1);
    EXPECT_EQ(channel_in_supported_band(14, 688), 0);
    EXPECT_EQ(channel_in_supported_band(14, 4400), 1);  // band 5 of the two
    EXPECT_EQ(channel_in_supported_band(14, 10562), 0);

    zor_device_info_reset_for_test();
    ctl.add_rule("AT+SGMR*", {"ERROR"});  // no device record
    EXPECT_EQ(channel_in_supported_band(12, 100), 0);
    EXPECT_EQ(channel_in_supported_band(14, 10562), 0);
}

// ---- loading zor_mode_info ----

TEST_F(Model, LoadReconcilesTheStoredModeWithOfono) {
    struct Case {
        const char* stored_act;
        const char* ofono;
        int act;  // in the record and stored afterwards
        const char* stored_after;
    } cases[] = {
        {"12", "LTE only", 8, "8"},         {"12", "LTE/WCDMA auto", 12, "12"},
        {"15", "LTE/WCDMA auto", 15, "15"},  // act 15 shares network mode 12
        {"8", "LTE/WCDMA auto", 12, "12"},   // network mode 12 finds act 12
        {"9", "LTE/GSM auto", 9, "9"},      {"3", "LTE only", 3, "3"},  // no row: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored_act) + " " + c.ofono);
        property_set("persist.zor.network.act", c.stored_act);
        property_set("persist.zor.network.pref", "15");
        ASSERT_TRUE(ctl.set_state("ofono.mode", c.ofono));
        zor_mode_info info;
        EXPECT_EQ(zor_at_mode_info_load(&info), 1);
        EXPECT_EQ(info.act, c.act);
        EXPECT_EQ(prop("persist.zor.network.act"), c.stored_after);
        bool changed = std::string(c.stored_after) != c.stored_act;
        EXPECT_EQ(info.pref, changed ? c.act : 15);
        EXPECT_EQ(prop("persist.zor.network.pref"), changed ? c.stored_after : "15");
    }
    EXPECT_EQ(zor_at_network_mode_get(), 18);  // act 3 has no row
}

TEST_F(Model, LoadReadsPrioritiesAndTheModemsBands) {
    struct Prio {
        const char* stored;
        int p1, p2;
    } prios[] = {{"N", 8, 4}, {"8,4", 8, 4}, {"4,8", 4, 8}, {"2,3", 4, 8}, {"x", 8, 4}};
    for (const auto& p : prios) {
        property_set("persist.zor.network.12act", p.stored);
        zor_mode_info info;
        zor_at_mode_info_load(&info);
        EXPECT_EQ(info.priority1, p.p1) << p.stored;
        EXPECT_EQ(info.priority2, p.p2) << p.stored;
        EXPECT_EQ(info.gsm_bands, 0u);
        EXPECT_EQ(info.wcdma_bands, 0x12Au) << p.stored;
        EXPECT_EQ(lte_codes(info.lte_bands), "101,103,105,107,108,120,128,138,140,141");
        for (int r : info.reserved) EXPECT_EQ(r, 0);
    }
    EXPECT_EQ(sent("AT+SPFDDBAND=0,?"), 5 * 7);
    EXPECT_EQ(sent("AT+SPLBAND=0"), 5);

    ASSERT_TRUE(ctl.set_state("band.wcdma", "2,6,7"));  // 7 has no row
    zor_mode_info info;
    zor_at_mode_info_load(&info);
    EXPECT_EQ(info.wcdma_bands, (1u << 2) | (1u << 6));
}

TEST_F(Model, LteBitmapFieldsAndFailedQueries) {
    struct Case {
        const char* reply;  // "" for an ERROR
        const char* codes;
    } cases[] = {
        {"+SPLBAND: 0,0,0,5,0", "101,103"},
        {"+SPLBAND: 0,256,0,0,2", "141,166"},  // bitmap 2 bit 8, bitmap 4 bit 1
        {"+SPLBAND: 0,0,0,x,0", ""},
        {"+SPLBAND: 0,0,0", ""},
        {"+SPLBAND: 0,0,0,5", "101,103"},
        {"+SPLBAND:", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(ctl.clear_rules());
        if (*c.reply)
            ctl.add_rule("AT+SPLBAND=0", {c.reply, "OK"});
        else
            ctl.add_rule("AT+SPLBAND=0", {"+CME ERROR: 4"});
        zor_mode_info info;
        zor_at_mode_info_load(&info);
        EXPECT_EQ(lte_codes(info.lte_bands), c.codes);
        EXPECT_EQ(info.wcdma_bands, 0x12Au);
    }
    ASSERT_TRUE(ctl.clear_rules());
    ctl.add_rule("AT+SPFDDBAND=0,3", {"ERROR"});
    ctl.add_rule("AT+SPFDDBAND=0,5", {"+SPFDDBAND: 0,5,2", "OK"});
    ctl.add_rule("AT+SPFDDBAND=0,8", {"+SPFDDBAND: 0,8", "OK"});
    zor_mode_info info;
    zor_at_mode_info_load(&info);
    EXPECT_EQ(info.wcdma_bands, 1u << 1);
}

// ---- device identity ----

TEST_F(Model, AtiPages) {
    zor_build_stamp_override("Jul 10 2024", "08:26:51");
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{},
         "Manufacturer: Tarvex Wireless Inc.\r\nModel: TX730-KT\r\nRevision: "
         "TX730.01.00.01.01.01\r\n"
         "SVN: 03\r\nIMEI: 860000000000017\r\n"},
        {{"0"}, "\"Version Build Time: Jul 10 2024 08:26:51\""},
        {{"1"}, "\"Reserve\""},
        {{"2"}, "\"Reserve\""},
        {{"4"}, "\"Reserve\""},
        {{"5"}, "\"Reserve\""},
        {{"6"}, "\"Reserve\""},
        {{"3"}, "\"TX730\""},
        {{"7"}, "\"TX730-KT-00\""},
        {{"8"}, "\"TX730.01.00.01.01.01\""},
        {{"9"}, "\"v1.0\""},
        {{"10"}, "ERROR"},
        {{"x"}, "ERROR"},
        {{"-1"}, "ERROR"},
        {{"1", "2"}, "ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(run(zor_at_exec_ati, "I", ZOR_AT_MODE_EXEC, c.args), c.out);
    }
    zor_build_stamp_override(nullptr, nullptr);
    EXPECT_NE(run(zor_at_exec_ati, "I", ZOR_AT_MODE_EXEC, {"0"}),
              "\"Version Build Time: Jul 10 2024 08:26:51\"");

    boot_with(
        "ro.zor.model.manufacturer.name=Acme\nro.zor.model.name=A1\nro.zor.model.version=V2\n"
        "ro.zor.model.hardware.version=h3\n");
    ctl.add_rule("AT+SGMR*", {"ERROR"});
    EXPECT_EQ(run(zor_at_exec_ati, "I", ZOR_AT_MODE_EXEC, {}),
              "Manufacturer: Acme\r\nModel: A1\r\nRevision: V2\r\nSVN:  \r\nIMEI: \r\n");
    EXPECT_EQ(run(zor_at_exec_ati, "I", ZOR_AT_MODE_EXEC, {"9"}), "\"h3\"");
    EXPECT_EQ(run(zor_at_exec_dev, "+DEV", ZOR_AT_MODE_EXEC, {}), "+DEV: IMEI:,SVN:");
    EXPECT_EQ(run(zor_at_exec_cgsn, "+CGSN", ZOR_AT_MODE_SET, {"2"}), "+CGSN: 00");
}

TEST_F(Model, CgsnSerialNumberTypes) {
    struct Case {
        const char* name;
        int mode;
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {"+CGSN", ZOR_AT_MODE_TEST, {}, "+CGSN: (0-3)"},
        {"+CGSN", ZOR_AT_MODE_READ, {}, "+CGSN: \"860000000000017\""},
        {"+CGSN", ZOR_AT_MODE_EXEC, {}, "860000000000017"},
        {"+CGSN", ZOR_AT_MODE_SET, {"0"}, "860000000000017"},
        {"+CGSN", ZOR_AT_MODE_SET, {"1"}, "+CGSN: 860000000000017"},
        {"+CGSN", ZOR_AT_MODE_SET, {"2"}, "+CGSN: 86000000000001703"},
        {"+CGSN", ZOR_AT_MODE_SET, {"3"}, "+CGSN: 03"},
        {"+GSN", ZOR_AT_MODE_SET, {"3"}, "+GSN: 03"},
        {"+CGSN", ZOR_AT_MODE_SET, {"4"}, "ERROR"},
        {"+CGSN", ZOR_AT_MODE_SET, {"x"}, "ERROR"},
        {"+CGSN", ZOR_AT_MODE_SET, {"1", "1"}, "ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + std::to_string(c.mode) +
                     (c.args.empty() ? "" : c.args[0]));
        EXPECT_EQ(run(zor_at_exec_cgsn, c.name, c.mode, c.args), c.out);
    }
    EXPECT_EQ(run(zor_at_exec_dev, "+DEV", ZOR_AT_MODE_READ, {}),
              "+DEV: IMEI:860000000000017,SVN:03");
    // the IMEI is cut to 15 characters
    ASSERT_TRUE(ctl.set_state("id.imei", "12345678901234567"));
    ASSERT_TRUE(ctl.set_state("id.svn", "12"));
    zor_device_info_reset_for_test();
    EXPECT_EQ(run(zor_at_exec_cgsn, "+CGSN", ZOR_AT_MODE_SET, {"2"}), "+CGSN: 12345678901234512");
    ASSERT_TRUE(ctl.set_state("id.imei", "860000000000017"));
    ASSERT_TRUE(ctl.set_state("id.svn", "3"));
}

TEST_F(Model, IdentityTexts) {
    struct Case {
        int (*handler)(ATCmdContext*);
        const char* name;
        int mode;
        const char* out;
    } cases[] = {
        {zor_at_exec_cgmi, "+CGMI", ZOR_AT_MODE_EXEC, "Tarvex Wireless Inc."},
        {zor_at_exec_cgmi, "+GMI", ZOR_AT_MODE_READ, "+GMI: \"Tarvex Wireless Inc.\""},
        {zor_at_exec_cgmi, "+CGMI", ZOR_AT_MODE_TEST, ""},
        {zor_at_exec_cgmi, "+CGMI", ZOR_AT_MODE_SET, "ERROR"},
        {zor_at_exec_cgmm, "+CGMM", ZOR_AT_MODE_EXEC, "TX730-KT"},
        {zor_at_exec_cgmm, "+GMM", ZOR_AT_MODE_READ, "+GMM: \"TX730-KT\",\"TX730\""},
        {zor_at_exec_cgmr, "+CGMR", ZOR_AT_MODE_EXEC, "TX730.01.00.01.01.01"},
        {zor_at_exec_cgmr, "+GMR", ZOR_AT_MODE_READ, "+GMR: \"TX730.01.00.01.01.01\""},
        {zor_at_exec_cgmr, "+CGMR", ZOR_AT_MODE_TEST, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.handler, c.name, c.mode, {}), c.out) << c.name << c.mode;
    EXPECT_EQ(sent("*"), 0);  // nothing asked of the modem
}

TEST_F(Model, CmeeAndAtx) {
    zor_at_set_host_line(true);
    zor_at_cmee_set(0, 1);
    struct Case {
        int mode;
        std::vector<std::string> args;
        const char* out;
        int cmee_after;
    } cases[] = {
        {ZOR_AT_MODE_TEST, {}, "+CMEE: (0-2)", 1},
        {ZOR_AT_MODE_READ, {}, "+CMEE: 1", 1},
        {ZOR_AT_MODE_SET, {"2"}, "", 2},
        {ZOR_AT_MODE_READ, {}, "+CMEE: 2", 2},
        {ZOR_AT_MODE_SET, {"3"}, "+CME ERROR: 4", 2},
        {ZOR_AT_MODE_SET, {"x"}, "+CME ERROR: 4", 2},
        {ZOR_AT_MODE_SET, {"0"}, "", 0},
        {ZOR_AT_MODE_SET, {"3"}, "+CME ERROR: 4", 0},
        {ZOR_AT_MODE_EXEC, {}, "ERROR", 0},
        {ZOR_AT_MODE_SET, {"1", "1"}, "ERROR", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + (c.args.empty() ? "" : c.args[0]));
        int result = -1;
        EXPECT_EQ(run(zor_at_exec_cmee, "+CMEE", c.mode, c.args, &result), c.out);
        if (std::string(c.out).rfind("+CME ERROR", 0) == 0) {
            EXPECT_EQ(result, ZOR_AT_COMPLETE);
        }
        EXPECT_EQ(zor_at_cmee_get(0), c.cmee_after);
    }
    // a socket client's line does not change the host port's mode
    zor_at_set_host_line(false);
    EXPECT_EQ(run(zor_at_exec_cmee, "+CMEE", ZOR_AT_MODE_SET, {"2"}), "ERROR");
    EXPECT_EQ(zor_at_cmee_get(0), 0);
    zor_at_set_host_line(true);
    zor_at_cmee_set(0, 0);
    zor_at_set_host_line(false);

    struct X {
        int mode;
        std::vector<std::string> args;
        const char* out;
        int level;
    } xs[] = {
        {ZOR_AT_MODE_READ, {}, "004", 4},   {ZOR_AT_MODE_EXEC, {"2"}, "", 2},
        {ZOR_AT_MODE_READ, {}, "002", 2},   {ZOR_AT_MODE_EXEC, {"5"}, "ERROR", 2},
        {ZOR_AT_MODE_TEST, {}, "ERROR", 2}, {ZOR_AT_MODE_SET, {"1", "2"}, "ERROR", 2},
        {ZOR_AT_MODE_SET, {"0"}, "", 0},    {ZOR_AT_MODE_EXEC, {}, "", 4},
    };
    for (const auto& x : xs) {
        EXPECT_EQ(run(zor_at_exec_atx, "X", x.mode, x.args), x.out);
        EXPECT_EQ(atx_level.load(), x.level);
    }
}

TEST_F(Model, RecordIsReadOnceAndAgainAfterAFailedFill) {
    const zor_device_info_t* dev = nullptr;
    for (int i = 0; i < 5; i++) {
        dev = zor_device_info_get();
        run(zor_at_exec_cgsn, "+CGSN", ZOR_AT_MODE_EXEC, {});
        run(zor_at_exec_dev, "+DEV", ZOR_AT_MODE_EXEC, {});
    }
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(sent("AT+SGMR=0,0,2"), 1);
    EXPECT_EQ(sent("AT+CGSN"), 1);

    zor_device_info_reset_for_test();
    ASSERT_TRUE(ctl.clear_transcript());
    modemsim::RuleOptions once;
    once.times = 1;
    ctl.add_rule("AT+CGSN", {"+CME ERROR: 100"}, once);
    EXPECT_EQ(zor_device_info_get(), nullptr);
    EXPECT_NE(zor_device_info_get(), nullptr);
    EXPECT_NE(zor_device_info_get(), nullptr);
    EXPECT_EQ(sent("AT+SGMR=0,0,2"), 2);
    EXPECT_EQ(sent("AT+CGSN"), 2);

    // an unreadable SVN is a failed fill too
    zor_device_info_reset_for_test();
    ctl.add_rule("AT+SGMR*", {"+SGMR: ab", "OK"}, once);
    EXPECT_EQ(zor_device_info_get(), nullptr);
    EXPECT_NE(zor_device_info_get(), nullptr);

    // two dispatching threads at once: one fill, both see the whole record
    zor_device_info_reset_for_test();
    ASSERT_TRUE(ctl.clear_transcript());
    const zor_device_info_t* seen[2] = {};
    std::thread a([&] { seen[0] = zor_device_info_get(); });
    std::thread b([&] { seen[1] = zor_device_info_get(); });
    a.join();
    b.join();
    for (auto* s : seen) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->valid, 1);
        EXPECT_STREQ(s->imei, "860000000000017");
    }
    EXPECT_EQ(sent("AT+SGMR=0,0,2"), 1);
}

TEST_F(Model, CapabilityFollowsTheCustomerBuild) {
    struct Case {
        const char* build_prop;
        uint32_t wcdma;
        const char* lte;
    } cases[] = {
        {"", 0x12A, "101,103,105,107,108,120,128,138,140,141"},
        {"ro.zor.customer_isLA=0\n", 0x12A, "101,103,105,107,108,120,128,138,140,141"},
        {"ro.zor.customer_isLA=VASKO_LA\n", 0x34, "102,104,105,107,112,113,128,140,166"},
        {"ro.zor.customer_isLA=PELLOKAR_LA\n", 0x34, "102,104,105,107,112,113,128,140,166"},
        {"ro.zor.customer_isLA=vasko_la\n", 0x12A, "101,103,105,107,108,120,128,138,140,141"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.build_prop);
        boot_with(c.build_prop);
        const zor_device_info_t* dev = zor_device_info_get();
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->wcdma_bands, c.wcdma);
        EXPECT_EQ(dev->act_mask, 12u);
        EXPECT_EQ(dev->gsm_bands, 0u);
        zor_lte_band_mask m{};
        std::memcpy(m.word, dev->lte_bands, sizeof m.word);
        EXPECT_EQ(lte_codes(m), c.lte);
    }
}

}  // namespace
