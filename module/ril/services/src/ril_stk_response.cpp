// TERMINAL RESPONSEs and EVENT DOWNLOAD envelopes of the library's own
// toolkit handling (TS 102 223 6.8 and 7.5), sent through +SPUSATTERMINAL and
// +SPUSATENVECMD.
#include "kestrel/ril_stk_response.h"

#include <string>
#include <vector>

#include "common/log.h"
#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_conv.h"

namespace kestrel {
namespace {

using Bytes = std::vector<unsigned char>;

bool hex_to(const char* hex, Bytes* out) {
    out->clear();
    if (hex == nullptr || *hex == '\0') return true;
    if (!requestTextOk(hex, REQUEST_TEXT_HEX)) return false;
    std::string s(hex);
    out->resize(s.size() / 2);
    return convertHexToBin(s.c_str(), static_cast<int>(s.size()), out->data()) >= 0;
}

std::string to_hex(const Bytes& b) {
    std::string s(b.size() * 2 + 1, '\0');
    convertBinToHex(b.data(), static_cast<int>(b.size()), &s[0]);
    s.resize(b.size() * 2);
    return s;
}

// A count of a one-byte field: 0xFF stands for more than 255 (TS 102 223 8.54).
unsigned char count_byte(int n) {
    return static_cast<unsigned char>(n < 0 ? 0 : n > 255 ? 255 : n);
}

// BER-style length: one byte below 128, else 0x81 n.
void put_length(Bytes* b, size_t n) {
    if (n >= 0x80) b->push_back(0x81);
    b->push_back(static_cast<unsigned char>(n));
}

int send_with_prefix(int simId, const char* command, const char* prefix, const char* hex) {
    if (hex == nullptr) {
        LOG_E("Failed to allocate memory");
        return 0;
    }
    int ch = getChannel(simId);
    if (ch < 0) {
        LOG_E("Failed to allocate memory");
        return 0;
    }
    std::string cmd = std::string(command) + "=\"" + hex + "\"";
    AtReply r;
    // the modem may answer with a "+SPUSAT...:" line or with OK alone
    r.send_multiline(ch, cmd.c_str(), prefix);
    putChannel(ch);
    return r.ok() ? 1 : 0;
}

}  // namespace

Bytes terminal_response_bytes(const StkCommandDetails& det, const StkResponseMessage& msg, int kind,
                              const void* data) {
    Bytes b = {static_cast<unsigned char>(det.compRequired ? 0x81 : 0x01),
               0x03,
               static_cast<unsigned char>(det.commandNumber),
               static_cast<unsigned char>(det.typeOfCommand),
               static_cast<unsigned char>(det.commandQualifier),
               0x82,
               0x02,
               0x82,
               0x81,
               static_cast<unsigned char>(det.compRequired ? 0x83 : 0x03),
               static_cast<unsigned char>(msg.hasAdditionalInfo ? 2 : 1),
               msg.result};
    if (msg.hasAdditionalInfo) b.push_back(msg.additionalInfo);
    if (data == nullptr && kind != STK_TR_PLAIN && kind != STK_TR_CHANNEL_STATUS) return b;
    switch (kind) {
        case STK_TR_OPEN_CHANNEL: {
            const auto* oc = static_cast<const StkOpenChannelResponse*>(data);
            if (oc->linkStatus)
                b.insert(b.end(),
                         {0x38, 0x02, static_cast<unsigned char>(0x80 | oc->channelId), 0x00});
            Bytes param;
            if (!hex_to(oc->bearerParam, &param)) return {};
            if (param.empty()) {
                b.insert(b.end(), {0x35, 0x01, oc->BearerType});
            } else if (std::string(oc->bearerParam).compare(0, 2, "09") == 0) {
                b.insert(b.end(), {0x35, 0x03, oc->BearerType, 0x09, param.back()});
            } else {
                if (param.size() > 0x7E) return {};
                b.insert(b.end(),
                         {0x35, static_cast<unsigned char>(param.size() + 1), oc->BearerType});
                b.insert(b.end(), param.begin(), param.end());
            }
            b.insert(b.end(), {0x39, 0x02, static_cast<unsigned char>(oc->bufferSize >> 8),
                               static_cast<unsigned char>(oc->bufferSize)});
            break;
        }
        case STK_TR_CHANNEL_STATUS: {
            const auto* cs = static_cast<const StkChannelStatusResponse*>(data);
            if (cs == nullptr || cs->channelId <= 0) {
                b.insert(b.end(), {0xB8, 0x02, 0x00, 0x00});
                break;
            }
            b.insert(
                b.end(),
                {0xB8, 0x02,
                 static_cast<unsigned char>(cs->linkStatus ? 0x80 | cs->channelId : 0x00), 0x00});
            for (int i = 0; cs->others && i < cs->otherCount; ++i) {
                const StkChannelEntry& e = cs->others[i];
                b.insert(b.end(),
                         {0xB8, 0x02,
                          static_cast<unsigned char>(e.channelId | (e.dataCallId > 0 ? 0x80 : 0)),
                          0x00});
            }
            break;
        }
        case STK_TR_SEND_DATA:
            b.insert(b.end(),
                     {0xB7, 0x01,
                      count_byte(static_cast<const StkSendDataResponse*>(data)->channelLen)});
            break;
        case STK_TR_RECEIVE_DATA: {
            const auto* rd = static_cast<const StkReceiveDataResponse*>(data);
            Bytes bytes;
            if (!hex_to(rd->dataStr, &bytes) || bytes.size() > 255) return {};
            b.push_back(0xB6);
            put_length(&b, bytes.size());
            b.insert(b.end(), bytes.begin(), bytes.end());
            b.insert(b.end(), {0xB7, 0x01, count_byte(rd->dataLen)});
            break;
        }
        default:
            break;
    }
    return b;
}

Bytes event_envelope_bytes(int event, int channelId, int linkEstablished, int furtherInfo,
                           int availableLength) {
    if (event != 9 && event != 10) return {};
    Bytes b = {0xD6,
               static_cast<unsigned char>(event == 9 ? 14 : 11),
               0x99,
               0x01,
               static_cast<unsigned char>(event),
               0x82,
               0x02,
               0x82,
               0x81,
               0xB8,
               0x02,
               static_cast<unsigned char>((channelId & 0x7F) | (linkEstablished ? 0x80 : 0)),
               static_cast<unsigned char>(furtherInfo)};
    if (event == 9) {
        // 238 bytes or more are reported as "more than 255"
        unsigned char n = availableLength >= 238 ? 0xFF : count_byte(availableLength);
        b.insert(b.end(), {0xB7, 0x01, n});
    }
    return b;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int stkResponseKind(int result, int type) {
    bool ok =
        (result >= 0x00 && result <= 0x09) || result == 0x13 || result == 0x20 || result == 0x26;
    switch (type) {
        case STK_OPEN_CHANNEL:
            if (ok || result == 0x11 || result == 0x22 || result == 0x30 || result == 0x3A)
                return STK_TR_OPEN_CHANNEL;
            return result == 0x10 || result == 0x12 ? STK_TR_PLAIN : -1;
        case STK_CLOSE_CHANNEL:
            return ok || result == 0x11 || result == 0x22 || result == 0x10 || result == 0x12 ||
                           result == 0x30 || result == 0x3A
                       ? STK_TR_PLAIN
                       : -1;
        case STK_RECEIVE_DATA:
            if (ok || result == 0x30) return STK_TR_RECEIVE_DATA;
            return result == 0x11 || result == 0x22 || result == 0x10 || result == 0x12 ||
                           result == 0x3A
                       ? STK_TR_PLAIN
                       : -1;
        case STK_SEND_DATA:
            if (ok || result == 0x30 || result == 0x3A) return STK_TR_SEND_DATA;
            return result == 0x11 || result == 0x22 || result == 0x10 || result == 0x12
                       ? STK_TR_PLAIN
                       : -1;
        case STK_GET_CHANNEL_STATUS:
            if (ok) return STK_TR_CHANNEL_STATUS;
            return result == 0x11 || result == 0x22 || result == 0x10 || result == 0x12 ||
                           result == 0x30 || result == 0x3A
                       ? STK_TR_PLAIN
                       : -1;
        default:
            return -1;
    }
}

int sendTRData(int simId, const char* hex) {
    return send_with_prefix(simId, "AT+SPUSATTERMINAL", "+SPUSATTERMINAL:", hex);
}

int sendELData(int simId, const char* hex) {
    return send_with_prefix(simId, "AT+SPUSATENVECMD", "+SPUSATENVECMD:", hex);
}

int sendTerminalResponse(const StkCommandDetails* pCmdDet, const StkResponseMessage* msg, int simId,
                         int kind, const void* data) {
    if (pCmdDet == nullptr) {
        LOG_E("pCmdDet is NULL");
        return 0;
    }
    if (msg == nullptr) return 0;
    Bytes b = terminal_response_bytes(*pCmdDet, *msg, kind, data);
    if (b.empty()) {
        LOG_E("Failed to allocate memory");
        return 0;
    }
    std::string hex = to_hex(b);
    LOG_D("TERMINAL RESPONSE: %s", hex.c_str());
    return sendTRData(simId, hex.c_str());
}

int sendEventLoop(int event, int channelId, int linkEstablished, int furtherInfo,
                  int availableLength, int simId) {
    Bytes b = event_envelope_bytes(event, channelId, linkEstablished, furtherInfo, availableLength);
    if (b.empty()) return 0;
    return sendELData(simId, to_hex(b).c_str());
}

}  // extern "C"
