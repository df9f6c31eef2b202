// BIP channels: the channel operations a BIP command starts, the channel's
// data call and its socket.
#pragma once

#include "kestrel/ril_stk_context.h"

#ifdef __cplusplus
extern "C" {
#endif

// The channel operations. The wind-down ends the channel's socket and threads
// and releases its data call (an answer of 0x30 or 0x3A, a replaced context).
void windDownStkContext(StkContext* ctx);
// Stops the channel's socket and threads without a wait or an AT command (a
// modem reset): they end on their own and let the context go.
void stkShutdownChannel(StkContext* ctx);
void lunchOpenChannel(StkContext* ctx);
void lunchCloseChannel(StkContext* ctx);
void lunchSendData(StkContext* ctx);
void lunchReceiveData(StkContext* ctx);
void lunchGetChannelStatus(StkContext* ctx, int channelId);
// The channel's data call: openchannelCid, -1 when it failed.
void SetupStkConnect(StkContext* ctx, int simId);
void endConnectivity(StkContext* ctx, int simId);
// The socket bound to the call's interface and connected; 1, or -1.
int createSocket(StkContext* ctx);
// The free length to report: mode 1 (an immediate send) starts the count
// again, others add the bytes just stored; 255 from 238 up.
int CalcChannelDataLen(int mode, int sendLen, StkContext* ctx);

#ifdef __cplusplus
}
#endif
