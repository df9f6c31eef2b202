// The peer directory's file (ubus peerbook get_re_info): any bytes as its JSON
// text, looked up as the daemon does; an address or MAC that comes out is
// checked before use, so only the lookup itself must hold.
#include <cstdint>
#include <string>

#include "fuzz_root.h"
#include "mc_dial/mc_hybrid.h"
#include "mc_mobile/mc_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        kr_fuzz_use_own_root();
        g_mc_dial_log_level = 0;
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* member : {"ip", "mac"}) {
        std::string value;
        if (peerbook_lookup(text, "KR0001", member, value) == 0) {
            hybrid_valid_ipv4(value);
            hybrid_valid_mac(value);
        }
    }
    return 0;
}
