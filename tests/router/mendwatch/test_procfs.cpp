#include <gtest/gtest.h>

#include "procfs.h"

using namespace mendwatch;

namespace {

std::string stat_line(const std::string& name, unsigned utime, unsigned stime, unsigned rss) {
    return "1234 (" + name + ") S 1 1234 1234 0 -1 4194560 100 0 0 0 " + std::to_string(utime) +
           " " + std::to_string(stime) + " 0 0 20 0 1 0 5000 12345678 " + std::to_string(rss) +
           " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
}

TEST(ProcStat, NameUpToTheLastParenAndFieldsAfterIt) {
    struct Case {
        std::string name;
        const char* expect;
    } cases[] = {
        {"dropbear", "dropbear"},
        {"a) S 9 9 9", "a) S 9 9 9"},  // a name that fakes the fields after it
        {"x (y) z", "x (y) z"},
        {"a name of twenty chars", "a name of twent"},
        {"", ""},
    };
    for (const auto& c : cases) {
        proc_stat_fields f;
        ASSERT_EQ(parse_proc_stat(stat_line(c.name, 70, 30, 512), f), StatParse::Filled) << c.name;
        EXPECT_STREQ(f.name, c.expect);
        EXPECT_EQ(f.cpu_ticks, 100u) << c.name;
        EXPECT_EQ(f.rss_pages, 512u) << c.name;
        EXPECT_EQ(f.ppid, 1) << c.name;
    }
}

TEST(ProcStat, MissingParensAndShortLines) {
    proc_stat_fields f;
    EXPECT_EQ(parse_proc_stat("1234 dropbear S 1 2 3", f), StatParse::NoName);
    EXPECT_EQ(parse_proc_stat(")(", f), StatParse::NoName);
    EXPECT_EQ(parse_proc_stat("", f), StatParse::NoName);
    EXPECT_EQ(parse_proc_stat("1 (x) S 1 1 1 0 -1 0 0 0 0 0 5 5", f), StatParse::Malformed);
    std::string bad = stat_line("x", 1, 1, 1);
    bad.replace(bad.find(" 1 1 0 0 20"), 2, " y");  // utime no longer a number
    EXPECT_EQ(parse_proc_stat(bad, f), StatParse::Malformed);
}

TEST(ProcStat, CpuTicksWrapLikeThirtyTwoBits) {
    proc_stat_fields f;
    ASSERT_EQ(parse_proc_stat(stat_line("w", 4294967295u, 2, 1), f), StatParse::Filled);
    EXPECT_EQ(f.cpu_ticks, 1u);
}

TEST(CpuTotal, SumOfFirstFourFields) {
    EXPECT_EQ(parse_cpu_total("cpu  100 20 30 850 7 0 1 0 0 0\ncpu0 1 2 3 4\n"), 1000u);
    EXPECT_EQ(parse_cpu_total("cpu 1 2 3\n"), std::nullopt);
    EXPECT_EQ(parse_cpu_total("cpu a b c d\n"), std::nullopt);
    EXPECT_EQ(parse_cpu_total(""), std::nullopt);
}

TEST(Meminfo, MemTotalOrZero) {
    EXPECT_EQ(parse_meminfo_total("MemTotal:         125432 kB\nMemFree: 1000 kB\n"), 125432);
    EXPECT_EQ(parse_meminfo_total("MemFree: 1000 kB\nHugePages_Total: 0\nMemTotal: 77 kB\n"), 77);
    EXPECT_EQ(parse_meminfo_total("MemFree: x kB\nMemTotal: 77 kB\n"), 0);
    EXPECT_EQ(parse_meminfo_total(""), 0);
}

TEST(Zoneinfo, FreeMinLowOfTheFirstZone) {
    auto z = parse_zoneinfo(
        "Node 0, zone   Normal\n  pages free     812\n        min      334\n        low      417\n"
        "        high     500\nNode 0, zone HighMem\n  pages free 1\n min 1\n low 1\n");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->free, 812);
    EXPECT_EQ(z->min, 334);
    EXPECT_EQ(z->low, 417);
    EXPECT_FALSE(parse_zoneinfo("Node 0, zone Normal\n  pages free 812\n min x\n low 4\n"));
    EXPECT_FALSE(parse_zoneinfo("Node 0, zone Normal\n  pages free 812\n low 4\n"));
    EXPECT_FALSE(parse_zoneinfo("no such words here"));
}

TEST(Signalinfo, PairsUpToTheFirstIncompleteOne) {
    auto p = parse_signalinfo("dropbear 11\nubusd  6\nodd\n");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], std::make_pair(std::string("dropbear"), 11));
    EXPECT_EQ(p[1], std::make_pair(std::string("ubusd"), 6));
    EXPECT_TRUE(parse_signalinfo("a b 1 2").empty());
    EXPECT_EQ(parse_signalinfo(std::string(100, 'n') + " 9")[0].first.size(), 63u);
}

}  // namespace
