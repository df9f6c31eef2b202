// BIP channels: the card's data call, a TCP or UDP client socket bound to the
// call's interface, and the data between the card and the socket.
#include "kestrel/ril_stk_channel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_clock.h"
#include "kestrel/ril_conv.h"
#include "kestrel/ril_data.h"
#include "kestrel/ril_frame.h"
#include "kestrel/ril_property.h"
#include "kestrel/ril_stk.h"
#include "kestrel/ril_stk_bip.h"
#include "kestrel/ril_stk_context.h"

namespace {

constexpr int kReadMax = 8192;
constexpr int kReceiveChunkMax = 237;
constexpr int kBufferSizeMax = 1500;
constexpr int kStepMs = 500;
constexpr int kBipError = 0x3A;
constexpr int kBeyondCapabilities = 0x30;
// Our APN for a card that names none and a modem that has none in use.
constexpr const char* kDefaultBipApn = "internet";

bool sim_ok(int simId) {
    if (simId == 0) return true;
    LOG_E("Invalid socket_id %d", simId);
    return false;
}

bool is_tcp(const StkContext* ctx) {
    return ctx->pOCData && ctx->pOCData->transportType == 2;
}
bool is_udp(const StkContext* ctx) {
    return ctx->pOCData && ctx->pOCData->transportType == 1;
}

int load(const int& v) {
    return __atomic_load_n(&v, __ATOMIC_ACQUIRE);
}
void store(int& v, int x) {
    __atomic_store_n(&v, x, __ATOMIC_RELEASE);
}

// The socket of the channel's transport, -1 when closed or of another type.
int channel_socket(const StkContext* ctx) {
    if (is_tcp(ctx)) return load(ctx->tcpSocket);
    if (is_udp(ctx)) return load(ctx->udpSocket);
    return -1;
}

std::string hex_of(const unsigned char* p, int n) {
    std::string out(static_cast<size_t>(n) * 2 + 1, '\0');
    convertBinToHex(p, n, &out[0]);
    out.resize(static_cast<size_t>(n) * 2);
    return out;
}

bool joinable_by_me(const pthread_t& t) {
    return !pthread_equal(t, pthread_self());
}

// Ends the socket: shut down first (a blocked read or connect returns), the
// threads joined, and only then the descriptor closed, so that its number
// cannot be reused under a thread that still reads it.
void teardown_socket(StkContext* ctx) {
    stkShutdownChannel(ctx);
    // the joins are claimed under the mutex: no handle is joined twice
    pthread_mutex_lock(&ctx->closeMutex);
    bool joinWorker = ctx->workerStarted && joinable_by_me(ctx->workerThread);
    bool joinReceive = ctx->receiveStarted && joinable_by_me(ctx->receiveThread);
    pthread_t worker = ctx->workerThread, receive = ctx->receiveThread;
    if (joinReceive) ctx->receiveStarted = 0;
    if (joinWorker) ctx->workerStarted = 0;
    pthread_mutex_unlock(&ctx->closeMutex);
    if (joinReceive) pthread_join(receive, nullptr);
    if (joinWorker) pthread_join(worker, nullptr);
    pthread_mutex_lock(&ctx->closeMutex);
    LOG_D("closeSocket");
    if (ctx->tcpSocket >= 0) {
        LOG_D("close tcpSocket");
        close(ctx->tcpSocket);
        store(ctx->tcpSocket, -1);
    } else if (ctx->udpSocket >= 0) {
        LOG_D("close udpSocket");
        close(ctx->udpSocket);
        store(ctx->udpSocket, -1);
    }
    pthread_mutex_unlock(&ctx->closeMutex);
}

bool start_thread(StkContext* ctx, void* (*fn)(void*), pthread_t& handle, int& started) {
    holdStkContext(ctx);
    pthread_mutex_lock(&ctx->closeMutex);
    int err = ctx->closing ? ECANCELED : pthread_create(&handle, nullptr, fn, ctx);
    if (err == 0) started = 1;
    pthread_mutex_unlock(&ctx->closeMutex);
    if (err != 0) putStkContext(ctx);
    return err == 0;
}

void* receive_thread_main(void* arg);

// Writes every byte, retrying on EAGAIN and EINTR; never raises SIGPIPE.
bool blockingWrite(int fd, const unsigned char* p, size_t n) {
    LOG_D("blockingWrite");
    size_t off = 0;
    while (off < n) {
        ssize_t w = send(fd, p + off, n - off, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            LOG_E("Response: unexpected error on write errno:%d, %s", errno, std::strerror(errno));
            return false;
        }
        off += static_cast<size_t>(w);
    }
    LOG_D("send to:%d %d byte", fd, static_cast<int>(n));
    return true;
}

void receiveDataThread(StkContext* ctx) {
    LOG_D("[stk] receiveDataThread");
    int fd = channel_socket(ctx);
    if (!is_tcp(ctx) && !is_udp(ctx)) {
        LOG_E("[stk] receiveDataThread transportType mismatch");
        fd = -1;
    }
    const char* kind = is_tcp(ctx) ? "TCP" : "UDP";
    std::vector<unsigned char> buf(kReadMax);
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    while (fd >= 0 && load(ctx->running)) {
        ssize_t n;
        do n = read(fd, buf.data(), buf.size());
        while (n < 0 && errno == EINTR);
        LOG_D("read %d from fd %d, erro %s", static_cast<int>(n), fd,
              n < 0 ? std::strerror(errno) : "none");
        if (!load(ctx->running)) break;
        if (n > 0) {
            pthread_mutex_lock(&ctx->receivedDataMutex);
            LOG_D("lunchReceiveData checkHexStr: %s",
                  hex_of(buf.data(), static_cast<int>(n)).c_str());
            std::free(ctx->mRecevieData);
            ctx->mRecevieData = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n)));
            if (ctx->mRecevieData)
                std::memcpy(ctx->mRecevieData, buf.data(), static_cast<size_t>(n));
            ctx->receiveDataLen = ctx->mRecevieData ? static_cast<int>(n) : 0;
            ctx->receiveDataOffset = 0;
            pthread_mutex_unlock(&ctx->receivedDataMutex);
            sendEventDataAvailable(ctx, ctx->simId);
            for (;;) {
                pthread_mutex_lock(&ctx->receivedDataMutex);
                bool pending = ctx->receiveDataLen > 0;
                pthread_mutex_unlock(&ctx->receivedDataMutex);
                if (!pending || !load(ctx->running)) break;
                LOG_D("[stk] %s receiveDataThread mRecevieData != null , need wait...", kind);
                kestrel::ril_clock().sleep_ms(kStepMs);
            }
            continue;
        }
        if (is_tcp(ctx) && (n == 0 || errno == ECONNRESET || errno == EPIPE)) {
            // the peer ended the stream: the link is gone, nothing more to read
            LOG_E("[stk] TCP receiveDataThread link dropped");
            store(ctx->mChannelEstablished, 0);
            sendEventChannelStatus(ctx, ctx->simId);
            break;
        }
        LOG_D("[stk] %s receiveDataThread no data available, need wait...", kind);
        kestrel::ril_clock().sleep_ms(kStepMs);
    }
    store(ctx->receiveThreadRunning, 0);
    LOG_D("[stk] receiveDataThread exit...");
}

