// The data-call slots, PS records, active-PDN and open-channel tables.
#include "kestrel/ril_pdp.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "rild/ril_support.h"

extern "C" {

#define PDP_SLOT_INIT \
    { -1, -1, -1, 0, 0, PTHREAD_MUTEX_INITIALIZER }
PDPSlot s_PDP[MAX_PDP] = {PDP_SLOT_INIT, PDP_SLOT_INIT, PDP_SLOT_INIT,
                          PDP_SLOT_INIT, PDP_SLOT_INIT, PDP_SLOT_INIT};
#undef PDP_SLOT_INIT
PdpInfo pdp_info[MAX_PDP_INFO];
#define PDN_INIT \
    { -1, "", "" }
PDNInfo s_PDN[MAX_PDN] = {PDN_INIT, PDN_INIT, PDN_INIT, PDN_INIT, PDN_INIT, PDN_INIT,
                          PDN_INIT, PDN_INIT, PDN_INIT, PDN_INIT, PDN_INIT};
#undef PDN_INIT
int s_activePDN = 0;
pthread_mutex_t s_signalBipPdpMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_signalBipPdpCond = PTHREAD_COND_INITIALIZER;
#define OPEN_CHANNEL_INIT \
    { -1, 2, 0, 0 }
OpenChannelInfo s_openchannelInfo[MAX_OPEN_CHANNEL] = {OPEN_CHANNEL_INIT, OPEN_CHANNEL_INIT,
                                                       OPEN_CHANNEL_INIT, OPEN_CHANNEL_INIT,
                                                       OPEN_CHANNEL_INIT, OPEN_CHANNEL_INIT};
#undef OPEN_CHANNEL_INIT

int s_lastPdpFailCause[SIM_COUNT] = {65535};
int s_activeCid = -1;
int s_trafficClass[SIM_COUNT] = {2};
int s_openchannelCid = -1;
char s_needReattach = 0;
char s_LTEDetached[SIM_COUNT] = {0};
int s_setupDataCallRunning = 0;
int s_forceDefaultPDN[SIM_COUNT] = {0};
int s_swapCardInProcess = 0;

}  // extern "C"

namespace {

bool good_index(int index) {
    return index >= 0 && index < MAX_PDP;
}
bool good_cid(int cid) {
    return cid >= 1 && cid <= MAX_PDP;
}

void log_states() {
    LOG_D("s_PDP states: %d %d %d %d %d %d", s_PDP[0].state, s_PDP[1].state, s_PDP[2].state,
          s_PDP[3].state, s_PDP[4].state, s_PDP[5].state);
}

// A row the default-PDN pass of a setup run may reuse is not handed out fresh.
bool reserved_for_default_pdn(int simId, int index) {
    return (s_modemConfig == 3 || simId == s_multiModeSim) && s_activePDN >= 1 &&
           s_PDN[index].cid == index + 1;
}

}  // namespace

