// Radio power, the modem's work mode (the access technologies it runs), the
// preferred network type and radio capability, and the 5G display wait that
// holds back a signalling-connection report while the NR leg is gone.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int s_desiredRadioState[SIM_COUNT];
extern char s_radioOnPending[SIM_COUNT];
// Serializes radio power requests; before s_workModeMutex and s_simStatusMutex.
extern pthread_mutex_t s_radioPowerMutex[SIM_COUNT];
extern int s_workMode[SIM_COUNT];  // guarded by s_workModeMutex
// Before the wait-for-URC list's lock.
extern pthread_mutex_t s_workModeMutex;

// The last +CSCON: mode, state, access, core network.
extern int s_sigConnStatus[SIM_COUNT][4];
extern int s_lastSigConnStatus[SIM_COUNT];
extern char s_nrStatusConnected[SIM_COUNT];
// Guards s_sigConnStatusWait and s_sigConnStatus; s_sigConnStatusCond runs on the monotonic clock.
extern pthread_mutex_t s_sigConnStatusMutex;

void requestRadioPower(int channelID, void* data, size_t datalen, RIL_Token t);
void* setRadioOnWhileSimBusy(void* param);
void setRadioOnFromRegCallback(void* param);

int getMultiMode(void);
int getWorkMode(int simId);
void setWorkMode(void);
void buildWorkModeCmd(char* cmd, size_t size);
int getRadioFeatures(int simId, int useCached);
void SetLTEPreferredNetType(int channelID, void* data, size_t datalen, RIL_Token t);

int parseSigConnStatusResponse(int simId);
void* setTimeOut(void* param);

// The completion of a +SPTESTMODE request on its later line.
void dispatchSPTESTMODE(RIL_Token t, void* data, const char* line);

#ifdef __cplusplus
}

namespace kestrel {
// The fields of a +CSCON line (mode, state, access, core; 0 where left out);
// false when it has no mode.
bool parse_cscon(const char* line, int rec[4]);
// Nonzero while the 5G display wait runs.
int sig_conn_wait_running(int simId);
// The preferred network type of a work mode, -1 when none.
int network_type_of_work_mode(int workMode, bool engineering);
// The work mode of a preferred network type, -1 when the type has none.
int work_mode_of_network_type(int type, bool engineering, int simId);
}  // namespace kestrel
#endif
