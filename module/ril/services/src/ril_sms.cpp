// SMS and cell broadcast requests and the SMS, broadcast and public-warning
// indications.
#include "kestrel/ril_sms.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_size.h"
#include "common/log.h"
#include "family_kit.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_conv.h"

KR_ASSERT_DEVICE_SIZE(RIL_SMS_Response, 12);
KR_ASSERT_DEVICE_SIZE(RIL_SMS_WriteArgs, 12);
KR_ASSERT_DEVICE_SIZE(RIL_IMS_SMS_Message, 16);
KR_ASSERT_DEVICE_SIZE(RIL_GSM_BroadcastSmsConfigInfo, 20);

namespace kestrel {
namespace {

constexpr int kNoValue = 0xFFFF;
constexpr int kMaxPwsEntries = 64;

using BroadcastEntry = RIL_GSM_BroadcastSmsConfigInfo;

// The first integer after the colon of a reply line.
bool first_int(const char* line, int& out) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    return at_tok_start(&cur) == 0 && at_tok_nextint(&cur, &out) == 0;
}

// A service-centre text as the modem takes it: null is the default ("00").
bool smsc_text(const char* smsc, std::string& out) {
    if (smsc == nullptr) {
        out = "00";
        return true;
    }
    if (!requestTextOk(smsc, REQUEST_TEXT_HEX)) return false;
    out = smsc;
    return true;
}

bool tpdu_ok(const char* pdu) {
    return pdu != nullptr && *pdu != '\0' && requestTextOk(pdu, REQUEST_TEXT_HEX);
}

// Sends one message through the prompt and completes with its reference.
void send_sms(int channelID, int request, const char* smsc, const std::string& tpdu, RIL_Token t) {
    std::string sca;
    if (!smsc_text(smsc, sca) || !tpdu_ok(tpdu.c_str())) {
        LOG_E("sms: refused PDU or service centre");
        return complete_error(t);
    }
    std::string cmd = format_command("AT+CMGS=%d", static_cast<int>(tpdu.size() / 2));
    std::string body = sca + tpdu;
    AtReply r;
    r.send_sms(channelID, cmd.c_str(), body.c_str(), "+CMGS:");
    RIL_SMS_Response response = {0, nullptr, 0};
    if (r.ok()) {
        const char* line = r.first_line();
        if (line == nullptr || !first_int(line, response.messageRef)) return complete_error(t);
        return complete_request(t, RIL_E_SUCCESS, &response, sizeof response);
    }
    int error = r.answered() ? sms_send_error(request, r.final_line()) : RIL_E_GENERIC_FAILURE;
    complete_request(t, error);
}

void request_send_sms(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    if (data == nullptr || datalen < 2 * sizeof(char*)) return complete_error(t);
    char** args = static_cast<char**>(data);
    if (args[1] == nullptr) return complete_error(t);
    send_sms(channelID, request, args[0], args[1], t);
}

void request_ims_send_sms(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(RIL_IMS_SMS_Message)) return complete_error(t);
    const auto* msg = static_cast<const RIL_IMS_SMS_Message*>(data);
    if (msg->tech != 1 || msg->gsmMessage == nullptr || msg->gsmMessage[1] == nullptr)
        return complete_error(t);
    std::string tpdu = msg->gsmMessage[1];
    if (!tpdu_ok(tpdu.c_str())) return complete_error(t);
    if (msg->retry) rewrite_retry_tpdu(tpdu, msg->messageRef);
    send_sms(channelID, RIL_REQUEST_IMS_SEND_SMS, msg->gsmMessage[0], tpdu, t);
}

void request_write_sms(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(RIL_SMS_WriteArgs)) return complete_error(t);
    const auto* args = static_cast<const RIL_SMS_WriteArgs*>(data);
    std::string sca;
    if (!tpdu_ok(args->pdu) || !smsc_text(args->smsc, sca)) {
        LOG_E("sms: refused PDU or service centre");
        return complete_error(t);
    }
    char cmd[48];
    std::snprintf(cmd, sizeof cmd, "AT+CMGW=%d,%d", static_cast<int>(std::strlen(args->pdu) / 2),
                  args->status);
    std::string body = sca + args->pdu;
    AtReply r;
    r.send_sms(channelID, cmd, body.c_str(), "+CMGW:");
    const char* line = r.first_line();
    int index = 0;
    if (line == nullptr || !first_int(line, index)) return complete_error(t);
    complete_int(t, RIL_E_SUCCESS, index);
}

