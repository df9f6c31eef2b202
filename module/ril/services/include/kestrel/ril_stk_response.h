// What the library itself says to the card: TERMINAL RESPONSEs to the
// proactive commands it handles and the BIP EVENT DOWNLOAD envelopes, built as
// bytes (TS 102 223) and sent as hex text.
#pragma once

#include "kestrel/ril_stk_parser.h"

#ifdef __cplusplus
#include <string>
#include <vector>

extern "C" {
#endif

// The kinds of terminal response.
enum {
    STK_TR_PLAIN = 0,
    STK_TR_OPEN_CHANNEL = 1,
    STK_TR_CHANNEL_STATUS = 2,
    STK_TR_SEND_DATA = 3,
    STK_TR_RECEIVE_DATA = 4,
};

typedef struct StkResponseMessage {
    unsigned char result;  // general result
    unsigned char hasAdditionalInfo;
    unsigned char additionalInfo;
} StkResponseMessage;

typedef struct StkOpenChannelResponse {
    unsigned char BearerType;
    const char* bearerParam;  // hex, or null
    int bufferSize;
    int channelId;
    int linkStatus;  // 1: the link is established (channel status included)
} StkOpenChannelResponse;

// A further channel of the SIM's context list, after the one answered.
typedef struct StkChannelEntry {
    int channelId;
    int dataCallId;  // above 0: the link is up
} StkChannelEntry;

typedef struct StkChannelStatusResponse {
    int channelId;  // 0: no channel data at all
    int linkStatus;
    const StkChannelEntry* others;
    int otherCount;
} StkChannelStatusResponse;

typedef struct StkSendDataResponse {
    int channelLen;  // free bytes in the send store
} StkSendDataResponse;

typedef struct StkReceiveDataResponse {
    const char* dataStr;  // hex, or null
    int dataLen;          // bytes still waiting
} StkReceiveDataResponse;

// The kind of response to a general result for a BIP command type, -1 when
// none is sent (the mapping of the channel commands' answers).
int stkResponseKind(int result, int typeOfCommand);

// Send through a pool channel; 1 when the modem took it.
int sendTRData(int simId, const char* hex);
int sendELData(int simId, const char* hex);
// Builds and sends the response; 0 without command details.
int sendTerminalResponse(const StkCommandDetails* pCmdDet, const StkResponseMessage* msg, int simId,
                         int kind, const void* data);
// Event 9 (data available) or 10 (channel status); any other event sends nothing.
int sendEventLoop(int event, int channelId, int linkEstablished, int furtherInfo,
                  int availableLength, int simId);

#ifdef __cplusplus
}

namespace kestrel {
// The bytes of a terminal response; empty when data does not fit its kind.
std::vector<unsigned char> terminal_response_bytes(const StkCommandDetails& det,
                                                   const StkResponseMessage& msg, int kind,
                                                   const void* data);
// The bytes of a BIP EVENT DOWNLOAD envelope; empty for another event.
std::vector<unsigned char> event_envelope_bytes(int event, int channelId, int linkEstablished,
                                                int furtherInfo, int availableLength);
}  // namespace kestrel
#endif