void* receive_thread_main(void* arg) {
    auto* ctx = static_cast<StkContext*>(arg);
    receiveDataThread(ctx);
    putStkContext(ctx);
    return nullptr;
}

void createSocketThread(StkContext* ctx) {
    LOG_D("[stk] createSocketThread");
    ctx->reported = {ctx->channel_id, 0, 1};
    ctx->lastSent = ctx->reported;
    if (createSocket(ctx) != 1) {
        LOG_E("[stk] createSocketThread fail");
        ctx->reported = {0, 0, 0};
        sendChannelResponse(ctx, kBipError, -1, ctx->simId);
        store(ctx->mChannelEstablished, 0);
        return;
    }
    LOG_D("[stk] createSocketThread success");
    LOG_D("[stk] openchannel success buf size = %d", ctx->pOCData->bufferSize);
    if (ctx->pOCData->bufferSize <= kBufferSizeMax) {
        LOG_D("[stk] sendChannelResponse OK");
        sendChannelResponse(ctx, 0x00, -1, ctx->simId);
    } else {
        ctx->pOCData->bufferSize = kBufferSizeMax;
        sendChannelResponse(ctx, 0x07, -1, ctx->simId);
    }
    store(ctx->mChannelEstablished, 1);
}

void openChannelThread(StkContext* ctx) {
    LOG_D("[stk] openChannelThread");
    OpenChannelData* oc = ctx->pOCData;
    char allowed[PROPERTY_VALUE_MAX];
    ril_property_get("persist.zor.bipopench", allowed, "1");
    if (std::strcmp(allowed, "0") == 0) {
        LOG_D("refuse OpenChannel");
        sendChannelResponse(ctx, 0x22, -1, ctx->simId);
        return;
    }
    if (oc->BearerType != 2 && oc->BearerType != 3 && oc->BearerType != 0x0B) {
        LOG_E("openchannel BearerType error");
        sendChannelResponse(ctx, kBeyondCapabilities, -1, ctx->simId);
        return;
    }
    if (oc->DataDstAddressType != 0x21 && oc->DataDstAddressType != 0x57) {
        LOG_E("DataDstAddressType not ipv4/v6");
        sendChannelResponse(ctx, kBeyondCapabilities, -1, ctx->simId);
        return;
    }
    if (oc->NetAccessName[0]) LOG_D("[stk] NetAccessName = %s", oc->NetAccessName);
    SetupStkConnect(ctx, ctx->simId);
    if (ctx->openchannelCid <= 0) {
        LOG_E("[stk] SetupStkConnect fail");
        sendChannelResponse(ctx, kBipError, -1, ctx->simId);
        return;
    }
    LOG_D("[stk] TelephonyManager.DATA_CONNECTED");
    LOG_D("[stk] CreateSocket run....");
    // the socket worker follows in this thread: the two run one after the other
    createSocketThread(ctx);
}