void request_get_smsc(int channelID, RIL_Token t) {
    QueryLine q;
    char* hex = nullptr;
    if (!query_line(channelID, "AT+CSCA?", "+CSCA:", q) || at_tok_nextstr(&q.cur, &hex) < 0 ||
        !requestTextOk(hex, REQUEST_TEXT_HEX))
        return complete_error(t);
    size_t n = std::strlen(hex);
    std::vector<unsigned char> bytes(n / 2 + 1, 0);
    if (convertHexToBin(hex, static_cast<int>(n), bytes.data()) != 0) return complete_error(t);
    // a NUL inside ends the address
    std::string text(reinterpret_cast<const char*>(bytes.data()));
    complete_request(t, RIL_E_SUCCESS, &text[0], text.size() + 1);
}

void request_set_smsc(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* sca = request_text(data, datalen);
    if (sca == nullptr) return complete_error(t);
    std::string hex(std::strlen(sca) * 2, '\0');
    convertBinToHex(reinterpret_cast<const unsigned char*>(sca), static_cast<int>(std::strlen(sca)),
                    &hex[0]);
    complete_by_success(channelID, "AT+CSCA=\"" + hex + "\"", t);
}

void request_set_ims_smsc(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* sca = request_text(data, datalen);
    if (sca == nullptr || !requestTextOk(sca, REQUEST_TEXT_FREE)) {
        LOG_E("Failed to allocate memory!");
        return complete_error(t);
    }
    LOG_D("[sms]RIL_REQUEST_SET_IMS_SMSC (%s)", sca);
    complete_by_success(channelID, std::string("AT+PSISMSC=\"") + sca + "\"", t);
}

// The fields of "+CPMS: "<mem1>",used,total,"<mem2>",used,total,"<mem3>",used,total".
struct CpmsReply {
    std::vector<std::string> names;
    std::vector<int> used, total;
};

bool read_cpms(int channelID, CpmsReply& out) {
    QueryLine q;
    if (!query_line(channelID, "AT+CPMS?", "+CPMS:", q)) return false;
    while (at_tok_hasmore(&q.cur) && out.names.size() < 3) {
        char* name = nullptr;
        int counts[2] = {0, 0};
        if (at_tok_nextstr(&q.cur, &name) < 0) break;
        out.names.push_back(name);
        if (!next_ints(&q.cur, counts, 2)) break;
        out.used.push_back(counts[0]);
        out.total.push_back(counts[1]);
    }
    return true;
}

void request_storage_usage(int channelID, RIL_Token t) {
    CpmsReply cpms;
    if (!read_cpms(channelID, cpms) || cpms.used.empty()) return complete_error(t);
    std::string used = std::to_string(cpms.used[0]), total = std::to_string(cpms.total[0]);
    char* v[2] = {&used[0], &total[0]};
    complete_request(t, RIL_E_SUCCESS, v, sizeof v);
}

