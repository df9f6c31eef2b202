// Number parsers and string scanners that handlers apply to parsed fields.
// Blanks are the space character only.
#pragma once

// Lenient signed number in base 10 or 16: blanks are skipped anywhere, "0x" is
// allowed in base 16, the value wraps in 32 bits. 1 and *out set, else 0 and
// *out untouched.
int zor_at_str_to_int(const char* text, int* out, int base);
// zor_at_str_to_int in base 10 that refuses more than nine digits, so that no
// text wraps into a range.
int zor_at_str_to_int_bounded(const char* text, int* out);
// Strict signed decimal: leading blanks, one optional sign, digits to the end,
// within the range of int. 1 and *out set, else 0 and *out untouched.
int zor_at_str_to_dec(const char* text, int* out);
// 1 when text has two or more characters and starts and ends with '"'.
int zor_at_str_is_quoted(const char* text);

// Indices from 0; -1 when nothing is found.
int zor_str_find_in_set(const char* text, const char* set);
int zor_str_find_not_in_set(const char* text, const char* set);
// Scan back from position (inclusive; clamped to the end of text) to 0.
int zor_str_rfind_in_set(const char* text, int position, const char* set);
int zor_str_rfind_not_in_set(const char* text, int position, const char* set);
// The n-th occurrence (n from 1) from the front or the back.
int zor_str_find_nth(const char* text, char c, int n);
int zor_str_rfind_nth(const char* text, char c, int n);
int zor_str_count(const char* text, char c);
int zor_str_rfind_char(const char* text, char c);

// Removes the characters of set from both ends in place; returns the first kept
// character (the terminating NUL when all go).
char* zor_str_trim(char* text, const char* set);
// Inserts insertion at position (appends at or past the end). The text after
// position must be shorter than ZOR_STR_INSERT_TAIL_MAX and text must have room
// for the result. Returns text, or nullptr (text unchanged) for a NULL argument,
// a negative position or a tail that is too long.
constexpr int ZOR_STR_INSERT_TAIL_MAX = 1024;
char* zor_str_insert(char* text, const char* insertion, int position);