void* open_thread_main(void* arg) {
    auto* ctx = static_cast<StkContext*>(arg);
    openChannelThread(ctx);
    putStkContext(ctx);
    return nullptr;
}

bool fill_address(int family, const char* text, int port, sockaddr_storage& out, socklen_t& len) {
    std::memset(&out, 0, sizeof out);
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&out);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        len = sizeof *a;
        return inet_pton(AF_INET, text, &a->sin_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in6*>(&out);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a;
    return inet_pton(AF_INET6, text, &a->sin6_addr) == 1;
}

// Forgets a socket createSocket made and could not finish.
int fail_socket(StkContext* ctx, int fd) {
    pthread_mutex_lock(&ctx->closeMutex);
    if (ctx->tcpSocket == fd) store(ctx->tcpSocket, -1);
    if (ctx->udpSocket == fd) store(ctx->udpSocket, -1);
    pthread_mutex_unlock(&ctx->closeMutex);
    close(fd);
    return -1;
}

}  // namespace

extern "C" {

int CalcChannelDataLen(int mode, int sendLen, StkContext* ctx) {
    LOG_D("CalcChannelDataLen mode = %d, sendlen = %d", mode, sendLen);
    if (mode == 1)
        ctx->total = 0;
    else
        ctx->total += sendLen;
    int len = (ctx->pOCData ? ctx->pOCData->bufferSize : 0) - ctx->total;
    if (len < 0) len = 0;  // a store beyond the buffer has no room left
    if (len >= 238) len = 255;
    LOG_D("CalcChannelDataLen retLen = %d", len);
    return len;
}

void SetupStkConnect(StkContext* ctx, int simId) {
    LOG_D("[stk] SetupStkConnect");
    const OpenChannelData* oc = ctx->pOCData;
    std::string apn = oc->NetAccessName;
    if (apn.empty()) {
        LOG_D("[stk] SetupStkConnect pStrings[2]");
        apn = kDefaultBipApn;
    }
    std::string user = oc->LoginStr, pwd = oc->PwdStr;
    std::string auth = user.empty() && pwd.empty() ? "0" : "3";
    // the call's protocol follows the destination the open worker checked
    std::string protocol = oc->DataDstAddressType == 0x57 ? "IPV6" : "IP";
    char* strings[7] = {nullptr, nullptr, &apn[0], &user[0], &pwd[0], &auth[0], &protocol[0]};
    int channelID = getChannel(simId);
    int cid = channelID < 0 ? -1 : requestSetupDataConnection(channelID, strings, sizeof strings);
    if (channelID >= 0) putChannel(channelID);
    store(ctx->openchannelCid, cid);
    LOG_D("SetupStkConnect pstkContext->openchannelCid: %d", cid);
}

void endConnectivity(StkContext* ctx, int simId) {
    std::string cid = std::to_string(load(ctx->openchannelCid));
    char* strings[1] = {&cid[0]};
    LOG_D("endConnectivity pstkContext->openchannelCid: %s", cid.c_str());
    int channelID = getChannel(simId);
    if (channelID >= 0) {
        requestDeactiveDataConnection(channelID, strings, sizeof strings);
        putChannel(channelID);
    }
    store(ctx->openchannelCid, -1);
}

int createSocket(StkContext* ctx) {
    LOG_D("[stk] createSocket");
    const OpenChannelData* oc = ctx->pOCData;
    char eth[16];
    ps_eth_prefix(eth);
    std::string ifName = std::string(eth) + std::to_string(load(ctx->openchannelCid) - 1);
    LOG_D("createSocket ifName: %s", ifName.c_str());
    LOG_D("createSocket address: %s", oc->DataDstAddress);
    int family = oc->DataDstAddressType == 0x21   ? AF_INET
                 : oc->DataDstAddressType == 0x57 ? AF_INET6
                                                  : -1;
    int type = is_tcp(ctx) ? SOCK_STREAM : is_udp(ctx) ? SOCK_DGRAM : -1;
    if (family < 0 || type < 0) return -1;
    LOG_D(type == SOCK_STREAM ? "[stk] create tcp socket" : "[stk] create udp socket");
    int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_E("socket create error");
        return -1;
    }
    pthread_mutex_lock(&ctx->closeMutex);
    bool closing = ctx->closing != 0;
    if (!closing) store(type == SOCK_STREAM ? ctx->tcpSocket : ctx->udpSocket, fd);
    pthread_mutex_unlock(&ctx->closeMutex);
    if (closing) {
        close(fd);
        return -1;
    }
    // both families: the card reaches nothing but its own call's interface
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifName.c_str(),
                   static_cast<socklen_t>(ifName.size() + 1)) != 0) {
        LOG_E("setsockopt error errno = %s", std::strerror(errno));
        return fail_socket(ctx, fd);
    }
    if (family == AF_INET6) {
        std::string key = "vendor.net." + ifName + ".ipv6_ip";
        char src[PROPERTY_VALUE_MAX];
        ril_property_get(key.c_str(), src, "");
        LOG_D("createSocket cmd:%s", key.c_str());
        LOG_D("createSocket srcAddress:%s", src);
        sockaddr_storage local;
        socklen_t len = 0;
        if (!fill_address(AF_INET6, src, 0, local, len)) {
            LOG_E("socket inet_pton srcAddress error errno = %s", std::strerror(errno));
            return fail_socket(ctx, fd);
        }
        int r = bind(fd, reinterpret_cast<sockaddr*>(&local), len);
        LOG_D("createSocket bind error =%d", r);
    }
    sockaddr_storage peer;
    socklen_t len = 0;
    if (!fill_address(family, oc->DataDstAddress, oc->portNumber, peer, len)) {
        LOG_E("socket inet_pton error errno = %s", std::strerror(errno));
        return fail_socket(ctx, fd);
    }
    if (family == AF_INET6) kestrel::ril_clock().sleep_ms(1000);
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), len) != 0) {
        LOG_E("socket connect error errno = %s", std::strerror(errno));
        return fail_socket(ctx, fd);
    }
    store(ctx->running, 1);
    return 1;
}