// 1 keeps new messages on the SIM with an indication of where they are;
// anything else passes them on at once and keeps them in the phone memory.
void request_select_storage(int channelID, void* data, size_t datalen, RIL_Token t) {
    int which = 0;
    if (!request_int(data, datalen, which)) return complete_error(t);
    CpmsReply cpms;
    if (!read_cpms(channelID, cpms) || cpms.names.size() < 2) return complete_error(t);
    for (int i = 0; i < 2; ++i)
        if (!requestTextOk(cpms.names[i].c_str(), REQUEST_TEXT_FREE)) return complete_error(t);
    send_ignored(channelID, which == 1 ? "AT+CNMI=3,1,2,1,1" : "AT+CNMI=3,2,2,1,1");
    std::string cmd = "AT+CPMS=\"" + cpms.names[0] + "\",\"" + cpms.names[1] + "\",\"" +
                      (which == 1 ? "SM" : "ME") + "\"";
    AtReply r;
    r.send_singleline(channelID, cmd.c_str(), "+CPMS:");
    complete_request(t, r.ok() ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

void request_receive_storage(int channelID, RIL_Token t) {
    QueryLine q;
    if (!query_line(channelID, "AT+CPMS?", "+CPMS:", q)) return complete_error(t);
    char* cur = q.cur;
    int commas = 0;
    while (*cur && commas < 6)
        if (*cur++ == ',') ++commas;
    char* name = nullptr;
    if (commas < 6 || at_tok_nextstr(&cur, &name) < 0) return complete_error(t);
    complete_request(t, RIL_E_SUCCESS, name, std::strlen(name) + 1);
}

bool pws_cmas(const BroadcastEntry& e) {
    return e.fromServiceId >= 0x1112 && e.fromServiceId <= 0x1900 && e.toServiceId >= 0x1112 &&
           e.toServiceId <= 0x1900;
}
bool pws_etws(const BroadcastEntry& e) {
    return e.fromServiceId >= 0x1100 && e.fromServiceId <= 0x1107 && e.toServiceId >= 0x1100 &&
           e.toServiceId <= 0x1107 && e.fromServiceId != 0x1103 && e.toServiceId != 0x1103;
}
bool pws_etws_test(const BroadcastEntry& e) {
    return e.fromServiceId == 0x1103 && e.toServiceId == 0x1103;
}

// Splits "from-to" (to = from without a '-'); an empty token gives 0.
bool parse_range(const std::string& token, int& from, int& to) {
    auto number = [](const std::string& s, int& out) {
        if (s.empty()) {
            out = 0;
            return true;
        }
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (*end != '\0' || v < 0 || v > 0xFFFF) return false;
        out = static_cast<int>(v);
        return true;
    };
    size_t dash = token.find('-');
    if (dash == std::string::npos) {
        if (!number(token, from)) return false;
        to = from;
        return true;
    }
    return number(token.substr(0, dash), from) && number(token.substr(dash + 1), to);
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// The unsolicited text with its NUL.
void report_text(int id, const char* text) {
    RIL_onUnsolicitedResponse(id, text, std::strlen(text) + 1);
}

// PDU hex as bytes, or false.
bool hex_bytes(const char* hex, std::vector<unsigned char>& out) {
    if (hex == nullptr) return false;
    size_t n = std::strlen(hex);
    if (n == 0 || n % 2 != 0) return false;
    out.assign(n / 2, 0);
    return convertHexToBin(hex, static_cast<int>(n), out.data()) == 0;
}

void cmti_unsol(const char* line) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    char* mem = nullptr;
    int index = 0;
    if (at_tok_start(&cur) < 0 || at_tok_nextstr(&cur, &mem) < 0) return LOG_E("sms request fail");
    if (std::strcmp(mem, "SM") != 0) return LOG_D("sms request arrive but it is not a new sms");
    if (at_tok_nextint(&cur, &index) < 0) return LOG_E("error parse location");
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NEW_SMS_ON_SIM, &index, sizeof index);
}

void cbm_unsol(const char* pdu) {
    std::vector<unsigned char> bytes;
    if (!hex_bytes(pdu, bytes)) return LOG_E("Convert hex to bin failed for SMSCB");
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NEW_BROADCAST_SMS, bytes.data(), bytes.size());
}

void splwrn_unsol(const char* line) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    int segment = 0, total = 0, ignored = 0;
    char* hex = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &segment) < 0 ||
        at_tok_nextint(&cur, &total) < 0 || at_tok_nextint(&cur, &ignored) < 0 ||
        at_tok_nextstr(&cur, &hex) < 0)
        return LOG_E("%s fail", line);
    std::string joined;
    if (pws_segment_store().add(segment, total, hex, joined) != PwsSegmentStore::Result::Complete)
        return;
    LOG_D("concat pdu: %s", joined.c_str());
    std::vector<unsigned char> bytes;
    if (!hex_bytes(joined.c_str(), bytes)) return LOG_E("Convert hex to bin failed for SPLWRN");
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NEW_BROADCAST_SMS, bytes.data(), bytes.size());
}

}  // namespace

