// REFRESH and SEND DTMF, the proactive commands the library answers partly
// itself (each on a thread of its own).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void retrieveRefresh(int simId, const char* hex);
void startStkSendDtmf(int simId, const char* hex);
// The modem's "+SPUSATREFRESH:" result of a REFRESH.
void onStkRefreshResult(int simId, const char* line);
// The calls AT+CLCC lists (0 also when it fails), and one AT+VTS tone (< 0 on failure).
int phoneIsIdle(int simId);
int sendDtmfData(int simId, char c);

#ifdef __cplusplus
}

#include <string>

namespace kestrel {
// "+SPUSATREFRESH: <result>,<n>,<n quoted files, or one text when n is 0>,<aid>":
// the files joined with "," (at most 127 characters); false when malformed.
bool parse_refresh_line(const char* line, int& result, std::string& files);
}  // namespace kestrel
#endif
