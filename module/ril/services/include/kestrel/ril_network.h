// The network family: registration and operator, cell information, the
// engineering queries and the network URCs.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include "kestrel/ril_frame.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int s_CSRegStateDetail[SIM_COUNT];
extern int s_PSRegStateDetail[SIM_COUNT];
extern int s_PSRegState[SIM_COUNT];  // guarded by s_LTEAttachMutex
extern pthread_mutex_t s_LTEAttachMutex[SIM_COUNT];
extern int s_in4G[SIM_COUNT];
extern char s_nrStatusNotRestricted[SIM_COUNT];
extern int s_imsRegistered[SIM_COUNT];
extern int s_manualSearchNetworkId;
extern pthread_mutex_t s_cellIdMutex;

int mapAcTToRadioTech(int act);
int is4G(int act, int radioTech, int simId);
void requestRegistrationState(int request, void* data, size_t datalen, RIL_Token t, int channelID);
void requestNetworkList(int channelID, void* data, size_t datalen, RIL_Token t);
void requestNeighboringCellIds(int channelID, void* data, size_t datalen, RIL_Token t);
void requestQueryLTECtcc(int channelID, void* data, size_t datalen, RIL_Token t, int variant);
int extract_line(const char* input, char** out, int direction, int n, char symbol);

// Links to the radio-power and work-mode family: the requests it takes, the
// +CREG completion of a radio-on, +CSCON and the 5G display wait.
int processRadioPowerRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
void radioOnCregLine(int simId, const char* line);
void cscon_unsol(int simId, const char* line);
void cancelTimeOut(void* param);

// The network family's entry points.
int processNetworkRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID);
int processNetworkUnsolicited(int simId, const char* line);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace kestrel {

// The fields of a registration reply line, -1 where absent.
struct RegistrationFields {
    int status = -1, area = -1, cell = -1, act = -1;
    int nr[3] = {-1, -1, -1};
};
// Reads a +CREG/+CGREG/+CEREG/+C5GREG/+CIREG reply line by its comma count;
// false for 7 or more commas or a field that does not parse.
bool parse_registration_line(const char* line, RegistrationFields& out);
// The detail stored for a status (0-5 and 12-14 unchanged, 8 and 10 to 10, else 4).
int registration_detail(int status);

// One +COPS=? entry.
struct NetworkEntry {
    int status = 0;
    std::string longName, shortName, numeric;
    int act = 0;
};
// The groups of a +COPS=? line; false for ",,,," or two or fewer groups.
bool parse_network_list(const char* line, std::vector<NetworkEntry>& out);
const char* network_status_name(int status);

// The cell records of +SPFREQSCAN: result 1 with cells, or 2; false when a
// field does not parse (the line is dropped).
bool parse_freq_scan(const char* line, int& result, std::vector<int>& cells);
// The 11-int records of +SPNRCHANNEL; false when a field does not parse.
bool parse_nr_channels(const char* line, std::vector<int>& records);

}  // namespace kestrel
#endif
