// The little of TS 23.040 the simulator needs: building SMS-DELIVER PDUs for
// the store and checking SMS-SUBMIT PDUs that AT+CMGS sends.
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

// The first n characters of a UTF-8 text.
std::string utf8_prefix(const std::string& text, size_t n) {
    size_t i = 0;
    for (; i < text.size(); i++) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside one
        if (n == 0) break;
        n--;
    }
    return text.substr(0, i);
}

}  // namespace

std::string sms_deliver_pdu(const std::string& oa, const std::string& text, const std::string& scts,
                            std::string* fitted) {
    std::string pdu = address("+10000000000", true);
    pdu += "04";  // SMS-DELIVER, no more messages
    pdu += address(oa, false);
    // GSM 7-bit (with the extension table) when every character has a code, else UCS-2
    std::string septets;
    bool gsm = gsm_septets(text, septets);
    pdu += gsm ? "0000" : "0008";  // PID, DCS
    // scts "yy/MM/dd,hh:mm:ss+zz": six pairs then the zone, each swapped
    std::string d;
    for (char c : scts)
        if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    while (d.size() < 14) d += '0';
    for (size_t i = 0; i < 14; i += 2) {
        pdu += d[i + 1];
        pdu += d[i];
    }
    // one message holds 160 septets (an extension character takes two) or 70 UCS-2 units
    size_t chars = 0;
    if (gsm) {
        size_t n = 0;
        while (n < septets.size()) {
            size_t w = septets[n] == '\x1b' ? 2 : 1;
            if (n + w > 160) break;
            n += w;
            chars++;
        }
        put_hex(pdu, static_cast<unsigned>(n));
        unsigned acc = 0;
        int bits = 0;
        for (size_t i = 0; i < n; i++) {
            acc |= static_cast<unsigned>(static_cast<unsigned char>(septets[i])) << bits;
            bits += 7;
            while (bits >= 8) {
                put_hex(pdu, acc & 0xff);
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0) put_hex(pdu, acc & 0xff);
    } else {
        std::string ucs2 = text_in_charset("UCS2", text);
        if (ucs2.size() > 280) ucs2.resize(280);
        chars = ucs2.size() / 4;
        put_hex(pdu, static_cast<unsigned>(ucs2.size() / 2));
        pdu += ucs2;
    }
    if (fitted) *fitted = utf8_prefix(text, chars);
    return pdu;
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
