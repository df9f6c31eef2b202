// The SIM family: SIM state, card status, PIN/PUK entry and change, the retry
// counters, the SIM poll while busy and the +ECIND indications; SIM presence.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// SIM states of getSIMStatus.
enum {
    SIM_ABSENT = 0,
    SIM_NOT_READY = 1,
    SIM_READY = 2,
    SIM_PIN = 3,
    SIM_PUK = 4,
    SIM_NETWORK_PERSONALIZATION = 5,
};

// Retry counters: 0 pin, 1 pin2, 2 puk, 3 puk2.
enum { UNLOCK_PIN = 0, UNLOCK_PIN2 = 1, UNLOCK_PUK = 2, UNLOCK_PUK2 = 3 };

extern int s_appType[SIM_COUNT];
// Held for the whole of getSIMStatus; after s_radioPowerMutex, before
// s_simPresentMutex and s_remainTimesMutex.
extern pthread_mutex_t s_simStatusMutex[SIM_COUNT];
extern pthread_mutex_t s_remainTimesMutex;
extern pthread_mutex_t s_simPresentMutex;

typedef struct SimBusy {
    char busy;  // CME 14 seen; cleared by the SIM poll
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // signalled when busy clears
} SimBusy;
extern SimBusy s_simBusy[SIM_COUNT];

int getSimType(int channelID);
int getSimlockRemainTimes(int channelID, int type);
void setPinPukRemainTimes(int type, int remainTimes, int simId);
void notifySIMStatus(int channelID, RIL_Token t);
void onSimStatusChanged(int simId, const char* line);
void pollSimStateCallback(void* param);
void setSimLockedStateCallback(void* param);
void setSimNotReadyStateCallback(void* param);
void sendSimIndicationDelayed(void* param);

void setSimPresent(int simId, int hasSim);
int isSimPresent(int simId);
void initSIMPresentState(void);
extern int s_presentSIMCount;  // guarded by s_presentSIMCountMutex
extern pthread_mutex_t s_presentSIMCountMutex;

// Links to the SIM file, APDU and lock families (their requests and lines),
// and to the SIM toolkit's running flag.
int processSimFileRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
void processSimLockUnsolicited(int simId, const char* line);
int initISIM(int channelID);
extern int s_imsInitISIM[SIM_COUNT];
extern int s_simSessionId[SIM_COUNT];
extern int s_stkServiceRunning[SIM_COUNT];

// The SIM family's entry points; the SIM poll's read (1 not ready, 2 ready, else absent
// or locked); the completion of a +CLCK request on its later line.
int processSimRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processSimUnsolicited(int simId, const char* line);
int getSIMStatus(int callerId, int channelID);
void dispatchCLCK(RIL_Token t, void* data, const char* line);

#ifdef __cplusplus
}

namespace kestrel {
// The SIM state of a "+CPIN:" text (after the prefix), 1 when it does not parse,
// 0 when it is not known.
int sim_state_of_cpin(const char* text);
// Caches the PIN a request proved (memory only).
void cache_sim_pin(int simId, const char* pin);
// Forgets the cached PIN (tests, and when the card goes).
void clear_pin_cache(int simId);
}  // namespace kestrel
#endif
