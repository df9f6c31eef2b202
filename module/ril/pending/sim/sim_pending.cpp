// Not built yet: the SIM family. The frame links these until the family lands;
// the family's folder then replaces this one (module/ril/CMakeLists.txt).
#include "kestrel/ril_frame.h"

extern "C" {

int processSimRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    (void)request, (void)data, (void)datalen, (void)t, (void)channelID;
    return 0;
}

int processSimUnsolicited(int simId, const char* s) {
    (void)simId, (void)s;
    return 0;
}

// No card is known without the family: absent.
int getSIMStatus(int callerId, int channelID) {
    (void)callerId, (void)channelID;
    return 0;
}

}  // extern "C"
