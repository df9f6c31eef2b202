// Dial, hang-up and listing of the VLAN multi-PDN mode: the context is
// activated as an Ethernet-type data connection and its LAN side built by
// PDP type (vlan_lan.h).
#pragma once

struct ATCmdContext;

// 0 success, 1 failure (also for a context already up, which it leaves as it
// is). Dials and hang-ups of every caller take turns (vlan_data_mutex). A
// dhcp_server of 0 or 1 goes into the record with the dial; -1 keeps its own.
int zor_at_set_vlan_up_rndis(int cid, int dhcp_server = -1);
// Reads the context back from the modem and builds its LAN side; 1 success.
int zor_up_vlan_interface(int cid);
// 0 success, 1 failure (also for a context not up).
int zor_set_vlan_down_with_cid(int cid);
// Prints the read reply of +KZRNDIS; 0 printed.
int zor_vlan_kzrndis_list(ATCmdContext* ctx);
