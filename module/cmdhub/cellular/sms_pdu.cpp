#include "sms_pdu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/text_codec.h"

std::atomic<uint8_t> zor_sms_mr_counter{0};

namespace {

uint8_t next_mr() {
    uint8_t cur = zor_sms_mr_counter.load();
    while (true) {
        // 255 is used once more and the counter wraps to 0, so the next is 1
        uint8_t next = cur == 255 ? 0 : static_cast<uint8_t>(cur + 1);
        if (zor_sms_mr_counter.compare_exchange_weak(cur, next)) return cur == 255 ? 255 : next;
    }
}

// Reads octets off a PDU without running past its end.
struct Reader {
    const uint8_t* p;
    int n;
    int pos = 0;
    bool take(uint8_t* v) {
        if (pos >= n) return false;
        *v = p[pos++];
        return true;
    }
    bool take(uint8_t* v, int count) {
        if (count < 0 || n - pos < count) return false;
        std::memcpy(v, p + pos, static_cast<size_t>(count));
        pos += count;
        return true;
    }
};

void put_octet(char* out, size_t* pos, unsigned v) {
    unsigned char o = static_cast<unsigned char>(v);
    common::hex_put(&o, 1, out + *pos, true);
    *pos += 2;
}

}  // namespace

int zor_sms_hex_to_octets(const char* hex, uint8_t* out, int out_max) {
    if (!hex || !out) return -1;
    size_t len = std::strlen(hex);
    if (len % 2) return -1;
    int n = 0;
    for (size_t i = 0; i < len; i += 2) {
        int hi = common::hex_value(hex[i]);
        int lo = common::hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return -1;
        if (n < out_max) out[n++] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return n;
}

void zor_sms_octets_to_hex(const uint8_t* in, int n, char* out) {
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    common::hex_put(in, count, out, true);
    out[2 * count] = '\0';
}

int zor_sms_bcd_encode(const char* digits, int n, uint8_t* out, int out_max) {
    int octets = 0;
    for (int i = 0; i < n && octets < out_max; i += 2) {
        uint8_t pair[2] = {15, 15};
        for (int k = 0; k < 2 && i + k < n; k++) {
            char c = digits[i + k];
            uint8_t v = 15;
            if (c >= '0' && c <= '9')
                v = static_cast<uint8_t>(c - '0');
            else if (c == '*')
                v = 10;
            else if (c == '#')
                v = 11;
            else if (c == 'P' || c == 'p')
                v = 12;
            else if (c == 'W' || c == 'w')
                v = 13;
            else if (c == '+')
                v = 14;
            pair[k] = v;
        }
        out[octets++] = static_cast<uint8_t>(pair[1] << 4 | pair[0]);
    }
    return octets;
}

void zor_sms_bcd_decode(const uint8_t* octets, int octet_count, int semi_octets, char* out,
                        size_t out_size) {
    // 12 to 14 as the builder writes them (P, W, +), not TS 24.008's a b c
    static const char kDigits[] = "0123456789*#pw+";
    common::semi_octet_digits(octets, octet_count > 0 ? size_t(octet_count) : 0,
                              semi_octets > 0 ? size_t(semi_octets) : 0, out, out_size, kDigits);
}

int zor_sms_septets_unpack(const uint8_t* octets, int octet_count, int septets, char* out,
                           size_t out_size) {
    if (!out_size) return 0;
    // no more septets than the octets carry, nor than the field holds
    size_t n = septets > 0 ? size_t(septets) : 0;
    n = std::min(n, common::gsm7_septets_in(octet_count > 0 ? size_t(octet_count) : 0));
    n = std::min(n, out_size - 1);
    common::gsm7_unpack(octets, size_t(octet_count > 0 ? octet_count : 0), 0, n,
                        reinterpret_cast<unsigned char*>(out));
    out[n] = '\0';
    return static_cast<int>(n);
}

// The record's alphabet numbers are the codec's.
static_assert(uint8_t(common::SmsAlphabet::Gsm7) == ZOR_SMS_ALPHABET_GSM7 &&
              uint8_t(common::SmsAlphabet::Data8) == ZOR_SMS_ALPHABET_8BIT &&
              uint8_t(common::SmsAlphabet::Ucs2) == ZOR_SMS_ALPHABET_UCS2);

uint8_t zor_sms_dcs_alphabet(uint8_t dcs, bool* compressed) {
    return static_cast<uint8_t>(common::sms_alphabet(dcs, compressed));
}

void zor_sms_scts_format(const uint8_t scts[7], char* out, size_t out_size) {
    if (!out_size) return;
    out[0] = '\0';
    if (scts[0] == 0) return;
    // a digit above 9 from the network would widen the text: leave it empty
    char text[common::kSctsTextSize];
    if (common::scts_text(scts, text)) std::snprintf(out, out_size, "%s", text);
}

int zor_sms_submit_pdu_build(const char* number, const char* text, int text_len,
                             zor_sms_submit_pdu* out, const zor_sms_concat* concat) {
    if (!number || !text || !out || text_len < 0 || text_len > ZOR_SMS_TEXT_HEX_MAX) return 0;
    if (static_cast<int>(strnlen(text, ZOR_SMS_TEXT_HEX_MAX + 1)) < text_len) return 0;
    bool intl = number[0] == '+';
    const char* digits = intl ? number + 1 : number;
    size_t ndigits = strnlen(digits, ZOR_SMS_NUMBER_MAX + 1);
    if (ndigits > static_cast<size_t>(ZOR_SMS_NUMBER_MAX)) return 0;
    uint8_t addr[ZOR_SMS_NUMBER_MAX / 2];
    int addr_octets = zor_sms_bcd_encode(digits, static_cast<int>(ndigits), addr, sizeof addr);
    bool header = concat && concat->header;

    size_t pos = 0;
    char* p = out->pdu;
    put_octet(p, &pos, 0x00);
    put_octet(p, &pos, header ? 0x51 : 0x11);
    put_octet(p, &pos, next_mr());
    put_octet(p, &pos, static_cast<unsigned>(ndigits));
    put_octet(p, &pos, intl ? 0x91 : 0x81);
    for (int i = 0; i < addr_octets; i++) put_octet(p, &pos, addr[i]);
    put_octet(p, &pos, 0x00);
    put_octet(p, &pos, 0x08);
    put_octet(p, &pos, 0xA7);
    put_octet(p, &pos, static_cast<unsigned>(text_len / 2 + (header ? 6 : 0)));
    if (header) {
        put_octet(p, &pos, 0x05);
        put_octet(p, &pos, 0x00);
        put_octet(p, &pos, 0x03);
        put_octet(p, &pos, concat->reference);
        put_octet(p, &pos, concat->total);
        put_octet(p, &pos, concat->sequence);
    }
    std::memcpy(p + pos, text, static_cast<size_t>(text_len));
    pos += static_cast<size_t>(text_len);
    p[pos] = '\0';
    out->tpdu_length = static_cast<uint8_t>((pos - 1) / 2);
    return 1;
}

uint8_t sms_fragments_compute(int length, uint8_t alphabet) {
    (void)alphabet;  // only UCS2 is ever sent
    if (length <= ZOR_SMS_TEXT_HEX_MAX) return 1;
    return static_cast<uint8_t>((length / 2 + 133) / 134);
}

int sms_orig_address_convert(const zor_sms_address* addr, char* out, size_t out_size) {
    if (!addr || !out || !out_size) return 0;
    // no more semi-octets than the field holds
    int count = std::min(int{addr->length}, static_cast<int>(2 * sizeof addr->octets));
    int octet_count = (count + 1) / 2;
    if ((addr->type >> 4) == 0xD) {
        zor_sms_septets_unpack(addr->octets, octet_count, count * 4 / 7, out, out_size);
        // The sender chooses these septets: a CR, LF or other control value
        // would end or split the line the sender is printed in.
        for (char* c = out; *c; ++c)
            if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) *c = ' ';
        return 1;  // a septet 0 ends the text as its NUL
    }
    size_t pos = 0;
    if (addr->type == 0x91 && out_size > 1) out[pos++] = '+';
    zor_sms_bcd_decode(addr->octets, octet_count, count, out + pos, out_size - pos);
    return 1;
}

