// Not built yet: data unsolicited events. The frame links this until the family
// lands; the family's folder then replaces this one (module/ril/CMakeLists.txt).
#include "kestrel/ril_frame.h"

extern "C" {

int processDataUnsolicited(int simId, const char* s) {
    (void)simId, (void)s;
    return 0;
}

}  // extern "C"
