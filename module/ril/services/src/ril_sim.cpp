// SIM state, card status, PIN/PUK entry and change, retry counters, the SIM
// poll while busy, the +ECIND indications and SIM presence.
#include "kestrel/ril_sim.h"

#include <semaphore.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_size.h"
#include "common/log.h"
#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_property.h"

KR_ASSERT_DEVICE_SIZE(RIL_AppStatus, 32);
KR_ASSERT_DEVICE_SIZE(RIL_CardStatus, 280);

extern "C" {
int s_appType[SIM_COUNT] = {0};
pthread_mutex_t s_simStatusMutex[SIM_COUNT] = {PTHREAD_MUTEX_INITIALIZER};
pthread_mutex_t s_remainTimesMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_simPresentMutex = PTHREAD_MUTEX_INITIALIZER;
SimBusy s_simBusy[SIM_COUNT] = {{0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER}};
}

namespace kestrel {
namespace {

const char* const kCounterNames[4] = {"pin", "pin2", "puk", "puk2"};
const int kCounterDefaults[4] = {3, 3, 10, 10};
int s_simIndex0 = 0;

// Counters still to be read at the next matching state: PIN, PUK, PIN2.
struct RefreshFlags {
    bool pin = true, puk = true, pin2 = true;
};
RefreshFlags s_refresh[SIM_COUNT];

// The last count published per counter, for answers that send nothing.
int s_lastRemain[SIM_COUNT][4] = {{3, 3, 10, 10}};

// The PIN cache: memory only, never logged or stored.
pthread_mutex_t s_pinCacheMutex = PTHREAD_MUTEX_INITIALIZER;  // after s_simStatusMutex
std::string s_pinCache[SIM_COUNT];

struct SimStateText {
    const char* text;
    int state;
};
const SimStateText kSimStates[] = {
    {"READY", 2},          {"SIM PIN", 3},
    {"SIM PUK", 4},        {"PH-NET PIN", 5},
    {"PH-NETSUB PIN", 12}, {"PH-SP PIN", 13},
    {"PH-CORP PIN", 14},   {"PH-SIM PIN", 15},
    {"PH-NET PUK", 16},    {"PH-NETSUB PUK", 17},
    {"PH-SP PUK", 18},     {"PH-CORP PUK", 19},
    {"PH-SIM PUK", 20},    {"PH-INTEGRITY FAIL", 21},
};

// Application rows by SIM state: app state, perso substate, PIN1 state.
struct AppRow {
    int state, perso, pin1;
};
AppRow app_row(int simState) {
    switch (simState) {
        case 1:
            return {1, 0, 0};
        case 2:
            return {5, 2, 0};
        case 3:
            return {2, 0, 1};
        case 4:
            return {3, 0, 4};
        case 5:
            return {4, 3, 1};
        case 12:
            return {4, 4, 1};
        case 13:
            return {4, 6, 1};
        case 14:
            return {4, 5, 1};
        case 15:
            return {4, 7, 1};
        case 16:
            return {4, 8, 1};
        case 17:
            return {4, 9, 1};
        case 18:
            return {4, 11, 1};
        case 19:
            return {4, 10, 1};
        case 20:
            return {4, 12, 1};
        case 21:
            return {4, 25, 1};
        default:
            return {0, 0, 0};
    }
}

bool sim_enabled() {
    char v[PROPERTY_VALUE_MAX];
    getProperty(0, "persist.radio.sim_enabled", v, "1");
    return std::strcmp(v, "0") != 0;
}

void cache_pin(int simId, const char* pin) {
    pthread_mutex_lock(&s_pinCacheMutex);
    s_pinCache[simId] = pin;
    pthread_mutex_unlock(&s_pinCacheMutex);
}

std::string cached_pin(int simId) {
    pthread_mutex_lock(&s_pinCacheMutex);
    std::string pin = s_pinCache[simId];
    pthread_mutex_unlock(&s_pinCacheMutex);
    return pin;
}

// "AT+CPIN?": the "+CPIN:" text, or "" when the command failed.
std::string query_cpin(int channelID, int* cme = nullptr) {
    QueryLine q;
    char* s = nullptr;
    bool ok = query_line(channelID, "AT+CPIN?", "+CPIN:", q) && at_tok_nextstr(&q.cur, &s) == 0;
    if (cme) *cme = q.cme;
    return ok ? s : "";
}

int refresh(int channelID, int type) {
    return getSimlockRemainTimes(channelID, type);
}

// After an accepted code: a ready SIM moves the radio on to SIM ready.
void after_unlock(int channelID) {
    int state = getSIMStatus(-1, channelID);
    LOG_D("simstatus = %d, radioStatus = %d", state, s_radioState[0]);
    if (state == SIM_READY && s_radioState[0] == RADIO_STATE_ON)
        setRadioState(channelID, RADIO_STATE_SIM_READY);
    else if (state == SIM_NETWORK_PERSONALIZATION)
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
}

// The codes of a request: count texts, each digits only.
bool codes_ok(char** s, int count) {
    for (int i = 0; i < count; ++i)
        if (!requestTextOk(s[i], REQUEST_TEXT_DIGITS)) return false;
    return true;
}

int string_count(void* data, size_t datalen) {
    return data == nullptr ? 0 : static_cast<int>(datalen / sizeof(char*));
}

void enter_pin_or_puk(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    int n = string_count(data, datalen);
    int sim = 0;
    if (n == 2) {
        if (!codes_ok(s, 1)) return complete_int(t, RIL_E_PASSWORD_INCORRECT, s_lastRemain[sim][0]);
        bool ok = send_ok(channelID, std::string("AT+CPIN=") + s[0]);
        int left = refresh(channelID, UNLOCK_PIN);
        if (!ok) return complete_int(t, RIL_E_PASSWORD_INCORRECT, left);
        cache_pin(sim, s[0]);
        complete_int(t, RIL_E_SUCCESS, left);
        return after_unlock(channelID);
    }
    if (n != 3 || !codes_ok(s, 2))
        return complete_int(t, RIL_E_PASSWORD_INCORRECT, s_lastRemain[sim][0]);
    std::string state = query_cpin(channelID);
    if (state.empty()) return complete_int(t, RIL_E_PASSWORD_INCORRECT, s_lastRemain[sim][0]);
    std::string cmd = state == "READY" || state == "SIM PIN"
                          ? std::string("ATD**05*") + s[0] + "*" + s[1] + "*" + s[1] + "#"
                          : std::string("AT+CPIN=") + s[0] + "," + s[1];
    bool ok = send_ok(channelID, cmd);
    int left = refresh(channelID, UNLOCK_PUK);
    if (!ok) return complete_int(t, RIL_E_PASSWORD_INCORRECT, left);
    cache_pin(sim, s[1]);
    refresh(channelID, UNLOCK_PIN);
    complete_int(t, RIL_E_SUCCESS, left);
    after_unlock(channelID);
}

void enter_pin2(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    if (string_count(data, datalen) < 1 || !codes_ok(s, 1))
        return complete_int(t, RIL_E_PASSWORD_INCORRECT, s_lastRemain[0][UNLOCK_PIN2]);
    bool ok = send_ok(channelID, std::string("AT+ECPIN2=\"") + s[0] + "\"");
    int left = refresh(channelID, UNLOCK_PIN2);
    complete_int(t, ok ? RIL_E_SUCCESS : RIL_E_PASSWORD_INCORRECT, left);
}

void enter_puk2(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    if (string_count(data, datalen) != 3 || !codes_ok(s, 2))
        return complete_request(t, RIL_E_PASSWORD_INCORRECT);
    bool ok = send_ok(channelID, std::string("ATD**052*") + s[0] + "*" + s[1] + "*" + s[1] + "#");
    refresh(channelID, UNLOCK_PUK2);
    refresh(channelID, UNLOCK_PIN2);
    if (!ok) return complete_request(t, RIL_E_PASSWORD_INCORRECT);
    complete_request(t, RIL_E_SUCCESS);
    after_unlock(channelID);
}

void change_pin(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    if (string_count(data, datalen) != 3 || !codes_ok(s, 2))
        return complete_int(t, RIL_E_PASSWORD_INCORRECT, 3);
    std::string state = query_cpin(channelID);
    if (state.empty()) return complete_int(t, RIL_E_PASSWORD_INCORRECT, 3);
    std::string cmd = state == "SIM PIN"
                          ? std::string("ATD**04*") + s[0] + "*" + s[1] + "*" + s[1] + "#"
                          : std::string("AT+CPWD=\"SC\",\"") + s[0] + "\",\"" + s[1] + "\"";
    bool ok = send_ok(channelID, cmd);
    int left = refresh(channelID, UNLOCK_PIN);
    if (!ok) return complete_int(t, RIL_E_PASSWORD_INCORRECT, left);
    cache_pin(0, s[1]);
    complete_request(t, RIL_E_SUCCESS);
}

void change_pin2(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    if (string_count(data, datalen) != 3 || !codes_ok(s, 2))
        return complete_int(t, RIL_E_PASSWORD_INCORRECT, 3);
    bool ok = send_ok(channelID, std::string("AT+CPWD=\"P2\",\"") + s[0] + "\",\"" + s[1] + "\"");
    int left = refresh(channelID, UNLOCK_PIN2);
    if (!ok) return complete_int(t, RIL_E_PASSWORD_INCORRECT, left);
    complete_request(t, RIL_E_SUCCESS);
}

void request_imsi(int channelID, RIL_Token t) {
    complete_numeric_line(channelID, "AT+CIMI", t);
}

void request_card_status(int request, void*, size_t, RIL_Token t, int channelID) {
    sem_wait(&s_sem);
    int state = request == RIL_REQUEST_GET_SIM_STATUS && !sim_enabled()
                    ? SIM_ABSENT
                    : getSIMStatus(request, channelID);
    int type = getSimType(channelID);
    RIL_CardStatus cs;
    std::memset(&cs, 0, sizeof cs);
    cs.card_state = state != SIM_ABSENT ? 1 : 0;
    cs.gsm_umts_subscription_app_index = state != SIM_ABSENT ? 0 : -1;
    cs.cdma_subscription_app_index = -1;
    cs.ims_subscription_app_index = -1;
    if (state != SIM_ABSENT) {
        AppRow row = app_row(state);
        cs.num_applications = 1;
        cs.applications[0] = {type, row.state, row.perso, nullptr, nullptr, 0, row.pin1, 0};
        if (state == SIM_READY && type == 2) {
            LOG_D("app type %d", type);
            if (initISIM(channelID) == 1) {
                cs.num_applications = 2;
                cs.applications[1] = {5, 5, 2, nullptr, nullptr, 0, 0, 0};
                cs.ims_subscription_app_index = 1;
            }
        }
    }
    sem_post(&s_sem);
    complete_request(t, RIL_E_SUCCESS, &cs, sizeof cs);
}

// Takes a pool channel for a timed callback of SIM 0.
int callback_channel(void* param) {
    int simId = param ? *static_cast<int*>(param) : 0;
    if (simId != 0) {
        LOG_E("Invalid socket_id %d", simId);
        return -1;
    }
    return getChannel(0);
}

}  // namespace

int sim_state_of_cpin(const char* text) {
    if (text == nullptr) return SIM_NOT_READY;
    for (const auto& s : kSimStates)
        if (std::strcmp(text, s.text) == 0) return s.state;
    return SIM_ABSENT;
}

void cache_sim_pin(int simId, const char* pin) {
    if (simId < 0 || simId >= SIM_COUNT || pin == nullptr) return;
    cache_pin(simId, pin);
}

void clear_pin_cache(int simId) {
    if (simId < 0 || simId >= SIM_COUNT) return;
    pthread_mutex_lock(&s_pinCacheMutex);
    s_pinCache[simId].clear();
    pthread_mutex_unlock(&s_pinCacheMutex);
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int getSIMStatus(int callerId, int channelID) {
    const int sim = 0;
    pthread_mutex_lock(&s_simStatusMutex[sim]);
    if (s_radioState[sim] == RADIO_STATE_UNAVAILABLE) {
        // Nothing is known of the card while the modem is away.
        pthread_mutex_unlock(&s_simStatusMutex[sim]);
        return SIM_NOT_READY;
    }
    int cme = -1;
    std::string text = query_cpin(channelID, &cme);
    int state = SIM_NOT_READY;
    if (!text.empty()) {
        state = sim_state_of_cpin(text.c_str());
    } else if (cme == 10) {
        state = SIM_ABSENT;
    } else if (cme == 14) {
        pthread_mutex_lock(&s_simBusy[sim].mutex);
        bool was_busy = s_simBusy[sim].busy != 0;
        s_simBusy[sim].busy = 1;
        pthread_mutex_unlock(&s_simBusy[sim].mutex);
        if (!was_busy)
            RIL_requestTimedCallback(pollSimStateCallback, &s_simIndex0, &TIMEVAL_SIMPOLL);
    }
    if (state == SIM_PIN) {
        char assert_flag[PROPERTY_VALUE_MAX];
        ril_property_get("ril.modem.assert", assert_flag, "0");
        if (std::strcmp(assert_flag, "1") == 0) {
            ril_property_set("ril.modem.assert", "0");
            // The PIN the user gave before the assert unlocks the card again, once.
            std::string pin = cached_pin(sim);
            if (pin.size() == 4 && requestTextOk(pin.c_str(), REQUEST_TEXT_DIGITS) &&
                send_ok(channelID, "AT+CPIN=" + pin))
                state = SIM_NOT_READY;
        }
    }
    if (state != SIM_ABSENT) {
        if (!sim_enabled() && callerId != RIL_REQUEST_GET_CARD_STATUS)
            state = SIM_ABSENT;
        else
            setSimPresent(sim, 1);
    }
    if (state == SIM_ABSENT) {
        setSimPresent(sim, 0);
        s_refresh[sim] = RefreshFlags();
        s_imsInitISIM[sim] = -1;
        s_simSessionId[sim] = -1;
        // A new card must not pay an attempt for the old card's PIN.
        clear_pin_cache(sim);
    } else if ((state == SIM_READY || state == SIM_PIN) && s_refresh[sim].pin) {
        s_refresh[sim].pin = false;
        getSimlockRemainTimes(channelID, UNLOCK_PIN);
    } else if (state == SIM_PUK && s_refresh[sim].puk) {
        s_refresh[sim].puk = false;
        getSimlockRemainTimes(channelID, UNLOCK_PUK);
    } else if (state == SIM_READY && s_refresh[sim].pin2) {
        s_refresh[sim].pin2 = false;
        getSimlockRemainTimes(channelID, UNLOCK_PIN2);
        getSimlockRemainTimes(channelID, UNLOCK_PUK2);
    }
    pthread_mutex_unlock(&s_simStatusMutex[sim]);
    return state;
}

int getSimType(int channelID) {
    QueryLine q;
    int type = 0;
    int v[3];
    if (query_line(channelID, "AT+EUICC?", "+EUICC:", q) && next_ints(&q.cur, v, 3))
        type = v[2] == 1 ? 2 : v[2] == 0 ? 1 : 0;
    s_appType[0] = type;
    return type;
}

int getSimlockRemainTimes(int channelID, int type) {
    if (type < 0 || type > 3) return -1;
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "AT+XX=%d", type);
    QueryLine q;
    int count = kCounterDefaults[type];
    int v = 0;
    if (query_line(channelID, cmd, "+XX:", q) && at_tok_nextint(&q.cur, &v) == 0)
        count = v;
    else
        LOG_E("getSimlockRemainTimes: +XX response error !");
    pthread_mutex_lock(&s_remainTimesMutex);
    setPinPukRemainTimes(type, count, 0);
    pthread_mutex_unlock(&s_remainTimesMutex);
    return count;
}

void setPinPukRemainTimes(int type, int remainTimes, int simId) {
    if (type < 0 || type > 3 || simId < 0 || simId >= SIM_COUNT) return;
    LOG_D("set %s, remainTimes = %d for SIM%d", kCounterNames[type], remainTimes, simId);
    char key[64], value[16];
    std::snprintf(key, sizeof key, "gsm.sim.%s.remaintimes", kCounterNames[type]);
    std::snprintf(value, sizeof value, "%d", remainTimes);
    setProperty(simId, key, value);
    s_lastRemain[simId][type] = remainTimes;
}

void notifySIMStatus(int channelID, RIL_Token t) {
    (void)channelID;
    complete_request(t, RIL_E_SUCCESS);
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
}

void onSimStatusChanged(int simId, const char* line) {
    (void)simId;
    std::vector<char> buf(line, line + std::strlen(line) + 1);
    char* cur = buf.data();
    int kind = 0, event = 0, cause = -1;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &kind) < 0 || kind != 3 ||
        at_tok_nextint(&cur, &event) < 0)
        return;
    if (at_tok_hasmore(&cur)) at_tok_nextint(&cur, &cause);
    static const struct timeval now = {0, 0};
    switch (event) {
        case 1:
            if (cause == 2 || cause == 34) {
                RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_STATE, nullptr, 0);
                RIL_requestTimedCallback(setSimLockedStateCallback, &s_simIndex0, &now);
                s_stkServiceRunning[0] = 0;
            } else if (cause == 1 || cause == 7) {
                RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
                RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_STATE, nullptr, 0);
                s_stkServiceRunning[0] = 0;
            }
            break;
        case 4:
            RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
            RIL_requestTimedCallback(sendSimIndicationDelayed, &s_simIndex0,
                                     &TIMEVAL_CALLSTATEPOLL);
            break;
        case 100:
            RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
            RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_STATE, nullptr, 0);
            break;
        case 0:
        case 2:
            RIL_requestTimedCallback(setSimNotReadyStateCallback, &s_simIndex0, &now);
            break;
        default:
            break;
    }
}

