// The data family: data-call setup (retries, cid reuse, the IPv4-only retry and
// the second context), deactivation, the data-call list, fail causes, the
// initial-attach APN, ALLOW_DATA and the vendor data requests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kestrel/at_tok.h"
#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// Consecutive SETUP_DATA_CALL requests refused while PS was not registered.
extern int s_failCount;
// The last radio power asked for (0 off, positive on).
extern int s_desiredRadioState[SIM_COUNT];
// A radio-capability session in progress (none in this system: 0).
extern int s_sessionId[SIM_COUNT];

int isAttachEnable(void);
// The fail cause of an activation's "+CME ERROR: n".
int failCauseOfCmeError(int n);

// Setup runs: request data is SETUP_DATA_CALL's array of texts. Without a token
// the run defines its contexts (the SIM toolkit's), and its list goes out as 1010.
// 0 when the call is up, -1 when the run failed.
int requestSetupDataCall(int channelID, void* data, size_t datalen, RIL_Token t);
void deactivateDC(int channelID, void* data, size_t datalen, RIL_Token t);
// The SIM toolkit's data calls (SETUP_DATA_CALL's texts, and DEACTIVATE's cid):
// joins a call that is up and fits, else runs a setup without token; the cid or -1.
int requestSetupDataConnection(int channelID, void* data, size_t datalen);
void requestDeactiveDataConnection(int channelID, void* data, size_t datalen);
void requestOrSendDataCallList(int channelID, int cid, RIL_Token t);
int checkActivateResult(int channelID, AtResponseRecord* reply, int sendResult, int cid);
// Null when no second context is needed.
const char* getFallbackPdpType(int channelID, const char* pdpType, int slot);

// Profiles of the initial-attach APN.
int isStrEqual(const char* a, const char* b);
int getOrgApnlen(const char* newApn, const char* oldApn);
int isPdpTypeCompatible(const char* requested, const char* pdnType);
int compareApnProfile(RIL_InitialAttachApn* newer, RIL_InitialAttachApn* older);
void setInitialAttachApnToModem(const RIL_InitialAttachApn* apn, int cid, int channelID, int simId);
void requestReAttachAPN(int channelID);
void requestAllowData(int channelID, void* data, size_t datalen, RIL_Token t);
void deactivatePDPByIndex(int index, int send, int channelID);

// The extended setup record of request 4052: pointer-sized words, texts and
// ints by their word number.
#define EXT_SETUP_WORDS 52
enum {
    EXT_SETUP_APN = 5,
    EXT_SETUP_TYPE = 6,
    EXT_SETUP_AUTH = 8,
    EXT_SETUP_USER = 9,
    EXT_SETUP_PASSWORD = 10,
    EXT_SETUP_DNN = 51,
};
typedef struct ExtSetupDataCall {
    uintptr_t word[EXT_SETUP_WORDS];
} ExtSetupDataCall;
// takenOver: the context is an active PDN the run took over, used as it is.
int activatePDPWithRoute(int channelID, const ExtSetupDataCall* record, int cid, const char* type,
                         int fallbackCid, int takenOver);

// Interface flags of a module interface (SIOCGIFFLAGS): running, and up too.
int netInterfaceRunning(const char* name);
int netInterfaceUpAndRunning(const char* name);

// The data family's request entry point.
int processDataRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>

namespace kestrel {

// "+CGACT: <cid>,<state>"; false when either does not parse.
bool parse_cgact_line(const char* line, int& cid, int& state);
// "+CGDCONT: <cid>,"<type>","<apn>",...": 0 nothing parsed, 1 the cid only,
// 2 cid, type and APN.
int parse_cgdcont_line(const char* line, int& cid, std::string& type, std::string& apn);
// "+CGPCO: <n>,"<user>","<password>",<cid>,<auth>"; false when a field is missing.
struct PcoLine {
    int cid = 0, auth = 0;
    std::string user, password;
};
bool parse_cgpco_line(const char* line, PcoLine& out);
// The primary P-CSCF (eighth field) of a +CGCONTRDP line; false when absent.
bool parse_cgcontrdp_pcscf(const char* line, std::string& out);

}  // namespace kestrel
#endif
