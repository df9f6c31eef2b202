// Supplementary-service requests (call forwarding, waiting, identification,
// barring password, USSD, service strings) and their notifications.
#include "kestrel/ril_ss.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_size.h"
#include "common/log.h"
#include "family_kit.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_conv.h"

KR_ASSERT_DEVICE_SIZE(RIL_CallForwardInfo, 24);
KR_ASSERT_DEVICE_SIZE(RIL_CallForwardInfoUri, 32);
KR_ASSERT_DEVICE_SIZE(RIL_SuppSvcNotification, 20);

std::atomic<int> s_ussdRun[SIM_COUNT] = {{0}};
std::atomic<int> s_ussdError[SIM_COUNT] = {{0}};

namespace kestrel {
namespace {

constexpr int kQueryStatus = 2;
constexpr int kRegistration = 3;
constexpr size_t kUssdMaxBytes = 1024;

// The fixed-dialling refusal: CME 254, and for queries also 128 and 70.
int fdn_error(int cme, bool queries) {
    bool fdn = cme == 254 || (queries && (cme == 128 || cme == 70));
    return fdn ? RIL_E_FDN_CHECK_FAILURE : RIL_E_GENERIC_FAILURE;
}

int failure_of(const AtReply& r, bool queries) {
    return fdn_error(r.cme(), queries);
}

// The ints after the colon of a line; false when fewer than wanted parse.
bool line_ints(const char* line, int* out, int wanted) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    return at_tok_start(&cur) == 0 && next_ints(&cur, out, wanted);
}

// A single-line query answered by {n, m}; fdn maps the refusals to 14.
void query_two_ints(int channelID, const char* cmd, const char* prefix, bool fdn, RIL_Token t) {
    QueryLine q;
    int v[2] = {0, 0};
    if (query_line(channelID, cmd, prefix, q) && next_ints(&q.cur, v, 2))
        return complete_request(t, RIL_E_SUCCESS, v, sizeof v);
    complete_request(t, fdn ? fdn_error(q.cme, true) : RIL_E_GENERIC_FAILURE);
}

// Rows of {n, m} queries, with the refusals mapped to 14 or not.
void two_ints_fdn_row(const RequestEntry& row, void*, size_t, RIL_Token t, int channelID) {
    query_two_ints(channelID, row.command, row.prefix, true, t);
}
void two_ints_row(const RequestEntry& row, void*, size_t, RIL_Token t, int channelID) {
    query_two_ints(channelID, row.command, row.prefix, false, t);
}

// The second int of a single-line query (COLP, COLR).
void query_second_int(int channelID, const char* cmd, const char* prefix, RIL_Token t) {
    QueryLine q;
    int v[2] = {0, 0};
    if (!query_line(channelID, cmd, prefix, q) || !next_ints(&q.cur, v, 2))
        return complete_error(t);
    complete_request(t, RIL_E_SUCCESS, &v[1], sizeof v[1]);
}

void request_send_ussd(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* text = request_text(data, datalen);
    if (text == nullptr) return complete_error(t);
    size_t n = std::strlen(text);
    std::string hex(2 * n, '\0');
    convertBinToHex(reinterpret_cast<const unsigned char*>(text), static_cast<int>(n), &hex[0]);
    std::string cmd = format_command("AT+CUSD=1,\"%s\",15", hex.c_str());
    if (cmd.empty()) {
        LOG_E("Failed to allocate memory");
        return complete_error(t);
    }
    s_ussdRun[0] = 1;
    AtReply r;
    r.send(channelID, cmd);
    int error = RIL_E_SUCCESS;
    if (r.cme() == 254) {
        LOG_E("Failed to send ussd by FDN check");
        error = RIL_E_FDN_CHECK_FAILURE;
    } else if (!r.ok()) {
        error = RIL_E_GENERIC_FAILURE;
    }
    if (error != RIL_E_SUCCESS) s_ussdRun[0] = 0;
    complete_request(t, error);
}

void request_call_waiting_query(int channelID, void* data, size_t datalen, RIL_Token t) {
    int cls = 0;
    if (!request_int(data, datalen, cls)) return complete_error(t);
    std::string cmd = cls == 0 ? std::string("AT+CCWA=1,2") : format_command("AT+CCWA=1,2,%d", cls);
    AtReply r;
    r.send_multiline(channelID, cmd.c_str(), "+CCWA: ");
    if (!r.ok()) return complete_request(t, failure_of(r, true));
    int answer[2] = {0, 0};
    for (const char* line : r.lines()) {
        int v[2];
        if (!line_ints(line, v, 2)) continue;
        answer[0] = v[0];
        answer[1] |= v[1];
    }
    complete_request(t, RIL_E_SUCCESS, answer, sizeof answer);
}

void request_call_waiting_set(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < 2 * sizeof(int)) return complete_error(t);
    const int* v = static_cast<const int*>(data);
    std::string cmd = v[1] == 0 ? format_command("AT+CCWA=1,%d", v[0])
                                : format_command("AT+CCWA=1,%d,%d", v[0], v[1]);
    AtReply r;
    r.send(channelID, cmd);
    complete_request(t, r.ok() ? RIL_E_SUCCESS : failure_of(r, false));
}

