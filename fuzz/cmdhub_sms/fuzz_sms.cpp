// First byte picks the target: a PDU hex text for the decoder, or a modem
// reply for the text-mode body cutter.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sms_pdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.c_str();
    if (data[0] % 2 == 0) {
        zor_sms_deliver_info info;
        int ok = sms_decode(text.c_str(), &info);
        if (strnlen(info.text, sizeof info.text) == sizeof info.text) std::abort();
        if (strnlen(info.sender, sizeof info.sender) == sizeof info.sender) std::abort();
        if (strnlen(info.time_stamp, sizeof info.time_stamp) == sizeof info.time_stamp)
            std::abort();
        if (!ok && (info.text[0] || info.sender[0] || info.length)) std::abort();
    } else {
        char body[281], sender[41], ts[25];
        zor_sms_text_body_extract(text.c_str(), body, sizeof body, sender, sizeof sender, ts,
                                  sizeof ts);
        if (std::strlen(body) >= sizeof body || !std::strstr(text.c_str(), body)) std::abort();
    }
    return 0;
}
