#include "at_text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cellsvc/proto.h"
#include "common/text_codec.h"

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
    return common::hex_text(bytes);
}

bool hex_decode(std::string_view hex, std::string& bytes) {
    return common::hex_bytes(hex, bytes);
}

bool utf8_to_ucs2_hex(std::string_view s, std::string& hex) {
    std::u16string units;
    if (!common::utf8_to_utf16(s, units)) return false;
    std::string bytes;
    bytes.reserve(2 * units.size());
    for (char16_t u : units) {
        bytes += char(u >> 8);
        bytes += char(u & 0xFF);
    }
    hex = hex_encode(bytes);
    return true;
}

bool ucs2_hex_to_utf8(std::string_view hex, std::string& utf8) {
    std::string b;
    if (!hex_decode(hex, b) || b.size() % 2) return false;
    std::u16string units;
    for (size_t i = 0; i < b.size(); i += 2)
        units += char16_t((uint32_t(uint8_t(b[i])) << 8) | uint8_t(b[i + 1]));
    utf8 = utf16_to_utf8(units);
    return true;
}

std::string utf16_to_utf8(std::u16string_view units) {
    return common::utf16_to_utf8(units);
}

bool gsm7_to_utf16(std::string_view codes, std::u16string& out) {
    for (char c : codes)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    std::u16string units;
    common::gsm7_decode(reinterpret_cast<const unsigned char*>(codes.data()), codes.size(),
                        [&](uint32_t ch) { units += char16_t(ch); });
    out = units;
    return true;
}

namespace {

bool valid_utf8(std::string_view s) {
    return common::utf8_decode(s, [](uint32_t) {});
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The alphabet of a cell-broadcast data coding scheme (TS 23.038 clause 5), which
// USSD uses: 0 GSM 7-bit, 1 8-bit data, 2 UCS2.
int cbs_alphabet(long dcs) {
    unsigned d = unsigned(dcs) & 0xFF;
    switch (d >> 4) {
        case 0x1:
            return d == 0x11 ? 2 : 0;
        case 0x4:
        case 0x5:
        case 0x6:
        case 0x7:
        case 0x9: {
            unsigned a = (d >> 2) & 3;
            return a == 1 ? 1 : a == 2 ? 2 : 0;
        }
        case 0xF:
            return d & 0x04 ? 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

bool te_to_utf8(std::string_view set, std::string_view te, std::string& utf8) {
    if (set == "UCS2") return te.size() % 4 == 0 && ucs2_hex_to_utf8(te, utf8);
    if (set == "GSM") {
        std::u16string units;
        if (!gsm7_to_utf16(te, units)) return false;
        utf8 = utf16_to_utf8(units);
        return true;
    }
    if (set == "HEX") {
        std::string bytes;
        // The module's own bytes: taken when they are UTF-8 text.
        if (!hex_decode(te, bytes) || !valid_utf8(bytes)) return false;
        utf8 = bytes;
        return true;
    }
    if (!ascii(te)) return false;
    utf8 = std::string(te);
    return true;
}

bool utf8_to_te(std::string_view set, std::string_view utf8, std::string& te) {
    if (set == "UCS2") return utf8_to_ucs2_hex(utf8, te);
    if (set == "HEX") {
        if (!valid_utf8(utf8)) return false;
        te = hex_encode(utf8);
        return true;
    }
    if (set == "GSM") {
        std::u16string units;
        std::string out;
        if (!common::utf8_to_utf16(utf8, units)) return false;
        for (char16_t u : units) {
            unsigned char code[2];
            int n = common::gsm7_encode(u, code);
            if (n == 0) return false;
            out.append(reinterpret_cast<const char*>(code), size_t(n));
        }
        te = out;
        return true;
    }
    if (!ascii(utf8)) return false;
    te = std::string(utf8);
    return true;
}

bool operator_name_to_utf8(std::string_view set, std::string_view te, std::string& utf8) {
    if (set != "HEX") return te_to_utf8(set, te, utf8);
    if (!valid_utf8(te)) return false;
    utf8 = std::string(te);
    return true;
}

bool ussd_text(std::string_view set, std::string_view te, long dcs, std::string& utf8) {
    int alphabet = cbs_alphabet(dcs);
    if (alphabet == 1) {
        if (!ascii(te)) return false;
        utf8 = std::string(te);
        return true;
    }
    if (set == "HEX") {
        if (alphabet == 2) return ucs2_hex_to_utf8(te, utf8);
        std::string codes;
        return hex_decode(te, codes) && te_to_utf8("GSM", codes, utf8);
    }
    return te_to_utf8(set, te, utf8);
}

std::string utf8_head(std::string_view s, size_t max) {
    if (s.size() <= max) return std::string(s);
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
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
    std::string head = utf8_head(src, size - 1);
    size_t n = head.size();
    memcpy(dst, head.data(), n);
    memset(dst + n, 0, size - n);
}

std::string field_string(const char* src, size_t size) {
    size_t n = strnlen(src, size);
    return std::string(src, n);
}

}  // namespace cellsvc
