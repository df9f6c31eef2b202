// The +CSCS character sets of an AT channel: texts are kept in UTF-8 and shown
// to (and taken from) the channel in IRA, the GSM default alphabet, UCS2 hex or
// HEX (the text's bytes in hex, the set the radio library asks for).
#include <cstdio>

#include "modem.h"

namespace modemsim {
namespace {

// GSM 03.38 default alphabet by code; 0x1B is the escape to the extension table.
const char16_t kGsmBasic[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', 0,         u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};
struct GsmExtension {
    unsigned char code;
    char16_t ch;
};
const GsmExtension kGsmExtension[] = {{0x0A, u'\f'}, {0x14, u'^'},     {0x28, u'{'}, {0x29, u'}'},
                                      {0x2F, u'\\'}, {0x3C, u'['},     {0x3D, u'~'}, {0x3E, u']'},
                                      {0x40, u'|'},  {0x65, u'\u20AC'}};

// The UTF-8 sequence at s[i] (RFC 3629: the shortest form, no surrogate,
// nothing above U+10FFFF): its length and code point, or 0 when malformed.
size_t utf8_sequence(const std::string& s, size_t i, char32_t& cp) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t extra = b < 0x80                 ? 0
                   : b >= 0xC2 && b <= 0xDF ? 1
                   : (b & 0xF0) == 0xE0     ? 2
                   : b >= 0xF0 && b <= 0xF4 ? 3
                                            : 4;
    if (extra == 4 || s.size() - i <= extra) return 0;
    cp = extra == 0 ? b : extra == 1 ? b & 0x1F : extra == 2 ? b & 0x0F : b & 0x07;
    for (size_t k = 1; k <= extra; k++) {
        unsigned char n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (n & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return extra + 1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string charset_of(Modem& m, int ch) {
    return m.state().get(std::string(channel_name(ch)) + ".cscs");
}

}  // namespace

// UTF-8 to code points; a malformed byte stands for U+FFFD.
std::u32string decode_utf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        size_t n = utf8_sequence(s, i, cp);
        out += n ? cp : U'\uFFFD';
        i += n ? n : 1;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool well_formed_utf8(const std::string& s) {
    char32_t cp = 0;
    for (size_t i = 0, n = 0; i < s.size(); i += n)
        if (!(n = utf8_sequence(s, i, cp))) return false;
    return true;
}

std::string Modem::to_te(int ch, const std::string& utf8) {
    return text_in_charset(charset_of(*this, ch), utf8);
}

bool gsm_septets(const std::string& utf8, std::string& septets) {
    bool all = true;
    septets.clear();
    for (char32_t cp : decode_utf8(utf8)) {
        int code = -1;
        for (int i = 0; i < 128 && code < 0; i++)
            if (i != 0x1B && kGsmBasic[i] == cp) code = i;
        if (code >= 0) {
            septets += static_cast<char>(code);
            continue;
        }
        for (const auto& e : kGsmExtension)
            if (e.ch == cp) code = e.code;
        if (code >= 0) {
            septets += '\x1b';
            septets += static_cast<char>(code);
        } else {
            septets += '?';
            all = false;
        }
    }
    return all;
}

std::string text_in_charset(const std::string& set, const std::string& utf8) {
    std::string out;
    if (set == "HEX") {
        // two hex digits a byte of the text
        char buf[4];
        for (unsigned char b : utf8) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
        }
        return out;
    }
    if (set == "GSM") {
        gsm_septets(utf8, out);
        return out;
    }
    for (char32_t cp : decode_utf8(utf8)) {
        if (set == "UCS2") {
            // four hex digits a UTF-16 code unit: beyond the basic plane, a surrogate pair
            char buf[16];
            if (cp > 0xFFFF)
                std::snprintf(buf, sizeof buf, "%04X%04X", 0xD800u + ((cp - 0x10000) >> 10),
                              0xDC00u + ((cp - 0x10000) & 0x3FF));
            else
                std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out += cp < 0x80 ? static_cast<char>(cp) : '?';
        }
    }
    return out;
}

bool Modem::from_te(int ch, const std::string& te, std::string& utf8) {
    return text_from_charset(charset_of(*this, ch), te, utf8);
}

bool text_from_charset(const std::string& set, const std::string& te, std::string& utf8) {
    std::string out;
    if (set == "HEX") {
        if (te.size() % 2) return false;
        for (size_t i = 0; i < te.size(); i += 2) {
            int hi = hex_value(te[i]), lo = hex_value(te[i + 1]);
            if (hi < 0 || lo < 0) return false;
            out += static_cast<char>(hi * 16 + lo);
        }
    } else if (set == "UCS2") {
        if (te.size() % 4) return false;
        char32_t high = 0;  // the first half of a surrogate pair
        for (size_t i = 0; i < te.size(); i += 4) {
            char32_t cp = 0;
            for (size_t k = 0; k < 4; k++) {
                int v = hex_value(te[i + k]);
                if (v < 0) return false;
                cp = (cp << 4) | static_cast<char32_t>(v);
            }
            bool low = cp >= 0xDC00 && cp <= 0xDFFF;
            if (high != 0) {
                if (!low) return false;
                cp = 0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00);
                high = 0;
            } else if (cp >= 0xD800 && cp <= 0xDBFF) {
                high = cp;
                continue;
            } else if (low) {
                return false;
            }
            append_utf8(out, cp);
        }
        if (high != 0) return false;  // a pair cut in half
    } else if (set == "GSM") {
        for (size_t i = 0; i < te.size(); i++) {
            unsigned char b = static_cast<unsigned char>(te[i]);
            if (b >= 0x80) return false;
            if (b != 0x1B) {
                append_utf8(out, kGsmBasic[b]);
                continue;
            }
            if (++i == te.size()) return false;
            char32_t cp = 0;
            for (const auto& e : kGsmExtension)
                if (e.code == static_cast<unsigned char>(te[i])) cp = e.ch;
            if (!cp) return false;
            append_utf8(out, cp);
        }
    } else {
        for (char c : te)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        out = te;
    }
    utf8.swap(out);
    return true;
}

}  // namespace modemsim
