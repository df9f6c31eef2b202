#include "kestrel/ril_signal.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/ril_clock.h"
#include "rild/ril_support.h"

std::atomic<int> rssi[SIM_COUNT], berr[SIM_COUNT];
std::atomic<int> rxlev[SIM_COUNT], ber[SIM_COUNT], rscp[SIM_COUNT], ecno[SIM_COUNT],
    rsrq[SIM_COUNT], rsrp[SIM_COUNT];
std::atomic<int> ss_rsrq[SIM_COUNT], ss_rsrp[SIM_COUNT], ss_sinr[SIM_COUNT];
std::atomic<int> s_screenState{0};
pthread_mutex_t s_signalProcessMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_signalProcessCond = PTHREAD_COND_INITIALIZER;

extern "C" {
extern int s_psOpened[1];
}

namespace kestrel {
namespace {

constexpr int kAbsent = INT_MAX;

bool nr_config() {
    return s_modemConfig == 5;
}

bool good_sim(int simId) {
    return simId >= 0 && simId < SIM_COUNT;
}

// The ints after the prefix's colon; false when one does not parse.
bool read_ints(const char* line, int* out, int count) {
    std::vector<char> buf(line, line + std::strlen(line) + 1);
    char* cur = buf.data();
    if (at_tok_start(&cur) < 0) return false;
    for (int i = 0; i < count; ++i)
        if (at_tok_nextint(&cur, &out[i]) < 0) return false;
    return true;
}

// The first intermediate line of a reply that contains the text, else null.
const char* first_line_with(const AtResponseRecord* resp, const char* text) {
    if (resp == nullptr || resp->p_intermediates == nullptr) return nullptr;
    const char* line = resp->p_intermediates->line;
    return std::strstr(line, text) != nullptr ? line : nullptr;
}

int new_single_line_reply(const char* text, AtResponseRecord** out) {
    AtReply r;
    if (!r.make()) return -1;
    r.record()->success = 1;
    reWriteIntermediate(r.record(), text);
    r.hand_to(out);
    return 0;
}

// +CESQ values converted in place: rxlev, ber, rscp, ecno, rsrq, rsrp[, ss_rsrq,
// ss_rsrp, ss_sinr].
void convert_cesq(int* v, int count) {
    v[0] = convert_cesq_rxlev(v[0]);
    v[2] = convert_cesq_rscp(v[2]);
    v[5] = convert_cesq_rsrp(v[5]);
    if (count == 9) v[7] = convert_nr_rsrp(v[7]);
}

void format_cesq(const int* v, int count, char* out, size_t size) {
    if (count == 9)
        std::snprintf(out, size, "+CESQ: %d,%d,%d,%d,%d,%d,%d,%d,%d", v[0], v[1], v[2], v[3], v[4],
                      v[5], v[6], v[7], v[8]);
    else
        std::snprintf(out, size, "+CESQ: %d,%d,%d,%d,%d,%d", v[0], v[1], v[2], v[3], v[4], v[5]);
}

int cesq_count() {
    return nr_config() ? 9 : 6;
}

void wake_signal_thread() {
    pthread_mutex_lock(&s_signalProcessMutex);
    pthread_cond_signal(&s_signalProcessCond);
    pthread_mutex_unlock(&s_signalProcessMutex);
}

// Smaller is weaker (RSCP, RXLEV, RSSI): a drop of more than one is repaired
// by the trend when the trend lies between the read value and 31.
int smooth_rising(int* w, int current) {
    w[kSignalWindow - 1] = current;
    if (current < w[kSignalWindow - 2] - 1) {
        int p = predictSignalByLeastSquares(w);
        if (p >= 0 && p <= 31 && p >= current) {
            w[kSignalWindow - 1] = p;
            return p;
        }
    }
    return current;
}

// Larger is weaker (RSRP in positive dBm).
int smooth_falling(int* w, int current) {
    w[kSignalWindow - 1] = current;
    if (current > w[kSignalWindow - 2] + 1) {
        int p = predictSignalByLeastSquares(w);
        if (p >= 44 && p <= 140 && p <= current) {
            w[kSignalWindow - 1] = p;
            return p;
        }
    }
    return current;
}

// Step 2 of a pass: moves the window on; returns the steady pairs.
int shift_window(int* w, int current, int lo, int hi) {
    int steady = 0;
    for (int k = 0; k < kSignalWindow - 1; ++k) {
        if (w[k] != w[k + 1]) {
            w[k] = w[k + 1];
        } else if (w[k] == current) {
            ++steady;
        } else if (w[k] < lo || w[k] > hi || w[k] == 0) {
            w[k] = current;
        }
    }
    return steady;
}

}  // namespace

int convert_csq_rssi(int v) {
    if (v >= 100 && v <= 102) return 0;
    if (v >= 103 && v <= 164) return (v - 102) / 2;
    if (v >= 165 && v <= 191) return 31;
    if ((v >= 32 && v <= 99) || v >= 192) return 99;
    return v;
}

int convert_csq_ber(int v) {
    return v >= 100 ? 99 : v;
}

int convert_cesq_rxlev(int v) {
    if (v <= 61) return (v + 2) / 2;
    if (v == 62 || v == 63) return 31;
    return convert_cesq_rscp(v);
}

int convert_cesq_rscp(int v) {
    if (v >= 100 && v <= 102) return 0;
    if (v >= 103 && v <= 164) return (v - 102) / 2;
    if (v >= 165 && v <= 191) return 31;
    return v;
}

int convert_cesq_rsrp(int v) {
    return v == 255 ? -255 : 141 - v;
}

int convert_nr_rsrp(int v) {
    return v == 255 ? v : 157 - v;
}

void signal_record_init(int* record, int ints) {
    for (int i = 0; i < ints; ++i) record[i] = kAbsent;
    record[0] = 99;
    for (int i = 1; i <= 6; ++i) record[i] = -1;
    record[7] = 99;
}

bool signal_record_from_cesq(const char* line, int* record) {
    int v[9];
    int count = cesq_count();
    if (!read_ints(line, v, count)) return false;
    signal_record_init(record, kSignalLongInts);
    if (v[0] != 99 && v[0] != -1) record[0] = v[0];
    if (v[2] != -1 && v[2] != 255) record[0] = v[2];
    if (v[5] != -1 && v[5] != 255 && v[5] != -255) record[8] = v[5];
    if (count == 9 && v[7] != -1 && v[7] != 255 && v[7] != -255) record[17] = v[7];
    return true;
}

bool signal_record_from_csq(const char* line, int* record) {
    int v[2];
    if (!read_ints(line, v, 2)) return false;
    signal_record_init(record, kSignalShortInts);
    record[0] = v[0];
    record[1] = v[1];
    return true;
}

bool signal_pass(SignalWindows& w, const SignalValues& cur, bool lte, int* record) {
    int steady = 0;
    if (lte) {
        steady += shift_window(w.rsrp, cur.rsrp, 44, 140);
        steady += shift_window(w.rscp, cur.rscp, 1, 31);
        steady += shift_window(w.rxlev, cur.rxlev, 1, 31);
        if (steady == 27) return false;
    } else {
        steady += shift_window(w.rssi, cur.rssi, 1, 31);
        if (steady == 9) return false;
    }
    signal_record_init(record, kSignalShortInts);
    if (lte) {
        int p_rsrp = smooth_falling(w.rsrp, cur.rsrp);
        int p_rscp = smooth_rising(w.rscp, cur.rscp);
        int p_rxlev = smooth_rising(w.rxlev, cur.rxlev);
        if (p_rxlev != 99 && p_rxlev != -1) record[0] = p_rxlev;
        if (p_rscp != -1 && p_rscp != 255) record[0] = p_rscp;
        record[1] = -1;
        if (p_rsrp != -1 && p_rsrp != 255 && p_rsrp != -255) record[8] = p_rsrp;
        LOG_D("rxlev[%d]=%d, rscp[%d]=%d, rsrp[%d]=%d", 0, p_rxlev, 0, p_rscp, 0, p_rsrp);
    } else {
        record[0] = smooth_rising(w.rssi, cur.rssi);
        record[1] = cur.ber;
        LOG_D("rssi[%d]=%d", 0, record[0]);
    }
    return true;
}

void requestSignalStrength(int channelID, RIL_Token t) {
    AtReply r, rewritten;
    bool lte = s_isLTE != 0;
    r.send_singleline(channelID, lte ? "AT+CESQ" : "AT+CSQ", lte ? "+CESQ:" : "+CSQ:");
    int record[kSignalLongInts];
    bool ok = r.ok();
    if (ok) {
        int conv = lte ? cesq_execute_cmd_rsp(r.record(), rewritten.receive())
                       : csq_execute_cmd_rsp(r.record(), rewritten.receive());
        ok = conv >= 0 && !rewritten.lines().empty();
        if (ok)
            ok = lte ? signal_record_from_cesq(rewritten.lines().first(), record)
                     : signal_record_from_csq(rewritten.lines().first(), record);
    }
    if (ok)
        complete_request(t, RIL_E_SUCCESS, record,
                         (lte ? kSignalLongInts : kSignalShortInts) * sizeof(int));
    else
        complete_error(t);
}

bool signal_unsolicited(int simId, const char* line) {
    char out[128];
    int record[kSignalLongInts];
    if (strStartsWith(line, "+CSQ:")) {
        if (s_isLTE) return true;
        wake_signal_thread();
        if (csq_unsol_rsp(line, simId, out) == 0 && signal_record_from_csq(out, record))
            RIL_onUnsolicitedResponse(RIL_UNSOL_SIGNAL_STRENGTH, record,
                                      kSignalShortInts * sizeof(int));
        return true;
    }
    if (strStartsWith(line, "+CESQ:")) {
        if (std::strcmp(s_modem, "t") == 0 || std::strcmp(s_modem, "w") == 0) return true;
        wake_signal_thread();
        if (cesq_unsol_rsp(line, simId, out) == 0 && signal_record_from_cesq(out, record))
            RIL_onUnsolicitedResponse(
                nr_config() ? RIL_UNSOL_NR_SIGNAL_STRENGTH : RIL_UNSOL_SIGNAL_STRENGTH, record,
                kSignalLongInts * sizeof(int));
        return true;
    }
    return false;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int csq_unsol_rsp(const char* line, int simId, char* out) {
    int v[2];
    if (line == nullptr || !good_sim(simId) || !read_ints(line, v, 2)) return -1;
    rssi[simId] = convert_csq_rssi(v[0]);
    berr[simId] = convert_csq_ber(v[1]);
    if (s_psOpened[simId] != 1 || s_isLTE) return -1;
    if (!nr_config()) s_psOpened[simId] = 0;
    if (out != nullptr)
        std::snprintf(out, 128, "+CSQ: %d,%d", rssi[simId].load(), berr[simId].load());
    return 0;
}

int cesq_unsol_rsp(const char* line, int simId, char* out) {
    int v[9];
    int count = cesq_count();
    if (line == nullptr || !good_sim(simId) || !read_ints(line, v, count)) return -1;
    convert_cesq(v, count);
    rxlev[simId] = v[0];
    ber[simId] = v[1];
    rscp[simId] = v[2];
    ecno[simId] = v[3];
    rsrq[simId] = v[4];
    rsrp[simId] = v[5];
    if (count == 9) {
        ss_rsrq[simId] = v[6];
        ss_rsrp[simId] = v[7];
        ss_sinr[simId] = v[8];
    }
    if (s_psOpened[simId] != 1) return -1;
    // In the NR configuration every later URC is reported at once too.
    if (!nr_config()) s_psOpened[simId] = 0;
    if (out != nullptr) format_cesq(v, count, out, 128);
    return 0;
}

int csq_execute_cmd_rsp(const AtResponseRecord* resp, AtResponseRecord** out) {
    const char* line = first_line_with(resp, "+CSQ");
    if (line == nullptr) return 0;
    int v[2];
    if (!read_ints(line, v, 2)) return -1;
    char text[64];
    std::snprintf(text, sizeof text, "+CSQ:%d,%d", convert_csq_rssi(v[0]), convert_csq_ber(v[1]));
    return new_single_line_reply(text, out);
}

int cesq_execute_cmd_rsp(const AtResponseRecord* resp, AtResponseRecord** out) {
    const char* line = first_line_with(resp, "+CESQ");
    if (line == nullptr) return 0;
    int v[9];
    int count = cesq_count();
    if (!read_ints(line, v, count)) return -1;
    convert_cesq(v, count);
    char text[128];
    format_cesq(v, count, text, sizeof text);
    return new_single_line_reply(text, out);
}

int predictSignalByLeastSquares(const int* window) {
    int sxy = 0, sy = 0;
    for (int i = 0; i < kSignalWindow; ++i) {
        sxy += i * window[i];
        sy += window[i];
    }
    float slope = static_cast<float>(10 * sxy - 45 * sy) / 825.0f;
    float mean = static_cast<float>(sy) / 10.0f;
    float intercept = mean - slope * 45.0f / 10.0f;
    float p = intercept + 9 * slope;
    int t = static_cast<int>(p * 10);
    return static_cast<int>(p) + (t % 10 > 4 ? 1 : 0);
}

void* signal_process(void* param) {
    (void)param;
    SignalWindows windows;
    while (true) {
        SignalValues cur;
        cur.rsrp = rsrp[0];
        cur.rscp = rscp[0];
        cur.rxlev = rxlev[0];
        cur.rssi = rssi[0];
        cur.ber = ber[0];
        int record[kSignalShortInts];
        bool report = signal_pass(windows, cur, s_isLTE != 0, record);
        if (report) RIL_onUnsolicitedResponse(RIL_UNSOL_SIGNAL_STRENGTH, record, sizeof record);
        ril_clock().sleep_ms(1000);
        if (report && s_screenState.load() != 0) continue;
        pthread_mutex_lock(&s_signalProcessMutex);
        pthread_cond_wait(&s_signalProcessCond, &s_signalProcessMutex);
        pthread_mutex_unlock(&s_signalProcessMutex);
    }
    return nullptr;
}

}  // extern "C"