void stkShutdownChannel(StkContext* ctx) {
    store(ctx->running, 0);
    pthread_mutex_lock(&ctx->closeMutex);
    ctx->closing = 1;
    for (int fd : {ctx->tcpSocket, ctx->udpSocket})
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    pthread_mutex_unlock(&ctx->closeMutex);
}

void windDownStkContext(StkContext* ctx) {
    if (ctx == nullptr) return;
    teardown_socket(ctx);
    if (load(ctx->openchannelCid) > 0) endConnectivity(ctx, ctx->simId);
}

void lunchOpenChannel(StkContext* ctx) {
    if (!sim_ok(ctx->simId)) return;
    OpenChannelData* oc = ctx->pOCData;
    if (oc == nullptr) {
        LOG_E("lunchOpenChannel pstkContext is NULL");
        return;
    }
    LOG_D("lunchOpenChannel BearerType = %d", oc->BearerType);
    if (ctx->pCmdDet)
        LOG_D("commandNumber %d, typeOfCommand %d, commandQualifier %d, compRequired %d",
              ctx->pCmdDet->commandNumber, ctx->pCmdDet->typeOfCommand,
              ctx->pCmdDet->commandQualifier, ctx->pCmdDet->compRequired);
    if (oc->BearerType == 2 || oc->BearerType == 3) {
        LOG_D("pstkContext->pOCData->BearerType is BEARER_TYPE_DEFAULT");
        if (oc->NetAccessName[0] == '\0') {
            LOG_D("pstkContext->pOCData->NetAccessName is empty");
            int channelID = getChannel(ctx->simId);
            std::string apn;
            if (channelID >= 0 && kestrel::stk_active_apn(channelID, true, apn) &&
                apn.size() < sizeof oc->NetAccessName) {
                LOG_D("netAccessName is %s", apn.c_str());
                std::memcpy(oc->NetAccessName, apn.c_str(), apn.size() + 1);
            }
            if (channelID >= 0) putChannel(channelID);
        }
    }
    pthread_mutex_lock(&ctx->closeMutex);
    bool running = ctx->workerStarted != 0;
    pthread_t old = ctx->workerThread;
    ctx->workerStarted = 0;
    pthread_mutex_unlock(&ctx->closeMutex);
    if (running && joinable_by_me(old)) pthread_join(old, nullptr);
    if (!start_thread(ctx, open_thread_main, ctx->workerThread, ctx->workerStarted))
        LOG_E("Failed to create openChannelThread errno: %d", errno);
}

