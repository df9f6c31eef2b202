// Parsers of the data connection settings (+KZAUTOCONNECT, +KZIPPASS, +KZMPDN,
// +KZMAPVLAN, +KZMTU, +KZDHCPCFG and its DHCPLT row).
#pragma once

#include <string>

// +KZMAPVLAN's two arguments: digits only (empty reads as 0), cid 1..6, VLAN 0..4094.
bool kzmapvlan_parse(int argc, const char* const* argv, int* cid, unsigned* vlan_id);
// +KZMTU: the IPv4 MTU (thirteenth field) of the last +CGCONTRDP line whose
// address-and-mask field is present and is not IPv6 (31 dots); 0 when none.
int kzmtu_from_cgcontrdp(const std::string& reply);
// +KZDHCPCFG's first argument: blanks and quotes cut, upper case, a trailing
// "=?" (ZOR_AT_MODE_TEST) or "?" (ZOR_AT_MODE_READ) taken off, else ZOR_AT_MODE_EXEC
// (the sub-setting sets). false for an empty name.
bool kzdhcpcfg_sub_name(const char* arg, std::string* name, int* sub_mode);
