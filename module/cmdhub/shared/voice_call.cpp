#include "voice_call.h"

#include <atomic>

namespace {

std::atomic<uint8_t> voice_call_active{0};

}  // namespace

void voice_call_active_set(uint8_t value) {
    voice_call_active = value;
}

uint8_t voice_call_active_get() {
    return voice_call_active.load();
}