void request_change_barring_password(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen != 3 * sizeof(char*)) return complete_error(t);
    char** v = static_cast<char**>(data);
    if (!requestTextOk(v[0], REQUEST_TEXT_FREE) || v[0][0] == '\0') return complete_error(t);
    if (!requestTextOk(v[1], REQUEST_TEXT_DIGITS) || !requestTextOk(v[2], REQUEST_TEXT_DIGITS)) {
        LOG_E("change barring password: a password is not digits");
        return complete_request(t, RIL_E_PASSWORD_INCORRECT);
    }
    std::string cmd = format_command("AT+CPWD=\"%s\",\"%s\",\"%s\"", v[0], v[1], v[2]);
    AtReply r;
    r.send(channelID, cmd);
    if (r.ok()) return complete_int(t, RIL_E_SUCCESS, 0);
    int cme = r.cme();
    if (cme == 254 || cme == 128 || cme == 70) return complete_request(t, RIL_E_FDN_CHECK_FAILURE);
    if (cme < 0 || cme == 3) return complete_error(t);
    complete_request(t, RIL_E_PASSWORD_INCORRECT);
}

void request_dial_service_string(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* s = request_text(data, datalen);
    if (s == nullptr || *s == '\0' || std::strspn(s, "0123456789*#+") != std::strlen(s)) {
        LOG_E("service string refused");
        return complete_error(t);
    }
    AtReply r;
    r.send(channelID, std::string("ATD") + s);
    int error = RIL_E_GENERIC_FAILURE;
    if (r.ok())
        error = RIL_E_SUCCESS;
    else if (r.final_line() && std::strcmp(r.final_line(), "+CME ERROR: 16") == 0)
        error = RIL_E_PASSWORD_INCORRECT;
    complete_request(t, error);
}

// The request's record as the command's fields; false for a wrong length.
bool call_forward_args(int request, const void* data, size_t datalen, CallForwardArgs& a) {
    if (data == nullptr) return false;
    const char* number = nullptr;
    if (request == RIL_REQUEST_QUERY_CALL_FORWARD_STATUS_URI ||
        request == RIL_REQUEST_SET_CALL_FORWARD_URI) {
        if (datalen != sizeof(RIL_CallForwardInfoUri)) return false;
        const auto* rec = static_cast<const RIL_CallForwardInfoUri*>(data);
        a.status = rec->status;
        a.reason = rec->reason;
        a.serviceType = rec->serviceType;
        a.toa = rec->toa;
        number = rec->number;
        a.serviceClass = rec->serviceClass;
        a.ruleset = rec->ruleset ? rec->ruleset : "";
        a.timeSeconds = rec->timeSeconds;
    } else {
        if (datalen != sizeof(RIL_CallForwardInfo)) return false;
        const auto* rec = static_cast<const RIL_CallForwardInfo*>(data);
        a.status = rec->status;
        a.reason = rec->reason;
        a.serviceType = 2;
        a.toa = rec->toa;
        number = rec->number;
        a.serviceClass = rec->serviceClass;
        a.timeSeconds = rec->timeSeconds;
    }
    a.number = number ? number : "";
    return true;
}

