// Reading module replies and building command texts (inside the library).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"

namespace cellsvc {

// The information lines of a reply: no empty lines, no final result line.
std::vector<std::string> reply_lines(const std::string& text);
// The text after `prefix` of the first line that starts with it, blanks trimmed.
bool info_line(const std::vector<std::string>& lines, std::string_view prefix, std::string& rest);
// Fields split at commas outside double quotes and parentheses, blanks trimmed.
std::vector<std::string> split_fields(std::string_view s);
using common::trim;
using common::unquote;
// The number of "+CME ERROR: n" / "+CMS ERROR: n", -1 when there is none.
int error_code(const std::string& reply);
bool parse_long(std::string_view s, long& out, int base = 10);
long field_long(const std::vector<std::string>& f, size_t i, long fallback = 0, int base = 10);
std::string field_text(const std::vector<std::string>& f, size_t i);

std::string hex_encode(std::string_view bytes);
bool hex_decode(std::string_view hex, std::string& bytes);
// UTF-8 to UCS2/UTF-16 big-endian hex digits (upper case) and back.
bool utf8_to_ucs2_hex(std::string_view utf8, std::string& hex);
bool ucs2_hex_to_utf8(std::string_view hex, std::string& utf8);

// PIN and PUK codes: 4 to 8 digits.
bool valid_pin(std::string_view pin);
// Texts placed inside a quoted AT parameter: printable, no '"' and no '\\'.
bool valid_quoted_text(std::string_view s, size_t max_len);
// A destination number: optional '+', then digits, '*' or '#'.
bool valid_number(std::string_view s, size_t max_len);

// An address field of +CGCONTRDP: "a.b.c.d", "a.b.c.d.m.m.m.m", 16 or 32 dotted
// octets, or colon text with an optional " mask" or "/len". Gives text forms.
struct IpField {
    bool v6 = false;
    std::string addr;
    std::string mask;  // IPv4 dotted mask or IPv6 mask text; may be empty
    int prefix_len = -1;
    std::string prefix;  // IPv6 network with "/len", when a mask was given
};
bool parse_ip_field(std::string_view field, IpField& out);

// Copies into a fixed field, always NUL-terminated.
void copy_text(char* dst, size_t size, std::string_view src);
template <size_t N>
void copy_text(char (&dst)[N], std::string_view src) {
    copy_text(dst, N, src);
}
// A fixed field as text (stops at the first NUL or the end of the field).
std::string field_string(const char* src, size_t size);
template <size_t N>
std::string field_string(const char (&src)[N]) {
    return field_string(src, N);
}

}  // namespace cellsvc
