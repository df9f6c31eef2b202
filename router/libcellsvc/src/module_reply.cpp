#include "module_reply.h"

#include <vector>

#include "at_text.h"

namespace cellsvc {

namespace {

// The text of a line after its name ("+KZCCINFO:"), when it has that name.
std::string_view after_name(std::string_view line, std::string_view name) {
    if (line.compare(0, name.size(), name) == 0) line.remove_prefix(name.size());
    return line;
}

// "00101" or "460001" into MCC and MNC; false when it is no PLMN.
bool plmn_codes(const std::string& plmn, long& mcc, long& mnc) {
    if (plmn.size() < 5 || plmn.size() > 6) return false;
    for (char ch : plmn)
        if (ch < '0' || ch > '9') return false;
    return parse_long(plmn.substr(0, 3), mcc) && parse_long(plmn.substr(3), mnc);
}

// Downlink EARFCN ranges of the LTE bands that fit the 64-bit masks.
struct EarfcnRange {
    int band;
    long first, last;
};
const EarfcnRange kEarfcnBands[] = {
    {1, 0, 599},        {2, 600, 1199},     {3, 1200, 1949},    {4, 1950, 2399},
    {5, 2400, 2649},    {6, 2650, 2749},    {7, 2750, 3449},    {8, 3450, 3799},
    {9, 3800, 4149},    {10, 4150, 4749},   {11, 4750, 4949},   {12, 5010, 5179},
    {13, 5180, 5279},   {14, 5280, 5379},   {17, 5730, 5849},   {18, 5850, 5999},
    {19, 6000, 6149},   {20, 6150, 6449},   {21, 6450, 6599},   {22, 6600, 7399},
    {23, 7500, 7699},   {24, 7700, 8039},   {25, 8040, 8689},   {26, 8690, 9039},
    {27, 9040, 9209},   {28, 9210, 9659},   {29, 9660, 9769},   {30, 9770, 9869},
    {31, 9870, 9919},   {32, 9920, 10359},  {33, 36000, 36199}, {34, 36200, 36349},
    {35, 36350, 36949}, {36, 36950, 37549}, {37, 37550, 37749}, {38, 37750, 38249},
    {39, 38250, 38649}, {40, 38650, 39649}, {41, 39650, 41589}, {42, 41590, 43589},
    {43, 43590, 45589}, {44, 45590, 46589}, {45, 46590, 46789}, {46, 46790, 54539},
    {47, 54540, 55239}, {48, 55240, 56739}, {49, 56740, 58239}, {50, 58240, 59089},
    {51, 59090, 59139}, {52, 59140, 60139}, {53, 60140, 60254},
};

// "(101,103,107-108)" -> LTE bands 1, 3, 7, 8 as bits 0, 2, 6, 7.
uint64_t lte_codes_mask(const std::string& group) {
    uint64_t mask = 0;
    std::string g = group;
    if (g.size() >= 2 && g.front() == '(' && g.back() == ')') g = g.substr(1, g.size() - 2);
    for (const auto& item : split_fields(g)) {
        size_t dash = item.find('-');
        long a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!parse_long(item, a)) continue;
            b = a;
        } else if (!parse_long(item.substr(0, dash), a) || !parse_long(item.substr(dash + 1), b)) {
            continue;
        }
        for (long code = a; code <= b && code - a < 200; ++code) {
            long n = code - 100;
            if (n >= 1 && n <= 64) mask |= uint64_t(1) << (n - 1);
        }
    }
    return mask;
}

}  // namespace

bool parse_serving_cell(const std::string& reply, ServingCell& out) {
    out = ServingCell{};
    auto lines = reply_lines(reply);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string& header = lines[i];
        bool lte = header.find("LTE service cell") != std::string::npos;
        if (!lte && header.find("UMTS service cell") == std::string::npos) continue;
        auto f = split_fields(after_name(lines[i + 1], "+KZCCINFO:"));
        out.network_type = lte ? 3 : 2;
        out.plmn = field_text(f, 1);
        out.area = field_text(f, 2);
        out.cell_id = field_text(f, 3);
        out.channel = field_long(f, 4);
        out.pci = field_long(f, 5);
        out.rsrp = field_long(f, 6);
        out.rsrq = field_long(f, 7);
        if (lte) {
            out.band = field_long(f, 8);
            out.bandwidth = field_long(f, 9);
        }
        return true;
    }
    return false;
}

void parse_ca_report(const std::string& reply, CaReport& out) {
    out = CaReport{};
    for (const auto& l : reply_lines(reply)) {
        bool p = l.compare(0, 4, "PCC:") == 0, s = l.compare(0, 5, "SCC1:") == 0;
        if (!p && !s) continue;
        auto f = split_fields(std::string_view(l).substr(p ? 4 : 5));
        CaCarrier c;
        c.earfcn = field_long(f, 0);
        c.pci = field_long(f, 1);
        c.band = field_long(f, 2);
        c.bandwidth = field_long(f, 3);
        c.rsrp = field_long(f, 4);
        c.rsrq = field_long(f, 5);
        c.rssi = field_long(f, 6);
        c.sinr = field_long(f, 7);
        c.valid = c.band > 0;
        if (c.valid) (p ? out.pcc : out.scc) = c;
    }
}

int lte_band_of_earfcn(long earfcn) {
    for (const auto& r : kEarfcnBands)
        if (earfcn >= r.first && earfcn <= r.last) return r.band;
    return 0;
}

bool parse_scan_cell(const std::string& line, ScanCell& out) {
    out = ScanCell{};
    static constexpr std::string_view kName = "+SPNCELLSCAN:";
    if (line.compare(0, kName.size(), kName) != 0) return false;
    auto f = split_fields(std::string_view(line).substr(kName.size()));
    if (f.size() < 7 || !parse_long(f[4], out.earfcn)) return false;
    out.act = field_long(f, 2);
    out.pci = field_long(f, 5);
    out.rsrp = field_long(f, 6);
    if (!plmn_codes(field_text(f, 3), out.mcc, out.mnc)) out.mcc = out.mnc = 0;
    out.band = lte_band_of_earfcn(out.earfcn);
    return true;
}

bool parse_band_lock(const std::string& reply, BandLock& out) {
    out = BandLock{};
    std::string rest;
    if (!info_line(reply_lines(reply), "+KZACT:", rest)) return false;
    auto f = split_fields(rest);
    for (size_t i = 3; i < f.size(); ++i) {
        long code = field_long(f, i, 0);
        if (code > 100 && code <= 164) out.lte_mask |= uint64_t(1) << (code - 101);
    }
    out.mode = field_long(f, 0, 10);
    return true;
}

bool parse_band_support(const std::string& reply, uint64_t& lte_mask) {
    lte_mask = 0;
    std::string rest;
    if (!info_line(reply_lines(reply), "+KZACT:", rest)) return false;
    auto groups = split_fields(rest);
    if (groups.size() < 6) return false;
    lte_mask = lte_codes_mask(groups[5]);
    return true;
}

}  // namespace cellsvc
