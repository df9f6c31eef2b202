// Proactive commands: the BER-TLV into its COMPREHENSION-TLV objects, and the
// BIP commands' objects into records. Nothing here reads past the bytes
// received or writes past a record's field.
#include "kestrel/ril_stk_parser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_conv.h"

namespace {

constexpr int kCommandDataNotUnderstood = 50;  // 0x32
constexpr int kNoText = 54;

void free_list(StkTlv* t) {
    while (t) {
        StkTlv* next = t->next;
        std::free(t->value);
        std::free(t);
        t = next;
    }
}

// Card text (one byte a code point, U+0000 to U+00FF) as owned UTF-8.
char* latin_text(const unsigned char* v, int n) {
    auto* out = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(2 * n + 1), 1));
    if (out == nullptr) return nullptr;
    convertUcsToUtf8(v, n, out);
    return reinterpret_cast<char*>(out);
}

// The same into a fixed field; false (field left empty) when it does not fit.
bool latin_into(const unsigned char* v, int n, char* field, size_t size) {
    field[0] = '\0';
    char* t = latin_text(v, n);
    if (t == nullptr) return false;
    size_t len = std::strlen(t);
    bool fits = len < size;
    if (fits) std::memcpy(field, t, len + 1);
    std::free(t);
    return fits;
}

void set_alpha(char** alpha, const StkTlv* t) {
    std::free(*alpha);
    *alpha = t->length > 0 ? latin_text(t->value, t->length) : nullptr;
}

std::string hex_upper(const unsigned char* v, int n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string{d[v[i] >> 4], d[v[i] & 15]};
    return s;
}

// NETWORK ACCESS NAME: labels (a length byte, then its characters) joined with ".".
void access_name(const unsigned char* v, int n, char* out, size_t size) {
    std::vector<unsigned char> name;
    auto add = [&](unsigned char c) {
        unsigned char b[4];
        int k = utf8Package(b, 0, c);
        name.insert(name.end(), b, b + k);
    };
    int pos = 0, last = 0;
    while (n - pos >= 2) {
        int l = v[pos];
        int left = n - pos;
        if (l < left) {
            for (int i = 0; i < l; ++i) add(v[pos + 1 + i]);
            pos += 1 + l;
            last = l;
            if (n - pos >= 2) add('.');
            continue;
        }
        // A label longer than what is left: the rest, less the last label's length.
        int rest = left - 1 - last;
        for (int i = 0; i < rest; ++i) add(v[pos + 1 + i]);
        break;
    }
    // cut to the field, never inside a character
    size_t len = name.size();
    if (len > size - 1) {
        len = size - 1;
        while (len > 0 && (name[len] & 0xC0) == 0x80) --len;
    }
    if (len > 0) std::memcpy(out, name.data(), len);  // an empty name may have no data
    out[len] = '\0';
}

// OTHER ADDRESS: IPv4 (type 0x21, 4 bytes) or IPv6 (type 0x57, 16 bytes);
// false for anything else.
bool address_text(const StkTlv* t, unsigned char* type, char* out, size_t size) {
    const unsigned char* v = t->value;
    if (t->length == 5 && v[0] == 0x21) {
        *type = 0x21;
        std::snprintf(out, size, "%d.%d.%d.%d", v[1], v[2], v[3], v[4]);
        return true;
    }
    if (t->length == 17 && v[0] == 0x57) {
        *type = 0x57;
        std::string s;
        for (int i = 0; i < 8; ++i) s += (i ? ":" : "") + hex_upper(v + 1 + 2 * i, 2);
        std::snprintf(out, size, "%s", s.c_str());
        return true;
    }
    *type = 0;
    out[0] = '\0';
    return false;
}

}  // namespace

