#include "at_text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cellsvc/proto.h"

namespace cellsvc {

std::vector<std::string> reply_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of("\r\n", i);
        if (j == std::string::npos) j = text.size();
        std::string line = text.substr(i, j - i);
        if (!trim(line).empty() && classify_final(line) == FinalKind::None) out.push_back(line);
        i = j + 1;
    }
    return out;
}

bool info_line(const std::vector<std::string>& lines, std::string_view prefix, std::string& rest) {
    for (const auto& l : lines) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
            rest = trim(std::string_view(l).substr(prefix.size()));
            return true;
        }
    }
    return false;
}

std::vector<std::string> split_fields(std::string_view s) {
    return common::split_fields(s, true);
}

int error_code(const std::string& reply) {
    for (const char* p : {"+CME ERROR:", "+CMS ERROR:"}) {
        size_t at = reply.find(p);
        if (at == std::string::npos) continue;
        long v = 0;
        size_t end = reply.find_first_of("\r\n", at);
        std::string num = trim(reply.substr(
            at + strlen(p), end == std::string::npos ? std::string::npos : end - at - strlen(p)));
        if (parse_long(num, v)) return int(v);
    }
    return -1;
}

bool parse_long(std::string_view s, long& out, int base) {
    std::string t = unquote(s);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = strtol(t.c_str(), &end, base);
    if (errno != 0 || end == t.c_str() || *end != '\0') return false;
    out = v;
    return true;
}

long field_long(const std::vector<std::string>& f, size_t i, long fallback, int base) {
    long v = 0;
    return i < f.size() && parse_long(f[i], v, base) ? v : fallback;
}

std::string field_text(const std::vector<std::string>& f, size_t i) {
    return i < f.size() ? unquote(f[i]) : std::string();
}

std::string hex_encode(std::string_view bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

namespace {
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}
}  // namespace

bool hex_decode(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2) return false;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int a = hexval(hex[i]), b = hexval(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        out += char(a * 16 + b);
    }
    bytes = out;
    return true;
}

bool utf8_to_ucs2_hex(std::string_view s, std::string& hex) {
    std::string units;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            n = 4;
        } else
            return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
        auto unit = [&](uint32_t u) {
            units += char(u >> 8);
            units += char(u & 0xFF);
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    hex = hex_encode(units);
    return true;
}

bool ucs2_hex_to_utf8(std::string_view hex, std::string& utf8) {
    std::string b;
    if (!hex_decode(hex, b) || b.size() % 2) return false;
    std::string out;
    for (size_t i = 0; i < b.size(); i += 2) {
        uint32_t u = (uint32_t(uint8_t(b[i])) << 8) | uint8_t(b[i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
            uint32_t lo = (uint32_t(uint8_t(b[i + 2])) << 8) | uint8_t(b[i + 3]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        put_utf8(out, u);
    }
    utf8 = out;
    return true;
}

bool valid_pin(std::string_view pin) {
    if (pin.size() < 4 || pin.size() > 8) return false;
    for (char c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

bool valid_quoted_text(std::string_view s, size_t max_len) {
    if (s.size() > max_len) return false;
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
    return true;
}

bool valid_number(std::string_view s, size_t max_len) {
    if (s.empty() || s.size() > max_len) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '+' && i == 0 && s.size() > 1) continue;
        if ((c < '0' || c > '9') && c != '*' && c != '#') return false;
    }
    return true;
}

namespace {
bool dotted_octets(std::string_view s, std::vector<int>& out) {
    out.clear();
    long v = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t j = s.find('.', i);
        if (j == std::string_view::npos) j = s.size();
        if (!parse_long(s.substr(i, j - i), v) || v < 0 || v > 255) return false;
        out.push_back(int(v));
        i = j + 1;
        if (j == s.size()) break;
    }
    return true;
}
std::string v6_text(const unsigned char* b) {
    char buf[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, b, buf, sizeof(buf));
    return buf;
}
int mask_len(const unsigned char* m, size_t n) {
    int len = 0;
    bool ended = false;
    for (size_t i = 0; i < n * 8; ++i) {
        bool bit = m[i / 8] & (0x80 >> (i % 8));
        if (bit && ended) return -1;
        if (bit)
            ++len;
        else
            ended = true;
    }
    return len;
}
void fill_prefix(IpField& f, const unsigned char* addr, int len) {
    if (len < 0 || len > 128) return;
    unsigned char net[16] = {};
    for (int i = 0; i < len; ++i) net[i / 8] |= addr[i / 8] & (0x80 >> (i % 8));
    f.prefix_len = len;
    f.prefix = v6_text(net) + "/" + std::to_string(len);
}
}  // namespace

bool parse_ip_field(std::string_view field, IpField& out) {
    out = IpField{};
    std::string t = unquote(field);
    if (t.empty()) return false;
    std::vector<int> o;
    if (t.find(':') == std::string::npos && dotted_octets(t, o)) {
        auto q = [&](size_t from) {
            return std::to_string(o[from]) + "." + std::to_string(o[from + 1]) + "." +
                   std::to_string(o[from + 2]) + "." + std::to_string(o[from + 3]);
        };
        if (o.size() == 4 || o.size() == 8) {
            out.addr = q(0);
            if (o.size() == 8) out.mask = q(4);
            return true;
        }
        if (o.size() == 16 || o.size() == 32) {
            unsigned char a[16], m[16];
            for (int i = 0; i < 16; ++i) a[i] = (unsigned char)o[i];
            out.v6 = true;
            out.addr = v6_text(a);
            if (o.size() == 32) {
                for (int i = 0; i < 16; ++i) m[i] = (unsigned char)o[16 + i];
                out.mask = v6_text(m);
                fill_prefix(out, a, mask_len(m, 16));
            }
            return true;
        }
        // "a.b.c.d m.m.m.m" falls through to the blank-separated form.
    }
    std::string a = t, m;
    size_t sp = t.find_first_of(" /");
    int len = -1;
    if (sp != std::string::npos) {
        a = t.substr(0, sp);
        m = trim(t.substr(sp + 1));
        if (t[sp] == '/') {
            long v = 0;
            if (!parse_long(m, v) || v < 0 || v > 128) return false;
            len = int(v);
            m.clear();
        }
    }
    unsigned char b[16];
    if (inet_pton(AF_INET, a.c_str(), b) == 1) {
        out.addr = a;
        if (!m.empty() && inet_pton(AF_INET, m.c_str(), b) == 1) out.mask = m;
        return true;
    }
    if (inet_pton(AF_INET6, a.c_str(), b) != 1) return false;
    out.v6 = true;
    out.addr = v6_text(b);
    unsigned char mb[16];
    if (!m.empty() && inet_pton(AF_INET6, m.c_str(), mb) == 1) {
        out.mask = v6_text(mb);
        len = mask_len(mb, 16);
    }
    fill_prefix(out, b, len);
    return true;
}

void copy_text(char* dst, size_t size, std::string_view src) {
    if (size == 0) return;
    size_t n = std::min(size - 1, src.size());
    memcpy(dst, src.data(), n);
    memset(dst + n, 0, size - n);
}

std::string field_string(const char* src, size_t size) {
    size_t n = strnlen(src, size);
    return std::string(src, n);
}

}  // namespace cellsvc
