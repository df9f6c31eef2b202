// The LAN side of the VLAN multi-PDN mode: per context a VLAN on usb0 in its
// own bridge, its address plan, DHCP and router-advertisement servers, policy
// routes to the context's modem interface and NAT (or the public address
// routed onto the bridge under IP pass-through).
//
// Every tool runs through the runner with separate arguments; every value
// from the modem or a record is checked before it goes into an argument or a
// file.
#pragma once

#include <cstdint>
#include <string>

#include "vlan_pdn.h"

// --- checks ---
bool vlan_ifname_valid(const char* name);  // 1..15 of letters, digits, '.', '_', '-'
bool vlan_ipv4_valid(const char* text);
bool vlan_ipv6_valid(const char* text);

// --- settings ---
// Name servers for /etc/resolv.conf when a context reports none (properties
// persist.zormpdn.default_dns_ipv4 / _ipv6; a value that is no address
// literal falls back to the built-in one).
std::string default_dns_ipv4();
std::string default_dns_ipv6();
// IP pass-through (persist.zorpublicip.used nonzero).
bool vlan_pass_through();

// --- parsers of outside texts (pure) ---
// A +KZDNS line of the context ("+KZDNS: <cid>,\"<a>[,<b>]\",\"<c>[,<d>]\""):
// 2 to 4 commas and exactly 4 quotes. Fills the four name-server fields of
// rec (cleared first); false, with them clear, for a text of another shape.
bool vlan_kzdns_parse(const char* text, vlan_pdn_record* rec);
// /proc/net/if_inet6's text: the first address of interface ifname that is
// not link-local, as eight groups of four hex digits (39 characters). false
// when none.
bool vlan_if_inet6_find(const std::string& text, const char* ifname, std::string* address);
// "FE80::" and the interface identifier (the last four groups) of an IPv6
// address in any form the modem gives; "" when it does not parse.
std::string vlan_link_local_of(const char* ipv6);

// --- generated files (pure) ---
// /etc/resolv.conf of a context by its pdp_type; false for an unknown type.
bool vlan_resolv_conf_text(const vlan_pdn_record& r, const std::string& def4,
                           const std::string& def6, std::string* out);
// Pass-through bridge address of slot's context: the address after the
// context's own in its /16 (the /16's first host for its last host). A
// candidate held by any in-use record is refused and the set-up fails; a
// text that is no address leaves the record as it is. false on a clash.
bool zor_set_br_addr_when_ippass_isset(int slot);
// The text of /var/run/dnsmasq.conf for the table as it stands.
std::string vlan_dnsmasq_conf_text(bool pass_through);
std::string vlan_radvd_block(const vlan_pdn_record& r, int n);
std::string vlan_dhcp6s_conf_text(const vlan_pdn_record& r, int n);

// --- operations ---
int zor_at_vlan_deal_ipv4(int cid);  // 1 success, 0 failure
int zor_set_br_vlan_interface(int slot);
void zor_vlan_ipv4_down(int slot);
void zor_vlan_bridge_set(int on, int slot);
int zor_at_vlan_ipv4_dns_deal(int cid, int slot);
// The DNS redirect of a context's bridge to its first name server, added at
// the IPv4 set-up and deleted at the hang-up.
void vlan_dns_redirect(bool add, const vlan_pdn_record& r);
int zor_at_getipv6prefix(int cid, int slot);
int zor_at_vlan_ipv6_deal(int cid);
void zor_vlan_ipv6_rules(int add, int n, int slot);
int zor_at_vlan_radvd_config();
int zor_at_vlan_dhcp6s_config();
void zor_at_update_ipv6_forward(int on);
// The first character of the forwarding file ('0' when it cannot be read).
char zor_at_ipv6_forward_state();
void zor_at_off_ipv6_forwarding(int cid);
void zor_vlan_writednsmasq();
