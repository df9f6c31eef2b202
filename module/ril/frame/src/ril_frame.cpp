#include "kestrel/ril_frame.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/device_path.h"
#include "common/log.h"
#include "kestrel/async_cmd.h"
#include "kestrel/modem_state.h"
#include "kestrel/ril_property.h"
#include "ril_internal.h"
#include "rild/ril_support.h"

extern "C" {

const RilHostEnv* s_rilEnv = nullptr;
int s_radioState[SIM_COUNT] = {RADIO_STATE_UNAVAILABLE};
int s_channelsClosed[SIM_COUNT] = {0};
int s_channelsOpened[SIM_COUNT] = {0};
ChannelInfo s_channelInfo[MAX_AT_CHANNELS] = {
    {0, -1, "", "", 0, PTHREAD_MUTEX_INITIALIZER},
    {1, -1, "", "", 0, PTHREAD_MUTEX_INITIALIZER},
    {2, -1, "", "", 0, PTHREAD_MUTEX_INITIALIZER},
    {3, -1, "", "", 0, PTHREAD_MUTEX_INITIALIZER},
};
sem_t s_sem;
pthread_t s_mainLoopTid;
char s_isLTE = 0;
char s_isNR = 0;
char s_isSA = 0;
const char* s_modem = "l";
int s_dataAllowed[SIM_COUNT] = {0};
int s_isSimPresent[SIM_COUNT] = {0};
int s_imsBearerEstablished[SIM_COUNT] = {0};
pthread_cond_t s_sigConnStatusCond;

const struct timeval TIMEVAL_SIMPOLL = {1, 0};
const struct timeval TIMEVAL_CALLSTATEPOLL = {0, 500000};
const struct timeval TIMEVAL_CSCALLSTATEPOLL = {0, 50000};

}  // extern "C"

