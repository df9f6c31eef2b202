// Signal strength: the +CSQ/+CESQ converters, the measurement globals, the
// signal-strength requests and the smoothing thread.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <atomic>

#include "kestrel/at_tok.h"
#include "kestrel/ril_frame.h"

// Latest converted values per SIM, written by the converters and read by the
// signal thread without locks.
extern std::atomic<int> rssi[SIM_COUNT], berr[SIM_COUNT];
extern std::atomic<int> rxlev[SIM_COUNT], ber[SIM_COUNT], rscp[SIM_COUNT], ecno[SIM_COUNT],
    rsrq[SIM_COUNT], rsrp[SIM_COUNT];
extern std::atomic<int> ss_rsrq[SIM_COUNT], ss_rsrp[SIM_COUNT], ss_sinr[SIM_COUNT];
// 0 while the screen is off (the screen-state request sets it).
extern std::atomic<int> s_screenState;

// The wake-up of the signal thread; held only around the signal and the wait.
extern pthread_mutex_t s_signalProcessMutex;
extern pthread_cond_t s_signalProcessCond;

constexpr int kSignalShortInts = 12;  // 48 bytes
constexpr int kSignalLongInts = 20;   // 80 bytes
constexpr int kSignalWindow = 10;

extern "C" {
int csq_unsol_rsp(const char* line, int simId, char* out);   // out: 128 bytes
int cesq_unsol_rsp(const char* line, int simId, char* out);  // out: 128 bytes
int csq_execute_cmd_rsp(const AtResponseRecord* resp, AtResponseRecord** out);
int cesq_execute_cmd_rsp(const AtResponseRecord* resp, AtResponseRecord** out);
int predictSignalByLeastSquares(const int* window);
void* signal_process(void* param);
}

namespace kestrel {

// One value converted as the modem's vendor scale asks.
int convert_csq_rssi(int v);
int convert_csq_ber(int v);
int convert_cesq_rxlev(int v);
int convert_cesq_rscp(int v);
int convert_cesq_rsrp(int v);
int convert_nr_rsrp(int v);

// A record in the RIL signal layout with every field absent.
void signal_record_init(int* record, int ints);
// Fills a long record from a rewritten "+CESQ: ..." line; false when it does
// not parse.
bool signal_record_from_cesq(const char* line, int* record);
// Fills a short record from a rewritten "+CSQ:..." line.
bool signal_record_from_csq(const char* line, int* record);

// The smoothing windows of the signal thread, oldest first.
struct SignalWindows {
    int rsrp[kSignalWindow] = {};
    int rscp[kSignalWindow] = {};
    int rxlev[kSignalWindow] = {};
    int rssi[kSignalWindow] = {};
};

struct SignalValues {
    int rsrp = 0, rscp = 0, rxlev = 0, rssi = 0, ber = 0;
};

// One pass of the signal thread over the current values. Returns false when the
// values are steady (no report), else fills the 12-int record to report.
bool signal_pass(SignalWindows& windows, const SignalValues& current, bool lte, int* record);

// Requests 19 and 4054.
void requestSignalStrength(int channelID, RIL_Token t);
// The +CSQ: and +CESQ: URCs; true when the line was taken.
bool signal_unsolicited(int simId, const char* line);

}  // namespace kestrel