void pollSimStateCallback(void* param) {
    int ch = callback_channel(param);
    if (ch < 0) return;
    if (s_radioState[0] != RADIO_STATE_UNAVAILABLE) {
        AtReply r;
        r.send_singleline(ch, "AT+CPIN?", "+CPIN:");
        if (r.answered()) {
            if (r.cme() == 14) {
                RIL_requestTimedCallback(pollSimStateCallback, &s_simIndex0, &TIMEVAL_SIMPOLL);
            } else {
                pthread_mutex_lock(&s_simBusy[0].mutex);
                s_simBusy[0].busy = 0;
                pthread_cond_signal(&s_simBusy[0].cond);
                pthread_mutex_unlock(&s_simBusy[0].mutex);
                RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
                RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_STATE, nullptr, 0);
            }
        }
    }
    putChannel(ch);
}

void setSimLockedStateCallback(void* param) {
    int ch = callback_channel(param);
    if (ch < 0) return;
    if (s_radioState[0] == RADIO_STATE_SIM_NOT_READY || s_radioState[0] == RADIO_STATE_SIM_READY)
        setRadioState(ch, RADIO_STATE_SIM_LOCKED_OR_ABSENT);
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
    putChannel(ch);
}

void setSimNotReadyStateCallback(void* param) {
    int ch = callback_channel(param);
    if (ch < 0) return;
    if (isRadioOn(ch) > 0) setRadioState(ch, RADIO_STATE_SIM_NOT_READY);
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
    putChannel(ch);
}

