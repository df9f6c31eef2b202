// The clock texts of the modem and the host: +CTZV fields, local time and
// the zone of a +CCLK time (quarter hours, as 27.007 writes them).
#pragma once

#include <cstddef>
#include <string>

// The pieces of a +CTZV field (quotes kept) by its length: date-time, zone
// and daylight-saving value; a piece the form does not give is "" or " ".
struct CtzvPieces {
    std::string date_time;
    std::string zone;
    std::string dst;
};
CtzvPieces zor_ctzv_pieces(const char* field);

// The local time of a UTC date-time "yy/MM/dd,hh:mm:ss" and a zone ("+32",
// quarter hours) as "yy/MM/dd,hh:mm:ss"; 0 and "" for a date-time that does
// not read.
int zor_ctz_local_time(const char* date_time, const char* zone, char* out, size_t size);

// A zone text: '+' or '-' and one to three digits of 0 to 96 quarter hours;
// true and the signed quarters.
bool zor_tz_parse(const char* zone, int* quarters);

// The zone of a +CCLK time ("yy/MM/dd,hh:mm:ss+zz" in quotes): 1 and the zone
// text (sign and quarter hours, 0 to 96) with the time cut before it, 0 for a
// text without a zone, -1 for a malformed zone.
int zor_cclk_split_zone(const char* quoted, char* time_out, size_t time_size, char* zone_out,
                        size_t zone_size);