int sms_decode(const char* pdu, zor_sms_deliver_info* info) {
    if (!info) return 0;
    std::memset(info, 0, sizeof *info);
    if (!pdu) return 0;
    uint8_t oct[ZOR_SMS_PDU_OCTETS_MAX];
    int n = zor_sms_hex_to_octets(pdu, oct, ZOR_SMS_PDU_OCTETS_MAX);
    if (n < 0) return 0;
    Reader r{oct, n};
    uint8_t sc_len = 0;
    uint8_t skip[11];
    if (!r.take(&sc_len) || sc_len >= 12 || !r.take(skip, sc_len)) return 0;
    if (r.pos >= r.n) return 0;
    if (!common::sms_is_deliver(oct[r.pos])) return 1;  // not a DELIVER: an empty record

    common::SmsDeliverFields f;
    if (!common::sms_deliver_fields(oct + r.pos, size_t(r.n - r.pos), f)) return 0;
    zor_sms_deliver_tpdu t{};
    t.first_octet = static_cast<uint8_t>(f.first);
    t.orig.length = static_cast<uint8_t>(f.oa_digits);
    t.orig.type = static_cast<uint8_t>(f.oa_type);
    std::memcpy(t.orig.octets, f.oa, (f.oa_digits + 1) / 2);
    t.pid = static_cast<uint8_t>(f.pid);
    t.dcs = static_cast<uint8_t>(f.dcs);
    std::memcpy(t.scts, f.scts, sizeof t.scts);
    t.udl = static_cast<uint8_t>(f.udl);
    bool compressed = false;
    uint8_t alphabet = zor_sms_dcs_alphabet(t.dcs, &compressed);
    if (t.udl) {
        size_t want = std::min<size_t>(
            common::sms_ud_octets(t.udl, common::SmsAlphabet(alphabet), compressed), 140);
        if (f.ud_octets < want) return 0;
        std::memcpy(t.ud, f.ud, want);
        t.ud_count = static_cast<uint8_t>(want);
    }
    bool header = (t.first_octet & common::kSmsUdhi) && t.ud_count > 0 && t.ud[0] <= t.ud_count - 1;

    info->alphabet = alphabet;
    info->length = t.udl;
    if (header) {
        zor_sms_octets_to_hex(t.ud, t.ud_count < 6 ? t.ud_count : 6, info->text);
        info->header = 1;
        info->coding = alphabet != ZOR_SMS_ALPHABET_GSM7;
    } else if (alphabet != ZOR_SMS_ALPHABET_GSM7) {
        int count = t.udl < t.ud_count ? t.udl : t.ud_count;
        zor_sms_octets_to_hex(t.ud, count, info->text);
        info->coding = 1;
    } else {
        zor_sms_septets_unpack(t.ud, t.ud_count, t.udl, info->text, sizeof info->text);
    }
    sms_orig_address_convert(&t.orig, info->sender, sizeof info->sender);
    zor_sms_scts_format(t.scts, info->time_stamp, sizeof info->time_stamp);
    return 1;
}

