// Stand-in links for the GSPS follow-up until its own file is in the library;
// the real definitions win over these.
#include "common/log.h"
#include "data_internal.h"

extern "C" {
__attribute__((weak)) int s_gspsCid = 0;
__attribute__((weak)) int s_gspsEthState = 0;
__attribute__((weak)) void startGSPS(void* simIdPtr) {
    (void)simIdPtr;
    LOG_D("startGSPS cid  %d, eth state: %d", s_gspsCid, s_gspsEthState);
}
}
