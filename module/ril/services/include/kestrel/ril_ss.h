// Supplementary services: call forwarding (+CCFCU and +CCFC), call waiting,
// CLIR, CLIP, COLP and COLR, the barring password, USSD and dialled service
// strings, and the USSD and supplementary-service notifications.
#pragma once

#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

void requestQueryCOLP(int channelID, RIL_Token t);
void requestQueryCOLR(int channelID, RIL_Token t);

// The supplementary-service family's entry points.
int processSSRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processSSUnsolicited(int simId, const char* line);

#ifdef __cplusplus
}

#include <atomic>
#include <string>

// 1 while a USSD request of ours waits for the network's +CUSD answer; the
// request thread sets it, the reader thread clears it.
extern std::atomic<int> s_ussdRun[SIM_COUNT];
// Set by the data events when +SPERROR reports the USSD as refused while one
// runs; the next +CUSD without text reads and clears it.
extern std::atomic<int> s_ussdError[SIM_COUNT];

namespace kestrel {

// The fields a call-forward command is built from; requests 33 and 34 use
// service type 2 and an empty rule set.
struct CallForwardArgs {
    int status = 0;
    int reason = 0;
    int serviceType = 2;
    int toa = 0;
    std::string number;
    int serviceClass = 0;
    std::string ruleset;
    int timeSeconds = 0;
};
// AT+CCFCU (ccfcu) or AT+CCFC.
std::string build_call_forward_command(bool ccfcu, const CallForwardArgs& args);
// One query answer line into rec (its texts point into line, which is cut up);
// false when the line is skipped. extended reads the service type and rule set.
bool parse_call_forward_line(char* line, bool ccfcu, bool extended, RIL_CallForwardInfoUri& rec);

// A "+CUSD:" line.
struct UssdNotice {
    enum Kind { NoType, TypeOnly, Bad, Text } kind = NoType;
    std::string type;
    std::string text;  // UTF-8
    std::string dcs;
};
UssdNotice parse_cusd(const char* line);
// USSD hex text as UTF-8: "15" GSM 7-bit one septet a byte, "72" UCS-2, else "".
std::string decode_ussd_text(const char* hex, const std::string& dcs);

}  // namespace kestrel
#endif
