// The clock texts of the modem and the host: the pieces of a +CTZV field,
// the local time of a UTC date-time and a zone, and the zone of a +CCLK time.
// Pure code, also linked alone by its fuzzer.
#include "zor_clock_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr size_t kFieldCopyMax = 29;

std::string piece(const std::string& s, size_t from, size_t n) {
    return from < s.size() ? s.substr(from, n) : std::string();
}

}  // namespace

CtzvPieces zor_ctzv_pieces(const char* field) {
    CtzvPieces p;
    std::string f = std::string(field ? field : "").substr(0, kFieldCopyMax);
    const std::string blank = " ";
    switch (f.size()) {
        case 24:
            p = {piece(f, 1, 17), piece(f, 18, 3), piece(f, 22, 1)};
            break;
        case 23:
            p = {piece(f, 1, 17), piece(f, 18, 2), piece(f, 21, 1)};
            break;
        case 12:
            p = {blank, piece(f, 6, 3), piece(f, 10, 1)};
            break;
        case 11:
            if (f[9] == ',')
                p = {blank, piece(f, 6, 3), blank};
            else
                p = {blank, piece(f, 6, 2), piece(f, 9, 1)};
            break;
        case 10:
            if (f[7] == ',')
                p = {blank, blank, piece(f, 8, 1)};
            else
                p = {blank, piece(f, 6, 2), blank};
            break;
        default:
            break;
    }
    return p;
}

int zor_ctz_local_time(const char* date_time, const char* zone, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!date_time) return 0;
    std::string full = std::string("20") + date_time;
    int y, mo, d, h, mi, s;
    if (std::sscanf(full.c_str(), "%d/%d/%d,%d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6) return 0;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // Calendar arithmetic in UTC: the host's own zone plays no part.
    time_t t = timegm(&tm);
    // The whole zone, quarter hours included (+22 is 5 h 30 min).
    int quarters = 0;
    if (zone && zor_tz_parse(zone, &quarters)) t += static_cast<time_t>(quarters) * 15 * 60;
    std::tm local{};
    if (!gmtime_r(&t, &local)) return 0;
    std::snprintf(out, size, "%02d/%02d/%02d,%02d:%02d:%02d", (local.tm_year + 1900 - 2000) % 100,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return 1;
}

bool zor_tz_parse(const char* zone, int* quarters) {
    if (!zone || (zone[0] != '+' && zone[0] != '-')) return false;
    size_t digits = std::strlen(zone + 1);
    if (digits < 1 || digits > 3) return false;
    int v = 0;
    for (size_t i = 1; i <= digits; ++i) {
        if (zone[i] < '0' || zone[i] > '9') return false;
        v = v * 10 + (zone[i] - '0');
    }
    if (v > 96) return false;
    if (quarters) *quarters = zone[0] == '-' ? -v : v;
    return true;
}

int zor_cclk_split_zone(const char* quoted, char* time_out, size_t time_size, char* zone_out,
                        size_t zone_size) {
    if (!quoted || !time_out || !zone_out || time_size == 0 || zone_size == 0) return -1;
    std::string s = quoted;
    size_t sign = s.rfind('+');
    if (sign == std::string::npos) sign = s.rfind('-');
    if (sign == std::string::npos) return 0;
    size_t quote = s.rfind('"');
    if (quote == std::string::npos || quote <= sign + 1) return -1;
    std::string zone = s.substr(sign, quote - sign);
    int quarters = 0;
    if (!zor_tz_parse(zone.c_str(), &quarters)) return -1;
    std::string time = s.substr(0, sign) + "\"";
    if (zone.size() >= zone_size || time.size() >= time_size) return -1;
    std::snprintf(zone_out, zone_size, "%s", zone.c_str());
    std::snprintf(time_out, time_size, "%s", time.c_str());
    return 1;
}
