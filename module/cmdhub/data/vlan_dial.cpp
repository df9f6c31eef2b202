#include "vlan_dial.h"

#include "common/log.h"

int zor_at_set_vlan_up_rndis(int cid) {
    LOG_E("[zor_at_set_vlan_up_rndis] cid %d: VLAN multi-PDN dial not available", cid);
    return 1;
}

int zor_set_vlan_down_with_cid(int cid) {
    LOG_E("[zor_set_vlan_down_with_cid] cid %d: VLAN multi-PDN hang-up not available", cid);
    return 1;
}

int zor_vlan_kzrndis_list(ATCmdContext*) {
    LOG_E("[zor_vlan_kzrndis_list] VLAN multi-PDN listing not available");
    return -1;
}
