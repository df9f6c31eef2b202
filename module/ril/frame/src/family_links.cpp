// The links of the two dispatch chains and the services of later families that
// the frame calls. Each is a weak default that takes nothing; a family's own
// definition replaces it when that family is built.
#include "kestrel/ril_frame.h"

#define KESTREL_WEAK __attribute__((weak))

extern "C" {

#define EMPTY_REQUEST_FAMILY(name)                                                        \
    KESTREL_WEAK int name(int request, void* data, size_t datalen, RIL_Token t, int ch) { \
        (void)request, (void)data, (void)datalen, (void)t, (void)ch;                      \
        return 0;                                                                         \
    }
EMPTY_REQUEST_FAMILY(processCallRequest)
EMPTY_REQUEST_FAMILY(processDataRequest)
EMPTY_REQUEST_FAMILY(processSmsRequests)
EMPTY_REQUEST_FAMILY(processMiscRequests)
EMPTY_REQUEST_FAMILY(processStkRequests)
EMPTY_REQUEST_FAMILY(processSSRequests)

#define EMPTY_UNSOL_FAMILY(name)                      \
    KESTREL_WEAK int name(int simId, const char* s) { \
        (void)simId, (void)s;                         \
        return 0;                                     \
    }
EMPTY_UNSOL_FAMILY(processCallUnsolicited)
EMPTY_UNSOL_FAMILY(processDataUnsolicited)
EMPTY_UNSOL_FAMILY(processSSUnsolicited)
EMPTY_UNSOL_FAMILY(processStkUnsolicited)
EMPTY_UNSOL_FAMILY(processMiscUnsolicited)

KESTREL_WEAK int processSmsUnsolicited(int simId, const char* s, const char* sms_pdu) {
    (void)simId, (void)s, (void)sms_pdu;
    return 0;
}

}  // extern "C"
