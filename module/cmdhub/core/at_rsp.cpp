#include "at_rsp.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_valid(const ATRspRecord* rsp) {
    return rsp && rsp->self == rsp;
}

bool in_pool(const ATRspRecord* rsp, const ATRspLine* line) {
    auto p = reinterpret_cast<const unsigned char*>(line);
    return p >= rsp->line_pool && p < rsp->line_pool + sizeof(rsp->line_pool);
}

ATRspLine* new_line(ATRspRecord* rsp, int field_count) {
    size_t size = sizeof(ATRspLine) + static_cast<size_t>(field_count) * sizeof(char*);
    void* mem;
    if (size < sizeof(rsp->line_pool) - rsp->pool_used) {
        mem = rsp->line_pool + rsp->pool_used;
        // Keep the next record pointer-aligned.
        rsp->pool_used += (size + alignof(void*) - 1) & ~(alignof(void*) - 1);
        if (rsp->pool_used > sizeof(rsp->line_pool)) rsp->pool_used = sizeof(rsp->line_pool);
    } else {
        mem = std::malloc(size);
        if (!mem) return nullptr;
    }
    auto* line = static_cast<ATRspLine*>(mem);
    line->field_count = field_count;
    line->next = nullptr;
    line->fields = reinterpret_cast<char**>(line + 1);
    return line;
}

}  // namespace

int zor_at_rsp_clear(ATRspRecord* rsp) {
    if (!rsp) return 0;
    std::memset(rsp, 0, sizeof(*rsp));
    return 1;
}

void zor_at_rsp_free(ATRspRecord* rsp) {
    if (!is_valid(rsp)) return;
    zor_at_parser_release(&rsp->parser);
    for (ATRspLine* line = rsp->first; line;) {
        ATRspLine* next = line->next;
        if (!in_pool(rsp, line)) std::free(line);
        line = next;
    }
    rsp->first = nullptr;
    rsp->line_count = 0;
    rsp->pool_used = 0;
    rsp->self = nullptr;
}

int zor_at_rsp_parse(ATRspRecord* rsp, bool skip_first_line, const char* text) {
    if (!rsp) return 0;
    zor_at_rsp_free(rsp);
    zor_at_rsp_clear(rsp);
    ATParser* p = &rsp->parser;
    if (!zor_at_parser_init_reply(p, text, skip_first_line)) return 0;
    rsp->self = rsp;
    ATRspLine* last = nullptr;
    do {
        int code = 0;
        if (!zor_at_parser_line_code(p, &code, nullptr, 0) ||
            !zor_at_parser_get_params(p, nullptr)) {
            zor_at_rsp_free(rsp);
            return 0;
        }
        ATRspLine* line = new_line(rsp, p->field_count);
        if (!line) {
            zor_at_rsp_free(rsp);
            return 0;
        }
        line->code = code;
        line->name = p->name;
        for (int i = 0; i < p->field_count; ++i) line->fields[i] = p->fields[i];
        if (last)
            last->next = line;
        else
            rsp->first = line;
        last = line;
        ++rsp->line_count;
    } while (zor_at_parser_next(p));
    return 1;
}

ATRspLine* zor_at_rsp_line_get(ATRspRecord* rsp, int n) {
    if (!is_valid(rsp) || n < 0 || n >= rsp->line_count) return nullptr;
    ATRspLine* line = rsp->first;
    while (line && n-- > 0) line = line->next;
    return line;
}

const char* zor_at_rsp_field_get(ATRspRecord* rsp, int line, int field) {
    ATRspLine* l = zor_at_rsp_line_get(rsp, line);
    if (!l || field < 0 || field >= l->field_count) return nullptr;
    return l->fields[field];
}
