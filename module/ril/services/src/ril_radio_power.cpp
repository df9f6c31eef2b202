// Radio power on and off, reset and shutdown, the work mode and the preferred
// network type, the radio capability, and the 5G display wait on +CSCON.
#include "kestrel/ril_radio_power.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/device_size.h"
#include "common/log.h"
#include "family_kit.h"
#include "kestrel/async_cmd.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"
#include "kestrel/ril_sim.h"
#include "rild/ril_support.h"

KR_ASSERT_DEVICE_SIZE(RIL_RadioCapability, 84);

extern "C" {
int s_desiredRadioState[SIM_COUNT] = {0};
char s_radioOnPending[SIM_COUNT] = {0};
pthread_mutex_t s_radioPowerMutex[SIM_COUNT] = {PTHREAD_MUTEX_INITIALIZER};
int s_workMode[SIM_COUNT] = {0};
pthread_mutex_t s_workModeMutex = PTHREAD_MUTEX_INITIALIZER;
int s_sigConnStatus[SIM_COUNT][4] = {{0}};
int s_lastSigConnStatus[SIM_COUNT] = {0};
char s_nrStatusConnected[SIM_COUNT] = {0};
pthread_mutex_t s_sigConnStatusMutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace kestrel {
namespace {

constexpr int kSigConnWaitMs = 30000;
constexpr int kTestModeAttempts = 4;
constexpr const char* kWorkModeProp = "persist.radio.modem.workmode";

int s_simIndex0 = 0;
const struct timeval kNow = {0, 0};
// Guarded by s_sigConnStatusMutex. Each start of the wait has its own
// generation, so a cancelled thread that wakes late never waits for a newer one.
char s_sigConnStatusWait[SIM_COUNT] = {0};
unsigned s_sigConnWaitGeneration = 0;

bool valid_sim(int simId) {
    return simId >= 0 && simId < SIM_COUNT;
}

int sim_of(void* param) {
    return param ? *static_cast<int*>(param) : -1;
}

bool engineering_mode() {
    char v[PROPERTY_VALUE_MAX];
    ril_property_get("persist.radio.engtest.enable", v, "false");
    LOG_D("ENGTEST_ENABLE_PROP is %s", v);
    return std::strcmp(v, "true") == 0;
}

int radio_state() {
    pthread_mutex_lock(&s_radioStateMutex);
    int state = s_radioState[0];
    pthread_mutex_unlock(&s_radioStateMutex);
    return state;
}

// The multi-mode card's SIM, when the daemon names one this library serves.
bool is_multi_mode_sim(int simId) {
    return simId == s_multiModeSim;
}

void radio_off(int channelID, RIL_Token t) {
    getSIMStatus(RIL_REQUEST_RADIO_POWER, channelID);
    if (!send_ok(channelID, "AT+SFUN=5")) return complete_error(t);
    if (s_dataAllowed[0]) {
        for (int i = 0; i < MAX_PDP; ++i) {
            if (s_PDP[i].state == 1) {
                LOG_D("s_PDP[%d].state = %d", i, s_PDP[i].state);
                putPDP(i);
            }
        }
    }
    setRadioState(channelID, RADIO_STATE_OFF);
    complete_request(t, RIL_E_SUCCESS);
}

void radio_on(int channelID, RIL_Token t) {
    if (radio_state() != RADIO_STATE_OFF) return complete_request(t, RIL_E_SUCCESS);
    initSIMPresentState();
    char v[PROPERTY_VALUE_MAX];
    getProperty(0, "persist.radio.sim_enabled", v, "1");
    if (std::strcmp(v, "0") == 0) {
        LOG_E("sim enable false,radio power on failed");
        return complete_error(t);
    }
    char cmd[64];
    buildWorkModeCmd(cmd, sizeof cmd);
    AtReply workMode;
    workMode.send(channelID, cmd);
    if (workMode.cme() == 15) {
        LOG_E("set wrong workmode in cmcc version");
        setWorkMode();
        buildWorkModeCmd(cmd, sizeof cmd);
        send_ignored(channelID, cmd);
        RIL_onUnsolicitedResponse(RIL_UNSOL_WORK_MODE_CHANGED, nullptr, 0);
    }
    if (s_isLTE) {
        ril_property_get("persist.radio.cemode", v, "2");
        std::snprintf(cmd, sizeof cmd, "AT+CEMODE=%d", std::atoi(v));
        send_ignored(channelID, cmd);
        pthread_mutex_lock(&s_presentSIMCountMutex);
        int present = s_presentSIMCount;
        pthread_mutex_unlock(&s_presentSIMCountMutex);
        if (present == 1 && !send_ok(channelID, "AT+SAUTOATT=1")) LOG_E("GPRS auto attach failed!");
    } else {
        send_ignored(channelID, "AT+SAUTOATT=1");
    }
    AtReply on;
    int err = on.send(channelID, "AT+SFUN=4");
    if (!on.ok()) {
        pthread_mutex_lock(&s_simBusy[0].mutex);
        bool busy = s_simBusy[0].busy != 0;
        pthread_mutex_unlock(&s_simBusy[0].mutex);
        if (busy) {
            LOG_D("Now SIM is busy, wait for CPIN READY and thenset radio on again.");
            if (startDetachedThread(setRadioOnWhileSimBusy, &s_simIndex0) != 0)
                LOG_E("radio-on retry thread failed");
        }
        // One answer: off still, or on after a time-out that +CREG finishes.
        if (isRadioOn(channelID) != 1) return complete_error(t);
        if (err == AT_ERROR_TIMEOUT) {
            s_radioOnPending[0] = 1;
            LOG_E("requestRadioPower: radio on ERROR");
            return complete_error(t);
        }
    }
    setRadioState(channelID, RADIO_STATE_SIM_NOT_READY);
    complete_request(t, RIL_E_SUCCESS);
}

void reset_radio(int channelID, RIL_Token t) {
    if (send_ok(channelID, "AT+CFUN=0")) {
        setRadioState(channelID, RADIO_STATE_OFF);
        if (send_ok(channelID, "AT+CFUN=1") || isRadioOn(channelID) == 1) {
            setRadioState(channelID, RADIO_STATE_SIM_NOT_READY);
            return complete_request(t, RIL_E_SUCCESS);
        }
    }
    complete_error(t);
}

void shutdown_radio(int channelID, RIL_Token t) {
    if (radio_state() != RADIO_STATE_OFF) send_ignored(channelID, "AT+SFUN=5");
    send_ignored(channelID, "AT+SFUN=3");
    setRadioState(channelID, RADIO_STATE_UNAVAILABLE);
    complete_request(t, RIL_E_SUCCESS);
}

void radio_capability(RIL_Token t) {
    RIL_RadioCapability rc;
    std::memset(&rc, 0, sizeof rc);
    rc.version = 1;
    rc.rat = getRadioFeatures(0, 0);
    std::snprintf(rc.logicalModemUuid, sizeof rc.logicalModemUuid, "%s",
                  is_multi_mode_sim(0) ? "com.sprd.modem_multiMode" : "com.sprd.modem_singleMode");
    LOG_D("getRadioCapability rat = %d, logicalModemUuid = %s", rc.rat, rc.logicalModemUuid);
    complete_request(t, RIL_E_SUCCESS, &rc, sizeof rc);
}

void get_preferred_type(RIL_Token t) {
    bool eng = engineering_mode();
    pthread_mutex_lock(&s_workModeMutex);
    int mode = s_workMode[0];
    pthread_mutex_unlock(&s_workModeMutex);
    int type = network_type_of_work_mode(mode, eng);
    if (type < 0) {
        LOG_E("GetLTEPreferredNetType: incorrect workmode %d", mode);
        return complete_error(t);
    }
    complete_int(t, RIL_E_SUCCESS, type);
}

void report_sig_conn(int simId) {
    int rec[4];
    pthread_mutex_lock(&s_sigConnStatusMutex);
    std::memcpy(rec, s_sigConnStatus[simId], sizeof rec);
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    RIL_onUnsolicitedResponse(RIL_UNSOL_SIGNAL_CONNECTION_STATUS, rec, sizeof rec);
}

void set_wait(int simId, char v) {
    pthread_mutex_lock(&s_sigConnStatusMutex);
    s_sigConnStatusWait[simId] = v;
    if (v) ++s_sigConnWaitGeneration;
    pthread_mutex_unlock(&s_sigConnStatusMutex);
}

// Starts the wait; true when it runs (else the caller reports at once).
bool start_wait(int simId) {
    set_wait(simId, 1);
    if (parseSigConnStatusResponse(simId) == 0) return true;
    set_wait(simId, 0);
    return false;
}

}  // namespace

bool parse_cscon(const char* line, int rec[4]) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    for (int i = 0; i < 4; ++i) rec[i] = 0;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &rec[0]) < 0) return false;
    for (int i = 1; i < 4 && at_tok_hasmore(&cur); ++i)
        if (at_tok_nextint(&cur, &rec[i]) < 0) rec[i] = 0;
    return true;
}