namespace {

constexpr const char* kChannelDevicePrefix = "/dev/stty_lte";
const RilFamilies* s_families = nullptr;
int s_simId0 = 0;  // the parameter every timed callback of SIM 0 gets

const char* rilGetVersion(void) {
    return "android reference-ril 1.0";
}
int rilOnSupports(int) {
    return 1;
}
void rilOnCancel(RIL_Token) {}
void onRequest(int request, void* data, size_t datalen, RIL_Token t);

const RilCallbackTable s_callbacks = {
    RIL_VERSION, onRequest, currentState, rilOnSupports, rilOnCancel, rilGetVersion,
};

// Requests that pass while the radio is unavailable (and while it is off).
const int kPassWhileUnavailable[] = {
    RIL_REQUEST_GET_SIM_STATUS,
    RIL_REQUEST_GET_IMEI,
    RIL_REQUEST_GET_IMEISV,
    RIL_REQUEST_OEM_HOOK_STRINGS,
    RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC,
    RIL_REQUEST_SIM_OPEN_CHANNEL,
    RIL_REQUEST_SIM_CLOSE_CHANNEL,
    RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL,
    RIL_REQUEST_SIM_AUTHENTICATION,
    RIL_REQUEST_SHUTDOWN,
    RIL_REQUEST_GET_RADIO_CAPABILITY,
    RIL_REQUEST_SET_RADIO_CAPABILITY,
    RIL_REQUEST_GET_IMS_BEARER_STATE,
    RIL_REQUEST_GET_SRVCC_STATE,
    RIL_REQUEST_QUERY_CAPABILITY,
    RIL_REQUEST_SIM_STATUS_NOTIFY,
    RIL_REQUEST_GET_SIM_LOCK_TYPE,
    RIL_REQUEST_GET_SIM_LOCK_DUMP,
    RIL_REQUEST_GET_SIM_LOCK_WHITE_LIST,
    RIL_REQUEST_GET_CARD_STATUS,
    RIL_REQUEST_EVALUATE_URSP_RULES,
};
// Further requests that pass while the radio is off.
const int kPassWhileOff[] = {
    // SIM
    RIL_REQUEST_ENTER_SIM_PIN,
    RIL_REQUEST_ENTER_SIM_PUK,
    RIL_REQUEST_ENTER_SIM_PIN2,
    RIL_REQUEST_ENTER_SIM_PUK2,
    RIL_REQUEST_CHANGE_SIM_PIN,
    RIL_REQUEST_CHANGE_SIM_PIN2,
    RIL_REQUEST_GET_IMSI,
    RIL_REQUEST_SIM_IO,
    RIL_REQUEST_QUERY_FACILITY_LOCK,
    RIL_REQUEST_SET_FACILITY_LOCK,
    RIL_REQUEST_INIT_ISIM,
    RIL_REQUEST_SIM_GET_ATR,
    RIL_REQUEST_SIM_OPEN_CHANNEL_WITH_P2,
    RIL_REQUEST_GET_NETWORK_LOCK_REMAIN_TIMES,
    RIL_REQUEST_OPERATOR_LOCK,
    // call
    RIL_REQUEST_LAST_CALL_FAIL_CAUSE,
    RIL_REQUEST_GET_IMS_CURRENT_CALLS,
    RIL_REQUEST_SET_IMS_VOICE_CALL_AVAILABILITY,
    RIL_REQUEST_GET_IMS_VOICE_CALL_AVAILABILITY,
    RIL_REQUEST_IMS_HANDOVER,
    RIL_REQUEST_WIFI_CALLING_SWITCH,
    RIL_REQUEST_WIFI_INFO,
    RIL_REQUEST_HANDOVER_CALL_END,
    RIL_REQUEST_GET_TP_MR,
    RIL_REQUEST_SET_TP_MR,
    RIL_REQUEST_ENABLE_VOWIFI,
    RIL_REQUEST_CALL_FORWARD_PREFERENCE,
    RIL_REQUEST_HANDOVER_DATA_ROUTER,
    RIL_REQUEST_VOWIFI_CALL_INFO,
    RIL_REQUEST_STORE_NETWORK_ECC_LIST,
    RIL_REQUEST_VIDEO_CALL_PARAMETER,
    // network
    RIL_REQUEST_RADIO_POWER,
    RIL_REQUEST_SET_PREFERRED_NETWORK_TYPE,
    RIL_REQUEST_GET_PREFERRED_NETWORK_TYPE,
    // data
    RIL_REQUEST_DEACTIVATE_DATA_CALL,
    RIL_REQUEST_SET_INITIAL_ATTACH_APN,
    RIL_REQUEST_ALLOW_DATA,
    RIL_REQUEST_SET_INITIAL_ATTACH_IMS_APN,
    RIL_REQUEST_SET_INITIAL_ATTACH_SOS_APN,
    RIL_REQUEST_GET_IMS_PCSCF,
    RIL_REQUEST_SET_VOWIFI_PCSCF,
    RIL_REQUEST_ENABLE_RAU_REPORT,
    // SMS
    RIL_REQUEST_DELETE_SMS_ON_SIM,
    RIL_REQUEST_GET_SMSC_ADDRESS,
    RIL_REQUEST_SET_SMSC_ADDRESS,
    RIL_REQUEST_SET_IMS_SMSC,
    RIL_REQUEST_SELECT_SMS_STORAGE,
    RIL_REQUEST_GET_SMS_RECEIVE_STORAGE,
    // SIM toolkit
    RIL_REQUEST_STK_SEND_ENVELOPE_COMMAND,
    RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE,
    RIL_REQUEST_REPORT_STK_SERVICE_IS_RUNNING,
    // supplementary services
    RIL_REQUEST_SET_COLP,
    // misc
    RIL_REQUEST_BASEBAND_VERSION,
    RIL_REQUEST_SCREEN_STATE,
    RIL_REQUEST_GET_BAND_INFO,
    RIL_REQUEST_SET_BAND_INFO_MODE,
    RIL_REQUEST_SET_OPERATOR_CAPABILITY,
    RIL_REQUEST_SET_IMEI,
    RIL_REQUEST_SET_IMEISV,
    RIL_REQUEST_SET_GSM_BAND,
    RIL_REQUEST_SET_WCDMA_BAND,
    RIL_REQUEST_SET_LTE_BAND,
};

template <size_t N>
bool in_table(const int (&table)[N], int id) {
    for (int v : table)
        if (v == id) return true;
    return false;
}

bool passes_gate(int state, int request) {
    if (state == RADIO_STATE_UNAVAILABLE) return in_table(kPassWhileUnavailable, request);
    if (state == RADIO_STATE_OFF)
        return in_table(kPassWhileUnavailable, request) || in_table(kPassWhileOff, request);
    return true;
}

int radio_state() {
    pthread_mutex_lock(&s_radioStateMutex);
    int state = s_radioState[0];
    pthread_mutex_unlock(&s_radioStateMutex);
    return state;
}

int start_thread(void* (*fn)(void*), void* arg, pthread_t* tid_out) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int err = pthread_create(&tid, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (err == 0 && tid_out) *tid_out = tid;
    return err;
}

void start_detached(void* (*fn)(void*), void* arg, pthread_t* tid_out, const char* fail_text) {
    if (start_thread(fn, arg, tid_out) != 0 && fail_text) LOG_E("%s", fail_text);
}

AtChannelRecord* channel_record(int channelID) {
    if (channelID < 0 || channelID >= MAX_AT_CHANNELS) return nullptr;
    return s_ATChannels[channelID] ? s_ATChannels[channelID] : &s_ATChannel[channelID];
}

void send_plain(int channelID, const char* command) {
    at_send_command(channel_record(channelID), command, nullptr);
}

struct SimPollRecord {
    int simId;
    int channelID;  // -1: take a pool channel
};

void pollSimAfterRadioOn(void* param);

void schedule_sim_poll() {
    auto* rec = static_cast<SimPollRecord*>(std::malloc(sizeof(SimPollRecord)));
    if (rec == nullptr) return;
    rec->simId = 0;
    rec->channelID = -1;
    RIL_requestTimedCallback(pollSimAfterRadioOn, rec, &TIMEVAL_SIMPOLL);
}

void pollSimAfterRadioOn(void* param) {
    auto* rec = static_cast<SimPollRecord*>(param);
    if (rec == nullptr) return;
    if (rec->simId != 0) {
        LOG_E("Invalid socket_id %d", rec->simId);
        std::free(rec);
        return;
    }
    if (radio_state() != RADIO_STATE_SIM_NOT_READY) {
        std::free(rec);
        return;
    }
    bool from_pool = rec->channelID < 0;
    int channelID = from_pool ? getChannel(0) : rec->channelID;
    std::free(rec);
    int sim = s_families && s_families->simStatus ? s_families->simStatus(0, channelID) : 0;
    if (sim == 1) {
        schedule_sim_poll();
    } else if (sim == 2) {
        LOG_I("SIM_READY");
        setRadioState(channelID, RADIO_STATE_SIM_READY);
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);
    } else {
        LOG_I("SIM ABSENT or LOCKED");
        setRadioState(channelID, RADIO_STATE_SIM_LOCKED_OR_ABSENT);
    }
    if (from_pool) putChannel(channelID);
}

