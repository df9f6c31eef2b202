// Readers of the modem's +CGDCONT? and +CGREG? replies, on a parsed reply
// record: every row and service that reads one of them reads it here.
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
