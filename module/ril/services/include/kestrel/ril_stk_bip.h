// The BIP commands' worker, the OPEN CHANNEL confirmation, the responses to a
// context's command and the BIP events.
#pragma once

#include "kestrel/ril_stk_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Runs a BIP proactive command (OPEN, CLOSE CHANNEL, SEND, RECEIVE DATA, GET
// CHANNEL STATUS) on a thread of its own.
void bipCommandThread(int simId, const char* hex);

// "single" BIP mode: the context a new OPEN CHANNEL replaces is wound down
// and released first.
void stkPrepareOpenChannel(int simId);
// An OPEN CHANNEL waits for the user's answer to its DISPLAY TEXT.
int stkOpenChannelDialogPending(int simId);
// The host's terminal response to that DISPLAY TEXT: its general result's
// high digit accepts (0), refuses (1) or times out (other).
void stkConfirmOpenChannel(int simId, const char* hex);
void stkClearOpenChannelDialog(int simId);

// The response to the context's command, by the result's kind; 0 when none
// is sent. addInfo < 0: no additional information.
int onCmdResponse(StkContext* ctx, const StkResponseMessage* msg, int type, int simId);
int sendChannelResponse(StkContext* ctx, int result, int addInfo, int simId);
int sendChannelStatusResponse(StkContext* ctx, int result, int addInfo, int simId);
int SendDataResponse(StkContext* ctx, int freeLength, int result, int addInfo, int simId);
int ReceiveDataResponse(StkContext* ctx, const char* hex, int remaining, int result, int addInfo,
                        int simId);
int SendCloseChannelResponse(StkContext* ctx, int result, int addInfo, int simId);

// BIP events to the card: data available (9, the context's receiveDataLen)
// and channel status (10, sent only when it differs from the last one sent).
int sendSetUpEventResponse(StkContext* ctx, int event, int value, int simId);
int sendEventDataAvailable(StkContext* ctx, int simId);
int sendEventChannelStatus(StkContext* ctx, int simId);
// A timed callback when a data call ends with cause 104: the channel on that
// call reports its link dropped.
typedef struct StkEventLoopArg {
    int simId;
    int* cid;
} StkEventLoopArg;
void sendEvenLoopThread(void* param);

#ifdef __cplusplus
}
#endif