std::string build_cscb_command(const BroadcastEntry* const* entries, int count) {
    // Values are 0 to 0xFFFF: each takes at most a separator and five digits.
    size_t size = static_cast<size_t>(count > 0 ? count : 0) * 2 * 6 + 2;
    std::vector<char> ids(size, '\0'), schemes(size, '\0');
    int idsLen = 0, schemesLen = 0;
    for (int i = 0; i < count; ++i) {
        const BroadcastEntry& e = *entries[i];
        char first = i == 0 ? '"' : ',';
        int n = setSmsBroadcastConfigData(e.fromServiceId, first, ids.data(), idsLen, size);
        if (n >= 0) idsLen = n;
        if (e.toServiceId != e.fromServiceId) {
            n = setSmsBroadcastConfigData(e.toServiceId, '-', ids.data(), idsLen, size);
            if (n >= 0) idsLen = n;
        }
        n = setSmsBroadcastConfigData(e.fromCodeScheme, first, schemes.data(), schemesLen, size);
        if (n >= 0) schemesLen = n;
        n = setSmsBroadcastConfigData(e.toCodeScheme, '-', schemes.data(), schemesLen, size);
        if (n >= 0) schemesLen = n;
    }
    if (idsLen == 0) ids[idsLen++] = '"';
    if (schemesLen == 0) schemes[schemesLen++] = '"';
    int mode = count == 0 || entries[0]->selected ? 0 : 1;
    char head[24];
    std::snprintf(head, sizeof head, "AT+CSCB=%d,", mode);
    return std::string(head) + std::string(ids.data(), idsLen) + "\"," +
           std::string(schemes.data(), schemesLen) + "\"";
}

std::vector<std::string> pws_commands(const BroadcastEntry* const* entries, int count) {
    std::vector<std::string> out;
    if (count < 1 || !entries[0]->selected) return out;
    bool cmas = false, etws = false, etwsTest = false;
    for (int i = 0; i < count && i < kMaxPwsEntries; ++i) {
        cmas = cmas || pws_cmas(*entries[i]);
        etws = etws || pws_etws(*entries[i]);
        etwsTest = etwsTest || pws_etws_test(*entries[i]);
    }
    if (etwsTest) out.push_back("AT+SPPWS=2,2,1,2");
    if (cmas && etws)
        out.push_back("AT+SPPWS=1,1,2,1");
    else if (cmas)
        out.push_back("AT+SPPWS=2,2,2,1");
    else if (etws)
        out.push_back("AT+SPPWS=1,1,2,2");
    return out;
}

bool parse_cscb_reply(const char* line, std::vector<BroadcastEntry>& out) {
    out.clear();
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    int mode = 0;
    char* mids = nullptr;
    char* dcss = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &mode) < 0 ||
        at_tok_nextstr(&cur, &mids) < 0 || at_tok_nextstr(&cur, &dcss) < 0)
        return false;
    std::vector<std::string> ids = split_commas(mids), schemes = split_commas(dcss);
    for (size_t j = 0; j < ids.size(); ++j) {
        BroadcastEntry e{};
        std::string scheme = j < schemes.size() ? schemes[j] : std::string();
        LOG_D("requestGetSmsBroadcastConfig p %s,serviceId=%s", mids, ids[j].c_str());
        LOG_D("GetSmsBroadcastConfig p %s,codeScheme=%s", dcss, scheme.c_str());
        if (!parse_range(ids[j], e.fromServiceId, e.toServiceId) ||
            !parse_range(scheme, e.fromCodeScheme, e.toCodeScheme))
            return false;
        e.selected = mode == 0 ? 1 : 0;
        out.push_back(e);
    }
    return true;
}

int sms_send_error(int request, const char* finalResponse) {
    int code = final_code(finalResponse);
    if (code == 313) return RIL_E_SMS_SEND_FAIL_RETRY;
    if (request == RIL_REQUEST_IMS_SEND_SMS)
        return code == 512 ? RIL_E_FDN_CHECK_FAILURE : RIL_E_GENERIC_FAILURE;
    switch (code) {
        case 128:
        case 254:
        case 512:
        case 514:
        case 515:
            return RIL_E_FDN_CHECK_FAILURE;
        default:
            return RIL_E_GENERIC_FAILURE;
    }
}

