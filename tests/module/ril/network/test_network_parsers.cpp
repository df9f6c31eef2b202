// The network family's parsers and conversions, over raw modem texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/request_text.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_signal.h"
#include "rild/ril_support.h"

extern "C" int s_psOpened[1];

namespace {

using kestrel::NetworkEntry;
using kestrel::RegistrationFields;

TEST(RegistrationLine, FieldsByCommaCount) {
    struct Case {
        const char* line;
        bool ok;
        int status, area, cell, act;
    } cases[] = {
        {"+CREG: 1", true, 1, -1, -1, -1},
        {"+CREG: 2,5", true, 5, -1, -1, -1},
        {"+CREG: 1,\"1A2B\",\"0C0FFEE1\"", true, 1, 0x1a2b, 0x0c0ffee1, -1},
        {"+CGREG: 2,1,\"00AB\",\"0001F00D\"", true, 1, 0xab, 0x1f00d, -1},
        {"+CGREG: 2,1,\"00AB\",\"0001F00D\",7", true, 1, 0xab, 0x1f00d, 7},
        {"+CEREG: 2,5,\"1A2B\",\"0C0FFEE1\",\"FF\",13", true, 5, 0x1a2b, 0x0c0ffee1, 13},
        {"+C5GREG: 2,1,\"0C0FFEE1\",\"vendor\",11,0,0", true, 1, -1, 0x0c0ffee1, 11},
        {"+CEREG: 2,1,\"1A2B\",\"0C0FFEE1\",7,0,0,0", false, 0, 0, 0, 0},  // 7 commas
        {"+CREG: x", false, 0, 0, 0, 0},
        {"+CREG: 2,1,\"zz\",\"1\"", false, 0, 0, 0, 0},
        {"+CREG: 2,1,\"1A2B\",\"0C0FFEE1\",seven", false, 0, 0, 0, 0},
        {"+CREG", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RegistrationFields f;
        ASSERT_EQ(kestrel::parse_registration_line(c.line, f), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(f.status, c.status);
        EXPECT_EQ(f.area, c.area);
        EXPECT_EQ(f.cell, c.cell);
        EXPECT_EQ(f.act, c.act);
    }
}

TEST(RegistrationLine, DetailAndTechnologyMaps) {
    const int details[][2] = {{0, 0},   {1, 1},  {5, 5},   {6, 4},   {7, 4},  {8, 10}, {9, 4},
                              {10, 10}, {11, 4}, {12, 12}, {14, 14}, {15, 4}, {99, 4}};
    for (const auto& d : details) EXPECT_EQ(kestrel::registration_detail(d[0]), d[1]) << d[0];
    const int techs[][2] = {{0, 1},  {1, 0},   {2, 3},   {3, 2},   {4, 9},   {5, 10}, {6, 11},
                            {7, 14}, {8, 0},   {9, 0},   {10, 20}, {11, 20}, {12, 0}, {13, 14},
                            {14, 0}, {15, 15}, {16, 19}, {17, 0},  {-1, 0},  {99, 0}};
    for (const auto& t : techs) EXPECT_EQ(mapAcTToRadioTech(t[0]), t[1]) << t[0];
    struct Case {
        int act, tech, in4g;
    } fourg[] = {{7, -1, 1},  {13, -1, 1}, {16, -1, 1}, {-1, 14, 1},
                 {-1, 19, 1}, {2, 3, 0},   {-1, 20, 0}, {10, -1, 0}};
    for (const auto& c : fourg) {
        EXPECT_EQ(is4G(c.act, c.tech, 0), c.in4g) << c.act << "," << c.tech;
        EXPECT_EQ(s_in4G[0], c.in4g);
    }
}

TEST(NetworkList, EntriesGroupsAndStatuses) {
    struct Case {
        const char* line;
        bool ok;
        std::vector<std::string> entries;  // "status|long|short|numeric|act"
    } cases[] = {
        {"+COPS: (2,\"Kestrel Net\",\"Kestrel\",\"00101\",7),(1,\"Other (A)\",\"O)\",\"00102\",2),"
         ",(0-4),(0-2)",
         true,
         {"2|Kestrel Net|Kestrel|00101|7", "1|Other (A)|O)|00102|2"}},
        {"+COPS: (3,\"Barred\",\"B\",\"00103\",0),(7,\"Odd\",\"O\",\"00104\",7),(x,\"Bad\",\"B\","
         "\"1\",7),,(0-4),(0-2)",
         true,
         {"3|Barred|B|00103|0", "7|Odd|O|00104|7"}},
        {"+COPS: (2,\"A\",\"A\",\"00101\",7),,,,(0-4),(0-2)", false, {}},
        {"+COPS: ,,(0-4),(0-2)", false, {}},
        {"+COPS: ", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<NetworkEntry> got;
        ASSERT_EQ(kestrel::parse_network_list(c.line, got), c.ok);
        std::vector<std::string> flat;
        for (const auto& e : got)
            flat.push_back(std::to_string(e.status) + "|" + e.longName + "|" + e.shortName + "|" +
                           e.numeric + "|" + std::to_string(e.act));
        EXPECT_EQ(flat, c.entries);
    }
    EXPECT_STREQ(kestrel::network_status_name(2), "current");
    EXPECT_STREQ(kestrel::network_status_name(3), "forbidden");
    EXPECT_STREQ(kestrel::network_status_name(7), "unknown");
    EXPECT_STREQ(kestrel::network_status_name(-1), "unknown");
}

TEST(SignalConversions, VendorScalesToRilScales) {
    struct Case {
        int (*fn)(int);
        int in, out;
    } cases[] = {
        {kestrel::convert_csq_rssi, 120, 9},     {kestrel::convert_csq_rssi, 99, 99},
        {kestrel::convert_csq_rssi, 180, 31},    {kestrel::convert_csq_rssi, 100, 0},
        {kestrel::convert_csq_rssi, 31, 31},     {kestrel::convert_csq_rssi, 40, 99},
        {kestrel::convert_csq_rssi, 200, 99},    {kestrel::convert_csq_ber, 5, 5},
        {kestrel::convert_csq_ber, 150, 99},     {kestrel::convert_cesq_rxlev, 63, 31},
        {kestrel::convert_cesq_rxlev, 0, 1},     {kestrel::convert_cesq_rxlev, 61, 31},
        {kestrel::convert_cesq_rxlev, 99, 99},   {kestrel::convert_cesq_rxlev, 130, 14},
        {kestrel::convert_cesq_rscp, 101, 0},    {kestrel::convert_cesq_rscp, 164, 31},
        {kestrel::convert_cesq_rscp, 191, 31},   {kestrel::convert_cesq_rscp, 255, 255},
        {kestrel::convert_cesq_rsrp, 255, -255}, {kestrel::convert_cesq_rsrp, 50, 91},
        {kestrel::convert_nr_rsrp, 255, 255},    {kestrel::convert_nr_rsrp, 57, 100},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(SignalConversions, UrcAndExecuteLines) {
    s_modemConfig = 0;
    s_isLTE = 1;
    char out[128] = "";
    s_psOpened[0] = 1;
    ASSERT_EQ(cesq_unsol_rsp("+CESQ: 63,99,255,255,20,255", 0, out), 0);
    EXPECT_STREQ(out, "+CESQ: 31,99,255,255,20,-255");
    EXPECT_EQ(s_psOpened[0], 0) << "the first URC after the PS open reports at once";
    EXPECT_EQ(rsrp[0].load(), -255);
    EXPECT_EQ(cesq_unsol_rsp("+CESQ: 0,99,255,255,20,50", 0, out), -1) << "then only stored";
    EXPECT_EQ(rxlev[0].load(), 1);
    EXPECT_EQ(rsrp[0].load(), 91);
    EXPECT_EQ(cesq_unsol_rsp("+CESQ: 1,2,x", 0, out), -1);
    EXPECT_EQ(csq_unsol_rsp("+CSQ: 120,5", 0, out), -1) << "+CSQ reports nothing with LTE";
    EXPECT_EQ(rssi[0].load(), 9);
    EXPECT_EQ(berr[0].load(), 5);

    int record[kSignalLongInts];
    ASSERT_TRUE(kestrel::signal_record_from_cesq("+CESQ: 31,99,20,255,20,-255", record));
    EXPECT_EQ(record[0], 20) << "RSCP wins over RXLEV";
    EXPECT_EQ(record[8], INT_MAX) << "RSRP -255 is not used";
    EXPECT_EQ(record[1], -1);
    EXPECT_EQ(record[7], 99);

    struct Case {
        std::vector<std::string> lines;
        bool cesq;
        int ret;
        const char* rewritten;
    } cases[] = {
        {{"+CSQ: 120,5"}, false, 0, "+CSQ:9,5"},
        {{"+CSQ: 99,99"}, false, 0, "+CSQ:99,99"},
        {{"+CESQ: 99,99,255,255,20,50"}, true, 0, "+CESQ: 99,99,255,255,20,91"},
        {{"+CSQ: 1"}, false, -1, nullptr},
        {{"+CREG: 1"}, true, 0, nullptr},
        {{}, true, 0, nullptr},
    };
    for (const auto& c : cases) {
        AtResponseRecord* r = at_response_new();
        for (const auto& l : c.lines) reWriteIntermediate(r, l.c_str());
        AtResponseRecord* w = nullptr;
        int ret = c.cesq ? cesq_execute_cmd_rsp(r, &w) : csq_execute_cmd_rsp(r, &w);
        EXPECT_EQ(ret >= 0 ? 0 : -1, c.ret);
        if (c.rewritten) {
            ASSERT_NE(w, nullptr);
            EXPECT_STREQ(w->p_intermediates->line, c.rewritten);
        } else {
            EXPECT_EQ(w, nullptr);
        }
        at_response_free(w);
        at_response_free(r);
    }
}

TEST(SignalThread, LeastSquaresExamples) {
    // The window as the pass leaves it: nine old values and the new read.
    int w1[10] = {20, 20, 20, 20, 20, 20, 20, 20, 20, 10};
    EXPECT_EQ(predictSignalByLeastSquares(w1), 17);  // 16.55 rounded up
    int w2[10] = {90, 90, 90, 90, 90, 90, 90, 90, 90, 120};
    EXPECT_EQ(predictSignalByLeastSquares(w2), 100);  // 100.36
    int w3[10] = {-5, -5, -5, -5, -5, -5, -5, -5, -5, -15};
    EXPECT_EQ(predictSignalByLeastSquares(w3), -8);  // -8.45: truncated toward zero
}

TEST(SignalThread, PassesOverWindows) {
    // Windows of nine equal values, then one read: the smoothed report.
    struct Case {
        int window_rsrp, window_rscp, rsrp, rscp;
        bool report;
        int index0, index8;
    } cases[] = {
        {90, 20, 90, 20, false, 0, 0},     // steady in every window: no report
        {90, 20, 120, 20, true, 20, 100},  // RSRP jump repaired by the trend
        {90, 20, 91, 20, true, 20, 91},    // a drop of one is taken unchanged
        {90, 20, 90, 10, true, 17, 90},    // RSCP drop repaired
        {90, 20, 90, 18, true, 19, 90},   {90, 20, 90, 19, true, 19, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rsrp << "," << c.rscp);
        kestrel::SignalWindows w;
        for (int i = 0; i < kSignalWindow; ++i) {
            w.rsrp[i] = c.window_rsrp;
            w.rscp[i] = c.window_rscp;
            w.rxlev[i] = 99;
        }
        kestrel::SignalValues cur;
        cur.rsrp = c.rsrp;
        cur.rscp = c.rscp;
        cur.rxlev = 99;
        int record[kSignalShortInts];
        ASSERT_EQ(kestrel::signal_pass(w, cur, true, record), c.report);
        if (!c.report) continue;
        EXPECT_EQ(record[0], c.index0);
        EXPECT_EQ(record[8], c.index8);
        EXPECT_EQ(record[1], -1);
    }
    // Zero windows (start) take the first reads and report them.
    kestrel::SignalWindows start;
    kestrel::SignalValues cur;
    cur.rssi = 12;
    cur.ber = 3;
    int record[kSignalShortInts];
    ASSERT_TRUE(kestrel::signal_pass(start, cur, false, record));
    EXPECT_EQ(record[0], 12);
    EXPECT_EQ(record[1], 3);
}

TEST(CellUrcs, FrequencyScanRecords) {
    int result = 0;
    std::vector<int> cells;
    ASSERT_TRUE(kestrel::parse_freq_scan("+SPFREQSCAN: 255", result, cells));
    EXPECT_EQ(result, 2);
    EXPECT_TRUE(cells.empty());
    ASSERT_TRUE(kestrel::parse_freq_scan("+SPFREQSCAN: 3", result, cells));
    EXPECT_EQ(result, 2) << "no count";
    ASSERT_TRUE(kestrel::parse_freq_scan(
        "+SPFREQSCAN: 3-2-1,2,3,-9550,-1020,460,0,2,7-4,5,6,-8000,-900,460,1,2,8", result, cells));
    EXPECT_EQ(result, 1);
    ASSERT_EQ(cells.size(), 40u);
    const int want0[] = {3, 0, 0, 0, 0, 0, 460, 0, 2, 1, 2, 7, 3, 0, 95, 10};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cells[i], want0[i]) << i;
    EXPECT_EQ(cells[20 + 9], 4);
    EXPECT_FALSE(kestrel::parse_freq_scan(
        "+SPFREQSCAN: 3-2-1,2,3,-9550,-1020,460,0,2,7-4,5,6,-8000,460,1,2,8", result, cells))
        << "a field missing in the second cell";
    EXPECT_FALSE(kestrel::parse_freq_scan("+SPFREQSCAN: 0-1000000-1,2", result, cells))
        << "a count beyond the cells present allocates nothing";
    EXPECT_FALSE(kestrel::parse_freq_scan("+SPFREQSCAN: ", result, cells));
    ASSERT_TRUE(kestrel::parse_freq_scan("+SPFREQSCAN: 0-1-1,2,300,4,460,1,2,5", result, cells));
    EXPECT_EQ(cells[12], 300 & 0xff);
}

TEST(CellUrcs, PhysicalChannels) {
    std::vector<int> rec;
    ASSERT_TRUE(kestrel::parse_nr_channels("+SPNRCHANNEL: (1,2,7,4),(5,6,11,8),(9,10,13,12)", rec));
    ASSERT_EQ(rec.size(), 33u);
    EXPECT_EQ(rec[0], 1);
    EXPECT_EQ(rec[11], 2);
    EXPECT_EQ(rec[22], 1);
    EXPECT_EQ(rec[10], 1);
    EXPECT_EQ(rec[3], 2);
    EXPECT_EQ(rec[2], 14);
    EXPECT_EQ(rec[1], 4);
    EXPECT_EQ(rec[11 + 2], 20);
    EXPECT_FALSE(kestrel::parse_nr_channels("+SPNRCHANNEL: (1,2,x,4)", rec));
    EXPECT_FALSE(kestrel::parse_nr_channels("+SPNRCHANNEL:", rec));
}

TEST(TextFunctions, ExtractLineAndRequestTexts) {
    char* out = nullptr;
    ASSERT_EQ(extract_line("a,b,c", &out, 1, 2, ','), 0);
    EXPECT_STREQ(out, "a,b");
    std::free(out);
    ASSERT_EQ(extract_line("a,b,c", &out, 0, 1, ','), 0);
    EXPECT_STREQ(out, "b,c");
    std::free(out);
    EXPECT_EQ(extract_line("a,b,c", &out, 0, 3, ','), -1);
    EXPECT_EQ(extract_line("a,b,c", &out, 2, 1, ','), -1);
    EXPECT_EQ(out, nullptr);

    struct Case {
        const char* text;
        RequestTextKind kind;
        int ok;
    } cases[] = {
        {"+4912345", REQUEST_TEXT_DIAL, 1}, {"*31#123p4w5,6", REQUEST_TEXT_DIAL, 1},
        {"123;", REQUEST_TEXT_DIAL, 0},     {"12\r3", REQUEST_TEXT_DIAL, 0},
        {"", REQUEST_TEXT_DIAL, 0},         {"1234", REQUEST_TEXT_DIGITS, 1},
        {"12a4", REQUEST_TEXT_DIGITS, 0},   {"", REQUEST_TEXT_DIGITS, 0},
        {"A0b1", REQUEST_TEXT_HEX, 1},      {"A0b", REQUEST_TEXT_HEX, 0},
        {"0G", REQUEST_TEXT_HEX, 0},        {"Kestrel Net", REQUEST_TEXT_FREE, 1},
        {"", REQUEST_TEXT_FREE, 1},         {"a\"b", REQUEST_TEXT_FREE, 0},
        {"a\nb", REQUEST_TEXT_FREE, 0},     {"a\x1a", REQUEST_TEXT_FREE, 0},
        {"a\x1b", REQUEST_TEXT_FREE, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(requestTextOk(c.text, c.kind), c.ok) << c.text;
    EXPECT_EQ(requestTextOk(nullptr, REQUEST_TEXT_FREE), 0);
}

}  // namespace
