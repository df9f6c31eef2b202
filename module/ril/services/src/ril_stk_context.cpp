// BIP contexts and channel ids. The list, the ids and the current OPEN
// CHANNEL id are reached from the reader thread, request threads and the BIP
// workers at once: one mutex guards them all, and a context is released only
// when its last holder lets go.
#include "kestrel/ril_stk_context.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/log.h"
#include "kestrel/ril_frame.h"
#include "kestrel/ril_stk.h"
#include "kestrel/ril_stk_bip.h"
#include "kestrel/ril_stk_channel.h"

namespace {

// Guards everything below; taken before a context's close mutex.
pthread_mutex_t s_bipChannelMutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<StkContext*> s_stkContextList[SIM_COUNT];  // list order: head first
int s_bipState[SIM_COUNT][STK_BIP_CHANNELS] = {{0}};
int s_currentOpenChannel[SIM_COUNT] = {0};

bool sim_ok(int simId) {
    return simId >= 0 && simId < SIM_COUNT;
}

void release(StkContext* ctx) {
    // A thread nobody joined (its context went with a modem reset) ends on its own;
    // it held the context, so it has let go of it already.
    if (ctx->workerStarted) pthread_detach(ctx->workerThread);
    if (ctx->receiveStarted) pthread_detach(ctx->receiveThread);
    if (ctx->tcpSocket >= 0) close(ctx->tcpSocket);
    if (ctx->udpSocket >= 0) close(ctx->udpSocket);
    if (ctx->pOCData) {
        freeOpenChannelData(ctx->pOCData);
        std::free(ctx->pOCData);
    }
    if (ctx->pSCData) {
        freeSendChannelData(ctx->pSCData);
        std::free(ctx->pSCData);
    }
    if (ctx->pRDData) {
        freeReceiveChannelData(ctx->pRDData);
        std::free(ctx->pRDData);
    }
    if (ctx->pCCData) {
        freeCloseChannelData(ctx->pCCData);
        std::free(ctx->pCCData);
    }
    std::free(ctx->pCmdDet);
    std::free(ctx->mRecevieData);
    pthread_mutex_destroy(&ctx->sendMutex);
    pthread_mutex_destroy(&ctx->receivedDataMutex);
    pthread_mutex_destroy(&ctx->closeMutex);
    pthread_mutex_destroy(&ctx->receiveThreadMutex);
    std::free(ctx);
}

// Drops one hold; with the mutex held. True when the context is to be released.
bool drop_locked(StkContext* ctx) {
    return --ctx->refs <= 0 && !ctx->listed;
}

}  // namespace

