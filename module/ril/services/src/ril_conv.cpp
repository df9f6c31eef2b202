#include "kestrel/ril_conv.h"

#include <cstring>

extern "C" {

// GSM 7-bit default alphabet (3GPP TS 23.038); 0x1B is the escape and maps to 0.
const uint16_t gsm7ToUnicodeTable[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC,  // 0x00
    0x00F2, 0x00C7, 0x000A, 0x00D8, 0x00F8, 0x000D, 0x00C5, 0x00E5,  // 0x08
    0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8,  // 0x10
    0x03A3, 0x0398, 0x039E, 0x0000, 0x00C6, 0x00E6, 0x00DF, 0x00C9,  // 0x18
    0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027,  // 0x20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 0x30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x38
    0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 0x40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 0x50
    0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7,  // 0x58
    0x00BF, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 0x60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 0x70
    0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1, 0x00FC, 0x00E0,  // 0x78
};

// The default extension table: the code after an escape.
const uint16_t gsm7ExtendToUnicodeTable[128] = {
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x00
    0x0000, 0x0000, 0x000C, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x08
    0x0000, 0x0000, 0x0000, 0x0000, 0x005E, 0x0000, 0x0000, 0x0000,  // 0x10
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x18
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x20
    0x007B, 0x007D, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x005C,  // 0x28
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x30
    0x0000, 0x0000, 0x0000, 0x0000, 0x005B, 0x007E, 0x005D, 0x0000,  // 0x38
    0x007C, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x40
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x48
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x50
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x58
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x20AC, 0x0000, 0x0000,  // 0x60
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x68
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x70
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,  // 0x78
};

void convertBinToHex(const unsigned char* bin, int len, char* hex) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (bin == nullptr || hex == nullptr || len <= 0) return;
    for (int i = 0; i < len; ++i) {
        hex[2 * i] = kDigits[bin[i] >> 4];
        hex[2 * i + 1] = kDigits[bin[i] & 0x0F];
    }
}

int hexCharToInt(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int convertHexToBin(const char* hex, int len, unsigned char* bin) {
    if (hex == nullptr || bin == nullptr) return -1;
    for (int i = 0; i < len; i += 2) {
        int hi = hexCharToInt(hex[i]);
        if (hi < 0) return -1;
        // An odd count reads the terminator as the last low digit, which fails.
        int lo = hexCharToInt(hex[i + 1]);
        if (lo < 0) return -1;
        bin[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return 0;
}

void hexStringToBytes(const char* hex, unsigned char* bytes) {
    if (hex == nullptr || bytes == nullptr) return;
    size_t n = std::strlen(hex) / 2;
    for (size_t i = 0; i < n; ++i) {
        int hi = hexCharToInt(hex[2 * i]);
        int lo = hexCharToInt(hex[2 * i + 1]);
        bytes[i] = static_cast<unsigned char>((hi * 16) | lo);  // a bad digit counts as -1
    }
}

char* convertStringToHex(char* out, const unsigned char* bytes, int len) {
    if (out == nullptr) return nullptr;
    if (len > 0 && bytes != nullptr) {
        convertBinToHex(bytes, len, out);
        out += 2 * len;
    }
    *out = '\0';
    return out;
}

int utf8Package(unsigned char* out, int pos, int codepoint) {
    unsigned cp = static_cast<unsigned>(codepoint);
    int n = cp <= 0x7F ? 1 : cp <= 0x7FF ? 2 : cp <= 0xFFFF ? 3 : 4;
    if (out == nullptr) return n;
    unsigned char* p = out + pos;
    switch (n) {
        case 1:
            p[0] = static_cast<unsigned char>(cp);
            break;
        case 2:
            p[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            p[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        case 3:
            p[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            p[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
        default:
            p[0] = static_cast<unsigned char>(0xF0 | ((cp >> 18) & 0x07));
            p[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            p[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            p[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            break;
    }
    return n;
}

// A high and a low surrogate are one character beyond the basic plane (its
// four-byte form); a surrogate without its partner is U+FFFD. No unit gives more
// than three bytes, so buffers sized for three a unit still hold the text.
void convertUcs2ToUtf8(const unsigned char* ucs2, int units, unsigned char* out) {
    if (ucs2 == nullptr || out == nullptr) return;
    auto unit = [ucs2](int i) { return (ucs2[2 * i] << 8) | ucs2[2 * i + 1]; };
    int pos = 0;
    for (int i = 0; i < units; ++i) {
        int cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        pos += utf8Package(out, pos, cp);
    }
}

void convertGsm7ToUtf8(const unsigned char* septets, int count, unsigned char* out) {
    if (septets == nullptr || out == nullptr) return;
    bool escape = false;
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        unsigned code = septets[i] & 0x7F;
        if (escape) {
            escape = false;
            pos += utf8Package(out, pos, gsm7ExtendToUnicodeTable[code]);
        } else if (code == 0x1B) {
            escape = true;
        } else {
            pos += utf8Package(out, pos, gsm7ToUnicodeTable[code]);
        }
    }
}

void convertUcsToUtf8(const unsigned char* bytes, int len, unsigned char* out) {
    if (bytes == nullptr || out == nullptr) return;
    int pos = 0;
    for (int i = 0; i < len; ++i) pos += utf8Package(out, pos, bytes[i]);
}

void convertBCDToString(const char* text, int len, char* out) {
    if (text == nullptr || out == nullptr) return;
    for (int i = 0; i + 1 < len; i += 2) {
        out[i] = text[i + 1];
        out[i + 1] = text[i];
    }
}

int emNStrlen(const char* s) {
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

}  // extern "C"
