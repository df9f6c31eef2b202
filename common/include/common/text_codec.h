// The one codec of the modem's texts, for the hub, the radio library and the
// router: hex digits, the GSM 7-bit default alphabet with its extension table
// and septet packing (TS 23.038), UTF-16 (UCS-2, surrogate pairs joined) and
// UTF-8, semi-octet numbers, and the fields of an SMS-DELIVER (TS 23.040).
// Each program keeps its own names and contracts as thin calls of these. Only
// the functions that fill a std::string allocate; nothing locks or logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The default alphabet by code; 0x1B, the escape to the extension table, holds
// 0 and is never looked up. Lists, so that a library exporting the tables under
// its own names holds these very entries.
#define COMMON_GSM7_DEFAULT_TABLE                                                  \
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,     /* 0x00 */ \
        0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5, /* 0x08 */ \
        0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, /* 0x10 */ \
        0x03A3, 0x0398, 0x039E, 0x0000, 0x00C6, 0x00E6, 0x00DF, 0x00C9, /* 0x18 */ \
        0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027, /* 0x20 */ \
        0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, /* 0x28 */ \
        0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, /* 0x30 */ \
        0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, /* 0x38 */ \
        0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, /* 0x40 */ \
        0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, /* 0x48 */ \
        0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, /* 0x50 */ \
        0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7, /* 0x58 */ \
        0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, /* 0x60 */ \
        0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F, /* 0x68 */ \
        0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, /* 0x70 */ \
        0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0  /* 0x78 */

// The default extension table: the character of the code after an escape, 0
// where it has none (form feed, ^ { } \ [ ~ ] | and the euro sign).
#define COMMON_GSM7_EXTENSION_TABLE                                               \
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x000C, 0, 0, 0, 0, 0,               /* 0x00 */ \
        0, 0, 0, 0, 0x005E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           /* 0x10 */ \
        0, 0, 0, 0, 0, 0, 0, 0, 0x007B, 0x007D, 0, 0, 0, 0, 0, 0x005C, /* 0x20 */ \
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x005B, 0x007E, 0x005D, 0, /* 0x30 */ \
        0x007C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           /* 0x40 */ \
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                /* 0x50 */ \
        0, 0, 0, 0, 0, 0x20AC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,           /* 0x60 */ \
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0                 /* 0x70 */

