// The first byte picks the reader: the three-field stored text (+KZPMTIME,
// +WRIM), the low-power mode pair, or the lenient number; the rest is its input.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zor_pm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* t = text.c_str();  // the property service hands NUL-ended texts
    int a = 0, b = 0, c = 0;
    switch (data[0] % 3) {
        case 0:
            // four characters each: no value outside what four characters hold
            if (zor_pm_parse_triple(t, &a, &b, &c) == 0)
                for (int v : {a, b, c})
                    if (v < -999 || v > 9999) abort();
            break;
        case 1:
            if (zor_pm_parse_lpmmode(t, &a, &b) == 0 && (a < 0 || a > 2 || b < 0 || b > 2)) abort();
            break;
        default: {
            long long v = zor_pm_leading_decimal(t);
            if (v > 100LL * INT_MAX || v < -100LL * INT_MAX) abort();
            break;
        }
    }
    return 0;
}
