#include "at_numbers.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

bool in_set(char c, const char* set) {
    return c != '\0' && std::strchr(set, c) != nullptr;
}

int clamp_position(const char* text, int position) {
    int len = static_cast<int>(std::strlen(text));
    return position > len ? len : position;
}

}  // namespace

int zor_at_str_to_int(const char* text, int* out, int base) {
    if (!text || !out || (base != 10 && base != 16)) return 0;
    const char* s = text;
    while (*s == ' ') ++s;
    if (*s == '\0') return 0;
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    } else if (*s == '+') {
        ++s;
    }
    uint32_t value = 0;  // no range check: wraps in 32 bits, without undefined behaviour
    bool digit_seen = false;
    for (; *s; ++s) {
        const char c = *s;
        uint32_t d;
        if (c >= '0' && c <= '9') {
            d = static_cast<uint32_t>(c - '0');
        } else if (c == ' ') {
            continue;
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = static_cast<uint32_t>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = static_cast<uint32_t>(c - 'A' + 10);
        } else if (base == 16 && (c == 'x' || c == 'X') && value == 0) {
            continue;
        } else {
            return 0;
        }
        value = value * static_cast<uint32_t>(base) + d;
        digit_seen = true;
    }
    if (!digit_seen) return 0;
    if (negative) value = 0u - value;
    *out = static_cast<int32_t>(value);
    return 1;
}

int zor_at_str_to_int_bounded(const char* text, int* out) {
    if (!text) return 0;
    int digits = 0;
    for (const char* c = text; *c; c++)
        if (*c >= '0' && *c <= '9') digits++;
    return digits <= 9 ? zor_at_str_to_int(text, out, 10) : 0;
}

int zor_at_str_to_dec(const char* text, int* out) {
    if (!text || !out) return 0;
    const char* s = text;
    while (*s == ' ') ++s;
    bool negative = false;
    if (*s == '-' || *s == '+') negative = *s++ == '-';
    if (*s == '\0') return 0;
    int64_t value = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return 0;
        value = value * 10 + (*s - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return 0;
    *out = static_cast<int>(value);
    return 1;
}

int zor_at_str_is_quoted(const char* text) {
    if (!text) return 0;
    size_t n = std::strlen(text);
    return n >= 2 && text[0] == '"' && text[n - 1] == '"';
}

int zor_str_find_in_set(const char* text, const char* set) {
    if (!text || !set) return -1;
    for (int i = 0; text[i]; ++i)
        if (in_set(text[i], set)) return i;
    return -1;
}

int zor_str_find_not_in_set(const char* text, const char* set) {
    if (!text || !set) return -1;
    for (int i = 0; text[i]; ++i)
        if (!in_set(text[i], set)) return i;
    return -1;
}

int zor_str_rfind_in_set(const char* text, int position, const char* set) {
    if (!text || !set || position < 0) return -1;
    for (int i = clamp_position(text, position); i >= 0; --i)
        if (in_set(text[i], set)) return i;
    return -1;
}

int zor_str_rfind_not_in_set(const char* text, int position, const char* set) {
    if (!text || !set || position < 0) return -1;
    for (int i = clamp_position(text, position); i >= 0; --i)
        if (text[i] != '\0' && !in_set(text[i], set)) return i;
    return -1;
}

int zor_str_find_nth(const char* text, char c, int n) {
    if (!text || !*text || c == '\0' || n < 1) return -1;
    for (int i = 0; text[i]; ++i)
        if (text[i] == c && --n == 0) return i;
    return -1;
}

int zor_str_rfind_nth(const char* text, char c, int n) {
    if (!text || !*text || c == '\0' || n < 1) return -1;
    for (int i = static_cast<int>(std::strlen(text)) - 1; i >= 0; --i)
        if (text[i] == c && --n == 0) return i;
    return -1;
}

int zor_str_count(const char* text, char c) {
    if (!text || c == '\0') return 0;
    int n = 0;
    for (; *text; ++text)
        if (*text == c) ++n;
    return n;
}

int zor_str_rfind_char(const char* text, char c) {
    if (!text || c == '\0') return -1;
    const char* p = std::strrchr(text, c);
    return p ? static_cast<int>(p - text) : -1;
}

char* zor_str_trim(char* text, const char* set) {
    if (!text || !set) return text;
    size_t n = std::strlen(text);
    while (n > 0 && in_set(text[n - 1], set)) text[--n] = '\0';
    char* s = text;
    while (in_set(*s, set)) ++s;
    return s;
}

char* zor_str_insert(char* text, const char* insertion, int position) {
    if (!text || !insertion || position < 0) return nullptr;
    size_t len = std::strlen(text);
    size_t ins = std::strlen(insertion);
    if (len == 0 || static_cast<size_t>(position) >= len) {
        std::memcpy(text + len, insertion, ins + 1);
        return text;
    }
    size_t tail = len - static_cast<size_t>(position);
    if (tail >= static_cast<size_t>(ZOR_STR_INSERT_TAIL_MAX)) return nullptr;
    std::memmove(text + position + ins, text + position, tail + 1);
    std::memcpy(text + position, insertion, ins);
    return text;
}