void rewrite_retry_tpdu(std::string& tpdu, int messageRef) {
    if (tpdu.size() < 4) return;
    int hi = hexCharToInt(tpdu[0]), lo = hexCharToInt(tpdu[1]);
    if (hi < 0 || lo < 0) return;
    int first = hi << 4 | lo;
    if ((first & 0x01) == 0) return;  // not an SMS-SUBMIT
    first |= 0x04;                    // TP-RD: the centre rejects a duplicate
    unsigned char octets[2] = {static_cast<unsigned char>(first),
                               static_cast<unsigned char>(messageRef & 0xFF)};
    char hex[5];
    convertBinToHex(octets, 2, hex);
    tpdu.replace(0, 4, hex, 4);
}

PwsSegmentStore::Result PwsSegmentStore::add(int segment, int total, const char* hex,
                                             std::string& joined) {
    if (total < 1 || total > kMaxSegments) {
        LOG_E("SPLWRN: total %d out of range, segment dropped", total);
        return Result::Dropped;
    }
    if (stored_ > 0 && total != total_) {
        LOG_E("SPLWRN: total %d differs from %d of the warning being assembled, dropped", total,
              total_);
        return Result::Dropped;
    }
    if (segment < 1 || segment > total) {
        LOG_E("SPLWRN: segment %d of %d dropped", segment, total);
        return Result::Dropped;
    }
    if (stored_ == 0) {
        slots_.assign(static_cast<size_t>(total), std::string());
        filled_.assign(static_cast<size_t>(total), false);
        total_ = total;
        length_ = 0;
    }
    size_t slot = static_cast<size_t>(segment - 1);
    if (filled_[slot]) {
        LOG_E("SPLWRN: segment %d again, dropped", segment);
        return Result::Dropped;
    }
    slots_[slot] = hex ? hex : "";
    filled_[slot] = true;
    ++stored_;
    length_ += slots_[slot].size();
    if (stored_ < total_) return Result::Stored;
    joined.clear();
    joined.reserve(length_);
    for (const std::string& s : slots_) joined += s;
    reset();
    return Result::Complete;
}

void PwsSegmentStore::reset() {
    slots_.clear();
    filled_.clear();
    total_ = 0;
    stored_ = 0;
    length_ = 0;
}

PwsSegmentStore& pws_segment_store() {
    static PwsSegmentStore store;
    return store;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int setSmsBroadcastConfigData(int value, char separator, char* out, int len, size_t size) {
    if (value == kNoValue) return len;
    char text[16];
    // The opening quote goes first even when the first value was left out.
    int n = len == 0 ? std::snprintf(text, sizeof text, "\"%d", value)
                     : std::snprintf(text, sizeof text, "%c%d", separator == '"' ? ',' : separator,
                                     value);
    if (n < 0 || static_cast<size_t>(len + n) >= size) return -1;
    std::memcpy(out + len, text, static_cast<size_t>(n) + 1);
    LOG_D("setSmsBroadcastConfigData ret_char %s, len %d", out, len + n);
    return len + n;
}

void requestSetSmsBroadcastConfig(int channelID, void* data, size_t datalen, RIL_Token t) {
    int count = static_cast<int>(datalen / sizeof(BroadcastEntry*));
    if (count > 0 && data == nullptr) return complete_error(t);
    const auto* const* entries = static_cast<const BroadcastEntry* const*>(data);
    auto in_range = [](int v) { return v >= 0 && v <= kNoValue; };
    for (int i = 0; i < count; ++i)
        if (entries[i] == nullptr || !in_range(entries[i]->fromServiceId) ||
            !in_range(entries[i]->toServiceId) || !in_range(entries[i]->fromCodeScheme) ||
            !in_range(entries[i]->toCodeScheme))
            return complete_error(t);
    complete_by_success(channelID, build_cscb_command(entries, count), t);
    for (const std::string& cmd : pws_commands(entries, count)) send_ignored(channelID, cmd);
}

void requestGetSmsBroadcastConfig(int channelID, void* data, size_t datalen, RIL_Token t) {
    (void)data, (void)datalen;
    QueryLine q;
    std::vector<BroadcastEntry> entries;
    if (!query_line(channelID, "AT+CSCB?", "+CSCB:", q) ||
        !parse_cscb_reply(q.text.data(), entries))
        return complete_error(t);
    std::vector<BroadcastEntry*> pointers;
    for (BroadcastEntry& e : entries) pointers.push_back(&e);
    complete_request(t, RIL_E_SUCCESS, pointers.data(), pointers.size() * sizeof(BroadcastEntry*));
}

}  // extern "C"

