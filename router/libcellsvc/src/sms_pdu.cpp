#include "sms_pdu.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <tuple>

#include "at_text.h"
#include "common/log.h"
#include "common/text_codec.h"

namespace cellsvc {
namespace {

// The concatenation element of a user-data header, when it names a real part.
bool read_header(const std::string& ud, size_t header_len, SmsPart& out) {
    size_t p = 1;
    while (p < header_len + 1) {
        if (p + 2 > header_len + 1) return false;
        unsigned iei = static_cast<unsigned char>(ud[p]);
        size_t len = static_cast<unsigned char>(ud[p + 1]);
        p += 2;
        if (p + len > header_len + 1) return false;
        auto at = [&](size_t k) { return unsigned(static_cast<unsigned char>(ud[p + k])); };
        unsigned ref = 0, total = 0, seq = 0;
        bool ref16 = iei == 0x08;
        if (iei == 0x00 && len == 3) {
            ref = at(0), total = at(1), seq = at(2);
        } else if (iei == 0x08 && len == 4) {
            ref = at(0) << 8 | at(1), total = at(2), seq = at(3);
        }
        // TS 23.040: an element with a total or number of 0, or a number past
        // the total, is to be ignored.
        if (total > 1 && seq >= 1 && seq <= total) {
            out.ref = ref;
            out.ref16 = ref16;
            out.total = total;
            out.seq = seq;
        }
        p += len;
    }
    return true;
}

}  // namespace

bool decode_sms_deliver(std::string_view hex, long tpdu_length, SmsPart& out) {
    out = SmsPart{};
    std::string b;
    if (hex.empty() || !hex_decode(hex, b)) return false;
    size_t p = static_cast<unsigned char>(b[0]) + size_t(1);  // the service centre's address
    if (p > 12 || p > b.size() || tpdu_length < 0 || b.size() - p != size_t(tpdu_length))
        return false;
    const auto* tpdu = reinterpret_cast<const unsigned char*>(b.data()) + p;
    common::SmsDeliverFields f;
    if (b.size() - p < 1 || !common::sms_is_deliver(tpdu[0]) ||
        !common::sms_deliver_fields(tpdu, b.size() - p, f))
        return false;
    char text[4 * common::kSmsAddressDigitsMax];
    common::sms_address_text(f.oa_digits, f.oa_type, f.oa, text, sizeof text);
    out.sender = text;
    char time[common::kSctsTextSize] = "";
    common::scts_text(f.scts, time);
    out.time = time;
    // The 1111 group's bit 2 alone says 8-bit data: its reserved bit 3 is not read.
    uint8_t dcs = uint8_t(f.dcs);
    if ((dcs & 0xF0) == 0xF0) dcs &= 0xF7;
    bool compressed = false;
    common::SmsAlphabet alphabet = common::sms_alphabet(dcs, &compressed);
    if (compressed) return false;
    bool gsm7 = alphabet == common::SmsAlphabet::Gsm7;
    size_t udl = f.udl, ud_octets = common::sms_ud_octets(f.udl, alphabet, false);
    if ((gsm7 ? udl > 160 : udl > 140) || f.ud_octets != ud_octets) return false;
    std::string ud(reinterpret_cast<const char*>(f.ud), f.ud_octets);
    size_t header = 0;  // octets of the header with its length octet
    if (f.first & common::kSmsUdhi) {
        if (ud.empty()) return false;
        header = static_cast<unsigned char>(ud[0]) + size_t(1);
        if (header > ud_octets || !read_header(ud, header - 1, out)) return false;
    }
    if (gsm7) {
        size_t skip = (header * 8 + 6) / 7;  // the header and its fill bits
        if (skip > udl) return false;
        std::string codes(udl - skip, '\0');
        if (!common::gsm7_unpack(f.ud, f.ud_octets, skip, udl - skip,
                                 reinterpret_cast<unsigned char*>(codes.data())) ||
            !gsm7_to_utf16(codes, out.text))
            return false;
    } else if (alphabet == common::SmsAlphabet::Ucs2) {
        if ((ud_octets - header) % 2) return false;
        for (size_t i = header; i < ud_octets; i += 2)
            out.text += char16_t(unsigned(static_cast<unsigned char>(ud[i])) << 8 |
                                 static_cast<unsigned char>(ud[i + 1]));
    } else {
        for (char c : hex_encode(ud.substr(header))) out.text += char16_t(c);
    }
    return true;
}

std::vector<ListedSms> parse_sms_listing(const std::string& reply) {
    std::vector<ListedSms> out;
    bool want_pdu = false;
    for (const auto& line : reply_lines(reply)) {
        std::string rest;
        if (info_line({line}, "+CMGL:", rest)) {
            auto f = split_fields(rest);
            ListedSms m;
            m.index = field_long(f, 0, -1);
            m.stat = field_long(f, 1, -1);
            m.length = f.size() >= 3 ? field_long(f, f.size() - 1, -1) : -1;
            out.push_back(m);
            want_pdu = true;
        } else if (want_pdu) {
            out.back().pdu = trim(line);
            want_pdu = false;
        }
    }
    return out;
}

bool parse_sms_read(const std::string& reply, long index, ListedSms& out) {
    bool want_pdu = false;
    for (const auto& line : reply_lines(reply)) {
        std::string rest;
        if (info_line({line}, "+CMGR:", rest)) {
            auto f = split_fields(rest);
            out = ListedSms{};
            out.index = index;
            out.stat = field_long(f, 0, -1);
            out.length = f.size() >= 2 ? field_long(f, f.size() - 1, -1) : -1;
            want_pdu = true;
        } else if (want_pdu) {
            out.pdu = trim(line);
            return true;
        }
    }
    return false;
}

std::string held_part_text(const HeldPart& p) {
    return std::to_string(p.taken) + "," + std::to_string(p.stat) + "," + std::to_string(p.length) +
           "," + p.pdu + "," + std::to_string(p.index) + "," + std::to_string(int(p.mark));
}

bool parse_held_part(long id, std::string_view text, HeldPart& out) {
    auto f = split_fields(text);
    if (f.size() != 4 && f.size() != 6) return false;
    out = HeldPart{};
    out.id = id;
    out.pdu = f[3];
    if (!parse_long(f[0], out.taken) || !parse_long(f[1], out.stat) ||
        !parse_long(f[2], out.length) || out.pdu.empty())
        return false;
    if (f.size() == 4) {
        out.mark = HeldPart::Mark::OnModule;
        return true;
    }
    if (!parse_long(f[4], out.index) || f[5].size() != 1 || f[5][0] < '0' || f[5][0] > '3')
        return false;
    out.mark = HeldPart::Mark(f[5][0] - '0');
    return true;
}

bool scts_seconds(std::string_view text, long long& out) {
    // "yy/MM/dd,hh:mm:ss+zz"
    if (text.size() != 20) return false;
    auto two = [&](size_t at, int& v) {
        if (!isdigit(static_cast<unsigned char>(text[at])) ||
            !isdigit(static_cast<unsigned char>(text[at + 1])))
            return false;
        v = (text[at] - '0') * 10 + (text[at + 1] - '0');
        return true;
    };
    int yy, mo, dd, hh, mi, ss, zz;
    if (!two(0, yy) || text[2] != '/' || !two(3, mo) || text[5] != '/' || !two(6, dd) ||
        text[8] != ',' || !two(9, hh) || text[11] != ':' || !two(12, mi) || text[14] != ':' ||
        !two(15, ss) || (text[17] != '+' && text[17] != '-') || !two(18, zz))
        return false;
    if (mo < 1 || mo > 12 || dd < 1 || dd > 31 || hh > 23 || mi > 59 || ss > 59 || zz > 79)
        return false;
    // Days since 1970-01-01 of a date of the Gregorian calendar (years 2000 to 2099).
    const long long y = 2000 + yy - (mo <= 2);
    const long long era = y / 400, yoe = y - era * 400;
    const long long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    const long long zone = (text[17] == '-' ? -1 : 1) * 15LL * 60 * zz;
    out = days * 86400 + hh * 3600 + mi * 60 + ss - zone;
    return true;
}

AssembledSms assemble_parts(const std::vector<HeldPart>& held, long now, long max_wait_s,
                            long stamp_window_s) {
    struct Group {
        std::vector<long> ids;
        bool read = true;
        long newest = 0, oldest = 0;  // taken, by the router's clock
        bool stamped = true;          // every part has a time stamp
        long long first_stamp = 0, last_stamp = 0;
        std::map<unsigned, SmsPart> by_seq;
        size_t order = 0;  // where its first part stood
    };
    using Key = std::tuple<std::string, bool, unsigned, unsigned>;
    std::map<Key, std::vector<Group>> open;
    std::vector<std::pair<size_t, ReceivedSms>> done;
    AssembledSms out;
    auto give = [&](const Group& g, bool whole) {
        const SmsPart& first = g.by_seq.begin()->second;
        // One text of all parts' units, so that a pair split between parts holds.
        std::u16string units;
        for (const auto& [seq, part] : g.by_seq) units += part.text;
        done.push_back(
            {g.order, {g.ids, g.read, !whole, first.sender, first.time, utf16_to_utf8(units)}});
    };
    for (size_t i = 0; i < held.size(); ++i) {
        const HeldPart& h = held[i];
        SmsPart part;
        if (!decode_sms_deliver(h.pdu, h.length, part)) continue;
        if (part.total == 1) {
            done.push_back(
                {i,
                 {{h.id}, h.stat == 1, false, part.sender, part.time, utf16_to_utf8(part.text)}});
            continue;
        }
        long long stamp = 0;
        const bool stamped = scts_seconds(part.time, stamp);
        // Whether the part may belong to g's message, and whether it came so long
        // after g that g's message has had all the time its parts take.
        auto near = [&](const Group& g) {
            if (stamped && g.stamped)
                return stamp >= g.last_stamp - stamp_window_s &&
                       stamp <= g.first_stamp + stamp_window_s;
            return h.taken >= g.newest - max_wait_s && h.taken <= g.oldest + max_wait_s;
        };
        auto past = [&](const Group& g) {
            return stamped && g.stamped ? stamp > g.first_stamp + stamp_window_s
                                        : h.taken > g.oldest + max_wait_s;
        };
        // How far the part lies from g's parts, in the measure near() takes.
        auto distance = [&](const Group& g) {
            if (stamped && g.stamped)
                return std::max({0LL, g.first_stamp - stamp, stamp - g.last_stamp});
            return (long long)std::max({0L, g.oldest - h.taken, h.taken - g.newest});
        };
        Key key{part.sender, part.ref16, part.ref, part.total};
        auto& groups = open[key];
        // The nearest group that lacks the part's number. A group never takes a
        // number twice: a part whose number every near group holds with another
        // text starts a message of its own (one sender may use one reference for
        // messages sent seconds apart, their parts in any order).
        auto it = groups.end();
        bool repeat = false;
        for (auto g = groups.begin(); g != groups.end(); ++g) {
            if (!near(*g)) continue;
            auto same = g->by_seq.find(part.seq);
            if (same != g->by_seq.end()) {
                if (same->second.text == part.text && same->second.time == part.time) {
                    repeat = true;  // the same part once more
                    break;
                }
                continue;
            }
            if (it == groups.end() || distance(*g) < distance(*it)) it = g;
        }
        if (repeat) {
            out.repeats.push_back(h.id);
            continue;
        }
        if (it == groups.end()) {
            // The reference taken by a newer message: the older ones lack parts for good.
            for (auto g = groups.begin(); g != groups.end();) {
                if (!past(*g)) {
                    ++g;
                    continue;
                }
                give(*g, false);
                g = groups.erase(g);
            }
            Group g;
            g.order = i;
            g.oldest = g.newest = h.taken;
            g.first_stamp = g.last_stamp = stamp;
            g.stamped = stamped;
            groups.push_back(std::move(g));
            it = groups.end() - 1;
        }
        Group& g = *it;
        g.ids.push_back(h.id);
        g.read = g.read && h.stat == 1;
        g.newest = std::max(g.newest, h.taken);
        g.oldest = std::min(g.oldest, h.taken);
        g.stamped = g.stamped && stamped;
        g.first_stamp = std::min(g.first_stamp, stamp);
        g.last_stamp = std::max(g.last_stamp, stamp);
        g.by_seq.emplace(part.seq, std::move(part));
        if (g.by_seq.size() == std::get<3>(key)) {
            give(g, true);
            groups.erase(it);
        }
    }
    for (const auto& [key, groups] : open)
        for (const auto& g : groups)
            if (now - g.newest >= max_wait_s || g.newest - now >= max_wait_s) give(g, false);
    std::sort(done.begin(), done.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& d : done) out.messages.push_back(std::move(d.second));
    return out;
}

}  // namespace cellsvc
