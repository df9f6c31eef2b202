// Readers of the modem's +CGDCONT?, +CGREG? and +CFUN? replies, on a parsed
// reply record: every row and service that reads one of them reads it here.
#pragma once

#include <string>
#include <vector>

#include "at_rsp.h"

// One +CGDCONT information line: <cid>,<PDP type>,<APN>,... Texts are
// without their enclosing quotes; a missing field is empty.
struct CgdcontLine {
    int line;         // its index in the record
    int field_count;  // the fields the line has
    int cid;          // -1 when field 0 is no decimal (1 to 9 digits)
    std::string type;
    std::string apn;
};

// The +CGDCONT lines of the record, in their order; none for a reply without
// one (an error, or nothing defined).
std::vector<CgdcontLine> zor_cgdcont_lines(ATRspRecord* rsp);
// The first of lines whose cid is cid, or null.
const CgdcontLine* zor_cgdcont_find(const std::vector<CgdcontLine>& lines, int cid);

// The <stat> of the first +CGREG information line: true and *stat set when
// that line has a decimal there, else false and *stat untouched.
bool zor_cgreg_stat_read(ATRspRecord* rsp, int* stat);

// The <fun> of a +CFUN? reply: field 0 of the reply's first line, whatever
// its name, quotes kept. The rows that ask read it differently, each as it
// always has: +CFUN? itself takes the strict decimal (junk reads as 0), the
// network-mode rows call the radio off on a strict 0, ATD switches the radio
// on unless the text is exactly "1", and the +CGDCONT attach calls it on
// when the hub's lenient number reads 1.
struct CfunRead {
    bool answered = false;  // the first line has a field 0
    bool is_one = false;    // that field is "1" exactly
    bool dec = false;       // it is a strict decimal (zor_at_str_to_dec) ...
    int fun = 0;            // ... of this value (0 otherwise)
    bool lenient = false;   // the hub's lenient number (zor_at_str_to_int) reads it ...
    int lenient_fun = 0;    // ... as this (0 otherwise)
};
CfunRead zor_cfun_read(ATRspRecord* rsp);