void request_call_forward(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    CallForwardArgs a;
    if (!call_forward_args(request, data, datalen, a)) return complete_error(t);
    if ((!a.number.empty() && !requestTextOk(a.number.c_str(), REQUEST_TEXT_DIAL)) ||
        !requestTextOk(a.ruleset.c_str(), REQUEST_TEXT_FREE)) {
        LOG_E("call forward: refused number or rule set");
        return complete_error(t);
    }
    bool extended = request == RIL_REQUEST_QUERY_CALL_FORWARD_STATUS_URI ||
                    request == RIL_REQUEST_SET_CALL_FORWARD_URI;
    bool ccfcu = extended || isVoLteEnable();
    std::string cmd = build_call_forward_command(ccfcu, a);
    if (cmd.empty()) {
        LOG_E("Failed to allocate memory");
        return complete_error(t);
    }
    AtReply r;
    r.send_multiline(channelID, cmd.c_str(), ccfcu ? "+CCFCU:" : "+CCFC:");
    if (!r.ok())
        return complete_request(
            t, a.status == kQueryStatus ? failure_of(r, true) : RIL_E_GENERIC_FAILURE);
    if (a.status != kQueryStatus) return complete_request(t, RIL_E_SUCCESS);
    size_t count = r.lines().size();
    std::vector<RIL_CallForwardInfoUri> records(count);
    std::vector<RIL_CallForwardInfo> plain(count);
    std::vector<void*> pointers;
    for (char* line : r.lines()) {
        RIL_CallForwardInfoUri& rec = records[pointers.size()];
        if (!parse_call_forward_line(line, ccfcu, extended, rec)) continue;
        rec.reason = a.reason;
        if (extended) {
            pointers.push_back(&rec);
            continue;
        }
        RIL_CallForwardInfo& p = plain[pointers.size()];
        p = {rec.status, rec.reason, rec.serviceClass, rec.toa, rec.number, rec.timeSeconds};
        pointers.push_back(&p);
    }
    if (pointers.empty()) return complete_request(t, RIL_E_SUCCESS);
    complete_request(t, RIL_E_SUCCESS, pointers.data(), pointers.size() * sizeof(void*));
}

void cusd_unsol(const char* line) {
    s_ussdRun[0] = 0;
    UssdNotice n = parse_cusd(line);
    switch (n.kind) {
        case UssdNotice::NoType:
            LOG_E("Error code not present");
            return;
        case UssdNotice::Bad:
            LOG_E("%s fail", line);
            return;
        case UssdNotice::TypeOnly: {
            if (s_ussdError[0].exchange(0) == 1) {
                n.type = "4";
                LOG_D("+CUSD ussdError");
            }
            char* v[1] = {&n.type[0]};
            RIL_onUnsolicitedResponse(RIL_UNSOL_ON_USSD, v, sizeof v);
            return;
        }
        case UssdNotice::Text: {
            char* v[3] = {&n.type[0], &n.text[0], &n.dcs[0]};
            RIL_onUnsolicitedResponse(RIL_UNSOL_ON_USSD, v, sizeof v);
            return;
        }
    }
}

void notification_unsol(const char* line, int type) {
    RIL_SuppSvcNotification n = {type, 0, 0, 0, nullptr};
    if (!line_ints(line, &n.code, 1)) return LOG_E("%s fail", line);
    RIL_onUnsolicitedResponse(RIL_UNSOL_SUPP_SVC_NOTIFICATION, &n, sizeof n);
}

// Cuts a UTF-8 text to at most max bytes without splitting a character.
void cut_utf8(std::string& s, size_t max) {
    if (s.size() <= max) return;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    s.resize(end);
}

}  // namespace

