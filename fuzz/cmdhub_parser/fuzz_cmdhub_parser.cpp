// Command lines as the dispatcher walks them and replies as the handlers parse
// them, from the same input; every name and field must be a readable string.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "at_numbers.h"
#include "at_parser.h"
#include "at_rsp.h"

namespace {

volatile size_t g_sink;

void touch(const char* s) {
    if (s) g_sink += std::strlen(s);
}

void command_mode(const char* text) {
    ATParser p;
    if (!zor_at_parser_init(&p, text)) return;
    int commands = 0;
    do {
        char name[ZOR_AT_NAME_BUF_SIZE];
        if (!zor_at_parser_get_name(&p, name, sizeof(name))) break;
        // Basic names match a one-letter row by prefix, extended ones exactly.
        char row[ZOR_AT_NAME_BUF_SIZE];
        std::strcpy(row, name);
        if (!(p.flags & ZOR_AT_FLAG_EXTENDED)) row[1] = '\0';
        if (!zor_at_parser_get_params(&p, row)) break;
        touch(p.name);
        for (int i = 0; i < p.field_count; ++i) touch(p.fields[i]);
    } while (++commands < 64 && zor_at_parser_next(&p));
    zor_at_parser_release(&p);
}

// The dispatcher's V.250 cut of a line of several commands: each command is
// text of the line, never empty, and is read on its own as the dispatcher
// reads it.
void line_mode(const char* text) {
    std::vector<ATLineCommand> cmds;
    zor_at_line_split(text, &cmds);
    const size_t len = std::strlen(text);
    for (const auto& c : cmds) {
        if (c.text.empty() || c.text.size() > len) __builtin_trap();
        const std::string own = "AT" + c.text;
        command_mode(own.c_str());
    }
}

void urc_mode(const char* text) {
    ATParser p;
    if (!zor_at_parser_init(&p, text)) return;
    int lines = 0;
    do {
        int code;
        char name[ZOR_AT_NAME_BUF_SIZE];
        if (!zor_at_parser_line_code(&p, &code, name, sizeof(name))) break;
        if (!zor_at_parser_get_params(&p, nullptr)) break;
        touch(p.name);
        for (int i = 0; i < p.field_count; ++i) touch(p.fields[i]);
    } while (++lines < 4 && zor_at_parser_next(&p));
    zor_at_parser_release(&p);
}

void reply_mode(const char* text, bool skip_first) {
    ATRspRecord rsp;
    zor_at_rsp_clear(&rsp);
    if (zor_at_rsp_parse(&rsp, skip_first, text)) {
        for (int n = 0; ATRspLine* line = zor_at_rsp_line_get(&rsp, n); ++n) {
            touch(line->name);
            for (int f = 0; f < line->field_count; ++f) {
                const char* field = zor_at_rsp_field_get(&rsp, n, f);
                touch(field);
                int v;
                zor_at_str_to_int(field, &v, 16);
                zor_at_str_to_dec(field, &v);
            }
        }
    }
    zor_at_rsp_free(&rsp);
    zor_at_rsp_free(&rsp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* s = text.c_str();  // stops at the first NUL, as the hub's texts do
    command_mode(s);
    line_mode(s);
    urc_mode(s);
    reply_mode(s, size > 0 && (data[0] & 1));
    return 0;
}
