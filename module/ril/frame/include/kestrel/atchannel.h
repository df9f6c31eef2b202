// The AT channel layer: four channel records, one reader thread over all of them,
// and blocking send functions that return an AtResponseRecord.
#pragma once

#include <stdint.h>

#include "kestrel/at_tok.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_AT_CHANNELS 4
#define MAX_AT_RESPONSE 4096
#define AT_TIMEOUT_TABLE_ROWS 65

typedef enum {
    NO_RESULT = 0,   // no intermediate line expected
    NUMERIC = 1,     // one line that starts with a digit
    SINGLELINE = 2,  // one line that starts with the prefix
    MULTILINE = 3,   // every line with the prefix, or without ':'
} ATCommandType;

// Called on the reader thread for every unsolicited line; sms_pdu is the PDU line
// that followed a +CMT:/+CBM: header, else null.
typedef void (*ATUnsolHandler)(int channelID, const char* line, const char* sms_pdu);

typedef struct AtChannelRecord {
    int fd;  // -1 while closed
    int channelID;
    char* name;  // owned, "Channel%d"
    char s_ATBuffer[MAX_AT_RESPONSE + 1];
    char* s_ATBufferCur;
    char* line;
    ATCommandType type;
    const char* responsePrefix;  // caller's text
    const char* smsPDU;          // caller's text, written at the "> " prompt
    AtResponseRecord* p_response;
    ATUnsolHandler unsolHandler;
} AtChannelRecord;

typedef struct ATTimeoutRow {
    const char* prefix;
    int prefixLen;
    int timeoutSec;
} ATTimeoutRow;

extern AtChannelRecord s_ATChannel[MAX_AT_CHANNELS];
extern AtChannelRecord* s_ATChannels[MAX_AT_CHANNELS];
extern ATTimeoutRow s_ATTimeoutTable[AT_TIMEOUT_TABLE_ROWS];
extern int s_ATTableSize;
extern int s_atTimeoutCount[MAX_AT_CHANNELS];

// Reading mode for raw +CMGR/+CMGL pass-through (set by the raw AT request).
extern char read_sms_flag;
extern int read_sms_channelid;
extern char setCmgrBeginFlag;

void init_channels(int simId);
AtChannelRecord* at_open(int fd, int channelID, const char* name, ATUnsolHandler h);
int start_reader(int simId);
void at_close(AtChannelRecord* channel);
void stop_reader(int simId);
void at_set_on_reader_closed(void (*onClose)(int simId));
// Called with each command that at_send_command or _multiline is about to send
// from a requester's thread (the data family keeps its PS records in step with
// the radio's commands).
void at_set_on_command(void (*onCommand)(const char* command));
// Called on the reader thread with each line read before it is traced: returns
// the line as it may be logged, the line itself or a masked copy written into
// buf (size bytes). The toolkit family hides what the card must not see logged.
typedef const char* (*AtTraceFilter)(const char* line, char* buf, size_t size);
void at_set_trace_filter(AtTraceFilter filter);

int at_send_command(AtChannelRecord* channel, const char* command,
                    AtResponseRecord** pp_outResponse);
int at_send_command_multiline(AtChannelRecord* channel, const char* command,
                              const char* responsePrefix, AtResponseRecord** pp_outResponse);
int at_send_command_singleline(AtChannelRecord* channel, const char* command,
                               const char* responsePrefix, AtResponseRecord** pp_outResponse);
int at_send_command_numeric(AtChannelRecord* channel, const char* command,
                            AtResponseRecord** pp_outResponse);
int at_send_command_sms(AtChannelRecord* channel, const char* command, const char* pdu,
                        const char* responsePrefix, AtResponseRecord** pp_outResponse);
int at_send_command_snvm(AtChannelRecord* channel, const char* command, const char* pdu,
                         const char* responsePrefix, AtResponseRecord** pp_outResponse);
int at_handshake(AtChannelRecord* channel);

int64_t getATTimeoutMesc(const char* command);

void setSmsEditMode(char mode);
char getSmsEditMode(void);
void setSmsEditModeUseChannel(int channelID);
int getSmsEditModeUseChannel(void);

#ifdef __cplusplus
}

namespace kestrel {
// The command is `text` (in any case), line ends after it left out.
bool is_command(const char* command, const char* text);
}  // namespace kestrel
#endif
