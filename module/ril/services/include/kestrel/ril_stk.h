// The SIM toolkit family (the STK requests, REPORT_STK_SERVICE_IS_RUNNING and
// the +SPUSAT... lines).
#pragma once

#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

// The type of a proactive command's hex text (the command details' type after
// a one- or two-byte BER length), -1 when the text is too short.
int stkCommandType(const char* hex);

// The SIM-toolkit family's entry points.
int processStkRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processStkUnsolicited(int simId, const char* line);
// A modem line as it may be traced (the frame's AtTraceFilter): the proactive
// command of a toolkit line through maskProCommand, anything else as it is.
const char* stkTraceFilter(const char* line, char* buf, size_t size);

#ifdef __cplusplus
}

#include <string>

namespace kestrel {
// The APN in use from AT+SPIPCONTEXT? on the channel; false when none.
bool stk_active_apn(int channelID, bool offerFifth, std::string& out);
// Forgets the stored command and the service flag (a modem reset; tests).
void stk_clear_service_state();
}  // namespace kestrel
#endif