std::string build_call_forward_command(bool ccfcu, const CallForwardArgs& a) {
    const char* num = a.number.c_str();
    bool timed = a.status == kRegistration && a.timeSeconds != 0;
    if (ccfcu) {
        if (a.status == kQueryStatus || (!timed && a.serviceClass == 0))
            return format_command("AT+CCFCU=%d,%d,%d,%d,\"%s\",%d", a.reason, a.status,
                                  a.serviceType, a.toa, num, a.serviceClass);
        if (timed)
            return format_command("AT+CCFCU=%d,%d,%d,%d,\"%s\",%d,\"%s\",\"\",,%d", a.reason,
                                  a.status, a.serviceType, a.toa, num, a.serviceClass,
                                  a.serviceClass ? a.ruleset.c_str() : "", a.timeSeconds);
        return format_command("AT+CCFCU=%d,%d,%d,%d,\"%s\",%d,\"%s\"", a.reason, a.status,
                              a.serviceType, a.toa, num, a.serviceClass, a.ruleset.c_str());
    }
    if (a.status == kQueryStatus)
        return a.serviceClass
                   ? format_command("AT+CCFC=%d,%d,\"%s\",129,%d", a.reason, kQueryStatus, num,
                                    a.serviceClass)
                   : format_command("AT+CCFC=%d,%d,\"%s\",129", a.reason, kQueryStatus, num);
    if (timed)
        return a.serviceClass ? format_command("AT+CCFC=%d,%d,\"%s\",%d,%d,\"\",,%d", a.reason,
                                               a.status, num, a.toa, a.serviceClass, a.timeSeconds)
                              : format_command("AT+CCFC=%d,%d,\"%s\",%d,,\"\",,%d", a.reason,
                                               a.status, num, a.toa, a.timeSeconds);
    return a.serviceClass
               ? format_command("AT+CCFC=%d,%d,\"%s\",%d,%d", a.reason, a.status, num, a.toa,
                                a.serviceClass)
               : format_command("AT+CCFC=%d,%d,\"%s\",%d", a.reason, a.status, num, a.toa);
}

bool parse_call_forward_line(char* line, bool ccfcu, bool extended, RIL_CallForwardInfoUri& rec) {
    std::memset(&rec, 0, sizeof rec);
    const char* invalid = ccfcu ? "invalid CCFCU line\n" : "invalid CCFC line\n";
    char* cur = line;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &rec.status) < 0 ||
        at_tok_nextint(&cur, &rec.serviceClass) < 0) {
        LOG_E("%s", invalid);
        return false;
    }
    if (!at_tok_hasmore(&cur)) return true;
    if (ccfcu) {
        int type = 0;
        if (at_tok_nextint(&cur, &type) < 0 || at_tok_nextint(&cur, &rec.toa) < 0 ||
            at_tok_nextstr(&cur, &rec.number) < 0) {
            LOG_E("%s", invalid);
            return false;
        }
        if (extended) rec.serviceType = type;
        if (at_tok_hasmore(&cur)) {
            char* skip = nullptr;
            at_tok_nextstr(&cur, &skip);
            at_tok_nextstr(&cur, &skip);
            if (at_tok_nextint(&cur, &rec.timeSeconds) < 0) {
                rec.timeSeconds = 0;
                LOG_E("invalid CCFCU timeSeconds\n");
            }
            if (extended && at_tok_nextstr(&cur, &rec.ruleset) < 0) {
                rec.ruleset = nullptr;
                LOG_E("invalid CCFCU ruleset\n");
            }
        }
        return true;
    }
    if (at_tok_nextstr(&cur, &rec.number) < 0 || at_tok_nextint(&cur, &rec.toa) < 0) {
        LOG_E("%s", invalid);
        return false;
    }
    if (!(rec.number[0] == '+' || (rec.number[0] >= '0' && rec.number[0] <= '9')))
        rec.number = nullptr;
    if (at_tok_hasmore(&cur)) {
        char* skip = nullptr;
        at_tok_nextstr(&cur, &skip);
        at_tok_nextstr(&cur, &skip);
        if (at_tok_nextint(&cur, &rec.timeSeconds) < 0) {
            LOG_E("%s", invalid);
            return false;
        }
    }
    return true;
}

std::string decode_ussd_text(const char* hex, const std::string& dcs) {
    size_t n = std::strlen(hex);
    if (n > 2 * kUssdMaxBytes) n = 2 * kUssdMaxBytes;
    n -= n % 2;
    std::vector<unsigned char> bytes(n / 2 + 1, 0);
    if (convertHexToBin(hex, static_cast<int>(n), bytes.data()) != 0) return std::string();
    int count = static_cast<int>(n / 2);
    // Every septet or UCS-2 unit becomes at most three UTF-8 bytes.
    std::vector<unsigned char> out(3 * n / 2 + 4, 0);
    if (dcs == "15")
        convertGsm7ToUtf8(bytes.data(), count, out.data());
    else if (dcs == "72")
        convertUcs2ToUtf8(bytes.data(), count / 2, out.data());
    else
        return std::string();
    std::string text(reinterpret_cast<const char*>(out.data()));
    cut_utf8(text, kUssdMaxBytes - 1);
    return text;
}

