// Not built yet: miscellaneous requests and events. The frame links these until the family lands;
// the family's folder then replaces this one (module/ril/CMakeLists.txt).
#include "kestrel/ril_frame.h"

extern "C" {

int processMiscRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    (void)request, (void)data, (void)datalen, (void)t, (void)channelID;
    return 0;
}

int processMiscUnsolicited(int simId, const char* s) {
    (void)simId, (void)s;
    return 0;
}

}  // extern "C"
