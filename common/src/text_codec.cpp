#include "common/text_codec.h"

#include <cstdio>
#include <cstring>

namespace common {

void hex_put(const unsigned char* bytes, size_t n, char* out, bool lower) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
}

std::string hex_text(std::string_view bytes, bool lower) {
    std::string out(2 * bytes.size(), '\0');
    hex_put(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data(), lower);
    return out;
}

bool hex_bytes(std::string_view hex, std::string& out) {
    if (hex.size() % 2) return false;
    std::string b(hex.size() / 2, '\0');
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b[i / 2] = static_cast<char>(hi << 4 | lo);
    }
    out = std::move(b);
    return true;
}

int utf8_encode(uint32_t cp, unsigned char* out) {
    int n = cp <= 0x7F ? 1 : cp <= 0x7FF ? 2 : cp <= 0xFFFF ? 3 : 4;
    if (out == nullptr) return n;
    switch (n) {
        case 1:
            out[0] = static_cast<unsigned char>(cp);
            break;
        case 2:
            out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        case 3:
            out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        default:
            out[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
    }
    return n;
}

void utf8_append(std::string& out, uint32_t cp) {
    unsigned char b[4];
    out.append(reinterpret_cast<const char*>(b), static_cast<size_t>(utf8_encode(cp, b)));
}

std::string utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    utf16_decode(
        units.size(), [&](size_t i) { return units[i]; },
        [&](uint32_t cp) { utf8_append(out, cp); });
    return out;
}

bool utf8_to_utf16(std::string_view s, std::u16string& out) {
    std::u16string units;
    units.reserve(s.size());
    bool ok = utf8_decode(s, [&](uint32_t cp) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units += char16_t(0xD800 | (cp >> 10));
            units += char16_t(0xDC00 | (cp & 0x3FF));
        } else {
            units += char16_t(cp);
        }
    });
    if (ok) out = std::move(units);
    return ok;
}

size_t gsm7_to_utf8(const unsigned char* codes, size_t n, char* out, size_t out_size) {
    if (out_size == 0) return 0;
    size_t pos = 0;
    bool full = false;
    gsm7_decode(codes, n, [&](uint32_t ch) {
        unsigned char b[4];
        size_t k = static_cast<size_t>(utf8_encode(ch, b));
        full = full || pos + k >= out_size;
        if (full) return;
        std::memcpy(out + pos, b, k);
        pos += k;
    });
    out[pos] = '\0';
    return pos;
}

int gsm7_encode(uint32_t ch, unsigned char out[2]) {
    for (unsigned c = 0; c < 128; ++c) {
        if (c != kGsm7Escape && kGsm7Default[c] == ch) {
            out[0] = static_cast<unsigned char>(c);
            return 1;
        }
    }
    for (unsigned c = 0; c < 128; ++c) {
        if (kGsm7Extension[c] != 0 && kGsm7Extension[c] == ch) {
            out[0] = kGsm7Escape;
            out[1] = static_cast<unsigned char>(c);
            return 2;
        }
    }
    return 0;
}

bool gsm7_unpack(const unsigned char* octets, size_t n, size_t skip, size_t count,
                 unsigned char* out) {
    if (count == 0) return true;
    if (skip + count > gsm7_septets_in(n)) return false;
    for (size_t i = 0; i < count; ++i) {
        size_t bit = (skip + i) * 7, at = bit / 8, shift = bit % 8;
        unsigned v = octets[at] >> shift;
        // a septet from bit 2 on runs into the next octet, which the count check keeps inside
        if (shift > 1) v |= unsigned(octets[at + 1]) << (8 - shift);
        out[i] = static_cast<unsigned char>(v & 0x7F);
    }
    return true;
}

size_t semi_octet_digits(const unsigned char* octets, size_t n, size_t count, char* out,
                         size_t out_size, const char* digits) {
    if (out_size == 0) return 0;
    size_t pos = 0;
    for (size_t i = 0; i < count && i / 2 < n && pos + 1 < out_size; ++i) {
        unsigned o = octets[i / 2];
        unsigned v = i % 2 ? o >> 4 : o & 0x0F;
        if (v == 0x0F) break;
        out[pos++] = digits[v];
    }
    out[pos] = '\0';
    return pos;
}

void swap_digit_pairs(const char* in, size_t n, char* out) {
    for (size_t i = 0; i + 1 < n; i += 2) {
        out[i] = in[i + 1];
        out[i + 1] = in[i];
    }
}

bool scts_text(const unsigned char scts[7], char out[kSctsTextSize]) {
    unsigned v[7];
    for (int i = 0; i < 7; ++i) {
        unsigned lo = i == 6 ? scts[i] & 0x07 : scts[i] & 0x0F, hi = scts[i] >> 4;
        if (lo > 9 || hi > 9) return false;
        v[i] = lo * 10 + hi;
    }
    std::snprintf(out, kSctsTextSize, "%02u/%02u/%02u,%02u:%02u:%02u%c%02u", v[0], v[1], v[2], v[3],
                  v[4], v[5], scts[6] & 0x08 ? '-' : '+', v[6]);
    return true;
}

SmsAlphabet sms_alphabet(uint8_t dcs, bool* compressed) {
    if (compressed) *compressed = false;
    if (!(dcs & 0x80)) {
        if (compressed) *compressed = (dcs & 0x20) != 0;
        unsigned a = (dcs >> 2) & 3;
        return a == 1 ? SmsAlphabet::Data8 : a == 2 ? SmsAlphabet::Ucs2 : SmsAlphabet::Gsm7;
    }
    switch (dcs & 0xF0) {
        case 0xE0:
            return SmsAlphabet::Ucs2;
        case 0xF0:
            return (dcs & 0x0C) == 0x04 ? SmsAlphabet::Data8 : SmsAlphabet::Gsm7;
        default:  // 1000-1011 reserved, 1100 and 1101 message waiting in the default alphabet
            return SmsAlphabet::Gsm7;
    }
}

bool sms_deliver_fields(const unsigned char* tpdu, size_t n, SmsDeliverFields& out) {
    out = SmsDeliverFields{};
    if (n < 3) return false;
    out.first = tpdu[0];
    out.oa_digits = tpdu[1];
    out.oa_type = tpdu[2];
    if (out.oa_digits > kSmsAddressDigitsMax) return false;
    size_t p = 3;
    size_t oa_octets = (out.oa_digits + 1) / 2;
    // the address, TP-PID, TP-DCS, TP-SCTS and TP-UDL
    if (n - p < oa_octets + 10) return false;
    out.oa = tpdu + p;
    p += oa_octets;
    out.pid = tpdu[p];
    out.dcs = tpdu[p + 1];
    out.scts = tpdu + p + 2;
    out.udl = tpdu[p + 9];
    p += 10;
    out.ud = tpdu + p;
    out.ud_octets = n - p;
    return true;
}

void sms_address_text(unsigned count, unsigned type, const unsigned char* octets, char* out,
                      size_t out_size) {
    if (out_size == 0) return;
    unsigned ton = (type >> 4) & 7;
    if (ton != 5) {
        size_t pos = 0;
        if (ton == 1 && out_size > 1) out[pos++] = '+';
        semi_octet_digits(octets, (count + 1) / 2, count, out + pos, out_size - pos);
        return;
    }
    unsigned char codes[160];
    size_t septets = count * 4 / 7;
    if (septets > sizeof codes) septets = sizeof codes;
    if (!gsm7_unpack(octets, (count + 1) / 2, 0, septets, codes)) septets = 0;
    gsm7_to_utf8(codes, septets, out, out_size);
}

}  // namespace common
