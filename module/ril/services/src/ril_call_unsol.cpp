// Call, IMS and video-call lines of the modem. They arrive on the AT reader
// thread, which may not send: every follow-up that needs a command runs as a
// timed callback (or the emergency-number thread) on a pool channel of its own.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/device_size.h"
#include "common/log.h"
#include "family_kit.h"
#include "kestrel/ril_call.h"

KR_ASSERT_DEVICE_SIZE(RIL_VideoCallStatus, 40);

extern "C" {
// Kept by the network family from +CIREG.
extern int s_imsRegistered[SIM_COUNT];
}

namespace kestrel {
namespace {

constexpr size_t kEccTextMax = 255;

int s_simIndex0 = 0;
const struct timeval kNow = {0, 0};

// Commands held back during a handover; nothing queues any yet.
pthread_mutex_t s_srvccMutex = PTHREAD_MUTEX_INITIALIZER;
std::deque<std::string> s_srvccPendingQueue;

// {SIM, call id} for the fall-back acceptances.
struct CallIdRecord {
    int simId;
    int callId;
};
// {SIM, number} for the redials.
struct RedialRecord {
    int simId;
    std::string number;
};

int sim_of(void* param) {
    return param ? *static_cast<int*>(param) : -1;
}

// The fields after the first colon, read once in order.
class Fields {
public:
    explicit Fields(const char* line)
        : buf_(line, line + std::strlen(line) + 1), cur_(buf_.data()) {
        if (at_tok_start(&cur_) < 0) cur_ = nullptr;
    }
    bool next_int(int& v) { return at_tok_nextint(&cur_, &v) == 0; }
    bool next_str(char*& s) { return at_tok_nextstr(&cur_, &s) == 0; }
    bool has_more() { return at_tok_hasmore(&cur_) != 0; }

private:
    std::vector<char> buf_;
    char* cur_;
};

void fail(const char* line) {
    LOG_E("%s fail", line);
}

void unsol_ints(int id, const char* line, int count, int optional = 0) {
    Fields f(line);
    int v[4] = {0};
    int n = 0;
    for (; n < count; ++n)
        if (!f.next_int(v[n])) return fail(line);
    for (int i = 0; i < optional && f.has_more(); ++i, ++n)
        if (!f.next_int(v[n])) return fail(line);
    RIL_onUnsolicitedResponse(id, v, static_cast<size_t>(n) * sizeof(int));
}

void unsol_text(int id, const char* line) {
    Fields f(line);
    char* s = nullptr;
    if (!f.next_str(s)) return fail(line);
    RIL_onUnsolicitedResponse(id, s, std::strlen(s) + 1);
}

// Type 3 carries three values more.
void on_video_codec(const char* line) {
    Fields f(line);
    int v[4] = {0};
    if (!f.next_int(v[0])) return fail(line);
    int n = v[0] == 3 ? 4 : 1;
    for (int i = 1; i < n; ++i)
        if (!f.next_int(v[i])) return fail(line);
    RIL_onUnsolicitedResponse(RIL_UNSOL_VIDEO_CODEC, v, static_cast<size_t>(n) * sizeof(int));
}

void on_dsci(int simId, const char* line) {
    Fields f(line);
    RIL_VideoCallStatus r;
    std::memset(&r, 0, sizeof r);
    if (!f.next_int(r.id)) return LOG_E("get id fail");
    if (!f.next_int(r.direction)) return LOG_E("get idr fail");
    if (!f.next_int(r.stat)) return LOG_E("get stat fail");
    if (!f.next_int(r.type)) return LOG_E("get type fail");
    if (r.stat == 1 && s_maybeAddCall == 0) s_maybeAddCall = 1;
    if (r.stat == 6 && r.id == s_videoCallId)
        s_videoCallId = -1;
    else if (r.stat == 0 && r.type > 0)
        s_videoCallId = r.id;
    if (!f.next_int(r.mpty)) return LOG_E("get mpty fail");
    if (!f.next_str(r.number)) return LOG_E("get number fail");
    if (!f.next_int(r.numberType)) return LOG_E("get num_type fail");
    if (!f.has_more()) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, nullptr, 0);
        return;
    }
    if (!f.next_int(r.bearerType)) LOG_E("get bs_type fail");
    if (!f.next_int(r.cause)) LOG_E("get cause fail");
    bool number = r.number[0] != '\0';
    if (r.cause == 380 && number) {
        RIL_requestTimedCallback(dialEmergencyWhileCallFailed, new RedialRecord{simId, r.number},
                                 &kNow);
    } else if ((r.cause == 381 || r.cause == 400) && number) {
        RIL_requestTimedCallback(redialWhileCallFailed, new RedialRecord{simId, r.number}, &kNow);
    } else {
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, nullptr, 0);
    }
    if (r.type == 1 || r.type == 3) {
        if (f.has_more() && !f.next_int(r.location)) {
            LOG_E("get location fail");
            r.location = 0;
        }
        RIL_onUnsolicitedResponse(RIL_UNSOL_VIDEO_CALL_STATUS, &r, sizeof r);
    }
}