void sendSimIndicationDelayed(void* param) {
    (void)param;
    RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_INDICATION_DELAYED, nullptr, 0);
}

void setSimPresent(int simId, int hasSim) {
    if (simId < 0 || simId >= SIM_COUNT) return;
    LOG_D("setSimPresent hasSim = %d", hasSim);
    pthread_mutex_lock(&s_simPresentMutex);
    s_isSimPresent[simId] = hasSim;
    pthread_mutex_unlock(&s_simPresentMutex);
}

int isSimPresent(int simId) {
    if (simId < 0 || simId >= SIM_COUNT) return 0;
    pthread_mutex_lock(&s_simPresentMutex);
    int v = s_isSimPresent[simId];
    pthread_mutex_unlock(&s_simPresentMutex);
    return v;
}

}  // extern "C"

namespace {

const RequestEntry kSimRequests[] = {
    {RIL_REQUEST_GET_SIM_STATUS, request_card_status},
    {RIL_REQUEST_GET_CARD_STATUS, request_card_status},
    {RIL_REQUEST_ENTER_SIM_PIN, requestWithData<enter_pin_or_puk>},
    {RIL_REQUEST_ENTER_SIM_PUK, requestWithData<enter_pin_or_puk>},
    {RIL_REQUEST_ENTER_SIM_PIN2, requestWithData<enter_pin2>},
    {RIL_REQUEST_ENTER_SIM_PUK2, requestWithData<enter_puk2>},
    {RIL_REQUEST_CHANGE_SIM_PIN, requestWithData<change_pin>},
    {RIL_REQUEST_CHANGE_SIM_PIN2, requestWithData<change_pin2>},
    {RIL_REQUEST_GET_IMSI, requestOnChannel<request_imsi>},
    {RIL_REQUEST_SIM_STATUS_NOTIFY, requestOnChannel<notifySIMStatus>},
};

}  // namespace

