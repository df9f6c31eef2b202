// The frame of libkestrel: RIL_Init, the radio state, the request gate and the two
// dispatch chains, and the pool of AT channels that requests borrow.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <sys/time.h>

#include "kestrel/atchannel.h"
#include "kestrel/ril_requests.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SIM_COUNT 1

typedef struct ChannelInfo {
    int channelID;
    int fd;             // -1 until opened
    char name[128];     // "Channel%d"
    char ttyName[128];  // "/dev/stty_lte%d"
    int busy;
    pthread_mutex_t mutex;  // guards busy
} ChannelInfo;

extern const RilHostEnv* s_rilEnv;
extern int s_radioState[SIM_COUNT];
extern int s_channelsClosed[SIM_COUNT];
extern int s_channelsOpened[SIM_COUNT];
extern ChannelInfo s_channelInfo[MAX_AT_CHANNELS];
extern sem_t s_sem;
extern pthread_t s_mainLoopTid;
extern char s_isLTE;
extern char s_isNR;
extern char s_isSA;
extern const char* s_modem;
extern int s_dataAllowed[SIM_COUNT];
extern int s_isSimPresent[SIM_COUNT];
extern int s_imsBearerEstablished[SIM_COUNT];
extern pthread_cond_t s_sigConnStatusCond;
extern pthread_mutex_t s_radioStateMutex;
extern pthread_cond_t s_radioStateCond;

// Timed-callback delays.
extern const struct timeval TIMEVAL_SIMPOLL;
extern const struct timeval TIMEVAL_CALLSTATEPOLL;
extern const struct timeval TIMEVAL_CSCALLSTATEPOLL;

const RilCallbackTable* RIL_Init(const RilHostEnv* env, int argc, char** argv);

int getChannel(int simId);
void putChannel(int channelID);
int getSocketIdByChannelID(int channelID);
void setRadioState(int channelID, int newState);
int currentState(void);
int isRadioOn(int channelID);
int isLte(void);
int isVoLteEnable(void);
void initNrParams(void);
void setHwVerPorp(void);
void noopRemoveWarning(void* a);
// Starts fn(arg) on a detached thread; pthread_create's result.
int startDetachedThread(void* (*fn)(void*), void* arg);
void dispatchUnsolicitedLine(int channelID, const char* line, const char* sms_pdu);
void onAtReaderClosed(int simId);
void initializeModem(void* param);
void* channelOpenLoop(void* param);
void initUpmContext(int channelID);

// The operator-info list: an empty circular list until an operator is stored.
typedef struct OperatorInfoList {
    void* info;
    struct OperatorInfoList* next;
    struct OperatorInfoList* prev;
} OperatorInfoList;
typedef struct ListHead {
    struct ListHead* next;
    struct ListHead* prev;
} ListHead;
extern OperatorInfoList s_operatorInfoList;
void initOperatorInfoList(OperatorInfoList* list);
void list_init(ListHead* list);

// Completions and callbacks through the daemon's environment.
void RIL_onRequestComplete(RIL_Token t, int e, void* response, size_t responselen);
void RIL_onUnsolicitedResponse(int unsolResponse, const void* data, size_t datalen);
void RIL_requestTimedCallback(RIL_TimedCallback callback, void* param,
                              const struct timeval* relativeTime);

// The request and unsolicited families, in dispatch order. Each returns nonzero
// when it took the request (and completed it) or the line.
int processSimRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processCallRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processNetworkRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processDataRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processSmsRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processMiscRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processStkRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processSSRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);

// One row of a family's request table: the request and the function that
// completes it.
typedef void (*RequestHandler)(int request, void* data, size_t datalen, RIL_Token t, int channelID);
typedef struct RequestEntry {
    int request;
    RequestHandler handler;
} RequestEntry;

int processSimUnsolicited(int simId, const char* line);
int processCallUnsolicited(int simId, const char* line);
int processNetworkUnsolicited(int simId, const char* line);
int processDataUnsolicited(int simId, const char* line);
int processSSUnsolicited(int simId, const char* line);
int processSmsUnsolicited(int simId, const char* line, const char* sms_pdu);
int processStkUnsolicited(int simId, const char* line);
int processMiscUnsolicited(int simId, const char* line);

// Services of later families that the frame calls.
int getSIMStatus(int callerId, int channelID);
void ps_service_init(void);
void* signal_process(void* param);

// The UE route-selection policy manager; empty in this system.
typedef void* (*upmAllocFptr)(size_t size);
typedef void (*upmFreeFptr)(void* p);
typedef void* (*upmCpyFptr)(void* dst, const void* src, size_t n);
typedef void* (*upmMemsetFptr)(void* p, int c, size_t n);
typedef int (*upmMemcmpFptr)(const void* a, const void* b, size_t n);
typedef void (*upmTraceFptr)(const char* text);
int upm_context_manager_init(int simId, upmAllocFptr alloc, upmFreeFptr release, upmCpyFptr cpy,
                             upmMemsetFptr set, upmMemcmpFptr cmp, upmTraceFptr trace);
// The PLMN the policy report is for: a byte and six characters.
typedef struct UpmPlmn {
    unsigned char tag;
    char plmn[6];
} UpmPlmn;
// What the evaluator gives back: its numeric text output and the route.
typedef struct UrspEvalOutput {
    int textOutput;
    unsigned char route[24];
} UrspEvalOutput;
struct UePolicyCommand;
void upm_manage_ue_policy_command_hdlr(int simId, unsigned short length, const char* list,
                                       const UpmPlmn* plmn, struct UePolicyCommand* out);
void upm_unpack_and_updt_signalled_ursp_info(const char* text);
void upm_get_packed_signalled_ursp_info(int* length, char* text);
void upm_upsi_list_pack(int* length, char* text);
int upm_get_ue_policy_info(void);
// 5: more to come (call again with the state it wrote); else the result code.
int ursp_evaluate_func(int simId, const void* descriptor, int* state, UrspEvalOutput* out);
void ursp_wlan_update_list(void);
void ursp_pdu_rel_update_list(void);
void ursp_updt_ursp_update_list(void);
void ursp_updt_ladn_update_list(void);
void ursp_updt_allow_nssai_update_list(void);

#ifdef __cplusplus
}

// Runs the table's handler of the request: 1 when the table has the request,
// 0 (nothing done) when it has not.
template <size_t N>
int dispatchRequest(const RequestEntry (&table)[N], int request, void* data, size_t datalen,
                    RIL_Token t, int channelID) {
    for (const RequestEntry& e : table) {
        if (e.request != request) continue;
        e.handler(request, data, datalen, t, channelID);
        return 1;
    }
    return 0;
}

// Rows whose handler takes only the channel and the token, or the channel, the
// data and the token: {RIL_REQUEST_GET_IMSI, requestOnChannel<request_imsi>}.
template <void (*F)(int channelID, RIL_Token t)>
void requestOnChannel(int, void*, size_t, RIL_Token t, int channelID) {
    F(channelID, t);
}
template <void (*F)(int channelID, void* data, size_t datalen, RIL_Token t)>
void requestWithData(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    F(channelID, data, datalen, t);
}
#endif
