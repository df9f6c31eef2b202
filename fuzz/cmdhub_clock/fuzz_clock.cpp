// A +CTZV field from the modem and a +CCLK time from the host: the pieces,
// the local time made of them and the zone of the set form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zor_clock_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // a field ends at its NUL
    CtzvPieces p = zor_ctzv_pieces(text.c_str());
    char local[32];
    zor_ctz_local_time(p.date_time.c_str(), p.zone.c_str(), local, sizeof local);
    if (std::strlen(local) >= sizeof local) __builtin_trap();
    zor_ctz_local_time(text.c_str(), text.c_str(), local, sizeof local);
    char time[32], zone[8];
    int split = zor_cclk_split_zone(text.c_str(), time, sizeof time, zone, sizeof zone);
    if (split == 1 && !zor_tz_parse(zone, nullptr)) __builtin_trap();
    return 0;
}
