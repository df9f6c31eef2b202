// The hub's AT text parser.
//
// Command mode cuts a host command line into commands (name, mode, up to 20
// fields); response mode cuts a modem reply or URC into lines (result code from
// zor_at_final_result_table, name, up to 20 fields). Fields keep their double
// quotes; names are upper-cased. Names and fields are copies in the parser's
// output area and stay valid until zor_at_parser_release.
//
// A parser is a plain record on the caller's stack: never copy it, since its
// fields may point into its own inline buffer.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

constexpr int ZOR_AT_MAX_FIELDS = 20;
constexpr int ZOR_AT_PARSER_INLINE_SIZE = 128;
// The dispatcher's and the URC path's name buffer.
constexpr int ZOR_AT_NAME_BUF_SIZE = 32;

// Parser flags.
constexpr int ZOR_AT_FLAG_SET = 0x001;         // "=" seen
constexpr int ZOR_AT_FLAG_READ = 0x002;        // "?" seen
constexpr int ZOR_AT_FLAG_PARAM = 0x004;       // parameter text seen
constexpr int ZOR_AT_FLAG_EXTENDED = 0x008;    // extended command (or "DL")
constexpr int ZOR_AT_FLAG_RESPONSE = 0x010;    // response mode
constexpr int ZOR_AT_FLAG_BASIC_NUM = 0x200;   // basic command with a numeric parameter
constexpr int ZOR_AT_FLAG_BASIC_DIAL = 0x400;  // basic command that keeps ';' ("D")
// A settings family read as "=NAME?": a "?" that ends the parameter text is
// kept in it rather than refused (only the rows named in the parser).
constexpr int ZOR_AT_FLAG_SUFFIX_READ = 0x800;

// Command modes: flags & ZOR_AT_MODE_MASK after the fields were split.
constexpr int ZOR_AT_MODE_MASK = 3;
constexpr int ZOR_AT_MODE_EXEC = 0;
constexpr int ZOR_AT_MODE_SET = 1;
constexpr int ZOR_AT_MODE_READ = 2;
constexpr int ZOR_AT_MODE_TEST = 3;

// Error kinds (low byte of the error code; the rest is the check number).
constexpr int ZOR_AT_ERR_NOTHING = 1;
constexpr int ZOR_AT_ERR_NO_ROOM = 6;
constexpr int ZOR_AT_ERR_SYNTAX = 10;

// Line code of an information line (and of "RING").
constexpr int ZOR_AT_LINE_INFO = 64;

// Where names and fields are written.
struct ATParserOutput {
    int room;   // bytes left
    char* pos;  // next byte to write
};

struct ATParser {
    int parse_pos;  // offset in the current command/line where splitting starts
    int flags;
    int error;        // 0, or check number * 256 + kind
    int text_len;     // cursor to end of text, set when the output area is prepared
    int field_count;  // 0 to ZOR_AT_MAX_FIELDS
    int name_end;     // index of the name's last character, -1 when there is none
    char* fields[ZOR_AT_MAX_FIELDS];
    const char* name;    // current name in the output area, or ""
    const char* cursor;  // current command or line in the caller's text
    const char* next;    // following command or line once known, else nullptr
    ATParserOutput out;
    char inline_buf[ZOR_AT_PARSER_INLINE_SIZE];
    char* heap_buf;    // nullptr unless the output area had to be allocated
    int name_located;  // the current command's or line's name has been located
    int out_ready;     // the output area has been prepared
};

struct ATFinalResultEntry {
    const char* text;
    unsigned length;
    int code;
};

constexpr int ZOR_AT_FINAL_RESULT_COUNT = 12;
extern const ATFinalResultEntry zor_at_final_result_table[ZOR_AT_FINAL_RESULT_COUNT];

// All return 1 for success, 0 for failure (with the parser's error code set).
int zor_at_parser_init(ATParser* parser, const char* text);
int zor_at_parser_init_reply(ATParser* parser, const char* text, bool skip_first_line);
int zor_at_parser_get_name(ATParser* parser, char* name_buf, int buf_size);
int zor_at_parser_get_params(ATParser* parser, const char* row_name);
int zor_at_parser_line_code(ATParser* parser, int* code, char* name_buf, int buf_size);
int zor_at_parser_next(ATParser* parser);
void zor_at_parser_release(ATParser* parser);

// Appends len bytes (len > 0) or a NUL-terminated string with its NUL (len <= 0).
// Returns where the data starts, or nullptr (nothing appended) when it would not
// leave at least one byte free.
char* zor_at_buf_append(ATParserOutput* out, const char* data, int len);

// The command mode after splitting.
inline int zor_at_parser_mode(const ATParser* parser) {
    return parser->flags & ZOR_AT_MODE_MASK;
}
// The check number and the kind of the last failure.
inline int zor_at_parser_error_check(const ATParser* parser) {
    return parser->error >> 8;
}
inline int zor_at_parser_error_kind(const ATParser* parser) {
    return parser->error & 0xff;
}

// One command of a command line as V.250 cuts it: its own text, without the
// "AT" in front and without the separator behind it ("E1", "S7=30", "&C1",
// "+CGMI", "D*99#"), and whether it is an extended command (its text runs to
// the next ';' outside quotes).
struct ATLineCommand {
    std::string text;
    bool extended;
};

// Cuts a command line (from its "AT" to its end or first CR or LF) into its
// commands, basic ones written together as V.250 allows ("ATQ0 V1 E1 S0=0 &C1
// &D2 +FCLASS=0", "ATE0&D0", "ATE1;+CGMI;S7=30"). 1 when the whole line is
// made of commands; 0 at the first text that is none (what was cut before it
// stays in *out).
int zor_at_line_split(const char* line, std::vector<ATLineCommand>* out);
