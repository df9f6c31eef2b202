// The call family: voice, emergency, conference, DTMF and IMS/video-call
// requests, the emergency-number test, the current-call records, and the call,
// IMS and video-call lines of the modem with their timed follow-ups.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// The cause of the last call end (65535: none yet); every dial resets it, the
// data family's ^CEND line writes it. Guarded by s_callMutex.
extern int s_callFailCause[SIM_COUNT];
extern pthread_mutex_t s_callMutex[SIM_COUNT];
// The active video call's id, -1 when none.
extern int s_videoCallId;
// Set when a held or waiting call was seen; SET_MUTE reads and clears it.
extern int s_maybeAddCall;

// One +CLCC line (release calls by state).
typedef struct RIL_Call {
    int state;  // +CLCC stat 0-5
    int index;
    int toa;
    char isMpty;
    char isMT;
    char isVoice;     // mode 0
    char* number;     // into the parsed line, null when absent
    char* lastField;  // the line's last field, null when there are none after type
} RIL_Call;

int processCallRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processCallUnsolicited(int simId, const char* line);

// 1 when the number is an emergency number; *category is written only when the
// network's list gives one.
int isEccNumber(int simId, const char* number, int* category);

// Parse one reply line in place (the records point into it); 0, or -1 when the
// line is invalid.
int callFromCLCCLine(char* line, RIL_Call* p_call);
int callFromCLCCLineVoLTE(char* line, RIL_Call_VoLTE* p_call);

void requestLastCallFailCause(int channelID, void* data, size_t datalen, RIL_Token t);
// The audio path's step after every current-calls reply.
void process_calls(int countCalls);

// The two dials; a null token completes nothing (the redials).
void dialNormalNumber(int channelID, const char* number, int clir, RIL_Token t);
void dialEmergencyNumber(int channelID, const char* number, int clir, int category, RIL_Token t);

// Timed callbacks of the call lines and the emergency-number query thread.
void sendCSCallStateChanged(void* param);
void sendIMSCallStateChanged(void* param);
void onCallCSFallBackAccept(void* param);
void onSSCallCSFallBackAccept(void* param);
void onDowngradeToVoice(void* param);
void excuteSrvccPendingOperate(void* param);
void redialWhileCallFailed(void* param);
void dialEmergencyWhileCallFailed(void* param);
void* queryEccNetworkList(void* param);

#ifdef __cplusplus
}

#include <string>

namespace kestrel {
// The network's emergency list as request 4028 stored it; "" with the flag
// false when none is stored.
std::string stored_ecc_list(int simId, bool* stored = nullptr);
// Forgets the stored list, the DTMF queue, the fail cause, the video call id and
// the call count (tests).
void reset_call_state();
}  // namespace kestrel
#endif