int sig_conn_wait_running(int simId) {
    if (!valid_sim(simId)) return 0;
    pthread_mutex_lock(&s_sigConnStatusMutex);
    int v = s_sigConnStatusWait[simId];
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    return v;
}

int network_type_of_work_mode(int m, bool eng) {
    if (!eng) {
        switch (m) {
            case 1:
            case 2:
            case 3:
                return 11;
            case 6:
            case 7:
            case 9:
                return 9;
            case 10:
            case 15:
                return 1;
            case 11:
            case 18:
                return 2;
            case 13:
            case 14:
            case 20:
            case 22:
            case 255:
                return 0;
            case 24:
                return 12;
            case 134:
                return 26;
            default:
                return -1;
        }
    }
    if (m >= 1 && m <= 9) return 50 + m;
    switch (m) {
        case 10:
        case 15:
            return 60;
        case 11:
        case 18:
            return 61;
        case 12:
            return 62;
        case 13:
            return 63;
        case 14:
        case 22:
            return 64;
        case 20:
        case 255:
            return 65;
        case 128:
            return 66;
        case 131:
            return 67;
        case 134:
            return 68;
        default:
            return -1;
    }
}

int work_mode_of_network_type(int type, bool eng, int simId) {
    bool config1 = s_modemConfig == 1;
    bool multi = is_multi_mode_sim(simId);
    if (eng) {
        if (type >= 51 && type <= 59) return type - 50;
        switch (type) {
            case 60:
                return config1 ? (multi ? 15 : 10) : 15;
            case 61:
                return config1 ? (multi ? 18 : 11) : 11;
            case 62:
                return 12;
            case 63:
                return 13;
            case 64:
                return config1 ? 22 : 255;
            case 65:
                return config1 ? 20 : 255;
            case 66:
                return 128;
            case 67:
                return 131;
            case 68:
                return 134;
            default:
                return -1;
        }
    }
    int multiMode = getMultiMode();
    switch (type) {
        case 0:
            if (config1) return multi ? 20 : 255;
            return multiMode == 9 ? 255 : multiMode == 6 ? 14 : multiMode == 7 ? 13 : -1;
        case 1:
            return config1 && !multi ? 10 : 15;
        case 2:
            return config1 && multi ? 18 : 11;
        case 11:
            return multiMode == 6 || multiMode == 9 || multiMode == 24 ? 3
                   : multiMode == 7                                    ? 1
                                                                       : -1;
        case 12:
            if (multiMode == 6 || multiMode == 9 || multiMode == 24) return 24;
            return multiMode == 7 ? 1 : multiMode == 14 ? 11 : -1;
        case 26:
            return 134;
        default:
            return multiMode;
    }
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

void requestRadioPower(int channelID, void* data, size_t datalen, RIL_Token t) {
    int power = 0;
    if (!request_int(data, datalen, power)) return complete_error(t);
    char v[PROPERTY_VALUE_MAX];
    ril_property_get("gsm.radioreset", v, "false");
    LOG_D("gsm.radioreset: %s", v);
    if (std::strcmp(v, "true") == 0) {
        send_ignored(channelID, "AT+RESET=1");
        ril_property_set("gsm.radioreset", "false");
    }
    s_desiredRadioState[0] = power;
    if (power == 0)
        radio_off(channelID, t);
    else
        radio_on(channelID, t);
}

void* setRadioOnWhileSimBusy(void* param) {
    int sim = sim_of(param);
    if (sim != 0) {
        LOG_E("Invalid socket_id %d", sim);
        return nullptr;
    }
    LOG_D("SIM is busy now, please wait!");
    // The flag is read again after each wake-up: a wake-up may come before the
    // wait or without the SIM poll's change.
    pthread_mutex_lock(&s_simBusy[sim].mutex);
    while (s_simBusy[sim].busy) pthread_cond_wait(&s_simBusy[sim].cond, &s_simBusy[sim].mutex);
    pthread_mutex_unlock(&s_simBusy[sim].mutex);
    LOG_D("CPIN is READY now, set radio power on again!");
    int ch = getChannel(sim);
    if (send_ok(ch, "AT+SFUN=4") || isRadioOn(ch) == 1)
        setRadioState(ch, RADIO_STATE_SIM_NOT_READY);
    putChannel(ch);
    return nullptr;
}

void setRadioOnFromRegCallback(void* param) {
    int sim = sim_of(param);
    if (sim != 0) return LOG_E("Invalid socket_id %d", sim);
    int ch = getChannel(sim);
    setRadioState(ch, RADIO_STATE_SIM_NOT_READY);
    putChannel(ch);
}

void radioOnCregLine(int simId, const char* line) {
    (void)line;
    if (!valid_sim(simId) || !s_radioOnPending[simId] || radio_state() != RADIO_STATE_OFF) return;
    LOG_D("Radio is on, setRadioState now.");
    s_radioOnPending[simId] = 0;
    RIL_requestTimedCallback(setRadioOnFromRegCallback, &s_simIndex0, &kNow);
}

int getMultiMode(void) {
    char v[PROPERTY_VALUE_MAX];
    ril_property_get("persist.radio.modem.config", v, "TL_LF_W_G");
    if (v[0] == '\0') return 14;
    if (std::strstr(v, "TL_LF_TD_W_G")) return 9;
    if (std::strstr(v, "TL_LF_W_G")) return 6;
    if (std::strstr(v, "TL_TD_G")) return 7;
    if (std::strcmp(v, "W_G,G") == 0) return 14;
    if (std::strcmp(v, "TL_LF_W") == 0) return 6;
    return 24;
}

int getWorkMode(int simId) {
    if (!valid_sim(simId)) {
        LOG_E("Invalid socket_id %d", simId);
        return -1;
    }
    pthread_mutex_lock(&s_workModeMutex);
    char v[PROPERTY_VALUE_MAX];
    getProperty(simId, kWorkModeProp, v, "6");
    int mode = std::atoi(v);
    if ((std::strcmp(s_modem, "tl") == 0 || std::strcmp(s_modem, "lf") == 0) &&
        (mode == 13 || mode == 14)) {
        mode = 255;
        setProperty(simId, kWorkModeProp, "255");
    }
    s_workMode[simId] = mode;
    LOG_D("getWorkMode socket_id = %d, workMode = %d", simId, mode);
    pthread_mutex_unlock(&s_workModeMutex);
    return mode;
}

void setWorkMode(void) {
    pthread_mutex_lock(&s_workModeMutex);
    char v[PROPERTY_VALUE_MAX];
    // The multi-mode card's SIM indexes our tables only when it is one we serve.
    int multi = valid_sim(s_multiModeSim) ? s_multiModeSim : 0;
    getProperty(multi, kWorkModeProp, v, "10");
    s_workMode[0] = std::atoi(v);
    getProperty(0, kWorkModeProp, v, "10");
    s_workMode[multi] = std::atoi(v);
    char text[32];
    std::snprintf(text, sizeof text, "%d,10", s_workMode[0]);
    ril_property_set(kWorkModeProp, text);
    LOG_D("setWorkMode: %s", text);
    pthread_mutex_unlock(&s_workModeMutex);
}

void buildWorkModeCmd(char* cmd, size_t size) {
    std::snprintf(cmd, size, "AT+SPTESTMODEM=%d,10", getWorkMode(0));
}

int getRadioFeatures(int simId, int useCached) {
    bool multi = is_multi_mode_sim(simId);
    int rat;
    if (s_modemConfig == 5) {
        rat = multi ? 1166862 : 118286;
    } else if (s_modemConfig == 1) {
        rat = multi ? 118286 : 101902;
    } else if (s_modemConfig == 3) {
        rat = 118286;
    } else {
        int mode;
        if (useCached == 1 && valid_sim(simId)) {
            pthread_mutex_lock(&s_workModeMutex);
            mode = s_workMode[simId];
            pthread_mutex_unlock(&s_workModeMutex);
        } else {
            mode = getWorkMode(simId);
        }
        if (mode == 10)
            rat = 65542;
        else if (mode == 254)
            rat = isSimPresent(simId) == 1 ? 65542 : 1;
        else
            rat = s_isLTE ? 118286 : 101902;
    }
    LOG_D("getRadioFeatures rat %d", rat);
    return rat;
}

void SetLTEPreferredNetType(int channelID, void* data, size_t datalen, RIL_Token t) {
    const int sim = 0;
    int type = 0;
    if (!request_int(data, datalen, type)) return complete_error(t);
    pthread_mutex_lock(&s_workModeMutex);
    int mode = work_mode_of_network_type(type, engineering_mode(), sim);
    if (mode < 0) {
        pthread_mutex_unlock(&s_workModeMutex);
        LOG_E("set preferred network failed, type incorrect: %d", type);
        return complete_error(t);
    }
    bool not_data_card = false;
    if ((s_modemConfig == 0 || s_modemConfig == 2) &&
        (s_workMode[sim] == 10 || s_workMode[sim] == 254)) {
        LOG_D("SetLTEPreferredNetType: not data card");
        not_data_card = true;
    } else if (s_modemConfig == 1 && !is_multi_mode_sim(sim) && isPrimaryCardWorkMode(mode)) {
        LOG_E("SetLTEPreferredNetType: not data card");
        not_data_card = true;
    }
    if (not_data_card || mode == s_workMode[sim]) {
        if (!not_data_card) LOG_D("SetLTEPreferredNetType: has send the request before");
        pthread_mutex_unlock(&s_workModeMutex);
        return complete_request(t, RIL_E_SUCCESS);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%d", mode);
    setProperty(sim, kWorkModeProp, text);
    s_workMode[sim] = mode;
    char cmd[48];
    std::snprintf(cmd, sizeof cmd, "AT+SPTESTMODE=%d,10", mode);
    for (int attempt = 1;; ++attempt) {
        addAsyncCmdList(sim, t, "+SPTESTMODE:", nullptr, 120);
        AtReply r;
        r.send(channelID, cmd);
        if (r.ok()) break;  // +SPTESTMODE: completes it
        bool busy = r.cme() == 3;
        removeAsyncCmdList(t, "+SPTESTMODE:");
        if (!busy || attempt >= kTestModeAttempts) {
            complete_error(t);
            break;
        }
        LOG_D("AT+SPTESTMODE return +CME ERROR: 3, try again");
        ril_clock().sleep_ms(3000);
    }
    pthread_mutex_unlock(&s_workModeMutex);
}

void dispatchSPTESTMODE(RIL_Token t, void* data, const char* line) {
    (void)data;
    std::vector<char> buf = copy_of(line ? line : "");
    char* cur = buf.data();
    int value = 0;
    bool ok = at_tok_start(&cur) == 0 && at_tok_nextint(&cur, &value) == 0 && value == 1;
    complete_request(t, ok ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

}  // extern "C"

namespace {

void request_radio_power(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    pthread_mutex_lock(&s_radioPowerMutex[0]);
    requestRadioPower(channelID, data, datalen, t);
    pthread_mutex_unlock(&s_radioPowerMutex[0]);
}

const RequestEntry kRadioPowerRequests[] = {
    {RIL_REQUEST_RADIO_POWER, request_radio_power},
    {RIL_REQUEST_RESET_RADIO, requestOnChannel<reset_radio>},
    {RIL_REQUEST_SHUTDOWN, requestOnChannel<shutdown_radio>},
    {RIL_REQUEST_GET_RADIO_CAPABILITY, requestWithToken<radio_capability>},
    {RIL_REQUEST_SET_PREFERRED_NETWORK_TYPE, requestWithData<SetLTEPreferredNetType>},
    {RIL_REQUEST_GET_PREFERRED_NETWORK_TYPE, requestWithToken<get_preferred_type>},
};

}  // namespace

int processRadioPowerRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kRadioPowerRequests, request, data, datalen, t, channelID);
}

extern "C" {

void cscon_unsol(int simId, const char* line) {
    if (!valid_sim(simId)) return;
    int rec[4];
    if (!parse_cscon(line, rec)) return;
    pthread_mutex_lock(&s_sigConnStatusMutex);
    std::memcpy(s_sigConnStatus[simId], rec, sizeof rec);
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    LOG_D("s_lastSigConnStatus[%d] = %d", simId, s_lastSigConnStatus[simId]);
    bool waiting = sig_conn_wait_running(simId) != 0;
    bool notRestricted = s_nrStatusNotRestricted[simId] != 0;
    bool report = true;
    if (rec[0] == 1) {
        if (rec[2] == 5 && rec[3] == 0) {
            LOG_D("SCG support 5G, canncel timeout");
            s_nrStatusConnected[simId] = 1;
            RIL_requestTimedCallback(cancelTimeOut, &s_simIndex0, &kNow);
        } else if (waiting) {
            s_nrStatusConnected[simId] = 0;
            report = false;
        } else {
            if ((s_lastSigConnStatus[simId] == 1 && s_nrStatusConnected[simId]) ||
                (s_lastSigConnStatus[simId] == 0 && notRestricted)) {
                LOG_D("need to start timeout");
                report = !start_wait(simId);
            }
            s_nrStatusConnected[simId] = 0;
        }
        s_lastSigConnStatus[simId] = 1;
    } else if (waiting) {
        if (!notRestricted) {
            LOG_D("need to wait");
            report = false;
        } else {
            LOG_D("idel canncel timeout");
            RIL_requestTimedCallback(cancelTimeOut, &s_simIndex0, &kNow);
            s_lastSigConnStatus[simId] = 0;
        }
    } else {
        if (s_lastSigConnStatus[simId] == 1 && !notRestricted && s_nrStatusConnected[simId]) {
            LOG_D("last state is SCG and idel is Restricted ");
            report = !start_wait(simId);
        }
        s_lastSigConnStatus[simId] = 0;
    }
    LOG_D("retValue = %d", report ? 1 : 0);
    if (report) report_sig_conn(simId);
}

int parseSigConnStatusResponse(int simId) {
    LOG_D("parseSigConnStatusResponse");
    // {SIM, generation of the wait it serves}
    unsigned* arg = static_cast<unsigned*>(std::malloc(2 * sizeof(unsigned)));
    if (arg == nullptr) {
        LOG_E("Memory allocation failed for parseSigConnStatusResponse");
        return 1;
    }
    arg[0] = static_cast<unsigned>(simId);
    pthread_mutex_lock(&s_sigConnStatusMutex);
    arg[1] = s_sigConnWaitGeneration;
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    if (startDetachedThread(setTimeOut, arg) != 0) {
        LOG_E("Failed to create thread to process parseSigConnStatusResponse");
        std::free(arg);
        return 1;
    }
    return 0;
}

void* setTimeOut(void* param) {
    if (param == nullptr) {
        LOG_E("param is NULL");
        return nullptr;
    }
    int sim = static_cast<int>(static_cast<unsigned*>(param)[0]);
    const unsigned generation = static_cast<unsigned*>(param)[1];
    std::free(param);
    if (sim != 0) {
        LOG_E("Invalid socket_id: %d", sim);
        return nullptr;
    }
    LOG_D("setTimeOut");
    LOG_D("display 5G now, wait for 20s!");
    RilClock& clock = ril_clock();
    const int64_t deadline = clock.now_ms() + kSigConnWaitMs;
    bool timed_out = false;
    pthread_mutex_lock(&s_sigConnStatusMutex);
    // Only a cleared flag (or a newer wait) is a cancel; any other wake-up waits
    // on to the deadline.
    while (s_sigConnStatusWait[sim] && generation == s_sigConnWaitGeneration) {
        int64_t left = deadline - clock.now_ms();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        ts.tv_sec += static_cast<time_t>(left / 1000);
        ts.tv_nsec += static_cast<long>(left % 1000) * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        pthread_cond_timedwait(&s_sigConnStatusCond, &s_sigConnStatusMutex, &ts);
    }
    if (timed_out) s_sigConnStatusWait[sim] = 0;
    pthread_mutex_unlock(&s_sigConnStatusMutex);
    if (timed_out) {
        LOG_D("need to unsol when time is out!");
        report_sig_conn(sim);
    } else {
        LOG_D("have cancel,do it!");
    }
    return nullptr;
}

void cancelTimeOut(void* param) {
    (void)param;
    LOG_D("cancelTimeOut");
    pthread_mutex_lock(&s_sigConnStatusMutex);
    if (s_sigConnStatusWait[0]) {
        s_sigConnStatusWait[0] = 0;
        pthread_cond_broadcast(&s_sigConnStatusCond);
    }
    pthread_mutex_unlock(&s_sigConnStatusMutex);
}

}  // extern "C"
