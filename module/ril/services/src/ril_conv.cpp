#include "kestrel/ril_conv.h"

#include <cstring>

#include "common/text_codec.h"

extern "C" {

// The codec's own tables, exported under the library's names.
const uint16_t gsm7ToUnicodeTable[128] = {COMMON_GSM7_DEFAULT_TABLE};
const uint16_t gsm7ExtendToUnicodeTable[128] = {COMMON_GSM7_EXTENSION_TABLE};

void convertBinToHex(const unsigned char* bin, int len, char* hex) {
    if (bin == nullptr || hex == nullptr || len <= 0) return;
    common::hex_put(bin, static_cast<size_t>(len), hex);
}

int hexCharToInt(char c) {
    return common::hex_value(c);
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
    return common::utf8_encode(static_cast<uint32_t>(codepoint), out ? out + pos : nullptr);
}

// No unit gives more than three bytes (a pair gives four for two), so buffers
// sized for three a unit still hold the text.
void convertUcs2ToUtf8(const unsigned char* ucs2, int units, unsigned char* out) {
    if (ucs2 == nullptr || out == nullptr || units <= 0) return;
    int pos = 0;
    common::utf16_decode(
        static_cast<size_t>(units), [ucs2](size_t i) { return ucs2[2 * i] << 8 | ucs2[2 * i + 1]; },
        [&](uint32_t cp) { pos += common::utf8_encode(cp, out + pos); });
}

void convertGsm7ToUtf8(const unsigned char* septets, int count, unsigned char* out) {
    if (septets == nullptr || out == nullptr || count <= 0) return;
    int pos = 0;
    common::gsm7_decode(septets, static_cast<size_t>(count),
                        [&](uint32_t ch) { pos += common::utf8_encode(ch, out + pos); });
}

void convertUcsToUtf8(const unsigned char* bytes, int len, unsigned char* out) {
    if (bytes == nullptr || out == nullptr) return;
    int pos = 0;
    for (int i = 0; i < len; ++i) pos += common::utf8_encode(bytes[i], out + pos);
}

void convertBCDToString(const char* text, int len, char* out) {
    if (text == nullptr || out == nullptr || len <= 0) return;
    common::swap_digit_pairs(text, static_cast<size_t>(len), out);
}

int emNStrlen(const char* s) {
    return s ? static_cast<int>(std::strlen(s)) : 0;
}

}  // extern "C"