void zor_sms_text_body_extract(const char* reply, char* body, size_t body_size, char* sender,
                               size_t sender_size, char* time_stamp, size_t ts_size) {
    auto copy = [](char* out, size_t size, const char* b, const char* e) {
        if (!out || !size) return;
        size_t n = e > b ? static_cast<size_t>(e - b) : 0;
        if (n >= size) n = size - 1;
        std::memcpy(out, b, n);
        out[n] = '\0';
    };
    copy(body, body_size, "", "");
    copy(sender, sender_size, "", "");
    copy(time_stamp, ts_size, "", "");
    if (!reply) return;
    const char* head = std::strstr(reply, "+CMGR: ");
    if (!head) return;
    const char* c1 = std::strchr(head, ',');
    if (!c1 || !c1[1]) return;
    const char* s = c1 + 2;
    const char* c2 = std::strchr(s, ',');
    if (!c2) return;
    const char* c3 = std::strchr(c2 + 1, ',');
    if (!c3 || !c3[1]) return;
    const char* t = c3 + 2;
    const char* q = std::strchr(t, '"');
    if (!q) return;
    const char* nl = std::strstr(q, "\r\n");
    if (!nl) return;
    const char* b = nl + 2;
    // the final OK line, with or without the empty line before it
    const char* end = nullptr;
    for (const char* f = std::strstr(b - 2, "\r\nOK"); f; f = std::strstr(f + 1, "\r\nOK")) {
        if (f[4] == '\0' || std::strcmp(f + 4, "\r\n") == 0) end = f;
    }
    if (!end || end < b) {
        if (end && end == b - 2)
            end = b;  // an empty body
        else
            return;
    }
    if (end - b >= 2 && end[-2] == '\r' && end[-1] == '\n') end -= 2;
    copy(sender, sender_size, s, c2 - 1);
    copy(time_stamp, ts_size, t, q);
    copy(body, body_size, b, end);
}