void lunchGetChannelStatus(StkContext* ctx, int channelId) {
    if (!sim_ok(ctx->simId)) return;
    ctx->reported = {channelId, 0, load(ctx->openchannelCid) > 0 ? 1 : 0};
    sendChannelStatusResponse(ctx, 0x00, -1, ctx->simId);
}

void lunchSendData(StkContext* ctx) {
    if (!sim_ok(ctx->simId)) return;
    const SendChannelData* sd = ctx->pSCData;
    const char* data = sd && sd->sendDataStr ? sd->sendDataStr : "";
    int mode = ctx->pCmdDet ? ctx->pCmdDet->commandQualifier : 0;
    LOG_D("[stk] lunchSendData mode %d, data %s", mode, data);
    if (ctx->pOCData)
        LOG_D("[stk] lunchSendData type %d, port %d, address %s", ctx->pOCData->transportType,
              ctx->pOCData->portNumber, ctx->pOCData->DataDstAddress);
    if (!is_tcp(ctx) && !is_udp(ctx)) {
        LOG_E("[stk] lunchSendData transportType mismatch");
        SendDataResponse(ctx, 0, kBeyondCapabilities, -1, ctx->simId);
        return;
    }
    int fd = channel_socket(ctx);
    if (fd < 0) {
        LOG_E("[stk] fdSocketId is null, channel not established yet!");
        SendDataResponse(ctx, 0, kBeyondCapabilities, -1, ctx->simId);
        return;
    }
    size_t have = std::strlen(ctx->sendDataStorer), add = std::strlen(data);
    if (have + add >= sizeof ctx->sendDataStorer) {
        // never cut silently: a command that does not fit is refused whole
        LOG_E("[stk] lunchSendData store full (%d + %d)", static_cast<int>(have),
              static_cast<int>(add));
        SendDataResponse(ctx, CalcChannelDataLen(0, 0, ctx), kBipError, -1, ctx->simId);
        return;
    }
    std::memcpy(ctx->sendDataStorer + have, data, add + 1);
    int stored = static_cast<int>(add / 2);
    if (mode == 0) {
        LOG_D("[stk] lunchSendData SEND_DATA_STORE");
        SendDataResponse(ctx, CalcChannelDataLen(mode, stored, ctx), 0x00, -1, ctx->simId);
        return;
    }
    LOG_D("[stk] lunchSendData SEND_DATA_IMMEDIATELY");
    size_t n = std::strlen(ctx->sendDataStorer) / 2;
    std::vector<unsigned char> bytes(n + 1);
    hexStringToBytes(ctx->sendDataStorer, bytes.data());
    pthread_mutex_lock(&ctx->sendMutex);
    bool ok = blockingWrite(fd, bytes.data(), n);
    pthread_mutex_unlock(&ctx->sendMutex);
    ctx->sendDataStorer[0] = '\0';
    if (!ok) {
        LOG_E("blockingWrite error");
        teardown_socket(ctx);
        SendDataResponse(ctx, CalcChannelDataLen(1, 0, ctx), kBipError, -1, ctx->simId);
        return;
    }
    SendDataResponse(ctx, CalcChannelDataLen(1, stored, ctx), 0x00, -1, ctx->simId);
    if (!load(ctx->receiveThreadRunning)) {
        LOG_D("[stk] fdSocketId receive thread start");
        store(ctx->receiveThreadRunning, 1);
        pthread_mutex_lock(&ctx->closeMutex);
        bool had = ctx->receiveStarted != 0;
        pthread_t old = ctx->receiveThread;
        ctx->receiveStarted = 0;
        pthread_mutex_unlock(&ctx->closeMutex);
        if (had) pthread_join(old, nullptr);  // it has ended: its flag was clear
        if (!start_thread(ctx, receive_thread_main, ctx->receiveThread, ctx->receiveStarted)) {
            store(ctx->receiveThreadRunning, 0);
            LOG_E("Failed to create openChannelThread errno: %d", errno);
        }
    }
}

