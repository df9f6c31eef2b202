// The input is /proc/net/if_inet6's text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vlan_lan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string a;
    if (vlan_if_inet6_find(text, "seth_lte0", &a)) {
        if (a.size() != 39 || !vlan_ipv6_valid(a.c_str())) std::abort();
        if (a.compare(0, 5, "fe80:") == 0) std::abort();
        if (vlan_link_local_of(a.c_str()).size() != 25) std::abort();
    }
    return 0;
}
