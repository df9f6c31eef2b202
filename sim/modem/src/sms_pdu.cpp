// The little of TS 23.040 the simulator needs: building SMS-DELIVER PDUs for
// the store (a long text as concatenated parts, as a network delivers it) and
// checking SMS-SUBMIT PDUs that AT+CMGS sends.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "modem.h"

namespace modemsim {
namespace {

void put_hex(std::string& out, unsigned v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xff);
    out += buf;
}

// Address field: digit count, type, swapped semi-octets.
std::string address(const std::string& number, bool count_octets) {
    std::string digits;
    bool intl = !number.empty() && number[0] == '+';
    for (char c : number)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    std::string out;
    size_t octets = (digits.size() + 1) / 2;
    put_hex(out, static_cast<unsigned>(count_octets ? octets + 1 : digits.size()));
    put_hex(out, intl ? 0x91 : 0x81);
    for (size_t i = 0; i < digits.size(); i += 2) {
        out += i + 1 < digits.size() ? digits[i + 1] : 'F';
        out += digits[i];
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-8 to UTF-16 code units, a character beyond the basic plane as its
// surrogate pair, as UCS-2 user data carries it.
std::u16string utf16_units(const std::string& s) {
    std::u16string out;
    for (char32_t cp : decode_utf8(s)) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | (cp >> 10));
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string utf8_of(const std::u16string& units) {
    std::string out;
    for (size_t i = 0; i < units.size(); i++) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        append_utf8(out, u);
    }
    return out;
}

// A text as the pieces that each message holds: up to `room` units, never cutting
// an extension character's escape (GSM) or a surrogate pair (UCS-2) apart.
template <typename Text, typename Joined>
std::vector<Text> pieces(const Text& t, size_t room, Joined joined) {
    std::vector<Text> out;
    size_t i = 0;
    while (i < t.size()) {
        size_t n = std::min(room, t.size() - i);
        if (i + n < t.size() && joined(t[i + n - 1])) n--;
        out.push_back(t.substr(i, n));
        i += n;
    }
    return out;
}

// One SMS-DELIVER: GSM codes (a byte each) or UCS-2 units after an optional
// concatenation header.
std::string deliver_pdu(const std::string& oa, const std::string& scts, const std::string* codes,
                        const std::u16string* units, const std::string& header) {
    std::string pdu = address("+10000000000", true);
    pdu += header.empty() ? "04" : "44";  // SMS-DELIVER, no more messages, UDHI
    pdu += address(oa, false);
    pdu += codes ? "0000" : "0008";  // PID, DCS
    // scts "yy/MM/dd,hh:mm:ss+zz": six pairs then the zone, each swapped
    std::string d;
    for (char c : scts)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    while (d.size() < 14) d += '0';
    for (size_t i = 0; i < 14; i += 2) {
        pdu += d[i + 1];
        pdu += d[i];
    }
    size_t hdr = header.size() / 2;  // octets
    if (codes) {
        // the header, then fill bits up to a septet boundary
        size_t skip = (hdr * 8 + 6) / 7;
        put_hex(pdu, static_cast<unsigned>(skip + codes->size()));
        pdu += header;
        unsigned acc = 0;
        int bits = 0;
        size_t bit = skip * 7 - hdr * 8;  // fill bits
        bits = static_cast<int>(bit);
        for (unsigned char c : *codes) {
            acc |= static_cast<unsigned>(c) << bits;
            bits += 7;
            while (bits >= 8) {
                put_hex(pdu, acc & 0xff);
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0) put_hex(pdu, acc & 0xff);
    } else {
        put_hex(pdu, static_cast<unsigned>(hdr + units->size() * 2));
        pdu += header;
        for (char16_t u : *units) {
            put_hex(pdu, static_cast<unsigned>(u >> 8));
            put_hex(pdu, static_cast<unsigned>(u & 0xff));
        }
    }
    return pdu;
}

}  // namespace

std::string sms_deliver_pdu(const std::string& oa, const std::string& text, const std::string& scts,
                            std::string* fitted) {
    // GSM 7-bit (with the extension table) when every character has a code, else UCS-2;
    // one message holds 160 septets or 70 UCS-2 units.
    std::string septets;
    if (gsm_septets(text, septets)) {
        std::string one =
            septets.empty() ? septets : pieces(septets, 160, [](char c) { return c == '\x1b'; })[0];
        if (fitted) {
            // the characters the septets hold, counted in the text
            size_t chars = 0;
            for (size_t i = 0; i < one.size(); i++)
                if (one[i] != '\x1b') chars++;
            std::u16string u = utf16_units(text);
            *fitted = utf8_of(u.substr(0, chars));
        }
        return deliver_pdu(oa, scts, &one, nullptr, "");
    }
    std::u16string units = utf16_units(text);
    std::u16string one =
        units.empty() ? units
                      : pieces(units, 70, [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; })[0];
    if (fitted) *fitted = utf8_of(one);
    return deliver_pdu(oa, scts, nullptr, &one, "");
}

std::vector<SmsPartPdu> sms_deliver_parts(const std::string& oa, const std::string& text,
                                          const std::string& scts, unsigned ref) {
    std::string septets;
    bool gsm = gsm_septets(text, septets);
    std::u16string units = utf16_units(text);
    std::vector<SmsPartPdu> out;
    // One message when it fits; else parts with the 6-octet concatenation header,
    // 153 septets or 67 units each, at most 255 of them.
    if (gsm ? septets.size() <= 160 : units.size() <= 70) {
        out.push_back({sms_deliver_pdu(oa, text, scts), text});
        return out;
    }
    auto header = [&](size_t seq, size_t total) {
        std::string h = "050003";
        put_hex(h, ref);
        put_hex(h, static_cast<unsigned>(total));
        put_hex(h, static_cast<unsigned>(seq));
        return h;
    };
    if (gsm) {
        auto p = pieces(septets, 153, [](char c) { return c == '\x1b'; });
        if (p.size() > 255) p.resize(255);
        // the characters of each part, in the order of the codes
        std::u16string chars = utf16_units(text);
        size_t at = 0;
        for (size_t i = 0; i < p.size(); i++) {
            size_t n = 0;
            for (char c : p[i])
                if (c != '\x1b') n++;
            out.push_back({deliver_pdu(oa, scts, &p[i], nullptr, header(i + 1, p.size())),
                           utf8_of(chars.substr(at, n))});
            at += n;
        }
    } else {
        auto p = pieces(units, 67, [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; });
        if (p.size() > 255) p.resize(255);
        for (size_t i = 0; i < p.size(); i++)
            out.push_back(
                {deliver_pdu(oa, scts, nullptr, &p[i], header(i + 1, p.size())), utf8_of(p[i])});
    }
    return out;
}

bool sms_check_submit_pdu(const std::string& hex, int tpdu_length) {
    if (hex.empty() || hex.size() % 2 != 0 || tpdu_length < 7 || tpdu_length > 164) return false;
    std::vector<unsigned> b;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        b.push_back(static_cast<unsigned>(hi << 4 | lo));
    }
    size_t p = 1 + b[0];  // SMSC part
    if (p + static_cast<size_t>(tpdu_length) != b.size()) return false;
    auto need = [&](size_t n) { return p + n <= b.size(); };
    if (!need(3)) return false;
    unsigned first = b[p];
    if ((first & 0x03) != 0x01) return false;  // not an SMS-SUBMIT
    unsigned vpf = (first >> 3) & 0x03;
    p += 2;  // first octet, message reference
    unsigned da_digits = b[p];
    if (da_digits > 20) return false;
    p += 2 + (da_digits + 1) / 2;  // length, type, digits
    if (!need(2)) return false;
    unsigned dcs = b[p + 1];
    p += 2;  // PID, DCS
    p += vpf == 0 ? 0 : (vpf == 2 ? 1 : 7);
    if (!need(1)) return false;
    unsigned udl = b[p++];
    size_t ud = ((dcs & 0x0c) == 0) ? (udl * 7 + 7) / 8 : udl;
    if (ud > 140) return false;
    return p + ud == b.size();
}

}  // namespace modemsim
