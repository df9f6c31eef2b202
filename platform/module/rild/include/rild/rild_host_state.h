// Build-host extras of the support library: what the stand-in recorded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The last value given to g_tarvo_channel_state_set (-1 before the first call).
int rild_channel_state_get(void);

#ifdef __cplusplus
}
#endif
