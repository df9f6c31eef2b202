#include "modem_reads.h"

#include <cstring>

#include "at_numbers.h"
#include "common/text.h"

namespace {

bool named_info(const ATRspLine* line, const char* name) {
    return line->code == ZOR_AT_LINE_INFO && line->name && std::strcmp(line->name, name) == 0;
}

// A field as a number: 1 to 9 digits, quotes and blanks around them allowed.
bool decimal_field(const char* text, int* out) {
    long v = 0;
    if (!text || !common::decimal_in(common::unquote(text), 0, 999999999, v)) return false;
    *out = static_cast<int>(v);
    return true;
}

std::string field_text(ATRspRecord* rsp, int line, int field) {
    const char* s = zor_at_rsp_field_get(rsp, line, field);
    return s ? common::strip_quotes(s) : std::string();
}

}  // namespace

std::vector<CgdcontLine> zor_cgdcont_lines(ATRspRecord* rsp) {
    std::vector<CgdcontLine> out;
    for (int i = 0; const ATRspLine* l = zor_at_rsp_line_get(rsp, i); ++i) {
        if (!named_info(l, "+CGDCONT")) continue;
        CgdcontLine c{i, l->field_count, -1, field_text(rsp, i, 1), field_text(rsp, i, 2)};
        if (!decimal_field(zor_at_rsp_field_get(rsp, i, 0), &c.cid)) c.cid = -1;
        out.push_back(std::move(c));
    }
    return out;
}

const CgdcontLine* zor_cgdcont_find(const std::vector<CgdcontLine>& lines, int cid) {
    for (const CgdcontLine& l : lines)
        if (l.cid >= 0 && l.cid == cid) return &l;
    return nullptr;
}

bool zor_cgreg_stat_read(ATRspRecord* rsp, int* stat) {
    for (int i = 0; const ATRspLine* l = zor_at_rsp_line_get(rsp, i); ++i) {
        if (!named_info(l, "+CGREG")) continue;
        return l->field_count >= 2 && decimal_field(zor_at_rsp_field_get(rsp, i, 1), stat);
    }
    return false;
}

CfunRead zor_cfun_read(ATRspRecord* rsp) {
    CfunRead r;
    const char* f = zor_at_rsp_field_get(rsp, 0, 0);
    if (!f) return r;
    r.answered = true;
    r.is_one = std::strcmp(f, "1") == 0;
    r.dec = zor_at_str_to_dec(f, &r.fun) == 1;
    r.lenient = zor_at_str_to_int(f, &r.lenient_fun, 10) == 1;
    return r;
}