namespace common {

inline constexpr uint16_t kGsm7Default[128] = {COMMON_GSM7_DEFAULT_TABLE};
inline constexpr uint16_t kGsm7Extension[128] = {COMMON_GSM7_EXTENSION_TABLE};
inline constexpr unsigned kGsm7Escape = 0x1B;

// ---- hex digits

// 0 to 15 for 0-9, a-f and A-F; -1 for any other character.
constexpr int hex_value(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}
// Two hex digits a byte, high nibble first, at out; no terminator.
void hex_put(const unsigned char* bytes, size_t n, char* out, bool lower = false);
// The same as a text.
std::string hex_text(std::string_view bytes, bool lower = false);
// The bytes of an even count of hex digits, either case; false (out left as it
// was) for any other text.
bool hex_bytes(std::string_view hex, std::string& out);

// ---- UTF-8 and UTF-16

// The UTF-8 form of a code point, written at out when out is not null; its
// length: 1 up to U+007F, 2 up to U+07FF, 3 up to U+FFFF, else 4.
int utf8_encode(uint32_t cp, unsigned char* out);
void utf8_append(std::string& out, uint32_t cp);

// Calls emit(code point) for each character of n UTF-16 units, unit(i) the
// i-th: a high and a low surrogate are one character beyond the basic plane; a
// surrogate without its partner is U+FFFD.
template <class Unit, class Emit>
void utf16_decode(size_t n, Unit&& unit, Emit&& emit) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            uint32_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                emit(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        emit(u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
    }
}
std::string utf16_to_utf8(std::u16string_view units);

// Calls emit(code point) for each character of a UTF-8 text; false at the
// first byte that is not well-formed UTF-8 (a cut, overlong or surrogate form,
// or above U+10FFFF).
template <class Emit>
bool utf8_decode(std::string_view s, Emit&& emit) {
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    size_t i = 0;
    while (i < s.size()) {
        unsigned c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        emit(cp);
        i += n;
    }
    return true;
}
// A well-formed UTF-8 text as UTF-16 units, a pair beyond the basic plane;
// false (out left as it was) for any other text.
bool utf8_to_utf16(std::string_view s, std::u16string& out);

// ---- GSM 7-bit

// The character of a code after an escape: the extension table's, else (the
// standard's rule for a receiver) the default table's; an escape after an
// escape, kept for a further table, shows as a space.
constexpr uint16_t gsm7_escaped(unsigned code) {
    code &= 0x7F;
    if (code == kGsm7Escape) return u' ';
    return kGsm7Extension[code] ? kGsm7Extension[code] : kGsm7Default[code];
}

// Calls emit(character) for each character of GSM 7-bit codes, one a byte,
// the top bit ignored; an escape that ends the codes gives nothing.
template <class Emit>
void gsm7_decode(const unsigned char* codes, size_t n, Emit&& emit) {
    for (size_t i = 0; i < n; ++i) {
        unsigned c = codes[i] & 0x7F;
        if (c != kGsm7Escape)
            emit(kGsm7Default[c]);
        else if (i + 1 < n)
            emit(gsm7_escaped(codes[++i]));
    }
}

// The same as UTF-8 into a field of out_size bytes, NUL-terminated, cut before
// the first character that does not fit; the bytes written before the NUL.
size_t gsm7_to_utf8(const unsigned char* codes, size_t n, char* out, size_t out_size);

// The code of a character in the default alphabet (one byte), or an escape and
// its code in the extension table (two); 0 when the alphabet has none.
int gsm7_encode(uint32_t ch, unsigned char out[2]);

// The septets that n octets carry whole.
constexpr size_t gsm7_septets_in(size_t octets) {
    return octets * 8 / 7;
}
// Septets skip to skip + count - 1 of octets packed from bit 0 of the first
// (TS 23.038 6.1.2.1.1), one a byte at out; false, nothing written, when the n
// octets do not carry them all.
bool gsm7_unpack(const unsigned char* octets, size_t n, size_t skip, size_t count,
                 unsigned char* out);

// ---- SMS PDU fields

// The characters of the semi-octets 0 to 14: 0-9, then * # a b c as TS 24.008
// writes them.
inline constexpr char kSemiOctetDigits[] = "0123456789*#abc";

// The digits of count semi-octets, low nibble first, of at most n octets
// (TS 23.040 9.1.2.3), each the character of digits (15 of them) at its value;
// 0xF, the endmark that fills an odd count, ends them. NUL-terminated within
// out_size; the digit count.
size_t semi_octet_digits(const unsigned char* octets, size_t n, size_t count, char* out,
                         size_t out_size, const char* digits = kSemiOctetDigits);

// Each pair of n digits swapped: a number's digits in reading order to the
// order of its semi-octets as hex text, and back. The last of an odd count is
// not written; no terminator.
void swap_digit_pairs(const char* in, size_t n, char* out);

// TP-SCTS as "yy/MM/dd,hh:mm:ss+zz", the zone in quarter hours and bit 3 of
// the last octet its sign; false, nothing written, when a digit is above 9.
inline constexpr size_t kSctsTextSize = 21;
bool scts_text(const unsigned char scts[7], char out[kSctsTextSize]);

// The alphabet of a TP-DCS (TS 23.038 4): the general groups' bits 3-2 (bit 5
// is compression), UCS2 for the 1110 group, the 1111 group's bit 2 for 8-bit
// data; every reserved coding, and so any 1111 value with its reserved bit 3
// set, is the default alphabet.
enum class SmsAlphabet : uint8_t { Gsm7 = 0, Data8 = 1, Ucs2 = 2 };
SmsAlphabet sms_alphabet(uint8_t dcs, bool* compressed);
// The octets a TP-UDL takes: packed septets for the uncompressed default
// alphabet, else octets.
constexpr size_t sms_ud_octets(unsigned udl, SmsAlphabet a, bool compressed) {
    return a == SmsAlphabet::Gsm7 && !compressed ? (udl * 7 + 7) / 8 : udl;
}

// TP-MTI of an SMS-DELIVER: 0, and 3, which a receiver takes as one (TS 23.040 9.2.3.1).
constexpr bool sms_is_deliver(unsigned first_octet) {
    return (first_octet & 3) == 0 || (first_octet & 3) == 3;
}
inline constexpr unsigned kSmsUdhi = 0x40;
// The longest address: 20 semi-octets (TS 23.040 9.1.2.5).
inline constexpr unsigned kSmsAddressDigitsMax = 20;

// The fields of an SMS-DELIVER TPDU (after the service centre's address) up to
// TP-UDL; pointers into the TPDU.
struct SmsDeliverFields {
    unsigned first = 0;  // TP-MTI ... TP-UDHI (bit 6), TP-RP
    unsigned oa_digits = 0;
    unsigned oa_type = 0;
    const unsigned char* oa = nullptr;  // (oa_digits + 1) / 2 octets
    unsigned pid = 0, dcs = 0;
    const unsigned char* scts = nullptr;  // 7 octets
    unsigned udl = 0;
    const unsigned char* ud = nullptr;  // every octet after TP-UDL
    size_t ud_octets = 0;
};
// False when the TPDU ends before TP-UDL or its address is longer than 20
// semi-octets (then every later field would be read from the wrong place).
bool sms_deliver_fields(const unsigned char* tpdu, size_t n, SmsDeliverFields& out);

// The text of an address: an alphanumeric one (type of number 5) as the UTF-8
// of its GSM 7-bit characters, (count * 4) / 7 of them; else its digits, after
// a '+' when the number is international (type of number 1). NUL-terminated
// within out_size, never cut inside a character.
void sms_address_text(unsigned count, unsigned type, const unsigned char* octets, char* out,
                      size_t out_size);

}  // namespace common