void lunchReceiveData(StkContext* ctx) {
    if (!sim_ok(ctx->simId)) return;
    int want = ctx->pRDData ? ctx->pRDData->channelDataLength : 0;
    pthread_mutex_lock(&ctx->receivedDataMutex);
    LOG_D("lunchReceiveData channel datalen:%d, receiveDataLen = %d, receiveDataOffset = %d", want,
          ctx->receiveDataLen, ctx->receiveDataOffset);
    if (ctx->receiveDataLen <= 0 || ctx->mRecevieData == nullptr) {
        pthread_mutex_unlock(&ctx->receivedDataMutex);
        LOG_E("receiveData no data");
        ReceiveDataResponse(ctx, nullptr, 0, kBeyondCapabilities, -1, ctx->simId);
        return;
    }
    int chunk = std::max(0, std::min({want, kReceiveChunkMax, ctx->receiveDataLen}));
    std::string hex = hex_of(ctx->mRecevieData + ctx->receiveDataOffset, chunk);
    LOG_D("lunchReceiveData hexString:%s", hex.c_str());
    ctx->receiveDataLen -= chunk;
    ctx->receiveDataOffset += chunk;
    int remaining = ctx->receiveDataLen >= 238 ? 255 : ctx->receiveDataLen;
    if (ctx->receiveDataLen == 0) {
        ctx->receiveDataOffset = 0;
        std::free(ctx->mRecevieData);
        ctx->mRecevieData = nullptr;
    }
    pthread_mutex_unlock(&ctx->receivedDataMutex);
    ReceiveDataResponse(ctx, hex.c_str(), remaining, 0x00, -1, ctx->simId);
}

void lunchCloseChannel(StkContext* ctx) {
    if (!sim_ok(ctx->simId)) return;
    teardown_socket(ctx);
    kestrel::ril_clock().sleep_ms(kStepMs);
    pthread_mutex_lock(&ctx->receivedDataMutex);
    ctx->receiveDataLen = 0;
    ctx->receiveDataOffset = 0;
    std::free(ctx->mRecevieData);
    ctx->mRecevieData = nullptr;
    pthread_mutex_unlock(&ctx->receivedDataMutex);
    ctx->total = 0;
    if (ctx->pOCData) {
        LOG_D("pstkContext->pOCData is not NULL");
        if (load(ctx->openchannelCid) > 0) endConnectivity(ctx, ctx->simId);
        SendCloseChannelResponse(ctx, 0x00, -1, ctx->simId);
    } else {
        LOG_D("closeChannel channel already closed");
        SendCloseChannelResponse(ctx, kBipError, -1, ctx->simId);
    }
}

}  // extern "C"