namespace {

void request_memory_status(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    int available = 0;
    if (!request_int(data, datalen, available)) return complete_error(t);
    complete_by_success(channelID, format_command("AT+SPSMSFULL=%d", available == 0 ? 1 : 0), t);
}

const RequestEntry kSmsRequests[] = {
    {RIL_REQUEST_SEND_SMS, request_send_sms},
    {RIL_REQUEST_SEND_SMS_EXPECT_MORE, request_send_sms},
    {RIL_REQUEST_SMS_ACKNOWLEDGE, kAnswerSuccess},
    {RIL_REQUEST_WRITE_SMS_TO_SIM, requestWithData<request_write_sms>},
    {RIL_REQUEST_DELETE_SMS_ON_SIM, kIntBySuccess, "AT+CMGD=%d"},
    {RIL_REQUEST_GSM_GET_BROADCAST_SMS_CONFIG, requestWithData<requestGetSmsBroadcastConfig>},
    {RIL_REQUEST_GSM_SET_BROADCAST_SMS_CONFIG, requestWithData<requestSetSmsBroadcastConfig>},
    {RIL_REQUEST_GSM_SMS_BROADCAST_ACTIVATION, kIntBySuccess, "AT+CSCB=%d"},
    {RIL_REQUEST_GET_SMSC_ADDRESS, requestOnChannel<request_get_smsc>},
    {RIL_REQUEST_SET_SMSC_ADDRESS, requestWithData<request_set_smsc>},
    {RIL_REQUEST_REPORT_SMS_MEMORY_STATUS, request_memory_status},
    {RIL_REQUEST_IMS_SEND_SMS, requestWithData<request_ims_send_sms>},
    {RIL_REQUEST_SET_IMS_SMSC, requestWithData<request_set_ims_smsc>},
    {RIL_REQUEST_GET_SMS_STORAGE_USAGE, requestOnChannel<request_storage_usage>},
    {RIL_REQUEST_SELECT_SMS_STORAGE, requestWithData<request_select_storage>},
    {RIL_REQUEST_GET_SMS_RECEIVE_STORAGE, requestOnChannel<request_receive_storage>},
    {RIL_REQUEST_SMS_SWITCH, kIntBySuccess, "AT+CASIMS=%d"},
};

}  // namespace

int processSmsRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kSmsRequests, request, data, datalen, t, channelID);
}

extern "C" {

int processSmsUnsolicited(int simId, const char* s, const char* sms_pdu) {
    (void)simId;
    if (s == nullptr) return 0;
    if (strStartsWith(s, "+CMT:")) {
        if (sms_pdu) report_text(RIL_UNSOL_RESPONSE_NEW_SMS, sms_pdu);
    } else if (strStartsWith(s, "+CDS:")) {
        if (sms_pdu) report_text(RIL_UNSOL_RESPONSE_NEW_SMS_STATUS_REPORT, sms_pdu);
    } else if (strStartsWith(s, "+CMGR:")) {
        if (sms_pdu)
            report_text(RIL_UNSOL_RESPONSE_NEW_SMS, sms_pdu);
        else
            LOG_E("[cmgr] sms_pdu is NULL");
    } else if (strStartsWith(s, "+CMTI:")) {
        cmti_unsol(s);
    } else if (strStartsWith(s, "+CBM:")) {
        cbm_unsol(sms_pdu);
    } else if (strStartsWith(s, "+SPLWRN:")) {
        splwrn_unsol(s);
    } else if (strStartsWith(s, "^SMOF:")) {
        int value = 0;
        if (first_int(s, value) && value == 2)
            RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_SMS_STORAGE_FULL, nullptr, 0);
    } else {
        return 0;
    }
    return 1;
}

}  // extern "C"
