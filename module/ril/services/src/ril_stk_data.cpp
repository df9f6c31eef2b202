// Data calls of the SIM toolkit's BIP channels (join a call that is up, or run
// a setup of its own) and the +SPGS interface switch.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "common/log.h"
#include "data_internal.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_data.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"

extern "C" {
// The last "+SPGS:" report: the cid and whether its interface goes up.
int s_gspsCid = 0;
int s_gspsEthState = 0;
}

namespace kestrel {
namespace {

// A join waits for the setup run of its call at most this long (a run that
// never signals must not hold the toolkit's worker for ever).
constexpr int kJoinWaitSeconds = 180;

const char* entry(char** texts, size_t count, size_t i) {
    return texts != nullptr && i < count && texts[i] != nullptr ? texts[i] : nullptr;
}

// The first row of an active PDN whose call is up (slot claimed) and fits.
int joinable_row(const char* apn, const char* type) {
    if (s_activePDN < 1) return -1;
    for (int i = 0; i < MAX_PDP; ++i) {
        if (s_PDN[i].cid != i + 1) continue;
        LOG_D("s_PDP[%d].state = %d", i, getPDPState(i));
        if (getPDPState(i) != 1) continue;
        if (pdn_holds(apn, type, s_PDN[i].apn, s_PDN[i].iptype)) return i;
    }
    return -1;
}

// Waits until the row's call is ready or its slot is released; joins a ready one.
int join_row(int i) {
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += kJoinWaitSeconds;
    pthread_mutex_lock(&s_signalBipPdpMutex);
    int rc = 0;
    if (!s_openchannelInfo[i].ready) LOG_D("cid %d: wait for its setup to end", i + 1);
    while (!s_openchannelInfo[i].ready && getPDPState(i) == 1 && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&s_signalBipPdpCond, &s_signalBipPdpMutex, &deadline);
    int cid = -1;
    if (s_openchannelInfo[i].ready && getPDPState(i) == 1) {
        cid = i + 1;
        s_openchannelInfo[i].cid = cid;
        s_openchannelInfo[i].state = 1;
        s_openchannelInfo[i].count++;
        LOG_D("join cid %d, count = %d", cid, s_openchannelInfo[i].count);
    } else {
        LOG_E("the call of cid %d did not come up", i + 1);
    }
    pthread_mutex_unlock(&s_signalBipPdpMutex);
    return cid;
}

void send_gsps(int channelID, int cid, bool up) {
    std::string cmd;
    if (up) {
        ril_property_set("ril.gsps.eth.up", "1");
        cmd = "AT+CGDATA=\"M-ETHER\", " + std::to_string(cid);
        cgdata_set_cmd_req(cmd.c_str());
    } else {
        ril_property_set("ril.gsps.eth.down", "1");
        cmd = "AT+CGACT=0, " + std::to_string(cid);
    }
    AtReply reply;
    reply.send(channelID, cmd);
    if (up)
        cgdata_set_cmd_rsp(reply.record(), cid - 1, 0, channelID);
    else
        cgact_deact_cmd_rsp(cid);
}

}  // namespace
}  // namespace kestrel

using namespace kestrel;

extern "C" {

int requestSetupDataConnection(int channelID, void* data, size_t datalen) {
    LOG_D("request Setup DataConnection for STK");
    int sim = data_sim(channelID);
    if (s_dataAllowed[sim] != 1) {
        LOG_E("data is not allowed on SIM %d", sim);
        return -1;
    }
    char** texts = static_cast<char**>(data);
    size_t count = texts ? datalen / sizeof(char*) : 0;
    const char* apn = entry(texts, count, 2);
    const char* type = count > 6 && entry(texts, count, 6) ? entry(texts, count, 6) : "IP";
    LOG_D("pdpType is %s", type);
    ril_property_set("persist.vendor.radio.openchannel", "1");
    pthread_mutex_lock(&s_signalBipPdpMutex);
    s_openchannelCid = -1;
    pthread_mutex_unlock(&s_signalBipPdpMutex);

    queryActivePDNContexts(channelID);
    LOG_D("s_activePDN is %d", s_activePDN);
    int row = joinable_row(apn ? apn : "", type);
    if (row >= 0) return join_row(row);

    int r = requestSetupDataCall(channelID, data, datalen, nullptr);
    pthread_mutex_lock(&s_signalBipPdpMutex);
    int cid = r == 0 ? s_openchannelCid : -1;
    LOG_D("open channel cid = %d", cid);
    if (cid >= 1 && cid <= MAX_OPEN_CHANNEL) {
        s_openchannelInfo[cid - 1].cid = cid;
        s_openchannelInfo[cid - 1].state = 0;
    }
    pthread_mutex_unlock(&s_signalBipPdpMutex);
    return cid > 0 ? cid : -1;
}

void requestDeactiveDataConnection(int channelID, void* data, size_t datalen) {
    char** texts = static_cast<char**>(data);
    int cid = -1;
    if (texts == nullptr || datalen < sizeof(char*) || !strict_number(texts[0], cid)) cid = -1;
    LOG_D("close channel cid = %d", cid);
    ril_property_set("persist.vendor.radio.openchannel", "0");
    if (cid < 1) return;
    if (cid <= MAX_OPEN_CHANNEL) {
        pthread_mutex_lock(&s_signalBipPdpMutex);
        LOG_D("close channel state = %d", s_openchannelInfo[cid - 1].state);
        s_openchannelInfo[cid - 1].cid = -1;
        s_openchannelInfo[cid - 1].state = 2;
        pthread_mutex_unlock(&s_signalBipPdpMutex);
    }
    deactivateDC(channelID, data, datalen, nullptr);
}

void startGSPS(void* simIdPtr) {
    int sim = simIdPtr ? *static_cast<int*>(simIdPtr) : 0;
    if (sim != 0) {
        LOG_E("Invalid socket_id %d", sim);
        return;
    }
    int cid = __atomic_load_n(&s_gspsCid, __ATOMIC_ACQUIRE);
    int state = __atomic_load_n(&s_gspsEthState, __ATOMIC_ACQUIRE);
    LOG_D("startGSPS cid  %d, eth state: %d", cid, state);
    if (cid < 1 || cid > MAX_PDN) {
        LOG_E("startGSPS: cid %d out of range", cid);
        return;
    }
    int channelID = getChannel(sim);
    if (channelID < 0) return;
    send_gsps(channelID, cid, state != 0);
    putChannel(channelID);
}

}  // extern "C"
