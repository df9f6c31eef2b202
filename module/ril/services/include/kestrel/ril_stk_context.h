// The SIM toolkit's BIP state: one context per open channel in a list, and
// the channel ids 1 to 7. One mutex guards the list and the ids; a context
// stays allocated while any thread holds it (getStkContext ... putStkContext).
#pragma once

#include <pthread.h>

#include "kestrel/ril_stk_parser.h"
#include "kestrel/ril_stk_response.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STK_BIP_CHANNELS 7
#define STK_SEND_STORE 8192

typedef struct StkChannelStatus {
    int channelId;
    int furtherInfo;
    int linkEstablished;
} StkChannelStatus;

typedef struct StkContext {
    int simId;
    int channel_id;  // 1 to 7
    int tcpSocket;   // -1 when closed
    int udpSocket;
    int openchannelCid;  // the channel's data call, -1 when none
    int total;           // bytes stored by SEND DATA since the last immediate send
    int receiveDataLen;
    int receiveDataOffset;
    int running;
    int receiveThreadRunning;
    int mChannelEstablished;
    char sendDataStorer[STK_SEND_STORE];
    unsigned char* mRecevieData;
    pthread_mutex_t sendMutex, receivedDataMutex, closeMutex, receiveThreadMutex;
    StkChannelStatus reported;  // the channel status to report
    StkChannelStatus lastSent;  // the last one sent in an event
    OpenChannelData* pOCData;
    SendChannelData* pSCData;
    ReceiveChannelData* pRDData;
    CloseChannelData* pCCData;
    StkCommandDetails* pCmdDet;  // the command being answered
    // The channel's threads: the open worker (data call, then socket) and the
    // receive thread. Their handles, the closing flag and the descriptors'
    // changes are under closeMutex; the wind-down joins both threads before
    // the descriptor is closed.
    pthread_t workerThread, receiveThread;
    int workerStarted, receiveStarted;
    int closing;
    int refs;  // holders, the list included; under the list mutex
    int listed;
} StkContext;

// A zero-filled context with its sockets closed and no data call.
StkContext* createStkContext(void);
// Takes a channel id (waiting for one) and the OPEN CHANNEL data and details
// (owned from then on); 0 without a context.
int initStkContext(StkContext* ctx, int simId, OpenChannelData* oc, StkCommandDetails* det);
int addToStkContextList(StkContext* ctx, int simId);
// Unlinks it; released when its last holder lets go. 0 when it was not listed.
int removeFromStkContextList(StkContext* ctx, int simId);
// The first context with the channel id (or data call id), held: give it back
// with putStkContext. Null when none.
StkContext* getStkContext(int simId, int channelId);
StkContext* getStkContextUseCid(int simId, int cid);
void putStkContext(StkContext* ctx);
// One more hold on a context already held (a thread started for it).
void holdStkContext(StkContext* ctx);
// The channels of the list other than skipChannel, in list order, for GET
// CHANNEL STATUS; returns how many were written.
int stkOtherChannels(int simId, int skipChannel, StkChannelEntry* out, int max);
int stkContextCount(int simId);

int getBipChannel(int simId);
void putBipChannel(int simId, int id);
// The id of the last OPEN CHANNEL, 0 when none.
int stkCurrentOpenChannel(int simId);
void setStkCurrentOpenChannel(int simId, int id);

// Clean-up after a modem reset: the service flag, the stored command, every
// context and every id.
void onModemReset_Stk(void);

#ifdef __cplusplus
}
#endif
