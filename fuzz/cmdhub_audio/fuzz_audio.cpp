// The first byte picks the reader: one of the six stored property texts, a
// 12-byte audio test message, or a lenient number; the rest is its input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zor_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* t = text.c_str();  // the property service hands NUL-ended texts
    int32_t v[6] = {}, a = 0, b = 0;
    switch (data[0] % 8) {
        case 0:
            if (zor_audio_parse_volume(t, v))
                for (int32_t d : v)
                    if (d < 0 || d > 9) abort();
            break;
        case 1:
            if (zor_audio_parse_micgain(t, &a) && (a < 0 || a > 15)) abort();
            break;
        case 2:
            if (zor_audio_parse_path(t, &a, &b) && (a != 1 || (b != 1 && b != 2))) abort();
            break;
        case 3:
            if (zor_audio_parse_vta(t, &a) && a != 0 && a != 1) abort();
            break;
        case 4:
            if (zor_audio_parse_clvl(t, &a) && (a < 0 || a > 7)) abort();
            break;
        case 5:
            if (zor_audio_parse_mai2sy(t, v) && (v[0] > 1 || v[2] > 1 || v[3] != 0 || v[1] < 0))
                abort();
            break;
        case 6:
            audtest_msg_type(data + 1, size - 1);
            break;
        default:
            zor_audio_lenient_number(t);
            break;
    }
    return 0;
}
