// The SIM family's card access: SIM I/O (+CRSM, +CRLA), APDUs on the basic and
// logical channels, the answer to reset, authentication, ISIM and SIM power;
// and the facility locks and SIM-lock requests.
#pragma once

#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
#include <string>
#include <vector>

extern "C" {
#endif

// The 15-byte SIM GET RESPONSE of a USIM FCP template as 30 hex characters
// (hex must hold 31); null when the template cannot be converted.
char* convertUsimToSim(const unsigned char* fcp, int len, char* hex);
// RFC 4648 base64. decode returns the bytes written (out holds at least
// 3 * (strlen(text) / 4 + 1)), -1 for a text that is not base64.
int base64_decode(const char* text, unsigned char* out);
// out holds 4 * ((len + 2) / 3) + 1.
void base64_encode(const unsigned char* in, char* out, int len);

int initISIM(int channelID);
void requestSIMPower(int channelID, int* data, RIL_Token t);
void requestFacilityLock(int channelID, void* data, size_t datalen, RIL_Token t);
int getRemainTimes(int channelID, const char* facility);
int getNetLockRemainTimes(int channelID, int lock);
void buildOperatorLockCode(int channelID, char* out /* 9 */);
void catSimLockWhiteListString(int channelID, void* data, size_t datalen, RIL_Token t);
void padWhiteListEntry(char* out, const char* mcc, const char* mnc, int mncLen);
// The lock family's requests (42, 43, 4023 to 4027); 1 when taken.
int processSimLockRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);

#ifdef __cplusplus
}

namespace kestrel {
// Modem answers, the line as received (prefix included); false when it does
// not parse.
// "+CRSM: <sw1>,<sw2>[,<hex>]" (and +CRLA).
bool parse_sim_io_reply(const char* line, int* sw1, int* sw2, std::string* response);
// "+CSIM: <len>,<hex with SW1 SW2 last>" (and +CGLA).
bool parse_apdu_reply(const char* line, int* sw1, int* sw2, std::string* response);
// "+SPCCHO: <id>[,<sw text>[,<select response hex>]]": the ints of the
// open-channel answer. With both_needed the status and select response must be there.
bool parse_open_channel_reply(const char* line, bool both_needed, std::vector<int>* out);
}  // namespace kestrel
#endif
