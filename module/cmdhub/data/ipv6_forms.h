// IPv6 address and mask text forms, and the +CGPIAF switches that choose them.
//
// The modem gives IPv6 addresses and masks in the 3GPP dotted form (16 decimal
// octets) or as colon-hex text; the read-back commands parse either into 16
// bytes (network order) and print them in the form the host chose.
// Pure code: no I/O, no lock (numbers are read with zor_at_str_to_int).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The four +CGPIAF switches (0 or 1 each). They start at 0 and are never
// stored. One writer (+CGPIAF), readers on any dispatching thread.
struct CgpiafSettings {
    std::atomic<int32_t> address_format{0};    // 0 dotted, 1 colon-hex
    std::atomic<int32_t> subnet_notation{0};   // 0 address and mask, 1 prefix length
    std::atomic<int32_t> leading_zeros{0};     // 0 omitted, 1 kept
    std::atomic<int32_t> zero_compression{0};  // 0 none, 1 compressed
};
extern CgpiafSettings cgpiaf_settings;

// Address forms.
enum {
    IPV6_FORM_DOTTED = 1,
    IPV6_FORM_COLON = 2,       // colon-hex without leading zeros, no compression
    IPV6_FORM_COLON_FULL = 3,  // eight groups of four digits (39 characters)
    IPV6_FORM_COMPRESSED = 4,
};
// Mask forms.
enum {
    IPV6_MASK_PREFIX = 1,  // "/64"
    IPV6_MASK_COLON_FULL = 2,
    IPV6_MASK_DOTTED = 3,
};

// Room for the longest text of any form, with its NUL (dotted: 16 x 3 + 15).
constexpr size_t IPV6_TEXT_SIZE = 64;
// Length of the full colon-hex form.
constexpr size_t IPV6_FULL_TEXT_LEN = 39;

// +CGPIAF parameters as the parser gives them (quotes kept). With none,
// nothing changes; with 1 to 4 each must read as 0 or 1 and the first n
// switches take them; anything else changes nothing. 1 when taken, else 0.
int cgpiaf_settings_take(int argc, const char* const* argv);
// The read form "<name>: a,b,c,d" and the test form "<name>: (0,1),...".
void cgpiaf_read_text(const char* name, char* out, size_t size);
void cgpiaf_test_text(const char* name, char* out, size_t size);

// The forms the settings choose.
int cgpiaf_address_format();
int cgpiaf_mask_format();

// 1 when text is an IPv6 literal or the 3GPP dotted form; out gets the bytes.
// On failure out is all zero.
int ipv6_text_parse(const char* text, uint8_t out[16]);
// 1 for exactly 16 dot-separated decimal octets; on failure out is all zero.
int ipv6_dotted_parse(const char* text, uint8_t out[16]);
// Prints the bytes in an address form; 1, or 0 (out empty) for another form or
// an output smaller than IPV6_TEXT_SIZE.
int ipv6_bytes_format(const uint8_t bytes[16], int form, char* out, size_t size);
// Compresses the 39-character full form; 1, or 0 (out empty) when full is not
// eight groups of four hex digits or out is too small.
int ipv6_full_compress(const char* full, char* out, size_t size);
// Parses text and prints it in the address form; 1 on success, else 0 with out
// empty.
int ip_address_format(const char* text, int form, char* out, size_t size);
// Prefix length of a mask: 1 and the length, or 0 and -1 when the one bits do
// not form one leading run.
int ipv6_mask_prefix_len(const uint8_t bytes[16], int* len);
// Parses a mask and prints it in a mask form; 1 on success, else 0 with out
// empty (form outside 1..3, text that does not parse, invalid mask).
int ip_mask_format(const char* text, int form, char* out, size_t size);
