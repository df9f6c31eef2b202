// The data family's modem lines: PDN and bearer events, call ends, GSPS, RAU,
// PS errors, card swap and PDP expiry, with the timed follow-ups that need the
// modem (the reader thread may not send).
#pragma once

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// The record every data timed callback gets and frees; cid points to cidValue
// or is null (none).
typedef struct DataEventRecord {
    int simId;
    int* cid;
    int cidValue;
} DataEventRecord;

// A record on the heap for a timed callback; cid < 0 gives none.
DataEventRecord* newDataEventRecord(int simId, int cid);

int processDataUnsolicited(int simId, const char* line);

void queryVideoCid(void* param);
void onDataReAttach(void* param);
void sendDataCallListCallback(void* param);

#ifdef __cplusplus
}
#endif
