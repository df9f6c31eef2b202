// The input is a +KZDNS line as the rebuilder hands it to the LAN side.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vlan_lan.h"

namespace {

void check_field(const char* f, bool (*valid)(const char*)) {
    if (!std::memchr(f, '\0', 50)) std::abort();
    if (f[0] && !valid(f)) std::abort();  // only address literals are kept
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vlan_pdn_record r;
    std::memset(&r, 0x7f, sizeof r);
    const bool ok = vlan_kzdns_parse(text.c_str(), &r);
    check_field(r.ipv4_dns1, vlan_ipv4_valid);
    check_field(r.ipv4_dns2, vlan_ipv4_valid);
    check_field(r.ipv6_dns1, vlan_ipv6_valid);
    check_field(r.ipv6_dns2, vlan_ipv6_valid);
    if (!ok && (r.ipv4_dns1[0] || r.ipv4_dns2[0] || r.ipv6_dns1[0] || r.ipv6_dns2[0])) std::abort();
    std::strcpy(r.pdp_type, "IPV4V6");
    std::string conf;
    if (!vlan_resolv_conf_text(r, "8.8.8.8", "2001:db8::1", &conf)) std::abort();
    return 0;
}