void on_cmccsi(const char* line) {
    Fields f(line);
    static const char* const kIntNames[] = {"id", "idr", "neg_stat_present", "neg_stat"};
    int v = 0;
    char* s = nullptr;
    for (const char* name : kIntNames)
        if (!f.next_int(v)) return LOG_E("get %s fail", name);
    if (!f.next_str(s)) return LOG_E("get SDP_md fail");
    int csMode = 0;
    if (!f.next_int(csMode)) return LOG_E("get cs_mod fail");
    static const char* const kMore[] = {"ccs_stat", "mpty", "num_type", "ton"};
    for (const char* name : kMore)
        if (!f.next_int(v)) return LOG_E("get %s fail", name);
    if (!f.next_str(s)) return LOG_E("get number fail");
    if (!f.next_int(v)) return LOG_E("get exit_type fail");
    if (!f.next_int(v)) return LOG_E("get exit_cause fail");
    if (csMode == 0) RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, nullptr, 0);
}

void on_cireph(const char* line) {
    Fields f(line);
    int n = 0;
    if (!f.next_int(n)) return fail(line);
    if (n != 0 && n != 4 && n != 6)
        RIL_requestTimedCallback(excuteSrvccPendingOperate, &s_simIndex0, &kNow);
    RIL_onUnsolicitedResponse(RIL_UNSOL_SRVCC_STATE_NOTIFY, &n, sizeof n);
    RIL_requestTimedCallback(n == 1 || n == 5 ? sendCSCallStateChanged : sendIMSCallStateChanged,
                             &s_simIndex0, &TIMEVAL_CSCALLSTATEPOLL);
}

void on_ims_pdp_info(const char* line) {
    Fields f(line);
    int cid = 0, state = 0, qci = 0, video = 1;
    if (!f.next_int(cid)) LOG_E("get cid fail");
    if (!f.next_int(state)) return LOG_E("get state fail");
    if (!f.next_int(qci)) return LOG_E("get qci fail");
    if (f.has_more() && !f.next_int(video)) return LOG_E("get isVideoCall fail");
    // The video bearer is gone: the call goes on as voice.
    if (state == 0 && qci == 2 && video == 1)
        RIL_requestTimedCallback(onDowngradeToVoice, &s_simIndex0, &kNow);
}

void schedule_fallback(RIL_TimedCallback fn, int simId, const char* line) {
    Fields f(line);
    int id = 0;
    if (!f.next_int(id)) return fail(line);
    RIL_requestTimedCallback(fn, new CallIdRecord{simId, id}, &kNow);
}

void on_lte_info(const char* line) {
    Fields f(line);
    struct {
        int negStat;
        char* sdp;
    } r = {0, nullptr};
    if (!f.next_int(r.negStat)) return LOG_E("get neg_stat fail");
    if (!f.next_str(r.sdp)) return LOG_E("get SDP_md fail");
    RIL_onUnsolicitedResponse(RIL_UNSOL_IMS_HANDOVER_LTE_INFO, &r, sizeof r);
}

void on_reg_address(const char* line) {
    Fields f(line);
    char* a[2] = {nullptr, nullptr};
    if (!f.next_str(a[0])) return fail(line);
    size_t n = 1;
    if (f.has_more()) {
        if (!f.next_str(a[1])) return fail(line);
        n = 2;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_IMS_REGISTER_ADDRESS, a, n * sizeof(char*));
}

// The acceptance command of a fall-back; the result is not looked at.
void accept_fallback(CallIdRecord* rec, const char* fmt, const char* invalid_text) {
    if (rec == nullptr) return;
    if (rec->simId != 0) {
        LOG_E(invalid_text, rec->simId);
    } else {
        int ch = getChannel(rec->simId);
        char cmd[40];
        std::snprintf(cmd, sizeof cmd, fmt, rec->callId);
        send_ignored(ch, cmd);
        putChannel(ch);
    }
    delete rec;
}

void start_ecc_query(int simId) {
    (void)simId;
    int err = startDetachedThread(queryEccNetworkList, &s_simIndex0);
    if (err != 0) LOG_E("Failed to create slow dispatch thread errno: %s", std::strerror(err));
}