UssdNotice parse_cusd(const char* line) {
    UssdNotice n;
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    char* type = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextstr(&cur, &type) < 0 || *type == '\0') return n;
    n.type = type;
    if (!at_tok_hasmore(&cur)) {
        n.kind = UssdNotice::TypeOnly;
        return n;
    }
    char* hex = nullptr;
    char* dcs = nullptr;
    if (at_tok_nextstr(&cur, &hex) < 0 || !at_tok_hasmore(&cur) || at_tok_nextstr(&cur, &dcs) < 0) {
        n.kind = UssdNotice::Bad;
        return n;
    }
    n.kind = UssdNotice::Text;
    n.dcs = dcs;
    n.text = decode_ussd_text(hex, n.dcs);
    if (n.type == "2") n.type = "0";
    return n;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

void requestQueryCOLP(int channelID, RIL_Token t) {
    query_second_int(channelID, "AT+COLP?", "+COLP: ", t);
}

void requestQueryCOLR(int channelID, RIL_Token t) {
    query_second_int(channelID, "AT+COLR?", "+COLR: ", t);
}

}  // extern "C"

namespace {

void request_set_colp(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    int v = 0;
    if (request_int(data, datalen, v)) send_ignored(channelID, format_command("AT+COLP=%d", v));
    complete_request(t, RIL_E_SUCCESS);
}

const RequestEntry kSsRequests[] = {
    {RIL_REQUEST_SEND_USSD, requestWithData<request_send_ussd>},
    {RIL_REQUEST_CANCEL_USSD, kBySuccess, "AT+CUSD=2"},
    {RIL_REQUEST_GET_CLIR, two_ints_fdn_row, "AT+CLIR?", "+CLIR: "},
    {RIL_REQUEST_SET_CLIR, kIntBySuccess, "AT+CLIR=%d"},
    {RIL_REQUEST_QUERY_CALL_FORWARD_STATUS, request_call_forward},
    {RIL_REQUEST_SET_CALL_FORWARD, request_call_forward},
    {RIL_REQUEST_QUERY_CALL_FORWARD_STATUS_URI, request_call_forward},
    {RIL_REQUEST_SET_CALL_FORWARD_URI, request_call_forward},
    {RIL_REQUEST_QUERY_CALL_WAITING, requestWithData<request_call_waiting_query>},
    {RIL_REQUEST_SET_CALL_WAITING, requestWithData<request_call_waiting_set>},
    {RIL_REQUEST_CHANGE_BARRING_PASSWORD, requestWithData<request_change_barring_password>},
    {RIL_REQUEST_QUERY_CLIP, two_ints_row, "AT+CLIP?", "+CLIP: "},
    {RIL_REQUEST_SET_CLIP, kIntBySuccess, "AT+CLIP=%d"},
    {RIL_REQUEST_SET_COLP, request_set_colp},
    {RIL_REQUEST_QUERY_COLP, requestOnChannel<requestQueryCOLP>},
    {RIL_REQUEST_QUERY_COLR, requestOnChannel<requestQueryCOLR>},
    {RIL_REQUEST_DIAL_SERVICE_STRING, requestWithData<request_dial_service_string>},
};

}  // namespace

int processSSRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kSsRequests, request, data, datalen, t, channelID);
}

extern "C" {

int processSSUnsolicited(int simId, const char* s) {
    (void)simId;
    if (s == nullptr) return 0;
    if (strStartsWith(s, "+CUSD:")) {
        cusd_unsol(s);
    } else if (strStartsWith(s, "+CSSI:")) {
        notification_unsol(s, 0);
    } else if (strStartsWith(s, "+CSSU:")) {
        notification_unsol(s, 1);
    } else {
        return 0;
    }
    return 1;
}

}  // extern "C"
