// The packet-data tables of libkestrel: the six data-call slots, the twelve PS
// records, the active-PDN table, the SIM-toolkit open-channel records, the
// shared data variables and their accessors. A row's index is its cid - 1.
#pragma once

#include <pthread.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_PDP 6           // data-call slots (cids 1 to 6)
#define MAX_PDP_INFO 12     // PS records (cids 1 to 12)
#define MAX_PDN 11          // active-PDN rows (cids 1 to 11)
#define MAX_OPEN_CHANNEL 6  // SIM-toolkit open-channel records

// PS record states.
enum {
    PDP_STATE_IDLE = 1,
    PDP_STATE_ACTING = 2,
    PDP_STATE_CONNECT = 4,
    PDP_STATE_ACTIVE = 5,
    PDP_STATE_EST_TIMEOUT = 7,
    PDP_STATE_ACT_ERROR = 8,
};

// IP types of a PS record (and of the net.<eth><n>.ip_type property).
enum { IPV4_TYPE = 1, IPV6_TYPE = 2, IPV4V6_TYPE = 3 };

typedef struct PDPSlot {
    int socketId;           // SIM owning the call, -1
    int cid;                // -1 none, index + 1 bound, 0 unusable in this setup run
    int fallbackCid;        // partner of a dual-PDP pair, -1
    char isPrimary;         // 1 in the master slot of a pair
    int state;              // 0 free, 1 claimed
    pthread_mutex_t mutex;  // guards this row; never held with another slot's
} PDPSlot;

typedef struct PdpInfo {
    char dns1[16];
    char dns2[16];
    char staticDns1[16];
    char staticDns2[16];
    char ipladdr[32];
    char ipv6Dns1[64];
    char ipv6Dns2[64];
    char ipv6laddr[64];
    int ipType;
    int state;
    int cid;
    int staticDnsSet;
    int errorCause;
} PdpInfo;

typedef struct PDNInfo {
    int cid;  // n when context n is an active PDN, else -1
    char iptype[64];
    char apn[128];  // an APN of up to 100 characters, its operator identifier too
} PDNInfo;

typedef struct OpenChannelInfo {
    int cid;     // -1 closed
    int state;   // 0 opened by a new activation, 1 on a call already up, 2 closed
    char ready;  // the setup run for this cid has finished
    int count;   // users of the data call
} OpenChannelInfo;

extern PDPSlot s_PDP[MAX_PDP];
extern PdpInfo pdp_info[MAX_PDP_INFO];
extern PDNInfo s_PDN[MAX_PDN];
extern int s_activePDN;
// Guards s_openchannelInfo, s_openchannelCid and the ready flags; taken after a
// slot mutex is released, never while one is held (a slot's may be taken under it).
extern pthread_mutex_t s_signalBipPdpMutex;
extern pthread_cond_t s_signalBipPdpCond;  // a setup run has ended
extern OpenChannelInfo s_openchannelInfo[MAX_OPEN_CHANNEL];

extern int s_lastPdpFailCause[SIM_COUNT];
extern int s_activeCid;
extern int s_trafficClass[SIM_COUNT];
extern int s_openchannelCid;
extern char s_needReattach;
extern char s_LTEDetached[SIM_COUNT];
extern int s_setupDataCallRunning;
extern int s_forceDefaultPDN[SIM_COUNT];
extern int s_swapCardInProcess;
extern int s_gspsCid;
extern int s_gspsEthState;

// Slots. A bad index (outside 0 to 5) or cid (outside 1 to 6) changes nothing.
void putPDP(int index);
void putPDPByIndex(int index);
void putUnusablePDPCid(void);
int updatePDPSocketId(int cid, int simId);
int getPDPSocketId(int index);
int updatePDPCid(int cid, int mode);
int getPDPCid(int index);
int getPDPState(int index);
int getFallbackCid(int index);
int isPrimaryCid(int index);
int getActivedCid(void);
int setPDPMapping(int primary, int secondary);
int isExistActivePdp(void);
int getPDPByIndex(int index);
int getPDP(int simId);

// Active PDNs.
int getPDNCid(int row);
char* getPDNIPType(int row);
char* getPDNAPN(int row);
void queryActivePDNContexts(int channelID);
// The +SPIPCONTEXT: lines of a query's reply into s_PDN and s_activePDN.
void pdn_rows_from_reply(const AtResponseRecord* reply);

int getPdpIptype(int cid);
int getDefaultDataCardId(void);
int needReattachFlagSet(int value);
int needReattachFlagGet(void);

#ifdef __cplusplus
}
#endif
