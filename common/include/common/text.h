// Text helpers for AT lines and modem replies, shared by the programs of both
// computers and the simulator. They work on views and never read past them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common {

// The text without the characters of `set` at either end.
std::string_view trim_view(std::string_view s, std::string_view set = " \t");
std::string trim(std::string_view s, std::string_view set = " \t");

// Blanks trimmed, then one pair of enclosing double quotes removed (a lone
// quote at one end stays).
std::string unquote(std::string_view s);
// One double quote cut from the front and one from the back, each where
// there is one; nothing else is touched.
std::string strip_quotes(std::string_view s);

// Fields split at commas outside double quotes (and, with `parens`, outside
// parentheses), each with its blanks trimmed and its quotes kept. Empty text
// has no fields; "a," has two.
std::vector<std::string> split_fields(std::string_view s, bool parens = false);

// A strict decimal: 1 to 9 digits and nothing else (a leading '-' only when
// lo is negative), within lo..hi. `out` is set only on success.
bool decimal_in(std::string_view s, long lo, long hi, long& out);

// Copies as much of src as fits a buffer of `size` bytes (size > 0), cut
// there, always ending in a NUL: for fixed-size fields of device records.
void copy_cut(char* dst, size_t size, std::string_view src);

// The content of a JSON string holding s (no quotes around it): quotes,
// backslashes and control characters escaped (NUL as \u0000), other bytes as
// they are.
std::string json_escaped(std::string_view s);

// Outside text made safe to show on one line of a log or a console: line ends
// become \n and \r, other control characters (C0, DEL, and C1 whether sent
// as UTF-8 or as single bytes) \xHH for each byte; a tab and other text,
// UTF-8 included, stay. The result is cut to at most `cap` bytes, never inside
// an escape or a character.
std::string escape_controls(std::string_view s, size_t cap = std::string::npos);
// Whether escape_controls() would change the text.
bool has_controls(std::string_view s);

}  // namespace common
