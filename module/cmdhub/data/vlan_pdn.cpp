#include "vlan_pdn.h"

#include <cstring>
#include <mutex>

namespace {

// Guards vlan_pdn_table; a leaf lock: nothing else is taken while it is held.
std::mutex vlan_pdn_mutex;
vlan_pdn_record vlan_pdn_table[VLAN_PDN_SLOTS];

}  // namespace

int vlan_pdn_find(int cid) {
    std::lock_guard<std::mutex> lock(vlan_pdn_mutex);
    for (int s = 0; s < VLAN_PDN_SLOTS; s++)
        if (vlan_pdn_table[s].in_use && vlan_pdn_table[s].cid == cid) return s;
    return -1;
}

int vlan_pdn_any_active() {
    std::lock_guard<std::mutex> lock(vlan_pdn_mutex);
    for (const auto& r : vlan_pdn_table)
        if (r.in_use && (r.ipv4_up || r.ipv6_up)) return 1;
    return 0;
}

bool vlan_pdn_get(int slot, vlan_pdn_record* out) {
    if (slot < 0 || slot >= VLAN_PDN_SLOTS) return false;
    std::lock_guard<std::mutex> lock(vlan_pdn_mutex);
    *out = vlan_pdn_table[slot];
    return true;
}

bool vlan_pdn_update(int slot, const std::function<void(vlan_pdn_record&)>& fn) {
    if (slot < 0 || slot >= VLAN_PDN_SLOTS) return false;
    std::lock_guard<std::mutex> lock(vlan_pdn_mutex);
    fn(vlan_pdn_table[slot]);
    return true;
}

bool vlan_pdn_map(int cid, uint32_t vlan_id) {
    if (cid < 1 || cid > VLAN_PDN_SLOTS || vlan_id > 4094) return false;
    std::lock_guard<std::mutex> lock(vlan_pdn_mutex);
    if (vlan_id != 0)
        for (const auto& r : vlan_pdn_table)
            if (r.in_use && r.vlan_id == vlan_id) return false;
    for (auto& r : vlan_pdn_table)
        if (r.in_use && r.cid == cid) {
            r.vlan_id = vlan_id;
            return true;
        }
    vlan_pdn_record& r = vlan_pdn_table[cid - 1];
    if (r.in_use) return false;
    r.in_use = 1;
    r.cid = cid;
    r.vlan_id = vlan_id;
    return true;
}

void vlan_pdn_reset() {
    std::lock_guard<std::mutex> lock(vlan_pdn_mutex);
    std::memset(vlan_pdn_table, 0, sizeof vlan_pdn_table);
}
