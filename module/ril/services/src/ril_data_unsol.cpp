// The data family's modem lines. They arrive on the AT reader thread, which may
// not send: whatever needs the modem runs as a timed callback on a pool channel.
#include "kestrel/ril_data_unsol.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "data_internal.h"
#include "kestrel/ril_call.h"
#include "kestrel/ril_data.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"
#include "kestrel/ril_ss.h"
#include "kestrel/ril_stk_bip.h"

namespace kestrel {
namespace {

constexpr int kNoCid = -1;
const struct timeval kNow = {0, 0};

// sendEvenLoopThread keeps no ownership of its argument: one fixed record per cid.
int s_closedCid[MAX_OPEN_CHANNEL + 1] = {0, 1, 2, 3, 4, 5, 6};
StkEventLoopArg s_closedChannelArg[MAX_OPEN_CHANNEL + 1] = {
    {0, &s_closedCid[0]}, {0, &s_closedCid[1]}, {0, &s_closedCid[2]}, {0, &s_closedCid[3]},
    {0, &s_closedCid[4]}, {0, &s_closedCid[5]}, {0, &s_closedCid[6]}};
// startGSPS reads the SIM id behind its pointer and keeps nothing.
int s_gspsSim[SIM_COUNT] = {0};

// The fields after the first colon, read once in order.
class Fields {
public:
    explicit Fields(const char* line)
        : buf_(line, line + std::strlen(line) + 1), cur_(buf_.data()) {
        if (at_tok_start(&cur_) < 0) cur_ = nullptr;
    }
    bool next_int(int& v) { return cur_ != nullptr && at_tok_nextint(&cur_, &v) == 0; }
    bool next_str(char*& s) { return cur_ != nullptr && at_tok_nextstr(&cur_, &s) == 0; }

private:
    std::vector<char> buf_;
    char* cur_;
};

// The decimal number that starts exactly at text[offset]; false when the text
// is shorter or no digit stands there.
bool number_at(const char* text, size_t offset, int& out, const char** end = nullptr) {
    if (std::strlen(text) <= offset) return false;
    const char* p = text + offset;
    if (!((*p >= '0' && *p <= '9') || (*p == '-' && p[1] >= '0' && p[1] <= '9'))) return false;
    char* stop = nullptr;
    errno = 0;
    long v = std::strtol(p, &stop, 10);
    if (errno != 0 || v < INT_MIN || v > INT_MAX) return false;
    out = static_cast<int>(v);
    if (end != nullptr) *end = stop;
    return true;
}

// The number right after the next comma from p on.
bool number_after_comma(const char* p, int& out) {
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) return false;
    while (*++comma == ' ') {
    }
    return number_at(comma, 0, out);
}

void schedule(RIL_TimedCallback fn, void* param) {
    RIL_requestTimedCallback(fn, param, &kNow);
}

void update_cid(int cid, int mode) {
    if (cid < 1 || cid > MAX_PDP) return;
    LOG_D("update cid %d ", cid);
    updatePDPCid(cid, mode);
}

void invalid_cgev() {
    LOG_E("Invalid CGEV");
}

void on_cgev(int simId, const char* line) {
    const char* t = std::strchr(line, ':') + 1;
    int cid = 0, other = 0;
    const char* end = nullptr;
    if (std::strstr(t, "NW PDN ACT") != nullptr) {
        if (!number_at(t, 12, cid)) return invalid_cgev();
        update_cid(cid, 1);
    } else if (std::strstr(t, "NW ACT ") != nullptr) {
        if (!number_at(t, 8, cid, &end) || !number_after_comma(end, other)) return invalid_cgev();
        s_activeCid = other;
        LOG_D("activeCid = %d, networkChangeReason = %d", s_activeCid, -1);
        schedule(queryVideoCid, newDataEventRecord(simId, other));
        update_cid(cid, 1);
    } else if (std::strstr(t, "NW PDN DEACT") != nullptr) {
        if (!number_at(t, 14, cid)) return invalid_cgev();
        update_cid(cid, 0);
    } else if (std::strstr(t, " NW MODIFY ") != nullptr) {
        if (!number_at(t, 11, cid, &end) || !number_after_comma(end, other)) return invalid_cgev();
        s_activeCid = cid;
        LOG_D("activeCid = %d, networkChangeReason = %d", cid, other);
        if (other == 2 || other == 3) schedule(queryVideoCid, newDataEventRecord(simId, cid));
    } else {
        invalid_cgev();
    }
}

// A toolkit channel on the ended call reports its link dropped; the slots go at once.
void close_channel_of(int simId, int cid) {
    OpenChannelInfo& rec = s_openchannelInfo[cid - 1];
    if (rec.state == 2) return;
    LOG_D("sendEvenLoopThread cid:%d", cid);
    rec.cid = -1;
    rec.state = 2;
    putPDP(getFallbackCid(cid - 1) - 1);
    putPDP(cid - 1);
    s_closedChannelArg[cid].simId = simId;
    schedule(sendEvenLoopThread, &s_closedChannelArg[cid]);
}

void on_cend(int simId, const char* line) {
    Fields f(line);
    int id = 0, status = 0, cause = 0, type = -1;
    char* skipped = nullptr;
    if (!f.next_int(id) || !f.next_str(skipped) || !f.next_int(status) || !f.next_int(cause))
        return;
    if (!f.next_int(type)) LOG_D("type is null");
    int commas = 0;
    for (const char* p = line; *p; ++p) commas += *p == ',';
    if (commas == 3) {
        pthread_mutex_lock(&s_callMutex[simId]);
        s_callFailCause[simId] = cause;
        pthread_mutex_unlock(&s_callMutex[simId]);
        LOG_D("The last call fail cause: %d", cause);
        return;
    }
    if (commas != 4) return;
    if (status != 21 && status != 29) {
        if (status == 104) {
            if (id >= 1 && id <= MAX_PDP && getPDPState(id - 1) == 1) {
                close_channel_of(simId, id);
                s_openchannelInfo[id - 1].count = 0;
                schedule(sendDataCallListCallback, newDataEventRecord(simId, id));
            }
        } else {
            schedule(sendDataCallListCallback, newDataEventRecord(simId, kNoCid));
        }
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_VOICE_NETWORK_STATE_CHANGED, nullptr, 0);
    }
    LOG_D("cid : %d,endStatus: %d  ccCause : %d type: %d", id, status, cause, type);
    if (status == 29 && cause == 16 && type == 2 && id == 1)
        schedule(onDataReAttach, newDataEventRecord(simId, kNoCid));
}

