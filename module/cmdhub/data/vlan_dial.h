// Dial, hang-up and listing of the VLAN multi-PDN mode. Until the LAN side is
// built they report failure, so +KZRNDIS answers ERROR in that mode.
#pragma once

struct ATCmdContext;

// 0 success, 1 failure.
int zor_at_set_vlan_up_rndis(int cid);
int zor_set_vlan_down_with_cid(int cid);
// Prints the read reply of +KZRNDIS; 0 printed, -1 not available.
int zor_vlan_kzrndis_list(ATCmdContext* ctx);