// "AT+CEN?" and the country code of its first line; false (logged) when either fails.
bool query_cen(int ch, AtReply& r, std::string& mcc, const char* fail_text) {
    r.send_multiline(ch, "AT+CEN?", "+CEN");
    if (!r.ok()) {
        LOG_E("%s", fail_text);
        return false;
    }
    if (r.lines().empty()) {
        LOG_E("queryEccNetworkList fail! the param is null");
        return false;
    }
    const char* first = r.first_line();
    Fields f(first);
    char* skip = nullptr;
    char* code = nullptr;
    if (!f.next_str(skip) || !f.next_str(code)) {
        LOG_E("%s get mcc fail", first);
        return false;
    }
    mcc = code;
    return true;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int processCallUnsolicited(int simId, const char* s) {
    if (s == nullptr) return 0;
    if (strStartsWith(s, "+CRING:") || strStartsWith(s, "RING") || strStartsWith(s, "NO CARRIER") ||
        strStartsWith(s, "+CCWA")) {
        // VoLTE is on: call states come from ^DSCI and the IMS lines.
    } else if (strStartsWith(s, "^DSCI:")) {
        on_dsci(simId, s);
    } else if (strStartsWith(s, "+CMCCSI:")) {
        on_cmccsi(s);
    } else if (strStartsWith(s, "+CMCCSS")) {
        if (simId >= 0 && simId < SIM_COUNT && s_imsRegistered[simId] != 0)
            RIL_onUnsolicitedResponse(RIL_UNSOL_IMS_CALL_STATE_CHANGED, nullptr, 0);
    } else if (strStartsWith(s, "+CEN1")) {
        start_ecc_query(simId);
    } else if (strStartsWith(s, "+CIREPH")) {
        on_cireph(s);
    } else if (strStartsWith(s, "+SPDVTCODECRI:")) {
        on_video_codec(s);
    } else if (strStartsWith(s, "+SPDVTSTRRI:")) {
        unsol_text(RIL_UNSOL_VIDEO_STRING, s);
    } else if (strStartsWith(s, "+SPDVTSENDRI")) {
        unsol_ints(RIL_UNSOL_VIDEO_SEND, s, 2, 1);
    } else if (strStartsWith(s, "+SPDVTMMTI")) {
        unsol_ints(RIL_UNSOL_VIDEO_MMTI, s, 1);
    } else if (strStartsWith(s, "+SPDVTRELEASING")) {
        unsol_text(RIL_UNSOL_VIDEO_RELEASING, s);
    } else if (strStartsWith(s, "+SPDVTRECARI")) {
        unsol_ints(RIL_UNSOL_VIDEO_RECORD, s, 1);
    } else if (strStartsWith(s, "+SPVTMDSTRT")) {
        unsol_ints(RIL_UNSOL_VIDEO_MEDIA_START, s, 1);
    } else if (strStartsWith(s, "+SPDVTRING:") || strStartsWith(s, "+SPDVTCLOSED")) {
        // taken; the call lines report the call
    } else if (strStartsWith(s, "+SPIMSPDPINFO")) {
        on_ims_pdp_info(s);
    } else if (strStartsWith(s, "+SCSFB")) {
        schedule_fallback(onCallCSFallBackAccept, simId, s);
    } else if (strStartsWith(s, "+CSSSFB")) {
        schedule_fallback(onSSCallCSFallBackAccept, simId, s);
    } else if (strStartsWith(s, "+IMSHOU")) {
        unsol_ints(RIL_UNSOL_IMS_HANDOVER, s, 1);
    } else if (strStartsWith(s, "+IMSHORSTU")) {
        unsol_ints(RIL_UNSOL_IMS_HANDOVER_RESET, s, 1);
    } else if (strStartsWith(s, "+IMSHOLTEINFU")) {
        on_lte_info(s);
    } else if (strStartsWith(s, "+IMSREGADDR:")) {
        on_reg_address(s);
    } else if (strStartsWith(s, "+WIFIPARAM:")) {
        unsol_ints(RIL_UNSOL_IMS_WIFI_PARAM, s, 4);
    } else if (strStartsWith(s, "+EARLYMEDIA:")) {
        LOG_D("UNSOL EARLY MEDIA is : %s", s);
        unsol_ints(RIL_UNSOL_EARLY_MEDIA, s, 1);
    } else {
        return 0;
    }
    return 1;
}

void sendCSCallStateChanged(void* param) {
    int sim = sim_of(param);
    if (sim != 0) return LOG_E("Invalid socket_id %d", sim);
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, nullptr, 0);
}

void sendIMSCallStateChanged(void* param) {
    int sim = sim_of(param);
    if (sim != 0) return LOG_E("Invalid socket_id %d", sim);
    RIL_onUnsolicitedResponse(RIL_UNSOL_IMS_CALL_STATE_CHANGED, nullptr, 0);
}

void onCallCSFallBackAccept(void* param) {
    accept_fallback(static_cast<CallIdRecord*>(param), "AT+SCSFB=%d,1",
                    "onCallCSFallBackAccept,Invalid socket_id %d");
}

