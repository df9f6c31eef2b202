#include "ipv6_forms.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "at_numbers.h"

CgpiafSettings cgpiaf_settings;

namespace {

void clear(char* out, size_t size) {
    if (out && size) out[0] = '\0';
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Leading one bits of a byte; -1 when a one follows a zero.
int byte_prefix(uint8_t b) {
    int n = 0;
    while (n < 8 && (b & (0x80u >> n))) ++n;
    uint8_t rest = static_cast<uint8_t>(b << n);
    return rest ? -1 : n;
}

}  // namespace

int cgpiaf_settings_take(int argc, const char* const* argv) {
    if (argc == 0) return 1;
    if (argc < 0 || argc > 4 || !argv) return 0;
    int v[4] = {0, 0, 0, 0};
    for (int i = 0; i < argc; ++i)
        if (!zor_at_str_to_int(argv[i], &v[i], 10) || (v[i] != 0 && v[i] != 1)) return 0;
    std::atomic<int32_t>* sw[4] = {&cgpiaf_settings.address_format,
                                   &cgpiaf_settings.subnet_notation, &cgpiaf_settings.leading_zeros,
                                   &cgpiaf_settings.zero_compression};
    for (int i = 0; i < argc; ++i) sw[i]->store(v[i]);
    return 1;
}

void cgpiaf_read_text(const char* name, char* out, size_t size) {
    std::snprintf(out, size, "%s: %d,%d,%d,%d", name, cgpiaf_settings.address_format.load(),
                  cgpiaf_settings.subnet_notation.load(), cgpiaf_settings.leading_zeros.load(),
                  cgpiaf_settings.zero_compression.load());
}

void cgpiaf_test_text(const char* name, char* out, size_t size) {
    std::snprintf(out, size, "%s: (0,1),(0,1),(0,1),(0,1)", name);
}

int cgpiaf_address_format() {
    if (cgpiaf_settings.address_format.load() == 0) return IPV6_FORM_DOTTED;
    if (cgpiaf_settings.zero_compression.load() == 1) return IPV6_FORM_COMPRESSED;
    return cgpiaf_settings.leading_zeros.load() == 0 ? IPV6_FORM_COLON : IPV6_FORM_COLON_FULL;
}

int cgpiaf_mask_format() {
    if (cgpiaf_settings.address_format.load() == 0) return IPV6_MASK_DOTTED;
    return cgpiaf_settings.subnet_notation.load() == 0 ? IPV6_MASK_COLON_FULL : IPV6_MASK_PREFIX;
}

int ipv6_dotted_parse(const char* text, uint8_t out[16]) {
    std::memset(out, 0, 16);
    if (!text || std::strlen(text) >= 64) return 0;
    uint8_t bytes[16];
    int count = 0;
    const char* p = text;
    while (true) {
        const char* dot = std::strchr(p, '.');
        size_t len = dot ? static_cast<size_t>(dot - p) : std::strlen(p);
        if (len < 1 || len > 3 || count == 16) return 0;
        char part[4];
        std::memcpy(part, p, len);
        part[len] = '\0';
        int v = -1;
        if (!zor_at_str_to_int(part, &v, 10) || v < 0 || v > 255) return 0;
        bytes[count++] = static_cast<uint8_t>(v);
        if (!dot) break;
        p = dot + 1;
    }
    if (count != 16) return 0;
    std::memcpy(out, bytes, 16);
    return 1;
}

int ipv6_text_parse(const char* text, uint8_t out[16]) {
    if (!text) {
        std::memset(out, 0, 16);
        return 0;
    }
    struct in6_addr a;
    if (inet_pton(AF_INET6, text, &a) == 1) {
        std::memcpy(out, a.s6_addr, 16);
        return 1;
    }
    return ipv6_dotted_parse(text, out);
}

int ipv6_full_compress(const char* full, char* out, size_t size) {
    clear(out, size);
    if (!full || !out || size < IPV6_TEXT_SIZE || std::strlen(full) != IPV6_FULL_TEXT_LEN) return 0;
    for (size_t i = 0; i < IPV6_FULL_TEXT_LEN; ++i) {
        bool colon = i % 5 == 4;
        if (colon ? full[i] != ':' : !is_hex(full[i])) return 0;
    }
    // Longest run of zero groups; the first of equal runs; one group counts.
    int best = -1, best_len = 0;
    for (int g = 0; g < 8;) {
        if (std::strncmp(full + g * 5, "0000", 4) != 0) {
            ++g;
            continue;
        }
        int start = g;
        while (g < 8 && std::strncmp(full + g * 5, "0000", 4) == 0) ++g;
        if (g - start > best_len) {
            best = start;
            best_len = g - start;
        }
    }
    std::string_view groups[8];
    for (int g = 0; g < 8; ++g) {
        std::string_view grp(full + g * 5, 4);
        size_t nz = grp.find_first_not_of('0');
        groups[g] = nz == std::string_view::npos ? grp.substr(3) : grp.substr(nz);
    }
    std::string s;
    for (int g = 0; g < 8; ++g) {
        if (g == best) {
            s += "::";
            g += best_len - 1;
            continue;
        }
        if (!s.empty() && s.back() != ':') s += ':';
        s.append(groups[g]);
    }
    std::snprintf(out, size, "%s", s.c_str());
    return 1;
}

int ipv6_bytes_format(const uint8_t bytes[16], int form, char* out, size_t size) {
    clear(out, size);
    if (!bytes || !out || size < IPV6_TEXT_SIZE) return 0;
    size_t n = 0;
    switch (form) {
        case IPV6_FORM_DOTTED:
            for (int i = 0; i < 16; ++i)
                n += std::snprintf(out + n, size - n, "%s%u", i ? "." : "", bytes[i]);
            return 1;
        case IPV6_FORM_COLON:
        case IPV6_FORM_COLON_FULL:
            for (int i = 0; i < 16; i += 2)
                n += std::snprintf(out + n, size - n, form == IPV6_FORM_COLON ? "%s%x" : "%s%04x",
                                   i ? ":" : "",
                                   static_cast<unsigned>(bytes[i] << 8 | bytes[i + 1]));
            return 1;
        case IPV6_FORM_COMPRESSED: {
            char full[IPV6_TEXT_SIZE];
            ipv6_bytes_format(bytes, IPV6_FORM_COLON_FULL, full, sizeof full);
            return ipv6_full_compress(full, out, size);
        }
    }
    return 0;
}

int ip_address_format(const char* text, int form, char* out, size_t size) {
    clear(out, size);
    uint8_t bytes[16];
    if (!ipv6_text_parse(text, bytes)) return 0;
    return ipv6_bytes_format(bytes, form, out, size);
}

int ipv6_mask_prefix_len(const uint8_t bytes[16], int* len) {
    *len = -1;
    int total = 0;
    bool ended = false;  // a byte below 255 was seen: only zero bytes may follow
    for (int i = 0; i < 16; ++i) {
        int n = byte_prefix(bytes[i]);
        if (n < 0 || (ended && n > 0)) return 0;
        total += n;
        if (n < 8) ended = true;
    }
    *len = total;
    return 1;
}

int ip_mask_format(const char* text, int form, char* out, size_t size) {
    clear(out, size);
    if (form < IPV6_MASK_PREFIX || form > IPV6_MASK_DOTTED || !out || size < IPV6_TEXT_SIZE)
        return 0;
    uint8_t bytes[16];
    int len = -1;
    if (!ipv6_text_parse(text, bytes) || !ipv6_mask_prefix_len(bytes, &len)) return 0;
    switch (form) {
        case IPV6_MASK_PREFIX:
            std::snprintf(out, size, "/%d", len);
            return 1;
        case IPV6_MASK_COLON_FULL:
            return ipv6_bytes_format(bytes, IPV6_FORM_COLON_FULL, out, size);
        default:
            return ipv6_bytes_format(bytes, IPV6_FORM_DOTTED, out, size);
    }
}
