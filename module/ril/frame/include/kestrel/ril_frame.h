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

// Completions and callbacks through the daemon's environment.
void RIL_onRequestComplete(RIL_Token t, int e, void* response, size_t responselen);
void RIL_onUnsolicitedResponse(int unsolResponse, const void* data, size_t datalen);
void RIL_requestTimedCallback(RIL_TimedCallback callback, void* param,
                              const struct timeval* relativeTime);

// What the families give the frame: the request and line functions, asked in
// their order until one returns nonzero (having completed the request or taken
// the line), and the steps of RIL_Init and of the radio state that are a
// family's. Any of them may be null.
typedef int (*RilRequestFamily)(int request, void* data, size_t datalen, RIL_Token t,
                                int channelID);
typedef int (*RilLineFamily)(int simId, const char* line, const char* sms_pdu);
typedef struct RilFamilies {
    const RilRequestFamily* requests;     // ends with null
    const RilLineFamily* lines;           // ends with null
    void (*beforeStart)(void);            // RIL_Init, before the modem watcher starts
    void* (*signalLoop)(void* param);     // RIL_Init's last thread
    void (*afterStart)(void);             // RIL_Init's last step
    void (*nrModemReady)(int channelID);  // end of the modem's set-up on an NR module
    // The SIM poll after the radio comes on: 1 not ready yet, 2 ready, else absent or locked.
    int (*simStatus)(int callerId, int channelID);
} RilFamilies;

// The function of a request-table row that completes the request.
typedef void (*RequestHandler)(int request, void* data, size_t datalen, RIL_Token t, int channelID);

// Set once, when the library is loaded, before RIL_Init.
void setRilFamilies(const RilFamilies* families);

#ifdef __cplusplus
}

// One row of a family's request table. A plain row names the function that
// completes the request: {RIL_REQUEST_DIAL, requestWithData<request_dial>}. A
// command row holds the command (a format for an int request's value, and the
// reply's prefix for a query) and the kind of completion that sends it:
// {RIL_REQUEST_UDUB, kCallBySuccess, "AT+CHLD=0"} (the kinds are the families' kit's).
struct RequestEntry;
typedef void (*CommandRun)(const RequestEntry& row, void* data, size_t datalen, RIL_Token t,
                           int channelID);
struct RequestEntry {
    constexpr RequestEntry(int request, RequestHandler handler)
        : request(request), handler(handler) {}
    constexpr RequestEntry(int request, CommandRun run, const char* command,
                           const char* prefix = nullptr)
        : request(request), run(run), command(command), prefix(prefix) {}
    int request;
    RequestHandler handler = nullptr;
    CommandRun run = nullptr;
    const char* command = nullptr;
    const char* prefix = nullptr;
};

// Runs the table's row of the request: 1 when the table has the request,
// 0 (nothing done) when it has not.
template <size_t N>
int dispatchRequest(const RequestEntry (&table)[N], int request, void* data, size_t datalen,
                    RIL_Token t, int channelID) {
    for (const RequestEntry& e : table) {
        if (e.request != request) continue;
        if (e.run)
            e.run(e, data, datalen, t, channelID);
        else
            e.handler(request, data, datalen, t, channelID);
        return 1;
    }
    return 0;
}

// Rows whose handler takes only the token, only the channel and the token, or
// the channel, the data and the token:
// {RIL_REQUEST_GET_IMSI, requestOnChannel<request_imsi>}. A handler that serves
// several requests which differ by one value takes the plain form and reads
// `request` itself.
template <void (*F)(RIL_Token t)>
void requestWithToken(int, void*, size_t, RIL_Token t, int) {
    F(t);
}
template <void (*F)(int channelID, RIL_Token t)>
void requestOnChannel(int, void*, size_t, RIL_Token t, int channelID) {
    F(channelID, t);
}
template <void (*F)(int channelID, void* data, size_t datalen, RIL_Token t)>
void requestWithData(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    F(channelID, data, datalen, t);
}
#endif
