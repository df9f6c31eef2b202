#include "at_parser.h"

#include <climits>
#include <cstdlib>
#include <cstring>

const ATFinalResultEntry zor_at_final_result_table[ZOR_AT_FINAL_RESULT_COUNT] = {
    {"OK", 2, 0},        {"ERROR", 5, 1},       {"NO DIALTONE", 11, 2},
    {"BUSY", 4, 3},      {"NO CARRIER", 10, 4}, {"CONNECT", 7, 5},
    {"NO ANSWER", 9, 6}, {"+CMS ERROR", 10, 7}, {"+CME ERROR", 10, 8},
    {"EXT ERROR", 9, 9}, {">", 1, 11},          {"RING", 4, ZOR_AT_LINE_INFO},
};

namespace {

// Check numbers of the error codes; each failing check has its own.
enum Check {
    kInitNull = 1,
    kInitEmpty,
    kReplyNoLf,
    kNameNothing,
    kNameOnlyAt,
    kNameStartsWithDelim,
    kNameBlank,
    kNameNoRoom,
    kLineNoCode,
    kLineNothing,
    kLineNameNoRoom,
    kParamsNoCursor,
    kParamsAreaTooBig,
    kParamsAlloc,
    kParamsNameNoRoom,
    kParamsRowTooLong,
    kParamsRowLength,
    kSplitNoRoom,
    kSplitQuestion,
    kSplitEquals,
    kSplitComma,
    kSplitDigitAfterQuestion,
    kSplitEqualsAlone,
};

int fail(ATParser* p, int check, int kind) {
    p->error = check * 256 + kind;
    return 0;
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const char* skip_blanks(const char* s) {
    while (*s == ' ') ++s;
    return s;
}

const char* skip_blanks_crlf(const char* s) {
    while (*s == ' ' || *s == '\r' || *s == '\n') ++s;
    return s;
}

void reset_line_state(ATParser* p) {
    p->parse_pos = 0;
    p->field_count = 0;
    p->name_end = -1;
    std::memset(p->fields, 0, sizeof(p->fields));
    p->name = "";
    p->next = nullptr;
    p->name_located = 0;
}

// One output area serves every command or line of the text. Short texts use the
// inline buffer. A long text gets room for its worst case (each character can
// add a terminating NUL, as in E0V1Q0), so a long but valid line never runs out.
int prepare_output(ATParser* p) {
    if (p->out_ready) return 1;
    size_t len = std::strlen(p->cursor);
    if (len > static_cast<size_t>(INT_MAX / 4))
        return fail(p, kParamsAreaTooBig, ZOR_AT_ERR_NO_ROOM);
    p->text_len = static_cast<int>(len);
    if (p->text_len + 4 < ZOR_AT_PARSER_INLINE_SIZE) {
        p->out.pos = p->inline_buf;
        p->out.room = ZOR_AT_PARSER_INLINE_SIZE;
    } else {
        int size = 2 * p->text_len + 4;
        p->heap_buf = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
        if (!p->heap_buf) return fail(p, kParamsAlloc, ZOR_AT_ERR_NO_ROOM);
        p->out.pos = p->heap_buf;
        p->out.room = size;
    }
    p->out_ready = 1;
    return 1;
}

// Writes into the output area during splitting; always leaves one byte free,
// like zor_at_buf_append.
struct Writer {
    char* w;
    char* end;  // one past the last byte that may be written
    explicit Writer(ATParserOutput& out) : w(out.pos), end(out.pos + out.room - 1) {}
    bool put(char c) {
        if (w >= end) return false;
        *w++ = c;
        return true;
    }
};

struct FieldCollector {
    ATParser* p;
    Writer& wr;
    char* start;
    bool end_field() {
        if (!wr.put('\0')) return false;
        p->fields[p->field_count++] = start;
        start = wr.w;
        return true;
    }
    // The last field is kept when it has text or when a comma came before it.
    bool finish() {
        if (wr.w > start || p->field_count > 0) return end_field();
        return true;
    }
};

void commit(ATParser* p, const Writer& wr) {
    int used = static_cast<int>(wr.w - p->out.pos);
    p->out.pos += used;
    p->out.room -= used;
}

// Extended commands, "DL" and "D" (and command mode without a row).
// Only blanks until the command's end.
bool at_command_end(const char* s) {
    while (*s == ' ') ++s;
    return *s == '\0' || *s == '\r' || *s == ';';
}

int split_command(ATParser* p) {
    const bool dial = (p->flags & ZOR_AT_FLAG_BASIC_DIAL) != 0;
    const bool suffix_read = (p->flags & ZOR_AT_FLAG_SUFFIX_READ) != 0;
    Writer wr(p->out);
    FieldCollector fc{p, wr, wr.w};
    int g = 0;
    bool quoted = false;
    const char* s = p->cursor + p->parse_pos;
    for (;; ++s) {
        const char c = *s;
        if (c == '\0') {
            p->next = s;
            break;
        }
        if (quoted) {
            if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
            g |= ZOR_AT_FLAG_PARAM;
            if (c == '"') quoted = false;
            continue;
        }
        bool ended = false;
        switch (c) {
            case '"':
                quoted = true;
                if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
                g |= ZOR_AT_FLAG_PARAM;
                break;
            case '?':
                if (suffix_read && (g & ZOR_AT_FLAG_SET) && (g & ZOR_AT_FLAG_PARAM) &&
                    !(g & ZOR_AT_FLAG_READ) && at_command_end(s + 1)) {
                    if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
                    break;
                }
                if (g & (ZOR_AT_FLAG_READ | ZOR_AT_FLAG_PARAM))
                    return fail(p, kSplitQuestion, ZOR_AT_ERR_SYNTAX);
                g |= ZOR_AT_FLAG_READ;
                break;
            case '=':
                if (g & (ZOR_AT_FLAG_SET | ZOR_AT_FLAG_READ | ZOR_AT_FLAG_PARAM))
                    return fail(p, kSplitEquals, ZOR_AT_ERR_SYNTAX);
                g |= ZOR_AT_FLAG_SET;
                break;
            case ',':
                if (!(g & (ZOR_AT_FLAG_SET | ZOR_AT_FLAG_PARAM)))
                    return fail(p, kSplitComma, ZOR_AT_ERR_SYNTAX);
                // The 20th field takes the rest, its commas dropped.
                if (p->field_count < ZOR_AT_MAX_FIELDS - 1 && !fc.end_field())
                    return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
                g |= ZOR_AT_FLAG_PARAM;
                break;
            case ';':
                if (dial) {
                    if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
                    g |= ZOR_AT_FLAG_PARAM;
                } else {
                    p->next = s + 1;
                    ended = true;
                }
                break;
            case '\r':
                ended = true;
                break;
            case ' ':
                break;
            default:
                if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
                g |= ZOR_AT_FLAG_PARAM;
                break;
        }
        if (ended) break;
    }
    if (!fc.finish()) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
    if (g == ZOR_AT_FLAG_SET) return fail(p, kSplitEqualsAlone, ZOR_AT_ERR_SYNTAX);
    p->flags = g;
    commit(p, wr);
    return 1;
}

// Basic commands with a numeric parameter: ATE0V1 is E with 0, then V with 1.
int split_basic_number(ATParser* p) {
    Writer wr(p->out);
    FieldCollector fc{p, wr, wr.w};
    int g = 0;
    const char* s = p->cursor + p->parse_pos;
    for (;; ++s) {
        const char c = *s;
        if (c == '\0') {
            p->next = s;
            break;
        }
        if (is_digit(c)) {
            if (g & ZOR_AT_FLAG_READ) return fail(p, kSplitDigitAfterQuestion, ZOR_AT_ERR_SYNTAX);
            if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
            g |= ZOR_AT_FLAG_PARAM;
        } else if (c == '?') {
            if (g & (ZOR_AT_FLAG_READ | ZOR_AT_FLAG_PARAM))
                return fail(p, kSplitQuestion, ZOR_AT_ERR_SYNTAX);
            g |= ZOR_AT_FLAG_READ;
        } else if (c == '=') {
            if (g & (ZOR_AT_FLAG_SET | ZOR_AT_FLAG_READ | ZOR_AT_FLAG_PARAM))
                return fail(p, kSplitEquals, ZOR_AT_ERR_SYNTAX);
            g |= ZOR_AT_FLAG_SET;
        } else if (is_letter(c) || c == '&') {
            p->next = s;
            break;
        } else if (c == ';') {
            p->next = s + 1;
            break;
        }
        // Blanks and everything else are dropped.
    }
    if (wr.w > fc.start && !fc.end_field()) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
    if (g == ZOR_AT_FLAG_SET) return fail(p, kSplitEqualsAlone, ZOR_AT_ERR_SYNTAX);
    p->flags = g;
    commit(p, wr);
    return 1;
}

char* trim_blanks(char* f) {
    while (*f == ' ') ++f;
    size_t n = std::strlen(f);
    while (n > 0 && f[n - 1] == ' ') f[--n] = '\0';
    return f;
}

// Lines of modem replies and URCs.
int split_response(ATParser* p) {
    Writer wr(p->out);
    FieldCollector fc{p, wr, wr.w};
    bool quoted = false;
    bool kept = false;
    const char* s = p->cursor + p->parse_pos;
    for (;; ++s) {
        const char c = *s;
        if (c == '\0') {
            p->next = s;
            break;
        }
        if (quoted) {
            // Quoted text runs on over line ends until its closing quote.
            if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '\n') {
            p->next = s + 1;
            break;
        }
        if (c == '\r') continue;
        if (c == ':' && !kept) continue;
        if (c == ',' && p->field_count < ZOR_AT_MAX_FIELDS - 1) {
            if (!fc.end_field()) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
            kept = true;
            continue;
        }
        if (c == '"') quoted = true;
        if (!wr.put(c)) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
        kept = true;
    }
    if (!fc.finish()) return fail(p, kSplitNoRoom, ZOR_AT_ERR_NO_ROOM);
    for (int i = 0; i < p->field_count; ++i) p->fields[i] = trim_blanks(p->fields[i]);
    commit(p, wr);
    return 1;
}

}  // namespace

int zor_at_parser_init(ATParser* parser, const char* text) {
    if (!parser) return 0;
    std::memset(parser, 0, sizeof(*parser));
    reset_line_state(parser);
    if (!text) return fail(parser, kInitNull, ZOR_AT_ERR_NOTHING);
    const char* s = skip_blanks_crlf(text);
    if (*s == '\0') return fail(parser, kInitEmpty, ZOR_AT_ERR_NOTHING);
    parser->cursor = s;
    return 1;
}

int zor_at_parser_init_reply(ATParser* parser, const char* text, bool skip_first_line) {
    if (!parser) return 0;
    if (skip_first_line && text) {
        const char* lf = std::strchr(skip_blanks_crlf(text), '\n');
        if (!lf) {
            std::memset(parser, 0, sizeof(*parser));
            reset_line_state(parser);
            return fail(parser, kReplyNoLf, ZOR_AT_ERR_NOTHING);
        }
        text = lf + 1;
    }
    return zor_at_parser_init(parser, text);
}

int zor_at_parser_get_name(ATParser* parser, char* name_buf, int buf_size) {
    if (!parser) return 0;
    if (parser->name_located) return 1;
    if (!parser->cursor) return fail(parser, kNameNothing, ZOR_AT_ERR_NOTHING);
    const char* s = skip_blanks(parser->cursor);
    if (*s == '\0') return fail(parser, kNameNothing, ZOR_AT_ERR_NOTHING);
    if (upper(s[0]) == 'A' && upper(s[1]) == 'T') {
        s = skip_blanks(s + 2);
        if (*s == '\0') return fail(parser, kNameOnlyAt, ZOR_AT_ERR_NOTHING);
    }
    parser->cursor = s;
    parser->flags = 0;
    parser->parse_pos = 0;
    parser->name_end = -1;
    parser->next = nullptr;
    if (std::strchr("^$+*S", upper(s[0]))) parser->flags |= ZOR_AT_FLAG_EXTENDED;

    int delim = static_cast<int>(std::strcspn(s, "?=;"));
    if (delim == 0) return fail(parser, kNameStartsWithDelim, ZOR_AT_ERR_NOTHING);
    int last = delim - 1;
    while (last >= 0 && s[last] == ' ') --last;
    if (last < 0) return fail(parser, kNameBlank, ZOR_AT_ERR_NOTHING);
    parser->name_end = last;
    // ATDL is the command "DL", not "D" with a dial string.
    if (upper(s[0]) == 'D' && upper(s[1]) == 'L') {
        parser->name_end = 1;
        parser->flags |= ZOR_AT_FLAG_EXTENDED;
    }
    parser->name_located = 1;

    if (!name_buf) return 1;
    int len = parser->name_end + 1;
    if (buf_size < len + 1) return fail(parser, kNameNoRoom, ZOR_AT_ERR_NO_ROOM);
    for (int i = 0; i < len; ++i) name_buf[i] = upper(s[i]);
    name_buf[len] = '\0';
    return 1;
}

int zor_at_parser_line_code(ATParser* parser, int* code, char* name_buf, int buf_size) {
    if (!parser) return 0;
    if (!code) return fail(parser, kLineNoCode, ZOR_AT_ERR_NOTHING);
    *code = ZOR_AT_LINE_INFO;
    parser->flags = ZOR_AT_FLAG_RESPONSE;
    if (!parser->cursor) return fail(parser, kLineNothing, ZOR_AT_ERR_NOTHING);

    const char* s = parser->cursor;
    bool matched = false;
    for (const ATFinalResultEntry& row : zor_at_final_result_table) {
        if (std::strncmp(s, row.text, row.length) == 0) {
            *code = row.code;
            parser->name_end = static_cast<int>(row.length) - 1;
            parser->parse_pos = static_cast<int>(row.length);
            matched = true;
            break;
        }
    }
    if (!matched) {
        s = skip_blanks(s);
        if (*s == '\0') return fail(parser, kLineNothing, ZOR_AT_ERR_NOTHING);
        parser->cursor = s;
        parser->name_end = -1;
        parser->parse_pos = 0;
        int delim = static_cast<int>(std::strcspn(s, ":\r\n"));
        char dc = s[delim];
        if (dc != '\0' && (dc == ':' || s[0] == '+' || s[0] == '^')) {
            if (delim >= 2) {
                int last = delim - 1;
                while (last >= 0 && s[last] == ' ') --last;
                parser->name_end = last;
            }
            // Past a colon; a CR or LF stays for the splitting to end the line.
            parser->parse_pos = dc == ':' ? delim + 1 : delim;
        }
    }
    parser->name_located = 1;

    if (!name_buf) return 1;
    int len = parser->name_end > 0 ? parser->name_end + 1 : 0;
    if (buf_size < len + 1) return fail(parser, kLineNameNoRoom, ZOR_AT_ERR_NO_ROOM);
    for (int i = 0; i < len; ++i) name_buf[i] = upper(s[i]);
    name_buf[len] = '\0';
    return 1;
}

int zor_at_parser_get_params(ATParser* parser, const char* row_name) {
    if (!parser) return 0;
    if (!parser->cursor) return fail(parser, kParamsNoCursor, ZOR_AT_ERR_NOTHING);
    const bool response = (parser->flags & ZOR_AT_FLAG_RESPONSE) != 0;
    if (!parser->name_located) {
        if (response) {
            int code;
            if (!zor_at_parser_line_code(parser, &code, nullptr, 0)) return 0;
        } else if (row_name && !zor_at_parser_get_name(parser, nullptr, 0)) {
            return 0;
        }
    }
    if (!prepare_output(parser)) return 0;
    parser->error = 0;
    parser->field_count = 0;
    std::memset(parser->fields, 0, sizeof(parser->fields));
    parser->name = "";

    if (response) {
        if (parser->name_end > 0) {
            char* n = zor_at_buf_append(&parser->out, parser->cursor, parser->name_end + 1);
            if (!n || !zor_at_buf_append(&parser->out, "", 0))
                return fail(parser, kParamsNameNoRoom, ZOR_AT_ERR_NO_ROOM);
            for (int i = 0; i <= parser->name_end; ++i) n[i] = upper(n[i]);
            parser->name = n;
        }
    } else if (row_name) {
        int row_len = static_cast<int>(std::strlen(row_name));
        if (row_len - 1 < 0 || row_len - 1 > parser->name_end)
            return fail(parser, kParamsRowTooLong, ZOR_AT_ERR_SYNTAX);
        char* n = zor_at_buf_append(&parser->out, row_name, 0);
        if (!n) return fail(parser, kParamsNameNoRoom, ZOR_AT_ERR_NO_ROOM);
        parser->name = n;
        if (parser->flags & ZOR_AT_FLAG_EXTENDED) {
            if (row_len != parser->name_end + 1)
                return fail(parser, kParamsRowLength, ZOR_AT_ERR_SYNTAX);
            // The maker's settings family reads one setting as AT+KZSET=<name>?
            if (std::strcmp(row_name, "+KZSET") == 0) parser->flags |= ZOR_AT_FLAG_SUFFIX_READ;
        } else {
            parser->flags |=
                std::strcmp(row_name, "D") == 0 ? ZOR_AT_FLAG_BASIC_DIAL : ZOR_AT_FLAG_BASIC_NUM;
        }
        parser->parse_pos = row_len;
    } else {
        parser->parse_pos = 0;
    }

    if (parser->cursor[parser->parse_pos] == '\0') return 1;
    int ok;
    if (response)
        ok = split_response(parser);
    else if (parser->flags & ZOR_AT_FLAG_BASIC_NUM)
        ok = split_basic_number(parser);
    else
        ok = split_command(parser);
    if (!ok) {
        parser->field_count = 0;
        return 0;
    }
    return 1;
}

int zor_at_parser_next(ATParser* parser) {
    if (!parser || !parser->cursor) return 0;
    if ((parser->flags & ZOR_AT_FLAG_RESPONSE) && !parser->next) {
        const char* lf = std::strchr(parser->cursor, '\n');
        if (lf) parser->next = lf + 1;
    }
    if (!parser->next) return 0;
    const char* s = skip_blanks_crlf(parser->next);
    if (*s == '\0') return 0;
    parser->cursor = s;
    // The output area stays, so the fields of earlier lines remain valid.
    parser->flags &= ZOR_AT_FLAG_RESPONSE;
    reset_line_state(parser);
    return 1;
}

void zor_at_parser_release(ATParser* parser) {
    if (!parser) return;
    std::free(parser->heap_buf);
    parser->heap_buf = nullptr;
    parser->out_ready = 0;
    parser->out.pos = nullptr;
    parser->out.room = 0;
    parser->field_count = 0;
    parser->name = "";
}

char* zor_at_buf_append(ATParserOutput* out, const char* data, int len) {
    if (!out || !data || !out->pos) return nullptr;
    size_t n = len > 0 ? static_cast<size_t>(len) : std::strlen(data) + 1;
    if (out->room <= 0 || n >= static_cast<size_t>(out->room)) return nullptr;
    char* start = out->pos;
    std::memcpy(start, data, n);
    out->pos += n;
    out->room -= static_cast<int>(n);
    return start;
}

namespace {

bool is_line_end(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

// The prefixes of extended command names: V.250's "+" and the makers' own.
bool is_extended_prefix(char c) {
    return c != '\0' && std::strchr("+^$*%#!@", c) != nullptr;
}

}  // namespace

int zor_at_line_split(const char* line, std::vector<ATLineCommand>* out) {
    if (!line || !out) return 0;
    out->clear();
    const char* s = skip_blanks(line);
    if (upper(s[0]) != 'A' || upper(s[1]) != 'T') return 0;
    s += 2;
    for (;;) {
        while (*s == ' ' || *s == ';') ++s;
        if (is_line_end(*s)) return 1;
        const char* from = s;
        const char c = upper(*s);
        bool extended = false;
        if (is_extended_prefix(c)) {
            // parameters run to the next ';' outside quotes
            extended = true;
            bool quoted = false;
            for (++s; !is_line_end(*s) && (quoted || *s != ';'); ++s)
                if (*s == '"') quoted = !quoted;
            if (quoted) return 0;
        } else if (c == 'D') {
            // the dial string takes the rest of the line, ';' included
            while (!is_line_end(*s)) ++s;
        } else if (c == 'S' && is_digit(s[1])) {
            // S<n>? or S<n>=<value>
            for (++s; is_digit(*s); ++s) {
            }
            s = skip_blanks(s);
            if (*s == '?') {
                ++s;
            } else if (*s == '=') {
                for (s = skip_blanks(s + 1); is_digit(*s); ++s) {
                }
            } else {
                return 0;
            }
        } else if (is_letter(c) || ((c == '&' || c == '\\') && is_letter(s[1]))) {
            // a letter (after "&" or "\\"), then a number, "?" or "=<number>"
            s += c == '&' || c == '\\' ? 2 : 1;
            const char* v = skip_blanks(s);
            if (*v == '?') {
                s = v + 1;
            } else if (*v == '=' || is_digit(*v)) {
                if (*v == '=') v = skip_blanks(v + 1);
                for (; is_digit(*v); ++v) {
                }
                s = v;
            }
        } else {
            return 0;
        }
        const char* end = s;
        while (end > from && end[-1] == ' ') --end;
        out->push_back({std::string(from, static_cast<size_t>(end - from)), extended});
    }
}