extern "C" {

StkContext* createStkContext(void) {
    auto* ctx = static_cast<StkContext*>(std::calloc(1, sizeof(StkContext)));
    if (ctx == nullptr) return nullptr;
    ctx->tcpSocket = ctx->udpSocket = -1;
    ctx->openchannelCid = -1;
    pthread_mutex_init(&ctx->sendMutex, nullptr);
    pthread_mutex_init(&ctx->receivedDataMutex, nullptr);
    pthread_mutex_init(&ctx->closeMutex, nullptr);
    pthread_mutex_init(&ctx->receiveThreadMutex, nullptr);
    ctx->refs = 1;  // the creator's
    return ctx;
}

int initStkContext(StkContext* ctx, int simId, OpenChannelData* oc, StkCommandDetails* det) {
    if (ctx == nullptr) {
        LOG_E("pstkcontext is NULL");
        return 0;
    }
    ctx->simId = simId;
    ctx->pOCData = oc;
    ctx->pCmdDet = det;
    ctx->channel_id = getBipChannel(simId);
    setStkCurrentOpenChannel(simId, ctx->channel_id);
    return 1;
}

int addToStkContextList(StkContext* ctx, int simId) {
    if (ctx == nullptr || !sim_ok(simId)) return 0;
    pthread_mutex_lock(&s_bipChannelMutex);
    s_stkContextList[simId].push_back(ctx);
    ctx->listed = 1;
    ++ctx->refs;
    pthread_mutex_unlock(&s_bipChannelMutex);
    return 1;
}

int removeFromStkContextList(StkContext* ctx, int simId) {
    if (ctx == nullptr || !sim_ok(simId)) {
        LOG_E("s_stkContextList or pstkcontext is NULL");
        return 0;
    }
    pthread_mutex_lock(&s_bipChannelMutex);
    auto& list = s_stkContextList[simId];
    bool found = false, free_it = false;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (*it == ctx) {
            list.erase(it);
            ctx->listed = 0;
            free_it = drop_locked(ctx);
            found = true;
            break;
        }
    pthread_mutex_unlock(&s_bipChannelMutex);
    if (free_it) release(ctx);
    return found ? 1 : 0;
}

StkContext* getStkContext(int simId, int channelId) {
    if (!sim_ok(simId) || channelId < 0) return nullptr;
    pthread_mutex_lock(&s_bipChannelMutex);
    StkContext* found = nullptr;
    if (s_stkContextList[simId].empty()) LOG_D("s_stkContextList[socket_id] is NULL");
    for (StkContext* c : s_stkContextList[simId])
        if (c->channel_id == channelId) {
            found = c;
            ++c->refs;
            break;
        }
    pthread_mutex_unlock(&s_bipChannelMutex);
    return found;
}

StkContext* getStkContextUseCid(int simId, int cid) {
    if (!sim_ok(simId)) return nullptr;
    pthread_mutex_lock(&s_bipChannelMutex);
    StkContext* found = nullptr;
    for (StkContext* c : s_stkContextList[simId])
        if (c->openchannelCid == cid) {
            found = c;
            ++c->refs;
            break;
        }
    pthread_mutex_unlock(&s_bipChannelMutex);
    return found;
}

void putStkContext(StkContext* ctx) {
    if (ctx == nullptr) return;
    pthread_mutex_lock(&s_bipChannelMutex);
    bool free_it = drop_locked(ctx);
    pthread_mutex_unlock(&s_bipChannelMutex);
    if (free_it) release(ctx);
}

void holdStkContext(StkContext* ctx) {
    if (ctx == nullptr) return;
    pthread_mutex_lock(&s_bipChannelMutex);
    ++ctx->refs;
    pthread_mutex_unlock(&s_bipChannelMutex);
}

int stkOtherChannels(int simId, int skipChannel, StkChannelEntry* out, int max) {
    if (!sim_ok(simId)) return 0;
    pthread_mutex_lock(&s_bipChannelMutex);
    int n = 0;
    for (StkContext* c : s_stkContextList[simId])
        if (c->channel_id != skipChannel && n < max) out[n++] = {c->channel_id, c->openchannelCid};
    pthread_mutex_unlock(&s_bipChannelMutex);
    return n;
}

int stkContextCount(int simId) {
    if (!sim_ok(simId)) return 0;
    pthread_mutex_lock(&s_bipChannelMutex);
    int n = static_cast<int>(s_stkContextList[simId].size());
    pthread_mutex_unlock(&s_bipChannelMutex);
    return n;
}

int getBipChannel(int simId) {
    if (!sim_ok(simId)) return -1;
    for (;;) {
        pthread_mutex_lock(&s_bipChannelMutex);
        for (int i = 0; i < STK_BIP_CHANNELS; ++i)
            if (s_bipState[simId][i] == 0) {
                s_bipState[simId][i] = 1;
                pthread_mutex_unlock(&s_bipChannelMutex);
                LOG_D("get BipChannel%d", i + 1);
                return i + 1;
            }
        pthread_mutex_unlock(&s_bipChannelMutex);
        usleep(5000);  // a worker thread of its own: nothing else waits on it
    }
}

void putBipChannel(int simId, int id) {
    if (!sim_ok(simId) || id < 1 || id > STK_BIP_CHANNELS) return;
    pthread_mutex_lock(&s_bipChannelMutex);
    s_bipState[simId][id - 1] = 0;
    pthread_mutex_unlock(&s_bipChannelMutex);
    LOG_D("put BipChannel%d", id);
}

int stkCurrentOpenChannel(int simId) {
    if (!sim_ok(simId)) return 0;
    pthread_mutex_lock(&s_bipChannelMutex);
    int id = s_currentOpenChannel[simId];
    pthread_mutex_unlock(&s_bipChannelMutex);
    return id;
}

void setStkCurrentOpenChannel(int simId, int id) {
    if (!sim_ok(simId)) return;
    pthread_mutex_lock(&s_bipChannelMutex);
    s_currentOpenChannel[simId] = id;
    pthread_mutex_unlock(&s_bipChannelMutex);
}

void onModemReset_Stk(void) {
    kestrel::stk_clear_service_state();
    stkClearOpenChannelDialog(0);
    std::vector<StkContext*> gone;
    pthread_mutex_lock(&s_bipChannelMutex);
    for (StkContext* c : s_stkContextList[0]) {
        stkShutdownChannel(c);  // takes the context's close mutex: after this one
        c->listed = 0;
        if (drop_locked(c)) gone.push_back(c);
    }
    s_stkContextList[0].clear();
    s_currentOpenChannel[0] = 0;
    for (int& s : s_bipState[0]) s = 0;
    pthread_mutex_unlock(&s_bipChannelMutex);
    for (StkContext* c : gone) release(c);
}

}  // extern "C"
