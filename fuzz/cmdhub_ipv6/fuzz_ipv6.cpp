// Feeds modem address texts to both parsers; whatever parses must print in
// every form and parse back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipv6_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the parsers take C strings
    uint8_t dotted[16], any[16];
    int d = ipv6_dotted_parse(text.c_str(), dotted);
    int a = ipv6_text_parse(text.c_str(), any);
    if (d && !a) std::abort();  // the dotted form is one of the text forms
    if (!a) return 0;
    for (int form = 1; form <= 4; ++form) {
        char out[IPV6_TEXT_SIZE];
        if (!ipv6_bytes_format(any, form, out, sizeof out)) std::abort();
        uint8_t back[16];
        if (!ipv6_text_parse(out, back) || std::memcmp(back, any, 16) != 0) std::abort();
    }
    char out[IPV6_TEXT_SIZE];
    for (int form = 0; form <= 4; ++form) {
        ip_address_format(text.c_str(), form, out, sizeof out);
        ip_mask_format(text.c_str(), form, out, sizeof out);
    }
    return 0;
}