void onRequest(int request, void* data, size_t datalen, RIL_Token t) {
    int state = radio_state();
    LOG_D("onRequest: %s radioState=%d", requestToString(request), state);
    if (!passes_gate(state, request)) {
        RIL_onRequestComplete(t, RIL_E_RADIO_NOT_AVAILABLE, nullptr, 0);
        return;
    }
    int channelID;
    if (request == RIL_REQUEST_OEM_HOOK_STRINGS && getSmsEditMode())
        channelID = getSmsEditModeUseChannel();
    else
        channelID = getChannel(0);

    bool taken = false;
    for (const RilRequestFamily* f = s_families ? s_families->requests : nullptr; f && *f; ++f) {
        if ((*f)(request, data, datalen, t, channelID)) {
            taken = true;
            break;
        }
    }
    if (!taken) RIL_onRequestComplete(t, RIL_E_REQUEST_NOT_SUPPORTED, nullptr, 0);

    if (request == RIL_REQUEST_OEM_HOOK_STRINGS && getSmsEditMode()) {
        LOG_D("do not release channel temp!");
    } else {
        putChannel(channelID);
    }
}

bool open_all_channels() {
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
        ChannelInfo& info = s_channelInfo[i];
        info.fd = -1;
        info.busy = 0;
        info.channelID = i;
        std::snprintf(info.ttyName, sizeof info.ttyName, "%s%d", kChannelDevicePrefix, i);
        std::snprintf(info.name, sizeof info.name, "Channel%d", i);
        int fd = open(device_path(info.ttyName).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            LOG_E("Opening AT interface %s. retrying...", info.ttyName);
            for (int j = 0; j < i; ++j) {
                at_close(s_ATChannels[j]);
                s_channelInfo[j].fd = -1;
            }
            return false;
        }
        struct termios ios;
        if (tcgetattr(fd, &ios) == 0) {
            ios.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
            tcsetattr(fd, TCSANOW, &ios);
        }
        info.fd = fd;
        LOG_I("AT channel [%d] open successfully, ttyName:%s", i, info.ttyName);
        if (at_open(fd, i, info.name, dispatchUnsolicitedLine) == nullptr) {
            LOG_E("AT error on at_open\n");
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

void setRilFamilies(const RilFamilies* families) {
    s_families = families;
}

void RIL_onRequestComplete(RIL_Token t, int e, void* response, size_t responselen) {
    if (s_rilEnv && s_rilEnv->OnRequestComplete)
        s_rilEnv->OnRequestComplete(t, e, response, responselen);
}

void RIL_onUnsolicitedResponse(int unsolResponse, const void* data, size_t datalen) {
    if (s_rilEnv && s_rilEnv->OnUnsolicitedResponse)
        s_rilEnv->OnUnsolicitedResponse(unsolResponse, data, datalen);
}

void RIL_requestTimedCallback(RIL_TimedCallback callback, void* param,
                              const struct timeval* relativeTime) {
    if (s_rilEnv && s_rilEnv->RequestTimedCallback)
        s_rilEnv->RequestTimedCallback(callback, param, relativeTime);
}

int currentState(void) {
    return radio_state();
}

int isLte(void) {
    return 1;
}
int isVoLteEnable(void) {
    return 1;
}
void noopRemoveWarning(void* a) {
    (void)a;
}
int startDetachedThread(void* (*fn)(void*), void* arg) {
    return start_thread(fn, arg, nullptr);
}
int getSocketIdByChannelID(int channelID) {
    (void)channelID;
    return 0;
}

void initNrParams(void) {
    char value[PROPERTY_VALUE_MAX] = "";
    ril_property_get("ro.radio.modem.capability", value, "");
    bool nr = std::strcmp(value, "NR_TL_LF_W_G,TL_LF_W_G") == 0;
    s_isNR = nr ? 1 : 0;
    s_isSA = nr ? 1 : 0;
}

void setHwVerPorp(void) {
    FILE* f = std::fopen(device_path("/proc/cmdline").c_str(), "r");
    if (f == nullptr) return;
    char buf[1025];
    size_t n = std::fread(buf, 1, 1024, f);
    std::fclose(f);
    buf[n] = '\0';
    const char* key = "hardware.version=";
    const char* p = std::strstr(buf, key);
    if (p == nullptr) return;
    p += std::strlen(key);
    size_t len = std::strcspn(p, " \n");
    std::string version(p, len);
    LOG_I("Hardware.version = %s", version.c_str());
    ril_property_set("sys.hardware.version", version.c_str());
}

int getChannel(int simId) {
    if (simId != 0) {
        LOG_E("getChannel: invalid socket_id %d", simId);
        return -1;
    }
    while (!__atomic_load_n(&s_channelsOpened[0], __ATOMIC_ACQUIRE)) sleep(1);
    for (;;) {
        for (int id = 1; id < MAX_AT_CHANNELS; ++id) {
            ChannelInfo& info = s_channelInfo[id];
            pthread_mutex_lock(&info.mutex);
            if (info.busy == 0) {
                info.busy = 1;
                pthread_mutex_unlock(&info.mutex);
                return id;
            }
            pthread_mutex_unlock(&info.mutex);
        }
        usleep(5000);
    }
}

void putChannel(int channelID) {
    if (channelID < 1 || channelID >= MAX_AT_CHANNELS) return;
    ChannelInfo& info = s_channelInfo[channelID];
    pthread_mutex_lock(&info.mutex);
    if (info.busy == 1) info.busy = 0;
    pthread_mutex_unlock(&info.mutex);
}

void setRadioState(int channelID, int newState) {
    pthread_mutex_lock(&s_radioStateMutex);
    int old = s_radioState[0];
    int stored = newState;
    if (__atomic_load_n(&s_channelsClosed[0], __ATOMIC_ACQUIRE)) {
        stored = RADIO_STATE_UNAVAILABLE;
        s_radioState[0] = stored;
        pthread_cond_broadcast(&s_radioStateCond);
    } else if (newState != old) {
        s_radioState[0] = newState;
        pthread_cond_broadcast(&s_radioStateCond);
    }
    pthread_mutex_unlock(&s_radioStateMutex);

    if (stored == RADIO_STATE_OFF || stored == RADIO_STATE_UNAVAILABLE ||
        newState == RADIO_STATE_OFF || newState == RADIO_STATE_UNAVAILABLE)
        s_imsBearerEstablished[0] = -1;
    if (stored == old) return;

    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, nullptr, 0);
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED, nullptr, 0);

    if (stored == RADIO_STATE_SIM_READY) {
        at_send_command_singleline(channel_record(channelID), "AT+CSMS=1", "+CSMS:", nullptr);
    } else if (stored == RADIO_STATE_SIM_NOT_READY) {
        send_plain(channelID, "AT+CTZR=1");
        auto* rec = static_cast<SimPollRecord*>(std::malloc(sizeof(SimPollRecord)));
        if (rec != nullptr) {
            rec->simId = 0;
            rec->channelID = channelID;
            pollSimAfterRadioOn(rec);
        }
    }
}

