// The pure parts of the SIM, clock and signal rows, with the texts the modem
// and the host send: LTE signal, +CTZV pieces, local time, +CCLK zones and
// the +CRSM file path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "zor_ctzv.h"
#include "zor_sim_info.h"

namespace {

TEST(LteRssi, ScaleAndBounds) {
    struct Case {
        int rsrp, rsrq, bandwidth, want;
        const char* why;
    } cases[] = {
        {50, 20, 50, 25, "worked example: -80 + 16.99 = -63.01 -> -63"},
        {30, 40, 0, 1, "-110 dBm"},
        {29, 40, 0, 0, "-111 dBm"},
        {88, 40, 0, 31, "-52 dBm"},
        {87, 40, 0, 30, "-53 dBm"},
        {50, 20, 7, 16, "a bandwidth not in the table adds nothing: -80"},
        {50, 20, 100, 26, "100 blocks: -80 + 20 = -60"},
        {50, 21, 6, 20, "rsrq 21: -9.5 -> -9; -81 + 7.78 = -73.22 -> -73"},
        {0, 0, 0, 0, "lowest indices: -140 + 20 = -120"},
        {97, 34, 100, 31, "strong: -40 + 20 = -20"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(calculate_lte_rssi(c.rsrp, c.rsrq, c.bandwidth), c.want) << c.why;
}

TEST(Ctzv, PiecesByFieldForm) {
    struct Case {
        const char* field;
        const char *date_time, *zone, *dst;
    } cases[] = {
        {"\"24/12/11,10:32:54+32,0\"", "24/12/11,10:32:54", "+32", "0"},
        {"\"24/12/11,10:32:54-20,1\"", "24/12/11,10:32:54", "-20", "1"},
        {"\"24/12/11,10:32:54+8,1\"", "24/12/11,10:32:54", "+8", "1"},
        {"\"12:00+32,1\"", " ", "+32", "1"},
        {"\"12:00+32,\"", " ", "+32", " "},
        {"\"12:00+8,1\"", " ", "+8", "1"},
        {"\"12:00+,1\"", " ", " ", "1"},
        {"\"12:00+8,\"", " ", "+8", " "},
        {"\"+32\"", "", "", ""},
        {"", "", "", ""},
        {"\"24/12/11,10:32:54+32,0\"xxxxxxxxxxxxxxxxxx", "", "", ""},
    };
    for (const auto& c : cases) {
        CtzvPieces p = zor_ctzv_pieces(c.field);
        EXPECT_EQ(p.date_time, c.date_time) << c.field;
        EXPECT_EQ(p.zone, c.zone) << c.field;
        EXPECT_EQ(p.dst, c.dst) << c.field;
    }
}

// The calendar is done in UTC: the host's zone, even one with summer time,
// changes nothing.
TEST(Ctzv, LocalTimeAcrossDayMonthAndYearEnds) {
    struct Case {
        const char *date_time, *zone, *want;
    } cases[] = {
        {"24/12/11,23:45:00", "+4", "24/12/12,00:45:00"},
        {"24/01/31,22:00:00", "+16", "24/02/01,02:00:00"},
        {"24/12/31,23:30:00", "+08", "25/01/01,01:30:00"},
        {"24/03/01,00:10:00", "-20", "24/02/29,19:10:00"},
        {"25/03/01,00:10:00", "-20", "25/02/28,19:10:00"},
        {"24/12/11,10:32:54", "+22", "24/12/11,16:02:54"},
        {"24/12/11,10:32:54", "-22", "24/12/11,05:02:54"},
        {"24/12/11,10:32:54", "+00", "24/12/11,10:32:54"},
        {"24/12/11,10:32:54", "", "24/12/11,10:32:54"},
        {"24/12/11,10:32:54", "+97", "24/12/11,10:32:54"},
    };
    const char* old_tz = std::getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    for (const char* tz : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        setenv("TZ", tz, 1);
        tzset();
        for (const auto& c : cases) {
            char out[32] = "x";
            EXPECT_EQ(zor_ctz_local_time(c.date_time, c.zone, out, sizeof out), 1);
            EXPECT_STREQ(out, c.want) << c.date_time << " " << c.zone << " TZ=" << tz;
        }
    }
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    char out[32] = "x";
    EXPECT_EQ(zor_ctz_local_time(" ", "+32", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(Cclk, ZoneOfTheSetForm) {
    struct Case {
        const char* param;
        int want;
        const char *time, *zone;
    } cases[] = {
        {"\"24/12/11,10:32:54+32\"", 1, "\"24/12/11,10:32:54\"", "+32"},
        {"\"24/12/11,10:32:54-20\"", 1, "\"24/12/11,10:32:54\"", "-20"},
        {"\"24/12/11,10:32:54+00\"", 1, "\"24/12/11,10:32:54\"", "+00"},
        {"\"24/12/11,10:32:54+96\"", 1, "\"24/12/11,10:32:54\"", "+96"},
        {"\"24/12/11,10:32:54+8\"", 1, "\"24/12/11,10:32:54\"", "+8"},
        {"\"24/12/11,10:32:54\"", 0, "", ""},
        {"\"24/12/11,10:32:54+97\"", -1, "", ""},
        {"\"24/12/11,10:32:54+\"", -1, "", ""},
        {"\"24/12/11,10:32:54+3x\"", -1, "", ""},
        {"\"24/12/11,10:32:54+-5\"", -1, "", ""},
        {"\"24/12/11,10:32:54+32", -1, "", ""},
    };
    for (const auto& c : cases) {
        char time[32] = "", zone[8] = "";
        EXPECT_EQ(zor_cclk_split_zone(c.param, time, sizeof time, zone, sizeof zone), c.want)
            << c.param;
        if (c.want == 1) {
            EXPECT_STREQ(time, c.time) << c.param;
            EXPECT_STREQ(zone, c.zone) << c.param;
        }
    }
}

TEST(Crsm, PathByFileIdAndCardType) {
    struct Case {
        std::vector<std::string> args;
        int sim_type;
        const char* want;
    } cases[] = {
        {{"176", "28589", "0", "0", "4"}, 1, "3F007FFF"},  // 0x6FAD on a USIM
        {{"176", "28589", "0", "0", "4"}, 0, "3F007F20"},  // on a SIM
        {{"176", "28589", "0", "0", "4"}, -1, nullptr},    // type unknown
        {{"176", "12258", "0", "0", "10"}, 1, "3F00"},     // 0x2FE2
        {{"176", "12258", "0", "0", "10"}, 0, "3F00"},
        {{"176", "28589", "0", "0"}, 1, nullptr},  // four parameters
        {{"214", "28589", "0", "0", "4", "00"}, 1, nullptr},
        {{"176", "20272", "0", "0", "4"}, 1, nullptr},  // 0x4F30
        {{"176", "0x6FAD", "0", "0", "4"}, 1, nullptr},
        {{"176", "94125", "0", "0", "4"}, 1, nullptr},  // 0x16FAD: no file id
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts = c.args;
        std::vector<char*> argv;
        for (auto& t : texts) argv.push_back(&t[0]);
        const char* got = zor_crsm_path_for(static_cast<int>(argv.size()), argv.data(), c.sim_type);
        if (!c.want)
            EXPECT_EQ(got, nullptr) << c.args[1] << " " << c.args.size();
        else
            EXPECT_STREQ(got, c.want) << c.args[1];
    }
}

}  // namespace