void on_sperror(int simId, const char* line) {
    Fields f(line);
    int cls = 0, cause = 0;
    if (!f.next_int(cls) || !f.next_int(cause)) return;
    if (cause == 336) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_PS_CAUSE_336, nullptr, 0);
    } else if (cls == 5) {
        if (s_ussdRun[simId] == 1) s_ussdError[simId] = 1;
    } else if (cls == 10) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_PS_REJECT, nullptr, 0);
    } else if (cls == 1) {
        setProperty(simId, "ril.sim.ps.reject", "1");
        if (cause == 3 || cause == 6 || cause == 7 || cause == 8 || cause == 14)
            RIL_onUnsolicitedResponse(RIL_UNSOL_PS_REJECT, nullptr, 0);
    }
}

void on_spgs(int simId, const char* line) {
    Fields f(line);
    int cid = 0, state = 0;
    if (!f.next_int(cid) || !f.next_int(state)) return;
    s_gspsCid = cid;
    s_gspsEthState = state;
    schedule(startGSPS, &s_gspsSim[simId]);
}

void on_spswapcard(const char* line) {
    Fields f(line);
    int v = 0;
    if (!f.next_int(v)) {
        LOG_E("%s fail", line);
        v = 0;
    }
    s_swapCardInProcess = v == 1 ? 1 : 0;
    RIL_onUnsolicitedResponse(RIL_UNSOL_SWAP_CARD, &v, sizeof v);
}