// The SIM family's own requests, then the card-file and lock requests.
int processSimRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kSimRequests, request, data, datalen, t, channelID) ||
           processSimFileRequests(request, data, datalen, t, channelID);
}

extern "C" {

int processSimUnsolicited(int simId, const char* line) {
    if (line == nullptr) return 0;
    if (strStartsWith(line, "+ECIND:")) {
        onSimStatusChanged(simId, line);
        return 1;
    }
    if (strStartsWith(line, "+SPEXPIRESIM:") || strStartsWith(line, "+CLCK:")) {
        processSimLockUnsolicited(simId, line);
        return 1;
    }
    return 0;
}

}  // extern "C"

extern "C" {
int s_presentSIMCount = 0;
pthread_mutex_t s_presentSIMCountMutex = PTHREAD_MUTEX_INITIALIZER;  // before s_simPresentMutex

void initSIMPresentState(void) {
    if (isSimPresent(0) == 2) {
        LOG_D("s_isSimPresent unknown  %d", 0);
        int ch = getChannel(0);
        getSIMStatus(-1, ch);
        putChannel(ch);
    }
    pthread_mutex_lock(&s_presentSIMCountMutex);
    s_presentSIMCount = isSimPresent(0) == 1 ? 1 : 0;
    pthread_mutex_unlock(&s_presentSIMCountMutex);
}
}  // extern "C"
