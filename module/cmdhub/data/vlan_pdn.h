// The per-context records of the multi-PDN LAN side: one slot per cid 1..6.
//
// The table is guarded by vlan_pdn_mutex, taken only for short reads and
// writes of records (never across a modem command or an outside program);
// callers work on copies.
#pragma once

#include <cstdint>
#include <functional>

constexpr int VLAN_PDN_SLOTS = 6;

struct vlan_pdn_record {
    int32_t in_use;
    int32_t ipv4_up;
    int32_t ipv6_up;
    int32_t cid;
    uint32_t vlan_id;
    char ipv4_address[128];
    char bridge_name[50];
    char vlan_name[50];
    char wan_name[20];
    char bridge_address[50];
    char dhcp_start[50];
    char dhcp_end[50];
    char ipv4_dns1[50];
    char ipv4_dns2[50];
    char ipv6_dns1[50];
    char ipv6_dns2[50];
    char pdp_type[20];
    char ipv6_prefix[64];
    char ipv6_link_local[128];
    char ipv6_address[128];
    int32_t dhcp_server;
    int32_t restart;
};

// Slot of the in-use record with that cid, -1 when none.
int vlan_pdn_find(int cid);
// 1 when any in-use record has ipv4_up or ipv6_up set.
int vlan_pdn_any_active();
// A copy of slot's record; false for a slot out of range.
bool vlan_pdn_get(int slot, vlan_pdn_record* out);
// Runs fn on slot's record under the lock; fn must not block. false for a bad slot.
bool vlan_pdn_update(int slot, const std::function<void(vlan_pdn_record&)>& fn);
// The +KZMAPVLAN rule: maps cid (1..6) to vlan_id (0..4094). A non-zero id
// held by any in-use record, the cid's own included, is refused; a new mapping
// takes slot cid-1. true when the map changed.
bool vlan_pdn_map(int cid, uint32_t vlan_id);
// Empties the table (start-up and tests).
void vlan_pdn_reset();
