// Audio settings the call commands read.
#pragma once

// The VTA flag that every DTMF tone command carries: persist.zor_audio.vta as a
// strict decimal 0 or 1, 1 when unset or unreadable.
int zor_audio_vta_get();