void onSSCallCSFallBackAccept(void* param) {
    accept_fallback(static_cast<CallIdRecord*>(param), "AT+CSSSFB=%d,1",
                    "onSSCallCSFallBackAccept, Invalid socket_id %d");
}

void onDowngradeToVoice(void* param) {
    int sim = sim_of(param);
    if (sim != 0) return LOG_E("Invalid socket_id %d", sim);
    int id = s_videoCallId;
    if (id == -1) return LOG_D("onDowngradeToVoice cancel id: %d", id);
    int ch = getChannel(sim);
    char cmd[48];
    std::snprintf(cmd, sizeof cmd, "AT+CCMMD=%d,1,\"m=audio\"", id);
    if (send_ok(ch, cmd))
        LOG_D("onDowngradeToVoice->id: %d", id);
    else
        LOG_E("onDowngradeToVoice failure!");
    putChannel(ch);
}

void excuteSrvccPendingOperate(void* param) {
    int sim = sim_of(param);
    if (sim != 0) return LOG_E("Invalid socket_id %d", sim);
    pthread_mutex_lock(&s_srvccMutex);
    std::deque<std::string> pending;
    pending.swap(s_srvccPendingQueue);
    pthread_mutex_unlock(&s_srvccMutex);
    if (pending.empty()) return;
    int ch = getChannel(sim);
    for (const std::string& cmd : pending) {
        LOG_D("excuteSrvccPendingOperate cmd = %s", cmd.c_str());
        if (!send_ok(ch, cmd)) LOG_E("excuteSrvccPendingOperate fail!");
    }
    putChannel(ch);
}

void redialWhileCallFailed(void* param) {
    auto* rec = static_cast<RedialRecord*>(param);
    if (rec == nullptr) return;
    if (rec->simId != 0) {
        LOG_E("Invalid socket_id %d", rec->simId);
    } else {
        LOG_D("redialWhileCallFailed");
        int ch = getChannel(rec->simId);
        dialNormalNumber(ch, rec->number.c_str(), 0, nullptr);
        putChannel(ch);
    }
    delete rec;
}

void dialEmergencyWhileCallFailed(void* param) {
    auto* rec = static_cast<RedialRecord*>(param);
    if (rec == nullptr) return;
    if (rec->simId != 0) {
        LOG_E("Invalid socket_id %d", rec->simId);
        delete rec;
        return;
    }
    int category = -1;
    isEccNumber(rec->simId, rec->number.c_str(), &category);
    LOG_D("dialEmergencyWhileCallFailed->address = %s, category = %d", rec->number.c_str(),
          category);
    int ch = getChannel(rec->simId);
    AtReply r;
    std::string mcc;
    if (query_cen(ch, r, mcc, "query  network eccList fail!")) {
        char text[300];
        std::snprintf(text, sizeof text, "%s,%s@%d", mcc.c_str(), rec->number.c_str(), category);
        RIL_onUnsolicitedResponse(RIL_UNSOL_ECC_NETWORK_LIST, text, std::strlen(text) + 1);
        dialEmergencyNumber(ch, rec->number.c_str(), 0, category, nullptr);
    }
    putChannel(ch);
    delete rec;
}

void* queryEccNetworkList(void* param) {
    int sim = sim_of(param);
    if (sim != 0) {
        LOG_E("Invalid socket_id %d", sim);
        return nullptr;
    }
    int ch = getChannel(sim);
    AtReply r;
    std::string list;
    bool ok = query_cen(ch, r, list, "queryEccNetworkList fail!");
    for (char* line : ok ? r.lines().rest() : ReplyLines(nullptr)) {
        if (!ok) break;
        if (std::strchr(line, ':') == nullptr) {
            ok = false;
            break;
        }
        Fields f(line);
        int category = 0;
        char* number = nullptr;
        if (!f.next_int(category)) {
            LOG_E("%s get cat fail", line);
            ok = false;
        } else if (!f.next_str(number)) {
            LOG_E("%s get number fail", line);
            ok = false;
        } else {
            char element[300];
            std::snprintf(element, sizeof element, ",%s@%d", number, category);
            // The list the host hands back holds at most 255 characters.
            if (list.size() + std::strlen(element) <= kEccTextMax) list += element;
            LOG_D("queryEccNetworkList category:%d, number:%s, eccNetList:%s", category, number,
                  list.c_str());
        }
    }
    if (ok) {
        if (list.empty())
            RIL_onUnsolicitedResponse(RIL_UNSOL_ECC_NETWORK_LIST, nullptr, 0);
        else
            RIL_onUnsolicitedResponse(RIL_UNSOL_ECC_NETWORK_LIST, list.c_str(), list.size() + 1);
    }
    putChannel(ch);
    return nullptr;
}

}  // extern "C"
