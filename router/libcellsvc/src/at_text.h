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
// UTF-16 code units to UTF-8; a surrogate without its pair becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// Codes of the GSM 7-bit default alphabet (TS 23.038), one a byte, those of the
// extension table after an ESC (0x1B), to UTF-16. An ESC before a code the
// extension table does not hold stands for nothing, as the standard says (the
// code then shows as the default table's character). A code above 0x7F is refused.
bool gsm7_to_utf16(std::string_view codes, std::u16string& out);

// Text in the port's character set (+CSCS) to UTF-8 and back: UCS2 four hex
// digits a UTF-16 unit, GSM the default alphabet's codes a byte each, HEX two hex
// digits a byte, IRA (and any set not known here) ASCII. False for text the set
// cannot hold.
bool te_to_utf8(std::string_view set, std::string_view te, std::string& utf8);
bool utf8_to_te(std::string_view set, std::string_view utf8, std::string& te);
// An operator name of +COPS: in the port's set, but under HEX the UTF-8 text as it
// stands, where the module's modem keeps its names as they are.
bool operator_name_to_utf8(std::string_view set, std::string_view te, std::string& utf8);
// A +CUSD answer's text: with the 8-bit scheme its hex digits as they stand;
// else in the port's set, where HEX holds the scheme's own codes (TS 27.007).
bool ussd_text(std::string_view set, std::string_view te, long dcs, std::string& utf8);

// At most max bytes of a UTF-8 text, cut before a character, never inside one.
std::string utf8_head(std::string_view s, size_t max);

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

// Copies into a fixed field, always NUL-terminated, never cutting a UTF-8 character.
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