int isRadioOn(int channelID) {
    AtResponseRecord* r = nullptr;
    int err = at_send_command_singleline(channel_record(channelID), "AT+CFUN?", "+CFUN:", &r);
    int result = -1;
    if (err == 0 && r != nullptr && r->success && r->p_intermediates) {
        char* line = r->p_intermediates->line;
        int value;
        if (at_tok_start(&line) == 0 && at_tok_nextint(&line, &value) == 0) {
            if (value == 1)
                result = 1;
            else if (value == 0 || value == 2)
                result = 0;
        }
    }
    at_response_free(r);
    return result;
}

void dispatchUnsolicitedLine(int channelID, const char* line, const char* sms_pdu) {
    (void)channelID;
    int state = radio_state();
    if (state == RADIO_STATE_UNAVAILABLE) {
        LOG_D("[unsl] state=%d  %s", state, line);
        return;
    }
    if (__atomic_load_n(&g_cmd_hub_connected, __ATOMIC_ACQUIRE)) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_RAW_AT_LINE, line, std::strlen(line) + 1);
        if (sms_pdu)
            RIL_onUnsolicitedResponse(RIL_UNSOL_RAW_AT_LINE, sms_pdu, std::strlen(sms_pdu) + 1);
    }
    for (const RilLineFamily* f = s_families ? s_families->lines : nullptr; f && *f; ++f)
        if ((*f)(0, line, sms_pdu)) return;
    LOG_D("Unsupported unsolicited response : %s", line);
}