extern "C" {

int decode(const unsigned char* p, int avail, StkTlv* entry, int* consumed) {
    if (p == nullptr || entry == nullptr || consumed == nullptr || avail < 1)
        return kCommandDataNotUnderstood;
    int pos = 0;
    if (p[0] == 0x80 || p[0] == 0xFF) return kCommandDataNotUnderstood;
    if (p[0] == 0x7F) {
        if (avail < 3) return -1;
        entry->cr = (p[1] & 0x80) ? 1 : 0;
        entry->tag = ((p[1] & 0x7F) << 8) | p[2];
        pos = 3;
    } else {
        entry->cr = (p[0] & 0x80) ? 1 : 0;
        entry->tag = p[0] & 0x7F;
        pos = 1;
    }
    if (pos >= avail) return -1;
    int first = p[pos++];
    int length = 0;
    if (first < 0x80) {
        length = first;
    } else if (first >= 0x81 && first <= 0x83) {
        int k = first - 0x80;
        if (pos + k > avail) return -1;
        for (int i = 0; i < k; ++i) length = (length << 8) | p[pos + i];
        pos += k;
        static const int kMinimum[] = {0, 0x80, 0x100, 0x10000};
        if (length < kMinimum[k]) return kCommandDataNotUnderstood;
    } else {
        return kCommandDataNotUnderstood;
    }
    if (length > avail - pos) return -1;
    entry->length = length;
    entry->value = static_cast<unsigned char*>(std::malloc(length > 0 ? length : 1));
    if (entry->value == nullptr) return -1;
    if (length > 0) std::memcpy(entry->value, p + pos, static_cast<size_t>(length));
    entry->next = nullptr;
    *consumed = pos + length;
    return 0;
}

void maskProCommand(const char* hex, int length, char* out) {
    if (hex == nullptr || out == nullptr || length < 0) return;
    if (out != hex) std::memmove(out, hex, static_cast<size_t>(length));
    out[length] = '\0';
    // the whole bytes up to the first pair that is not hex
    std::vector<unsigned char> b;
    for (int i = 0; i + 1 < length; i += 2) {
        int hi = hexCharToInt(out[i]), lo = hexCharToInt(out[i + 1]);
        if (hi < 0 || lo < 0) break;
        b.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    auto mask = [&](int from, int to) {
        for (int i = 2 * from; i < 2 * to && i < length; ++i) out[i] = '*';
    };
    int n = static_cast<int>(b.size());
    int pos = n < 2 || b[0] != 0xD0 ? -1 : b[1] < 0x80 ? 2 : b[1] == 0x81 ? 3 : -1;
    int type = -1;     // from the first COMMAND DETAILS, as the decoders take it
    int unread = pos;  // where the objects stop reading
    std::vector<std::pair<int, int>> texts;
    while (pos >= 0 && pos < n) {
        StkTlv t{};
        int used = 0;
        if (decode(b.data() + pos, n - pos, &t, &used) != 0) break;
        if (t.tag == STK_TAG_COMMAND_DETAILS && type < 0 && t.length >= 3) type = t.value[1];
        if (t.tag == STK_TAG_TEXT_STRING) texts.emplace_back(pos + used - t.length, pos + used);
        std::free(t.value);
        pos += used;
        unread = pos;
    }
    if (type >= 0 && type != STK_OPEN_CHANNEL) return;
    for (const auto& r : texts) mask(r.first, r.second);
    // what is not read (a broken object, an odd digit, a character that is not hex)
    if (unread < 0) unread = 0;
    if (unread < n || 2 * n < length) mask(unread, (length + 1) / 2);
}

int parseProCommand(const char* rawData, int length, StkBerTlv* berTlv) {
    LOG_D("parseProCommand_start");
    if (rawData == nullptr || length <= 0 || berTlv == nullptr) {
        LOG_E("invalid parameters: rawData or length");
        return kNoText;
    }
    LOG_D("parseProCommand length: %d", length);
    std::string text(rawData, strnlen(rawData, static_cast<size_t>(length)));
    std::string shown(text.size(), '\0');
    maskProCommand(text.c_str(), static_cast<int>(text.size()), &shown[0]);
    LOG_D("parseProCommand rawData: %s", shown.c_str());
    if (static_cast<int>(text.size()) != length || !requestTextOk(text.c_str(), REQUEST_TEXT_HEX))
        return -1;
    std::vector<unsigned char> b(text.size() / 2);
    if (convertHexToBin(text.c_str(), static_cast<int>(text.size()), b.data()) < 0) return -1;
    int n = static_cast<int>(b.size());
    if (n < 2 || b[0] != 0xD0) return kCommandDataNotUnderstood;
    int ber = 0, pos = 0;
    if (b[1] < 0x80) {
        ber = b[1];
        pos = 2;
    } else if (b[1] == 0x81 && n >= 3 && b[2] >= 0x80) {
        ber = b[2];
        pos = 3;
    } else {
        return kCommandDataNotUnderstood;
    }
    if (ber <= 8) return kCommandDataNotUnderstood;
    berTlv->tag = 0xD0;
    berTlv->first = nullptr;
    berTlv->lengthValid = 0;
    StkTlv** tail = &berTlv->first;
    int sum = 0, index = 0;
    bool long_object = false;
    while (sum < ber) {
        auto* t = static_cast<StkTlv*>(std::calloc(1, sizeof(StkTlv)));
        int used = 0;
        if (t == nullptr || decode(b.data() + pos + sum, n - pos - sum, t, &used) != 0) {
            std::free(t);
            free_list(berTlv->first);
            berTlv->first = nullptr;
            return -1;
        }
        ++index;
        LOG_D("tem->tTlv[%d].tag is: %d", index, t->tag);
        LOG_D("tem->tTlv[%d].length is: %d", index, t->length);
        LOG_D("tem->tTlv[%d].cr is: %d", index, t->cr);
        long_object = long_object || t->length >= 256;
        sum += used;
        *tail = t;
        tail = &t->next;
    }
    berTlv->lengthValid = sum == ber && !long_object ? 1 : 0;
    LOG_D("parseProCommand_end");
    return 0;
}

void freeProCommand(StkBerTlv* berTlv) {
    if (berTlv == nullptr) return;
    free_list(berTlv->first);
    berTlv->first = nullptr;
}

int processCommandDetails(const StkTlv* list, StkCommandDetails* cmdDet) {
    for (const StkTlv* t = list; t; t = t->next) {
        if (t->tag != STK_TAG_COMMAND_DETAILS) continue;
        if (t->length < 3) return -1;
        cmdDet->compRequired = t->cr;
        cmdDet->commandNumber = t->value[0];
        cmdDet->typeOfCommand = t->value[1];
        cmdDet->commandQualifier = t->value[2];
        LOG_D("compRequired: %d", cmdDet->compRequired);
        LOG_D("commandNumber: %d", cmdDet->commandNumber);
        LOG_D("typeOfCommand: %d", cmdDet->typeOfCommand);
        LOG_D("commandQualifier: %d", cmdDet->commandQualifier);
        return 0;
    }
    return -1;
}

void retrieveIconId(const unsigned char* value, StkIconId* icon) {
    icon->selfExplanatory = value[0] == 0 ? 1 : 0;
    icon->recordNumber = value[1];
}

void retrieveDeviceIdentities(const unsigned char* value, StkDeviceIdentities* ids) {
    ids->source = value[0];
    ids->destination = value[1];
}

void processOpenChannel(const StkTlv* list, OpenChannelData* d, int* result) {
    LOG_D("processOpenChannel");
    int addresses = 0, texts = 0;
    for (const StkTlv* t = list; t; t = t->next) {
        LOG_D("[ril_stk_parser]tag: %d", t->tag);
        const unsigned char* v = t->value;
        switch (t->tag) {
            case STK_TAG_ALPHA_IDENTIFIER:
                set_alpha(&d->alphaText, t);
                d->noAlpha = t->length == 0 ? 1 : 0;
                d->alphaLength = t->length;
                if (t->length > 0) LOG_D("OpenChannel Alpha identifier done");
                break;
            case STK_TAG_ICON_IDENTIFIER:
                if (t->length >= 2) {
                    StkIconId icon;
                    retrieveIconId(v, &icon);
                    d->iconSelfExplanatory = icon.selfExplanatory;
                }
                break;
            case STK_TAG_BEARER_DESCRIPTION: {
                if (t->length == 0) goto done;
                d->BearerType = v[0];
                std::string param = hex_upper(v + 1, t->length - 1);
                // a description longer than the field is left out
                d->BearerParam[0] = '\0';
                if (param.size() < sizeof d->BearerParam)
                    std::memcpy(d->BearerParam, param.c_str(), param.size() + 1);
                break;
            }
            case STK_TAG_BUFFER_SIZE:
                if (t->length < 2) goto done;
                d->bufferSize = v[0] * 256 + v[1];
                break;
            case STK_TAG_NETWORK_ACCESS_NAME:
                access_name(v, t->length, d->NetAccessName, sizeof d->NetAccessName);
                break;
            case STK_TAG_OTHER_ADDRESS: {
                bool local = addresses % 2 == 0;
                ++addresses;
                if (t->length == 0) {
                    LOG_E(local ? "OpenChannel local address tag length error"
                                : "OpenChannel Data destination address tag length error");
                    break;
                }
                if (t->length < 2) break;
                if (local) {
                    if (!address_text(t, &d->OtherAddressType, d->OtherAddress,
                                      sizeof d->OtherAddress))
                        LOG_E("OpenChannel local Address is not ipv4 format");
                    d->DataDstAddressType = d->OtherAddressType;
                    std::memcpy(d->DataDstAddress, d->OtherAddress, sizeof d->DataDstAddress);
                } else if (!address_text(t, &d->DataDstAddressType, d->DataDstAddress,
                                         sizeof d->DataDstAddress)) {
                    LOG_E("OpenChannel Data destination address is not ipv4 format");
                }
                break;
            }
            case STK_TAG_TEXT_STRING: {
                char* field = texts == 0 ? d->LoginStr : texts == 1 ? d->PwdStr : nullptr;
                size_t size = texts == 0 ? sizeof d->LoginStr : sizeof d->PwdStr;
                ++texts;
                if (field == nullptr) break;
                field[0] = '\0';
                if (t->length > 1) latin_into(v + 1, t->length - 1, field, size);
                LOG_D(field == d->LoginStr ? "LoginStr-length: %d" : "PwdStr-length: %d",
                      static_cast<int>(std::strlen(field)));
                break;
            }
            case STK_TAG_TRANSPORT_LEVEL:
                if (t->length > 2) {
                    d->transportType = v[0];
                    d->portNumber = v[1] * 256 + v[2];
                }
                break;
            default:
                break;
        }
    }
done:
    *result = 0;
}

}  // extern "C"

namespace {

// What SEND DATA, RECEIVE DATA and CLOSE CHANNEL share.
template <typename Record>
bool channel_object(const StkTlv* t, Record* d) {
    switch (t->tag) {
        case STK_TAG_DEVICE_IDENTITIES: {
            if (t->length < 2) return false;
            StkDeviceIdentities ids;
            retrieveDeviceIdentities(t->value, &ids);
            d->source = ids.source;
            d->destination = ids.destination;
            d->channelId = ids.destination & 0x0F;
            LOG_D("process device identities done");
            return true;
        }
        case STK_TAG_ALPHA_IDENTIFIER:
            set_alpha(&d->alphaText, t);
            return true;
        case STK_TAG_ICON_IDENTIFIER:
            if (t->length >= 2) {
                StkIconId icon;
                retrieveIconId(t->value, &icon);
                d->iconSelfExplanatory = icon.selfExplanatory;
            }
            return true;
        default:
            return true;
    }
}

}  // namespace

extern "C" {

void processSendData(const StkTlv* list, SendChannelData* d, int* result) {
    for (const StkTlv* t = list; t; t = t->next) {
        if (!channel_object(t, d)) break;
        if (t->tag == STK_TAG_CHANNEL_DATA) {
            std::free(d->sendDataStr);
            std::string hex = hex_upper(t->value, t->length);
            d->sendDataStr = strdup(hex.c_str());
        }
    }
    *result = 0;
}

void processReceiveData(const StkTlv* list, ReceiveChannelData* d, int* result) {
    for (const StkTlv* t = list; t; t = t->next) {
        if (!channel_object(t, d)) break;
        if (t->tag == STK_TAG_CHANNEL_DATA_LENGTH && t->length >= 1)
            d->channelDataLength = t->value[0];
    }
    *result = 0;
}

void processCloseChannel(const StkTlv* list, CloseChannelData* d, int* result) {
    for (const StkTlv* t = list; t; t = t->next)
        if (!channel_object(t, d)) break;
    *result = 0;
}

void processGetChannelStatus(int* result) {
    LOG_D("processGetChannelStatus");
    *result = 0;
}

void freeOpenChannelData(OpenChannelData* d) {
    std::free(d->alphaText);
    d->alphaText = nullptr;
}

void freeSendChannelData(SendChannelData* d) {
    std::free(d->alphaText);
    std::free(d->sendDataStr);
    d->alphaText = d->sendDataStr = nullptr;
}

void freeReceiveChannelData(ReceiveChannelData* d) {
    std::free(d->alphaText);
    d->alphaText = nullptr;
}

void freeCloseChannelData(CloseChannelData* d) {
    std::free(d->alphaText);
    d->alphaText = nullptr;
}

}  // extern "C"
