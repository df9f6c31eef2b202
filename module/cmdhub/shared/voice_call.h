// The voice-call flag: set by the call audio rows while a call has its audio
// path, read by the LED thread.
#pragma once

#include <cstdint>

void voice_call_active_set(uint8_t value);
uint8_t voice_call_active_get();
