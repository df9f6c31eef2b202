// A test-only command: AT+TAUDINIT runs the audio start-up now, as the phase-2
// sequence will.
#include "at_api.h"
#include "zor_audio.h"

namespace {
int exec_taudinit(ATCmdContext*) {
    zor_at_audio_init();
    return ZOR_AT_OK;
}
}  // namespace

ZOR_AT_SECTION_ROW(ZOR_AT_ORDER_ANY, ZOR_AT_CMD, "+TAUDINIT", exec_taudinit);
