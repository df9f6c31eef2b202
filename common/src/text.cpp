#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace common {

std::string_view trim_view(std::string_view s, std::string_view set) {
    size_t b = s.find_first_not_of(set);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(set) - b + 1);
}

std::string trim(std::string_view s, std::string_view set) {
    return std::string(trim_view(s, set));
}

std::string unquote(std::string_view s) {
    std::string_view t = trim_view(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    return std::string(t);
}

std::string strip_quotes(std::string_view s) {
    if (!s.empty() && s.front() == '"') s.remove_prefix(1);
    if (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return std::string(s);
}

std::vector<std::string> split_fields(std::string_view s, bool parens) {
    std::vector<std::string> out;
    bool quoted = false;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            // commas and brackets inside quotes are text
        } else if (parens && c == '(') {
            ++depth;
        } else if (parens && c == ')' && depth > 0) {
            --depth;
        } else if (c == ',' && depth == 0) {
            out.push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (start < s.size() || !out.empty()) out.push_back(trim(s.substr(start)));
    return out;
}

bool decimal_in(std::string_view s, long lo, long hi, long& out) {
    bool negative = lo < 0 && !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    out = v;
    return true;
}

void copy_cut(char* dst, size_t size, std::string_view src) {
    if (!dst || size == 0) return;
    size_t n = src.size() < size - 1 ? src.size() : size - 1;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

std::string json_escaped(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    static const char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

namespace {

// Length of the well-formed UTF-8 character of two to four bytes at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c >= 0xc2 && c <= 0xdf   ? 2
               : c >= 0xe0 && c <= 0xef ? 3
               : c >= 0xf0 && c <= 0xf4 ? 4
                                        : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char t = static_cast<unsigned char>(s[i + k]);
        if (t < 0x80 || t > 0xbf) return 0;
    }
    return n;
}

// Bytes at s[i] that escape_controls() treats as one unit, and whether it escapes them.
size_t control_unit(std::string_view s, size_t i, bool& control) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        control = (c < 0x20 && c != '\t') || c == 0x7f;
        return 1;
    }
    size_t n = utf8_length(s, i);
    if (n == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
        control = true;  // U+0080 to U+009F
        return 2;
    }
    if (n > 0) {
        control = false;
        return n;
    }
    control = c <= 0x9f;  // a lone byte an 8-bit terminal takes as C1
    return 1;
}

}  // namespace

bool has_controls(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        bool control = false;
        i += control_unit(s, i, control);
        if (control) return true;
    }
    return false;
}

std::string escape_controls(std::string_view s, size_t cap) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(cap, s.size() + 16));
    for (size_t i = 0; i < s.size();) {
        bool control = false;
        size_t n = control_unit(s, i, control);
        std::string unit;
        if (!control) {
            unit.assign(s.substr(i, n));
        } else {
            for (size_t k = 0; k < n; ++k) {
                const unsigned char c = static_cast<unsigned char>(s[i + k]);
                if (c == '\n' || c == '\r') {
                    unit += c == '\n' ? "\\n" : "\\r";
                } else {
                    unit += "\\x";
                    unit += kHex[c >> 4];
                    unit += kHex[c & 15];
                }
            }
        }
        if (out.size() + unit.size() > cap) break;
        out += unit;
        i += n;
    }
    return out;
}

}  // namespace common
