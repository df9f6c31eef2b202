// What the radio daemon and its support libraries give the vendor library.
#pragma once

#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

const char* requestToString(int request);

// Modem configuration: 0 and 2 single mode, 1 multi-mode plus primary card, 3, 5 NR.
extern int s_modemConfig;
extern int s_multiModeSim;  // SIM index of the multi-mode card
int isPrimaryCardWorkMode(int workMode);

// Set while the AT command hub takes raw unsolicited lines (unsolicited 5021).
extern char g_cmd_hub_connected;
// Told 0 before the AT channels open and 1 once the initialisation is scheduled.
void g_tarvo_channel_state_set(int state);

// Connects the local socket `name`; namespaceId 0, type 1 (stream). Negative on failure.
int socket_local_client(const char* name, int namespaceId, int type);

// Network-interface helpers; each returns 0 on success.
int ifc_init(void);
void ifc_close(void);
int ifc_enable(const char* ifname);
int ifc_disable(const char* ifname);
int ifc_add_address(const char* ifname, const char* address, int prefixlen);
int ifc_clear_addresses(const char* ifname);
int ifc_get_ifindex(const char* ifname, int* if_indexp);
int ifc_create_default_route(const char* ifname, in_addr_t gateway);
int ifc_remove_default_route(const char* ifname);

#ifdef __cplusplus
}
#endif
