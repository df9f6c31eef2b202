// The PS service: records a context activation in its PS record, asks the
// modem for the addresses, publishes them in net.<eth><n>.* properties and
// configures the module's interface; rewrites +CGDCONT replies; IP pass-through.
#pragma once

#include <pthread.h>

#include "kestrel/at_tok.h"

#ifdef __cplusplus
extern "C" {
#endif

// Serialises cgdata_set_cmd_req, cgdata_set_cmd_rsp and cgact_deact_cmd_rsp.
extern pthread_mutex_t s_psServiceMutex;

void ps_service_init(void);

// The rebuilt command's room: an APN of 100 characters (one more than the
// 100 encoded octets of TS 23.003 leave) beside the longest cid, PDP type and
// PDP address.
#define PS_CGDCONT_CMD_MAX 256
// out holds PS_CGDCONT_CMD_MAX bytes. 0 with the command rebuilt (no DNS
// fields, ends in CR), -1 for a malformed text or one that does not fit
// (nothing stored).
int cgdcont_set_cmd_req(const char* cmd, char* out);
// A copy of the reply with its +CGDCONT lines rewritten, in *out (freed when out
// is null). -1 without a reply.
int cgdcont_read_cmd_rsp(const AtResponseRecord* reply, AtResponseRecord** out);
int cgdata_set_cmd_req(const char* cmd);
int cgdata_set_cmd_rsp(AtResponseRecord* reply, int index, int fallbackCid, int channelID);
int cgcontrdp_set_cmd_rsp(const AtResponseRecord* reply);
void cgact_deact_cmd_rsp(int cid);

int upNetInterface(int index, int ipType);
int downNetcard(int cid, const char* prefix);
int dispose_data_fallback(int masterCid, int secondaryCid);
int getIPV6Addr(const char* prefix, int index);

#define PS_ADDR_TEXT_MAX 64  // readIPAddr's out, terminating NUL included
int readIPAddr(const char* raw, char* out);
int calc_netmask_len(const char* text);
int zor_ConvertIPV4(const char* realIp, char* out, int prefixLen);

int ifc_set_noarp(const char* name);

// The interface prefix: ro.vendor.modem.eth when it is a usable interface name,
// else "veth". out holds 16 bytes.
void ps_eth_prefix(char* out);

#ifdef __cplusplus
}
#endif