extern "C" {

void putPDP(int index) {
    if (!good_index(index)) return;
    PDPSlot& slot = s_PDP[index];
    pthread_mutex_lock(&slot.mutex);
    if (slot.state == 1) slot.state = 0;
    int partner = slot.fallbackCid;
    slot.cid = -1;
    slot.fallbackCid = -1;
    slot.isPrimary = 0;
    pthread_mutex_unlock(&slot.mutex);
    // The partner is touched only after this slot's mutex is released.
    if (good_cid(partner)) {
        PDPSlot& other = s_PDP[partner - 1];
        pthread_mutex_lock(&other.mutex);
        other.fallbackCid = -1;
        pthread_mutex_unlock(&other.mutex);
    }
    LOG_D("put s_PDP[%d]", index);
    pthread_mutex_lock(&s_signalBipPdpMutex);
    s_openchannelInfo[index].count = 0;
    s_openchannelInfo[index].ready = 0;
    pthread_mutex_unlock(&s_signalBipPdpMutex);
}

void putPDPByIndex(int index) {
    if (!good_index(index)) return;
    pthread_mutex_lock(&s_PDP[index].mutex);
    if (s_PDP[index].state == 1) s_PDP[index].state = 0;
    pthread_mutex_unlock(&s_PDP[index].mutex);
}

void putUnusablePDPCid(void) {
    for (int i = 0; i < MAX_PDP; ++i) {
        pthread_mutex_lock(&s_PDP[i].mutex);
        if (s_PDP[i].cid == 0) {
            LOG_D("putUnusablePDPCid cid = %d", i + 1);
            s_PDP[i].cid = -1;
        }
        pthread_mutex_unlock(&s_PDP[i].mutex);
    }
}

int updatePDPSocketId(int cid, int simId) {
    if (!good_cid(cid)) return 0;
    pthread_mutex_lock(&s_PDP[cid - 1].mutex);
    s_PDP[cid - 1].socketId = simId;
    pthread_mutex_unlock(&s_PDP[cid - 1].mutex);
    return 1;
}

int getPDPSocketId(int index) {
    return good_index(index) ? s_PDP[index].socketId : -1;
}

int updatePDPCid(int cid, int mode) {
    if (!good_cid(cid)) return 0;
    PDPSlot& slot = s_PDP[cid - 1];
    pthread_mutex_lock(&slot.mutex);
    if (mode == 1)
        slot.cid = cid;
    else if (mode == 0)
        slot.cid = -1;
    else if (mode == -1 && slot.cid == -1)
        slot.cid = 0;
    pthread_mutex_unlock(&slot.mutex);
    return 1;
}

int getPDPCid(int index) {
    return good_index(index) ? s_PDP[index].cid : -1;
}
int getPDPState(int index) {
    return good_index(index) ? s_PDP[index].state : 0;
}
int getFallbackCid(int index) {
    return good_index(index) ? s_PDP[index].fallbackCid : -1;
}
int isPrimaryCid(int index) {
    return good_index(index) ? s_PDP[index].isPrimary : 0;
}

int getActivedCid(void) {
    for (int i = 0; i < MAX_PDP; ++i)
        if (s_PDP[i].state == 1 && s_PDP[i].cid != -1) {
            LOG_D("get actived cid = %d", i);
            return i;
        }
    return -1;
}

int setPDPMapping(int primary, int secondary) {
    LOG_D("setPDPMapping primary %d, secondary %d", primary, secondary);
    if (!good_index(primary) || !good_index(secondary)) return 0;
    pthread_mutex_lock(&s_PDP[primary].mutex);
    s_PDP[primary].cid = primary + 1;
    s_PDP[primary].fallbackCid = secondary + 1;
    s_PDP[primary].isPrimary = 1;
    pthread_mutex_unlock(&s_PDP[primary].mutex);
    pthread_mutex_lock(&s_PDP[secondary].mutex);
    s_PDP[secondary].cid = secondary + 1;
    s_PDP[secondary].fallbackCid = primary + 1;
    s_PDP[secondary].isPrimary = 0;
    pthread_mutex_unlock(&s_PDP[secondary].mutex);
    return 1;
}

int isExistActivePdp(void) {
    LOG_D("s_PDP[0].state = %d, s_PDP[1].state = %d, s_PDP[2].state = %d", s_PDP[0].state,
          s_PDP[1].state, s_PDP[2].state);
    for (int i = 0; i < MAX_PDP; ++i)
        if (s_PDP[i].state == 1) {
            LOG_D("PDP[%d] is busy now", i);
            return 1;
        }
    return 0;
}

int getPDPByIndex(int index) {
    if (!good_index(index)) return -1;
    int ret = -1;
    pthread_mutex_lock(&s_PDP[index].mutex);
    if (s_PDP[index].state == 0) {
        s_PDP[index].state = 1;
        ret = index;
    }
    pthread_mutex_unlock(&s_PDP[index].mutex);
    if (ret >= 0) {
        LOG_D("getPDPByIndex[%d]", index);
        log_states();
    }
    return ret;
}

int getPDP(int simId) {
    int slots = isLte() ? MAX_PDP : 3;
    for (int i = 0; i < slots; ++i) {
        if (reserved_for_default_pdn(simId, i)) continue;
        pthread_mutex_lock(&s_PDP[i].mutex);
        bool claimed = s_PDP[i].state == 0 && s_PDP[i].cid == -1;
        if (claimed) s_PDP[i].state = 1;
        pthread_mutex_unlock(&s_PDP[i].mutex);
        if (claimed) {
            LOG_D("get s_PDP[%d]", i);
            log_states();
            return i;
        }
    }
    return -1;
}

int getPDNCid(int row) {
    return row >= 0 && row < MAX_PDN ? s_PDN[row].cid : -1;
}
char* getPDNIPType(int row) {
    return row >= 0 && row < MAX_PDN ? s_PDN[row].iptype : nullptr;
}
char* getPDNAPN(int row) {
    return row >= 0 && row < MAX_PDN ? s_PDN[row].apn : nullptr;
}

void pdn_rows_from_reply(const AtResponseRecord* reply) {
    s_activePDN = 0;
    if (reply == nullptr) return;
    for (const AtResponseLine* p = reply->p_intermediates; p != nullptr; p = p->p_next) {
        std::vector<char> buf(p->line, p->line + std::strlen(p->line) + 1);
        char* line = buf.data();
        int cid = 0, state = 0, type = 0;
        char* apn = nullptr;
        if (at_tok_start(&line) < 0 || at_tok_nextint(&line, &cid) < 0) continue;
        if (cid < 1 || cid > MAX_PDP) continue;
        PDNInfo& row = s_PDN[cid - 1];
        bool state_ok = at_tok_nextint(&line, &state) == 0;
        row.cid = state_ok && state != 0 ? cid : -1;
        if (state_ok && state == 1) ++s_activePDN;
        if (at_tok_nextstr(&line, &apn) < 0) {
            row.cid = -1;
        } else {
            common::copy_cut(row.apn, sizeof row.apn, apn);
        }
        if (at_tok_nextint(&line, &type) < 0) {
            row.cid = -1;
        } else {
            common::copy_cut(row.iptype, sizeof row.iptype,
                             type == 2   ? "IPV6"
                             : type == 3 ? "IPV4V6"
                                         : "IP");
        }
        if (state_ok && state > 0)
            LOG_D("active PDN: cid = %d, iptype = %s, apn = %s", cid, row.iptype, row.apn);
    }
}

void queryActivePDNContexts(int channelID) {
    s_activePDN = 0;
    kestrel::AtReply r;
    r.send_multiline(channelID, "AT+SPIPCONTEXT?", "+SPIPCONTEXT:");
    if (r.ok()) pdn_rows_from_reply(r.record());
}

int getPdpIptype(int cid) {
    return cid >= 1 && cid <= MAX_PDP_INFO ? pdp_info[cid - 1].ipType : 0;
}

int getDefaultDataCardId(void) {
    return s_dataAllowed[0] == 1 ? 0 : -1;
}

int needReattachFlagSet(int value) {
    s_needReattach = static_cast<char>(value);
    return value;
}

int needReattachFlagGet(void) {
    return s_needReattach;
}

}  // extern "C"
