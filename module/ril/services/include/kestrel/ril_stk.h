// The SIM toolkit family (requests 67, 69, 70, 71, 103, 4017 and the
// +SPUSAT... lines): see ril_frame.h for its entry points.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The type of a proactive command's hex text (the command details' type after
// a one- or two-byte BER length), -1 when the text is too short.
int stkCommandType(const char* hex);

// Links to the REFRESH, SEND DTMF and BIP channel handling (own threads).
void recordStkRefresh(int simId, const char* hex);
void startStkSendDtmf(int simId, const char* hex);
void bipCommandThread(int simId, const char* hex);
void onStkRefreshResult(int simId, const char* line);

#ifdef __cplusplus
}

namespace kestrel {
// Forgets the stored command and the service flag (a modem reset; tests).
void stk_clear_service_state();
}  // namespace kestrel
#endif
