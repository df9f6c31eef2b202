// Not built yet: the signal-strength thread. The frame links these until the family lands;
// the family's folder then replaces this one (module/ril/CMakeLists.txt).
#include "kestrel/ril_frame.h"

extern "C" {

void* signal_process(void* param) {
    (void)param;
    return nullptr;
}

}  // extern "C"
