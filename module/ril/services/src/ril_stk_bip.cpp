// The BIP commands the library answers itself: one worker thread per
// command (OPEN, CLOSE CHANNEL, RECEIVE, SEND DATA, GET CHANNEL STATUS), the
// user's confirmation of an OPEN CHANNEL with alpha text, and the responses
// of a context's command. The channel operations are in ril_stk_channel.cpp.
#include "kestrel/ril_stk_bip.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "kestrel/ril_frame.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_property.h"
#include "kestrel/ril_stk_channel.h"
#include "kestrel/ril_stk_context.h"
#include "rild/ril_support.h"

namespace {

constexpr int kCommandDataNotUnderstood = 0x32;
constexpr int kBipError = 0x3A;

pthread_mutex_t s_dialogMutex = PTHREAD_MUTEX_INITIALIZER;  // guards s_lunchOpenChannelDialog
bool s_lunchOpenChannelDialog[SIM_COUNT] = {false};

StkResponseMessage message(int result, int addInfo) {
    StkResponseMessage m;
    m.result = static_cast<unsigned char>(result);
    m.hasAdditionalInfo = addInfo >= 0 ? 1 : 0;
    m.additionalInfo = static_cast<unsigned char>(addInfo >= 0 ? addInfo : 0);
    return m;
}

template <typename T>
T* copy_record(const T& r) {
    auto* p = static_cast<T*>(std::malloc(sizeof(T)));
    if (p) *p = r;
    return p;
}

// The context's command details become those of the command now answered.
void set_details(StkContext* ctx, const StkCommandDetails& det) {
    std::free(ctx->pCmdDet);
    ctx->pCmdDet = copy_record(det);
}

// DISPLAY TEXT (TS 102 223 6.6.1) of an OPEN CHANNEL's alpha identifier, for
// the user to accept: high priority, wait for the user, 8-bit text.
std::string display_text(int commandNumber, const StkTlv* alpha) {
    std::vector<unsigned char> body = {
        0x81, 0x03, static_cast<unsigned char>(commandNumber), 0x21, 0x81, 0x82, 0x02, 0x81,
        0x02, 0x8D};
    size_t n = static_cast<size_t>(alpha->length) + 1;
    if (n >= 0x80) body.push_back(0x81);
    body.push_back(static_cast<unsigned char>(n));
    body.push_back(0x04);
    body.insert(body.end(), alpha->value, alpha->value + alpha->length);
    std::vector<unsigned char> b = {0xD0};
    if (body.size() >= 0x80) b.push_back(0x81);
    b.push_back(static_cast<unsigned char>(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    static const char d[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : b) hex += std::string{d[c >> 4], d[c & 15]};
    return hex;
}

const StkTlv* first_alpha(const StkTlv* list) {
    for (; list; list = list->next)
        if (list->tag == STK_TAG_ALPHA_IDENTIFIER) return list;
    return nullptr;
}

void drop_channel(StkContext* ctx, int simId) {
    int id = ctx->channel_id;
    removeFromStkContextList(ctx, simId);
    putBipChannel(simId, id);
    if (stkCurrentOpenChannel(simId) == id) setStkCurrentOpenChannel(simId, 0);
}

void open_channel(int simId, const StkBerTlv& ber, const StkCommandDetails& det) {
    auto* oc = static_cast<OpenChannelData*>(std::calloc(1, sizeof(OpenChannelData)));
    if (oc == nullptr) return;
    int result = 0;
    processOpenChannel(ber.first, oc, &result);
    bool data_sim = s_multiModeSim == simId;
    if (!data_sim || __atomic_load_n(&s_PSRegState[0], __ATOMIC_ACQUIRE) != 1) {
        // no packet service: 0x20, no service (additional information 0x04)
        StkOpenChannelResponse r = {oc->BearerType, oc->BearerParam, oc->bufferSize, 0, 0};
        StkResponseMessage m = message(0x20, 0x04);
        sendTerminalResponse(&det, &m, simId, STK_TR_OPEN_CHANNEL, &r);
        freeOpenChannelData(oc);
        std::free(oc);
        return;
    }
    StkContext* ctx = createStkContext();
    if (ctx == nullptr) {
        freeOpenChannelData(oc);
        std::free(oc);
        return;
    }
    initStkContext(ctx, simId, oc, copy_record(det));
    addToStkContextList(ctx, simId);
    const StkTlv* alpha = first_alpha(ber.first);
    if (oc->alphaText == nullptr || alpha == nullptr) {
        LOG_D("direct lunchOpenChannel");
        lunchOpenChannel(ctx);
    } else {
        pthread_mutex_lock(&s_dialogMutex);
        s_lunchOpenChannelDialog[simId] = true;
        pthread_mutex_unlock(&s_dialogMutex);
        std::string hex = display_text(det.commandNumber, alpha);
        RIL_onUnsolicitedResponse(RIL_UNSOL_STK_PROACTIVE_COMMAND, hex.c_str(), hex.size());
    }
    putStkContext(ctx);
}

void close_channel(int simId, const StkBerTlv& ber, const StkCommandDetails& det) {
    LOG_D("CLOSE_CHANNEL processCloseChannel enter");
    CloseChannelData cc{};
    int result = 0;
    processCloseChannel(ber.first, &cc, &result);
    StkContext* ctx = getStkContext(simId, cc.channelId);
    if (ctx == nullptr) {
        bool any = stkContextCount(simId) > 0;
        LOG_E(any ? "processCloseChannel getStkContext is NULL"
                  : "processCloseChannel s_stkContextList is NULL");
        StkResponseMessage m = message(kBipError, any ? 0x03 : 0x02);
        sendTerminalResponse(&det, &m, simId, STK_TR_PLAIN, nullptr);
        freeCloseChannelData(&cc);
        LOG_D("CLOSE_CHANNEL processCloseChannel EXIT");
        return;
    }
    if (ctx->pCCData) {
        freeCloseChannelData(ctx->pCCData);
        std::free(ctx->pCCData);
    }
    ctx->pCCData = copy_record(cc);
    set_details(ctx, det);
    lunchCloseChannel(ctx);
    drop_channel(ctx, simId);
    putStkContext(ctx);
    LOG_D("CLOSE_CHANNEL processCloseChannel EXIT");
}

void data_command(int simId, const StkBerTlv& ber, const StkCommandDetails& det, bool send) {
    SendChannelData sd{};
    ReceiveChannelData rd{};
    int result = 0, channel = 0;
    if (send) {
        processSendData(ber.first, &sd, &result);
        channel = sd.channelId;
    } else {
        processReceiveData(ber.first, &rd, &result);
        channel = rd.channelId;
    }
    StkContext* ctx = getStkContext(simId, channel);
    if (ctx == nullptr) {
        if (send) LOG_E("processSendData getStkContext is NULL");
        StkResponseMessage m = message(kBipError, 0x03);
        sendTerminalResponse(&det, &m, simId, STK_TR_PLAIN, nullptr);
        freeSendChannelData(&sd);
        freeReceiveChannelData(&rd);
        return;
    }
    set_details(ctx, det);
    if (send) {
        if (ctx->pSCData) {
            freeSendChannelData(ctx->pSCData);
            std::free(ctx->pSCData);
        }
        ctx->pSCData = copy_record(sd);
        lunchSendData(ctx);
    } else {
        if (ctx->pRDData) {
            freeReceiveChannelData(ctx->pRDData);
            std::free(ctx->pRDData);
        }
        ctx->pRDData = copy_record(rd);
        lunchReceiveData(ctx);
    }
    putStkContext(ctx);
}

void channel_status(int simId, const StkCommandDetails& det) {
    int result = 0;
    processGetChannelStatus(&result);
    StkContext* ctx = getStkContext(simId, 1);
    if (ctx == nullptr) {
        LOG_E("processGetChannelStatus getStkContext is NULL");
        StkResponseMessage m = message(0x00, -1);
        sendTerminalResponse(&det, &m, simId, STK_TR_CHANNEL_STATUS, nullptr);
        return;
    }
    set_details(ctx, det);
    lunchGetChannelStatus(ctx, 1);
    putStkContext(ctx);
}

}  // namespace

extern "C" {

void bipCommandThread(int simId, const char* hex) {
    StkBerTlv ber{};
    if (parseProCommand(hex, static_cast<int>(std::strlen(hex)), &ber) != 0) return;
    StkCommandDetails det{};
    if (processCommandDetails(ber.first, &det) != 0) {
        StkCommandDetails zero{};
        StkResponseMessage m = message(kCommandDataNotUnderstood, -1);
        sendTerminalResponse(&zero, &m, simId, STK_TR_PLAIN, nullptr);
    } else if (!ber.lengthValid) {
        LOG_E("berTlv->lengthValid:%d", ber.lengthValid);
        StkResponseMessage m = message(kCommandDataNotUnderstood, -1);
        sendTerminalResponse(&det, &m, simId, STK_TR_PLAIN, nullptr);
    } else {
        switch (det.typeOfCommand) {
            case STK_OPEN_CHANNEL:
                open_channel(simId, ber, det);
                break;
            case STK_CLOSE_CHANNEL:
                close_channel(simId, ber, det);
                break;
            case STK_RECEIVE_DATA:
                data_command(simId, ber, det, false);
                break;
            case STK_SEND_DATA:
                data_command(simId, ber, det, true);
                break;
            case STK_GET_CHANNEL_STATUS:
                channel_status(simId, det);
                break;
            default:
                break;
        }
    }
    freeProCommand(&ber);
}

void stkPrepareOpenChannel(int simId) {
    char mode[PROPERTY_VALUE_MAX];
    getProperty(simId, "persist.vendor.radio.bipmode", mode, "single");
    LOG_D("getBipChannel bipMode: %s", mode);
    if (std::strcmp(mode, "single") != 0 || stkContextCount(simId) == 0) return;
    LOG_D("clear s_stkContextList");
    StkChannelEntry head[1];
    if (stkOtherChannels(simId, 0, head, 1) != 1) return;
    StkContext* ctx = getStkContext(simId, head[0].channelId);
    if (ctx == nullptr) return;
    // its socket, threads and data call go before the context does
    windDownStkContext(ctx);
    drop_channel(ctx, simId);
    putStkContext(ctx);
}

int stkOpenChannelDialogPending(int simId) {
    pthread_mutex_lock(&s_dialogMutex);
    bool v = simId >= 0 && simId < SIM_COUNT && s_lunchOpenChannelDialog[simId];
    pthread_mutex_unlock(&s_dialogMutex);
    return v ? 1 : 0;
}

void stkConfirmOpenChannel(int simId, const char* hex) {
    size_t n = std::strlen(hex);
    char decide = n >= 2 ? hex[n - 2] : '\0';
    StkContext* ctx = getStkContext(simId, stkCurrentOpenChannel(simId));
    if (ctx != nullptr) {
        if (decide == '0') {
            LOG_D("accept lunchOpenChannel");
            lunchOpenChannel(ctx);
        } else {
            LOG_D(decide == '1' ? "cancel send TR" : "timeout send TR");
            sendChannelResponse(ctx, decide == '1' ? 0x22 : 0x12, -1, simId);
            drop_channel(ctx, simId);
        }
        putStkContext(ctx);
    }
    pthread_mutex_lock(&s_dialogMutex);
    s_lunchOpenChannelDialog[simId] = false;
    pthread_mutex_unlock(&s_dialogMutex);
}

void stkClearOpenChannelDialog(int simId) {
    if (simId < 0 || simId >= SIM_COUNT) return;
    pthread_mutex_lock(&s_dialogMutex);
    s_lunchOpenChannelDialog[simId] = false;
    pthread_mutex_unlock(&s_dialogMutex);
}

int onCmdResponse(StkContext* ctx, const StkResponseMessage* msg, int type, int simId) {
    int kind = stkResponseKind(msg->result, type);
    if (kind < 0) return 0;  // no response for this result
    StkOpenChannelResponse oc{};
    StkChannelStatusResponse cs{};
    StkChannelEntry others[STK_BIP_CHANNELS];
    const void* data = nullptr;
    if (kind == STK_TR_OPEN_CHANNEL) {
        if (ctx->pOCData) {
            oc.BearerType = ctx->pOCData->BearerType;
            oc.bearerParam = ctx->pOCData->BearerParam;
            oc.bufferSize = ctx->pOCData->bufferSize;
        }
        oc.channelId = ctx->reported.channelId;
        oc.linkStatus = ctx->reported.linkEstablished;
        data = &oc;
    } else if (kind == STK_TR_CHANNEL_STATUS) {
        cs.channelId = ctx->reported.channelId;
        cs.linkStatus = ctx->reported.linkEstablished;
        cs.otherCount = stkOtherChannels(simId, ctx->channel_id, others, STK_BIP_CHANNELS);
        cs.others = others;
        data = &cs;
    }
    return sendTerminalResponse(ctx->pCmdDet, msg, simId, kind, data);
}

int sendChannelResponse(StkContext* ctx, int result, int addInfo, int simId) {
    if (result == 0x3A || result == 0x30) windDownStkContext(ctx);
    LOG_D("sendChannelResponse LinkStatus = %d", ctx->reported.linkEstablished);
    StkResponseMessage m = message(result, addInfo);
    return onCmdResponse(ctx, &m, STK_OPEN_CHANNEL, simId);
}

int sendChannelStatusResponse(StkContext* ctx, int result, int addInfo, int simId) {
    StkResponseMessage m = message(result, addInfo);
    return onCmdResponse(ctx, &m, STK_GET_CHANNEL_STATUS, simId);
}

int SendDataResponse(StkContext* ctx, int freeLength, int result, int addInfo, int simId) {
    StkResponseMessage m = message(result, addInfo);
    int kind = stkResponseKind(m.result, STK_SEND_DATA);
    if (kind < 0) return 0;
    StkSendDataResponse r = {freeLength};
    return sendTerminalResponse(ctx->pCmdDet, &m, simId, kind, &r);
}

int ReceiveDataResponse(StkContext* ctx, const char* hex, int remaining, int result, int addInfo,
                        int simId) {
    StkResponseMessage m = message(result, addInfo);
    int kind = stkResponseKind(m.result, STK_RECEIVE_DATA);
    if (kind < 0) return 0;
    StkReceiveDataResponse r = {hex, remaining};
    return sendTerminalResponse(ctx->pCmdDet, &m, simId, kind, &r);
}

int SendCloseChannelResponse(StkContext* ctx, int result, int addInfo, int simId) {
    StkResponseMessage m = message(result, addInfo);
    return onCmdResponse(ctx, &m, STK_CLOSE_CHANNEL, simId);
}

int sendEventDataAvailable(StkContext* ctx, int simId) {
    LOG_D("sendEventDataAvailable, length = %d", ctx->receiveDataLen);
    return sendEventLoop(9, ctx->channel_id, ctx->reported.linkEstablished, 0, ctx->receiveDataLen,
                         simId);
}

int sendEventChannelStatus(StkContext* ctx, int simId) {
    LOG_D("sendEventChannelStatus");
    LOG_D("handleDataState disconnected mChannelEstablished = %d", ctx->mChannelEstablished);
    if (ctx->mChannelEstablished == 0) ctx->reported = {ctx->channel_id, 0x05, 0};  // link dropped
    const StkChannelStatus& r = ctx->reported;
    const StkChannelStatus& last = ctx->lastSent;
    if (r.channelId == last.channelId && r.furtherInfo == last.furtherInfo &&
        r.linkEstablished == last.linkEstablished)
        return 0;
    ctx->lastSent = r;
    return sendEventLoop(10, r.channelId, r.linkEstablished, r.furtherInfo, 0, simId);
}

int sendSetUpEventResponse(StkContext* ctx, int event, int value, int simId) {
    (void)value;
    if (event == 9) return sendEventDataAvailable(ctx, simId);
    if (event == 10) return sendEventChannelStatus(ctx, simId);
    return 0;
}

void sendEvenLoopThread(void* param) {
    LOG_D("sendEvenLoopThread");
    const auto* arg = static_cast<const StkEventLoopArg*>(param);
    if (arg == nullptr || arg->cid == nullptr) return;
    LOG_D("sendEvenLoopThread socket_id:%d openchannelCid:%d", arg->simId, *arg->cid);
    if (arg->simId != 0) {
        LOG_E("Invalid socket_id %d", arg->simId);
        return;
    }
    if (*arg->cid < 0) {
        LOG_E("sendEvenLoopThread openchannelCid less than 0");
        return;
    }
    StkContext* ctx = getStkContextUseCid(arg->simId, *arg->cid);
    if (ctx == nullptr) {
        LOG_E("getStkContextUseCid pstkContext is NULL");
        return;
    }
    ctx->mChannelEstablished = 0;
    sendEventChannelStatus(ctx, arg->simId);
    ctx->openchannelCid = -1;
    putStkContext(ctx);
}

}  // extern "C"