void onAtReaderClosed(int simId) {
    if (simId != 0) {
        LOG_E("Invalid socket_id %d", simId);
        return;
    }
    LOG_I("AT channel closed\n");
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) at_close(channel_record(i));
    stop_reader(0);
    __atomic_store_n(&s_channelsClosed[0], 1, __ATOMIC_RELEASE);
    int channelID = getChannel(0);
    setRadioState(channelID, RADIO_STATE_UNAVAILABLE);
    putChannel(channelID);
}

void initializeModem(void* param) {
    int sim = param ? *static_cast<int*>(param) : -1;
    if (sim != 0) {
        LOG_E("Invalid socket_id %d", sim);
        return;
    }
    int ch = getChannel(0);
    setRadioState(ch, RADIO_STATE_OFF);
    AtChannelRecord* rec = channel_record(ch);
    send_plain(ch, "ATE0Q0V1");
    send_plain(ch, "ATS0=0");
    send_plain(ch, "AT+CMEE=1");
    AtResponseRecord* r = nullptr;
    int err = at_send_command(rec, "AT+CREG=2", &r);
    if (err < 0 || r == nullptr || !r->success) send_plain(ch, "AT+CREG=1");
    at_response_free(r);
    initNrParams();
    if (s_isNR) send_plain(ch, "AT+C5GREG=2");
    static const char* const kInit[] = {
        "AT+CEREG=2",
        "AT+CCED=1,8",
        "AT+CCWA=1",
        "AT+CMOD=0",
        "AT+CMUT=0",
        "AT+CSSN=1,1",
        "AT+COLP=0",
        "AT+CSCS=\"HEX\"",
        "AT+CUSD=1",
        "AT+CGEREP=1,0",
        "AT+CMGF=0",
        "AT+VTD=1",
        "AT+CRC=1",
        "AT+CGPIAF=1",
        "AT^DSCI=1",
        "AT+SPDVTTYPE=1",
        "AT+SPVIDEOTYPE=3",
        "AT+SPDVTDCI=\"000001B000000001B5090000010000000120008440FA282C2090A21F\"",
        "AT+SPDVTTEST=2,650",
        "AT+CEN=1",
        "AT+CIREG=2",
        "AT+CIREP=1",
        "AT+CMCCS=2"};
    for (const char* cmd : kInit) send_plain(ch, cmd);
    // The character set is the channel's own, and any pool channel may carry
    // a request whose texts are hexadecimal (service centre, USSD, names).
    for (int other = 1; other < MAX_AT_CHANNELS; ++other)
        if (other != ch) send_plain(other, "AT+CSCS=\"HEX\"");

    char value[PROPERTY_VALUE_MAX] = "";
    ril_property_get("persist.sys.volte.pcscf", value, "");
    if (value[0] != '\0') {
        LOG_I("Set PCSCF address = %s", value);
        // The address goes inside quotes: one that would end them is not sent.
        if (std::strchr(value, '"') == nullptr) {
            char cmd[160];
            std::snprintf(cmd, sizeof cmd,
                          std::strchr(value, '[') ? "AT+PCSCF=2,\"%s\"" : "AT+PCSCF=1,\"%s\"",
                          value);
            send_plain(ch, cmd);
        }
    }
    ril_property_get("persist.sys.volte.mode", value, "");
    if (std::strcmp(value, "DualVoLTEActive") == 0) send_plain(ch, "AT+SPCAPABILITY=49,1,1");
    send_plain(ch, "AT+SPAURC=\"100110111110000000001000010000111111110001000110\"");
    ril_property_get("ro.radio.spice", value, "");
    if (std::strcmp(value, "1") == 0)
        at_send_command_singleline(rec, "AT+SPCAPABILITY=32,1,1", "+SPCAPABILITY:", nullptr);
    if (isRadioOn(ch) == 1) setRadioState(ch, RADIO_STATE_SIM_NOT_READY);
    if (s_isNR && s_families && s_families->nrModemReady) s_families->nrModemReady(ch);
    putChannel(ch);
    sem_post(&s_sem);
}