// The SIM of a callback's record; other SIMs only free it.
bool take_record(void* param, int& simId, int& cid) {
    auto* rec = static_cast<DataEventRecord*>(param);
    if (rec == nullptr) return false;
    simId = rec->simId;
    cid = rec->cid ? *rec->cid : kNoCid;
    delete rec;
    if (simId != 0) {
        LOG_E("Invalid socket_id %d", simId);
        return false;
    }
    return true;
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

DataEventRecord* newDataEventRecord(int simId, int cid) {
    auto* rec = new DataEventRecord{simId, nullptr, cid};
    if (cid >= 0) rec->cid = &rec->cidValue;
    return rec;
}

int processDataUnsolicited(int simId, const char* line) {
    if (line == nullptr) return 0;
    static const char* const kPrefixes[] = {
        "+CGEV:",    "^CEND:",       "+SPGS:",       "+SPREPORTRAU:",
        "+SPERROR:", "+SPSWAPCARD:", "+SPEXPIREPDP:"};
    bool ours = false;
    for (const char* p : kPrefixes) ours = ours || strStartsWith(line, p);
    if (!ours) return 0;
    if (simId < 0 || simId >= SIM_COUNT) {
        LOG_E("Invalid socket_id %d", simId);
        return 1;
    }
    if (strStartsWith(line, "+CGEV:")) {
        on_cgev(simId, line);
    } else if (strStartsWith(line, "^CEND:")) {
        on_cend(simId, line);
    } else if (strStartsWith(line, "+SPGS:")) {
        on_spgs(simId, line);
    } else if (strStartsWith(line, "+SPREPORTRAU:")) {
        Fields f(line);
        char* s = nullptr;
        if (f.next_str(s) && std::strcmp(s, "RAU SUCCESS") == 0)
            RIL_onUnsolicitedResponse(RIL_UNSOL_RAU_SUCCESS, nullptr, 0);
    } else if (strStartsWith(line, "+SPERROR:")) {
        on_sperror(simId, line);
    } else if (strStartsWith(line, "+SPSWAPCARD:")) {
        on_spswapcard(line);
    } else {
        Fields f(line);
        int v = 0;
        if (!f.next_int(v))
            LOG_E("%s fail", line);
        else if (v == simId)
            RIL_onUnsolicitedResponse(RIL_UNSOL_EXPIRE_PDP, nullptr, 0);
    }
    return 1;
}

void queryVideoCid(void* param) {
    int simId = 0, cid = 0;
    if (!take_record(param, simId, cid)) return;
    int channelID = getChannel(simId);
    AtReply r;
    std::string cmd = "AT+CGEQOSRDP=" + std::to_string(cid);
    r.send_singleline(channelID, cmd.c_str(), "+CGEQOSRDP:");
    if (const char* line = r.first_line()) {
        const char* after = std::strchr(line, ':');
        int commas = 0;
        for (const char* p = after ? after : line; *p; ++p) commas += *p == ',';
        std::vector<int> v(static_cast<size_t>(commas) + 1);
        Fields f(line);
        bool parsed = true;
        for (int& x : v) parsed = parsed && f.next_int(x);
        if (parsed && commas >= 1) {
            LOG_D("queryVideoCid param = %d, commas = %d, cid = %d, QCI = %d", cid, commas, v[0],
                  v[1]);
            if (v[1] == 2) {
                LOG_D("QCI is 2, %d is video cid", v[0]);
                RIL_onUnsolicitedResponse(RIL_UNSOL_QOS_VIDEO_CID, v.data(),
                                          v.size() * sizeof(int));
            }
        }
    }
    putChannel(channelID);
}

void onDataReAttach(void* param) {
    int simId = 0, cid = 0;
    if (!take_record(param, simId, cid)) return;
    int channelID = getChannel(simId);
    requestReAttachAPN(channelID);
    putChannel(channelID);
}

void sendDataCallListCallback(void* param) {
    int simId = 0, cid = 0;
    if (!take_record(param, simId, cid)) return;
    int channelID = getChannel(simId);
    requestOrSendDataCallList(channelID, cid, nullptr);
    putChannel(channelID);
}

}  // extern "C"
