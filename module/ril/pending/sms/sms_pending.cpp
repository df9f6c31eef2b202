// Not built yet: SMS requests and events. The frame links these until the family lands;
// the family's folder then replaces this one (module/ril/CMakeLists.txt).
#include "kestrel/ril_frame.h"

extern "C" {

int processSmsRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    (void)request, (void)data, (void)datalen, (void)t, (void)channelID;
    return 0;
}

int processSmsUnsolicited(int simId, const char* s, const char* sms_pdu) {
    (void)simId, (void)s, (void)sms_pdu;
    return 0;
}

}  // extern "C"
