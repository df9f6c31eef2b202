// Requests that wait for the unsolicited line that finishes them, with a time limit
// run by one thread of its own.
#pragma once

#include <sys/time.h>

#include "rild/ril_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ril_event {
    struct ril_event* next;
    struct ril_event* prev;
    int fd;                  // -1 for a timer
    struct timeval timeout;  // expiry on the monotonic clock
    void (*func)(void* param);
    void* param;
} ril_event;

typedef struct AsyncCmdEntry {
    void* data;          // owned, freed with the entry
    const char* prefix;  // caller's fixed text
    RIL_Token token;
    int simId;
    ril_event timerEvent;
} AsyncCmdEntry;

typedef void (*AsyncCmdDispatcher)(RIL_Token t, void* data, const char* line);

typedef struct AsyncCmdTableRow {
    const char* prefix;
    int prefixLen;
    AsyncCmdDispatcher dispatcher;
} AsyncCmdTableRow;

// Names the dispatcher that completes the requests waiting on lines with the
// prefix; set when the library is loaded, before any request.
void registerAsyncCmdDispatcher(const char* prefix, AsyncCmdDispatcher dispatcher);

void addAsyncCmdList(int simId, RIL_Token t, const char* prefix, void* data, int timeoutSec);
// 1 when the entry was still waiting (and is now gone), 0 when none was.
int removeAsyncCmdList(RIL_Token t, const char* prefix);
void checkAndCompleteRequest(int simId, const char* prefix, const char* line);
void onRequestComplete(AsyncCmdEntry* entry, const char* line);
void* startAsyncCmdHandlerLoop(void* param);
void asyncCmdHandlerLoop(void);
void setRilEvent(ril_event* ev, int fd, void (*func)(void*), void* param);
void addRilEvent(ril_event* ev, const struct timeval* relativeTime);
void getNow(struct timeval* out);

#ifdef __cplusplus
}
#endif