void* channelOpenLoop(void* param) {
    (void)param;
    for (;;) {
        g_tarvo_channel_state_set(0);
        pthread_mutex_lock(&s_radioStateMutex);
        while (__atomic_load_n(&s_modemState, __ATOMIC_ACQUIRE) != 0) {
            struct timespec deadline;
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 200 * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            int ret = pthread_cond_timedwait(&s_radioStateCond, &s_radioStateMutex, &deadline);
            LOG_D("wait s_modemState %d, ret %d", __atomic_load_n(&s_modemState, __ATOMIC_ACQUIRE),
                  ret);
        }
        pthread_mutex_unlock(&s_radioStateMutex);

        LOG_I("Modem alive, start to open channels and create readerLoop");
        __atomic_store_n(&s_channelsClosed[0], 0, __ATOMIC_RELEASE);
        init_channels(0);
        while (!open_all_channels()) {
            sleep(5);
            init_channels(0);
        }
        __atomic_store_n(&s_channelsOpened[0], 1, __ATOMIC_RELEASE);
        start_reader(0);
        RIL_requestTimedCallback(initializeModem, &s_simId0, nullptr);
        g_tarvo_channel_state_set(1);
        sleep(1);

        pthread_mutex_lock(&s_radioStateMutex);
        while (!__atomic_load_n(&s_channelsClosed[0], __ATOMIC_ACQUIRE))
            pthread_cond_wait(&s_radioStateCond, &s_radioStateMutex);
        pthread_mutex_unlock(&s_radioStateMutex);
        LOG_I("Re-opening after close");
    }
    return nullptr;
}

const RilCallbackTable* RIL_Init(const RilHostEnv* env, int argc, char** argv) {
    (void)argc;
    (void)argv;
    s_rilEnv = env;
    s_dataAllowed[0] = 1;
    LOG_I("s_dataAllowed[0] = 1");
    s_isLTE = static_cast<char>(isLte());
    s_isSimPresent[0] = 2;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&s_sigConnStatusCond, &attr);
    pthread_condattr_destroy(&attr);
    LOG_I("rild connect %s modem, SIM_COUNT: %d", s_modem, SIM_COUNT);

    at_set_on_reader_closed(onAtReaderClosed);
    if (s_families && s_families->beforeStart) s_families->beforeStart();
    start_detached(detectModemState, nullptr, nullptr, "Failed to create detectModemState");

    LOG_I("ril Property Service init");
    for (int i = 0; i < 6; ++i) {
        if (prop_mem_init(0) != 0) break;
        sleep(1);
    }

    sem_init(&s_sem, 0, 1);
    start_detached(channelOpenLoop, &s_simId0, &s_mainLoopTid, nullptr);
    sem_wait(&s_sem);

    start_detached(startAsyncCmdHandlerLoop, nullptr, nullptr, nullptr);
    if (s_families && s_families->signalLoop)
        start_detached(s_families->signalLoop, nullptr, nullptr, "Failed to create signal_process");

    setHwVerPorp();
    if (s_families && s_families->afterStart) s_families->afterStart();
    return &s_callbacks;
}

}  // extern "C"
