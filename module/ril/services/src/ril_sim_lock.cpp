// Facility locks (+CLCK) with the fixed-dialling service check and the
// asynchronous fixed-dialling completion, the personalization-lock counters,
// the operator lock, the SIM-lock dump and white list, and +SPEXPIRESIM.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/lock_code.h"
#include "common/log.h"
#include "family_kit.h"
#include "kestrel/async_cmd.h"
#include "kestrel/at_tok.h"
#include "kestrel/atchannel.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_conv.h"
#include "kestrel/ril_property.h"
#include "kestrel/ril_sim.h"
#include "kestrel/ril_sim_file.h"

namespace kestrel {
namespace {

constexpr int kFacilityFields = 5;  // facility, mode, password, class, AID
constexpr int kFdWaitSeconds = 10;
constexpr int kMaxWhiteListEntries = 256;
constexpr size_t kWhiteListPartMax = 16;
const char kWhiteListPasswordProperty[] = "persist.kestrel.simlock.wl_password";
const char kWhiteListPasswordDefault[] = "90817263";
const char kOperatorLockKeyProperty[] = "persist.kestrel.simlock.oplock_key";

struct PersoLock {
    const char* facility;
    int number;
};
const PersoLock kPersoLocks[] = {{"PS", 1}, {"PN", 2}, {"PU", 3}, {"PP", 4}, {"PC", 5}};

bool two_letters(const char* s) {
    return s != nullptr && std::strlen(s) == 2 && g_ascii_isalpha(s[0]) && g_ascii_isalpha(s[1]);
}

// A class is a decimal number or nothing.
bool class_ok(const char* s) {
    return s == nullptr || *s == '\0' || requestTextOk(s, REQUEST_TEXT_DIGITS);
}

// The fixed-dialling service of the card: false when the service table says
// it is not there. Cards of no known type are not asked.
bool fdn_service_available(int channelID) {
    const char* path = s_appType[0] == 2 ? "3F007FFF" : s_appType[0] == 1 ? "3F007F20" : nullptr;
    if (path == nullptr) return true;
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "AT+CRSM=%d,%d,%d,%d,%d,%c,\"%s\"", 176, 28472, 0, 0, 1, '0',
                  path);
    AtReply r;
    r.send_singleline(channelID, cmd, "+CRSM:");
    bool available = true;
    int sw1 = 0, sw2 = 0;
    std::string data;
    const char* line = r.first_line();
    if (line != nullptr && parse_sim_io_reply(line, &sw1, &sw2, &data) && data.size() >= 2) {
        unsigned char first = 0;
        if (convertHexToBin(data.c_str(), 2, &first) >= 0) {
            LOG_D("queryFDNServiceAvailable: byteFdn[0] = %d", first);
            available = (first & (s_appType[0] == 2 ? 0x02 : 0x10)) != 0;
        }
    }
    return available;
}

// The error of a failed lock command by its CME number (step 5).
int lock_error(int channelID, int cme, const char* facility, char mode) {
    switch (cme) {
        case 11:
        case 12:
            setRadioState(channelID, RADIO_STATE_SIM_LOCKED_OR_ABSENT);
            return RIL_E_GENERIC_FAILURE;
        case 70:
        case 128:
        case 254:
            return RIL_E_FDN_CHECK_FAILURE;
        case 16:
            return RIL_E_PASSWORD_INCORRECT;
        case 3:
            // the lock is already on
            return std::strcmp(facility, "SC") == 0 && mode == '1' ? RIL_E_SUCCESS
                                                                   : RIL_E_GENERIC_FAILURE;
        default:
            return RIL_E_GENERIC_FAILURE;
    }
}

void query_lock(int channelID, const std::string& cmd, const char* facility, int klass,
                RIL_Token t) {
    int status = 0, classes = 0, last_class = klass;
    {
        AtReply r;
        r.send_multiline(channelID, cmd.c_str(), "+CLCK: ");
        bool ok = r.ok();
        for (char* line : r.ok_lines()) {
            char* cur = line;
            int c = last_class;
            ok = at_tok_start(&cur) == 0 && at_tok_nextint(&cur, &status) == 0 &&
                 (!at_tok_hasmore(&cur) || at_tok_nextint(&cur, &c) == 0);
            last_class = c;
            classes |= c;
            if (!ok) break;
        }
        if (!ok) {
            int e = lock_error(channelID, r.cme(), facility, '2');
            return complete_int(t, e == RIL_E_SUCCESS ? RIL_E_GENERIC_FAILURE : e,
                                getRemainTimes(channelID, facility));
        }
    }
    if (std::strcmp(facility, "FD") == 0 && !fdn_service_available(channelID)) status = 2;
    int reply[2] = {status, classes};
    complete_request(t, RIL_E_SUCCESS, reply, sizeof reply);
}

// The +SPSMPN values of a lock; false when the command fails.
bool spsmpn(int channelID, int lock, int type, int* v, int count) {
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "AT+SPSMPN=%d,%d", lock, type);
    QueryLine q;
    return query_line(channelID, cmd, "+SPSMPN:", q) && next_ints(&q.cur, v, count);
}

void request_net_lock_times(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(int)) return complete_error(t);
    complete_int(t, RIL_E_SUCCESS, getNetLockRemainTimes(channelID, *static_cast<int*>(data)));
}

void request_operator_lock(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    if (s == nullptr || datalen != 2 * sizeof(char*) || !two_letters(s[0]) || s[1] == nullptr ||
        (s[1][0] != '0' && s[1][0] != '1'))
        return complete_error(t);
    char code[9];
    buildOperatorLockCode(channelID, code);
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "AT+CLCK=\"%s\",%c,\"%s\"", s[0], s[1][0], code);
    AtReply r;
    r.send(channelID, cmd);
    int e = RIL_E_SUCCESS;
    if (!r.ok()) {
        int cme = r.cme();
        if (cme == 11 || cme == 12) {
            setRadioState(channelID, RADIO_STATE_SIM_LOCKED_OR_ABSENT);
            e = RIL_E_GENERIC_FAILURE;
        } else {
            e = cme == 128 || cme == 70 ? RIL_E_FDN_CHECK_FAILURE
                : cme == 16             ? RIL_E_PASSWORD_INCORRECT
                                        : RIL_E_GENERIC_FAILURE;
        }
    }
    complete_request(t, e);
}

void request_lock_type(int channelID, void* data, size_t datalen, RIL_Token t) {
    const int* v = static_cast<const int*>(data);
    int out[2];
    if (v == nullptr || datalen < 2 * sizeof(int) || !spsmpn(channelID, v[0], v[1], out, 2))
        return complete_error(t);
    complete_int(t, RIL_E_SUCCESS, out[1]);
}

void request_lock_dump(int channelID, RIL_Token t) {
    QueryLine q;
    int v[8];
    if (!query_line(channelID, "AT+SPSLDUM?", "+SPSLDUM:", q) || !next_ints(&q.cur, v, 8))
        return complete_error(t);
    complete_request(t, RIL_E_SUCCESS, v, sizeof v);
}

void append_cut(std::string* part, const std::string& text) {
    *part += text;
    if (part->size() > kWhiteListPartMax) part->resize(kWhiteListPartMax);
}

std::string two_chars(const char* s) {
    size_t n = std::strlen(s);
    return n == 0 ? "00" : n == 1 ? std::string("0") + s : s;
}

// The white list of the +SPSMNW answer as the request's text; false when a
// field does not parse.
bool white_list_text(char* cur, std::string* out) {
    char* kind_text = nullptr;
    char* count_text = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextstr(&cur, &kind_text) < 0 ||
        at_tok_nextstr(&cur, &count_text) < 0)
        return false;
    char* end = nullptr;
    long kind = std::strtol(kind_text, &end, 10);
    if (*kind_text == '\0' || *end != '\0') return false;
    long n = std::strtol(count_text, &end, 10);
    if (*count_text == '\0' || *end != '\0' || n < 0 || n > kMaxWhiteListEntries) return false;
    if (kind < 1 || kind > 5) return false;
    std::vector<std::string> parts(static_cast<size_t>(3 * n + 2));
    append_cut(&parts[0], kind_text);
    append_cut(&parts[1], count_text);
    auto next = [&](std::string* s) {
        char* v = nullptr;
        if (at_tok_nextstr(&cur, &v) < 0) return false;
        *s = v;
        return true;
    };
    auto network = [&](std::string* part) {
        std::string mcc, mnc;
        int mnc_len = 0;
        if (!next(&mcc) || !next(&mnc) || at_tok_nextint(&cur, &mnc_len) < 0) return false;
        if (mcc.size() > 3 || mnc.size() > 3) return false;
        char code[16];
        padWhiteListEntry(code, mcc.c_str(), mnc.c_str(), mnc_len);
        append_cut(part, code);
        return true;
    };
    for (long i = 0; i < n; ++i) {
        std::string v;
        switch (kind) {
            case 1:
                if (!next(&v)) return false;
                append_cut(&parts[2 + 2 * i], v);
                for (int k = 0; k < 8; ++k) {
                    if (!next(&v)) return false;
                    append_cut(&parts[3 + 2 * i], two_chars(v.c_str()));
                }
                break;
            case 2:
                if (!network(&parts[2 + i])) return false;
                break;
            case 3:
                if (!network(&parts[2 + i])) return false;
                for (int k = 0; k < 2; ++k) {
                    if (!next(&v)) return false;
                    append_cut(&parts[2 + i], v);
                }
                break;
            case 4:
                if (!network(&parts[2 + 2 * i]) || !next(&v)) return false;
                append_cut(&parts[3 + 2 * i], v);
                break;
            case 5:
                if (!network(&parts[2 + 3 * i]) || !next(&v)) return false;
                append_cut(&parts[3 + 3 * i], v);
                if (!next(&v)) return false;
                append_cut(&parts[4 + 3 * i], v);
                break;
        }
    }
    size_t limit = static_cast<size_t>(20 * n + 5);
    out->clear();
    bool overflow = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) {
            LOG_D("catSimLockWhiteListString: parts[%d] is NULL!", static_cast<int>(i));
            break;
        }
        size_t add = parts[i].size() + (i ? 1 : 0);
        if (out->size() + add > limit) {
            LOG_E("catSimLockWhiteListString overlay!");
            overflow = true;
            break;
        }
        if (i) *out += ",";
        *out += parts[i];
    }
    if (!overflow) LOG_D("catSimLockWhiteListString whitelist=[%s]", out->c_str());
    return true;
}

}  // namespace

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int getNetLockRemainTimes(int channelID, int lock) {
    LOG_D("[MBBMS] fac:%d, ck_type:%d", lock, 1);
    int v[3];
    if (!spsmpn(channelID, lock, 1, v, 3)) return -1;
    char reliance[PROPERTY_VALUE_MAX];
    getProperty(0, "persist.sys.reliance.simlock", reliance, "false");
    if (lock == 2 && std::strcmp(reliance, "true") == 0) {
        LOG_D("For Reliance simlock, just return retrial times %d", v[2]);
        return v[2];
    }
    return v[0] - v[2];
}

int getRemainTimes(int channelID, const char* facility) {
    if (facility == nullptr) return -1;
    for (const auto& p : kPersoLocks)
        if (std::strcmp(facility, p.facility) == 0)
            return getNetLockRemainTimes(channelID, p.number);
    if (std::strcmp(facility, "SC") == 0) return getSimlockRemainTimes(channelID, UNLOCK_PIN);
    if (std::strcmp(facility, "FD") == 0) return getSimlockRemainTimes(channelID, UNLOCK_PIN2);
    LOG_E("wrong type %s, return -1", facility);
    return -1;
}

void requestFacilityLock(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    const char* facility = s && datalen == kFacilityFields * sizeof(char*) ? s[0] : nullptr;
    if (facility == nullptr || !two_letters(facility))
        return complete_int(t, RIL_E_GENERIC_FAILURE, getRemainTimes(channelID, facility));
    const char* mode = s[1];
    const char* password = s[2] ? s[2] : "";
    const char* klass = s[3];
    if (mode == nullptr || (mode[0] != '0' && mode[0] != '1' && mode[0] != '2') || !class_ok(klass))
        return complete_int(t, RIL_E_GENERIC_FAILURE, getRemainTimes(channelID, facility));
    if (*password && !requestTextOk(password, REQUEST_TEXT_DIGITS))
        return complete_int(t, RIL_E_PASSWORD_INCORRECT, getRemainTimes(channelID, facility));
    int class_value = klass && *klass ? std::atoi(klass) : 0;
    char cmd[128];
    if (class_value != 0)
        std::snprintf(cmd, sizeof cmd, "AT+CLCK=\"%s\",%c,\"%s\",%s", facility, mode[0], password,
                      klass);
    else
        std::snprintf(cmd, sizeof cmd, "AT+CLCK=\"%s\",%c,\"%s\"", facility, mode[0], password);
    if (mode[0] == '2') return query_lock(channelID, cmd, facility, class_value, t);

    // The modem reports a fixed-dialling change right after its OK, on another
    // channel: the wait is in place before the command goes.
    bool fd = std::strcmp(facility, "FD") == 0;
    if (fd) {
        int* expected = static_cast<int*>(std::malloc(sizeof(int)));
        if (expected == nullptr) return complete_error(t);
        *expected = mode[0] - '0';
        addAsyncCmdList(0, t, "+CLCK:", expected, kFdWaitSeconds);
    }
    AtReply r;
    r.send(channelID, cmd);
    if (r.ok()) {
        if (std::strcmp(facility, "SC") == 0) {
            cache_sim_pin(0, password);
            getSimlockRemainTimes(channelID, UNLOCK_PIN);
            return complete_int(t, RIL_E_SUCCESS, 1);
        }
        if (fd) {
            getSimlockRemainTimes(channelID, UNLOCK_PIN2);
            return;  // completed by the URC or the wait's end
        }
        return complete_int(t, RIL_E_SUCCESS, 1);
    }
    // A wait already ended (a stray URC, its time) has answered the request.
    if (fd && !removeAsyncCmdList(t, "+CLCK:")) return;
    int e = lock_error(channelID, r.cme(), facility, mode[0]);
    complete_int(t, e, getRemainTimes(channelID, facility));
}

void dispatchCLCK(RIL_Token t, void* data, const char* line) {
    std::vector<char> buf = copy_of(line ? line : "");
    char* cur = buf.data();
    char* facility = nullptr;
    int value = -1;
    bool ok = data != nullptr && at_tok_start(&cur) == 0 && at_tok_nextstr(&cur, &facility) == 0 &&
              at_tok_nextint(&cur, &value) == 0 && value == *static_cast<int*>(data);
    if (ok)
        complete_int(t, RIL_E_SUCCESS, 1);
    else
        complete_error(t);
}

void buildOperatorLockCode(int channelID, char* out) {
    out[0] = '\0';
    std::string imei;
    {
        AtReply r;
        r.send_numeric(channelID, "AT+CGSN");
        if (const char* line = r.first_line()) imei = line;
    }
    if (imei.size() != 15 || !requestTextOk(imei.c_str(), REQUEST_TEXT_DIGITS)) {
        LOG_E(" get IMEI failed or IMEI is not rigth");
        return;
    }
    char key[PROPERTY_VALUE_MAX];
    getProperty(0, kOperatorLockKeyProperty, key, "");
    if (key[0] == '\0') {
        LOG_E("operator lock: no key set");
        return;
    }
    std::string code = common::operator_lock_code(imei, key);
    std::snprintf(out, 9, "%s", code.c_str());
}

void padWhiteListEntry(char* out, const char* mcc, const char* mnc, int mncLen) {
    std::string s;
    size_t n = std::strlen(mcc);
    s += n == 1 ? "00" : n == 2 ? "0" : "";
    s += mcc;
    int m = static_cast<int>(std::strlen(mnc));
    s += mncLen == m + 1 ? "0" : mncLen == m + 2 ? "00" : "";
    s += mnc;
    std::strcpy(out, s.c_str());
}

void catSimLockWhiteListString(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen != sizeof(int)) return complete_error(t);
    int kind = *static_cast<int*>(data);
    char password[PROPERTY_VALUE_MAX];
    getProperty(0, kWhiteListPasswordProperty, password, kWhiteListPasswordDefault);
    if (!requestTextOk(password, REQUEST_TEXT_DIGITS)) return complete_error(t);
    char cmd[64 + PROPERTY_VALUE_MAX];
    std::snprintf(cmd, sizeof cmd, "AT+SPSMNW=%d,\"%s\",%d", kind, password, 1);
    AtReply r;
    r.send_singleline(channelID, cmd, "+SPSMNW:");
    std::string text;
    char* line = r.first_line();
    if (line == nullptr || !white_list_text(line, &text)) return complete_error(t);
    complete_text(t, text);
}

}  // extern "C"

namespace {

// {facility, password, class, AID} in the set form with mode "2".
void request_query_facility_lock(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    char** s = static_cast<char**>(data);
    if (s == nullptr || datalen != 4 * sizeof(char*))
        return complete_int(t, RIL_E_GENERIC_FAILURE, -1);
    char query[] = "2";
    char* form[kFacilityFields] = {s[0], query, s[1], s[2], s[3]};
    requestFacilityLock(channelID, form, datalen + sizeof(char*), t);
}

const RequestEntry kSimLockRequests[] = {
    {RIL_REQUEST_QUERY_FACILITY_LOCK, request_query_facility_lock},
    {RIL_REQUEST_SET_FACILITY_LOCK, requestWithData<requestFacilityLock>},
    {RIL_REQUEST_GET_NETWORK_LOCK_REMAIN_TIMES, requestWithData<request_net_lock_times>},
    {RIL_REQUEST_OPERATOR_LOCK, requestWithData<request_operator_lock>},
    {RIL_REQUEST_GET_SIM_LOCK_TYPE, requestWithData<request_lock_type>},
    {RIL_REQUEST_GET_SIM_LOCK_DUMP, requestOnChannel<request_lock_dump>},
    {RIL_REQUEST_GET_SIM_LOCK_WHITE_LIST, requestWithData<catSimLockWhiteListString>},
};

}  // namespace

int processSimLockRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kSimLockRequests, request, data, datalen, t, channelID);
}

extern "C" {

void processSimLockUnsolicited(int simId, const char* line) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    if (strStartsWith(line, "+SPEXPIRESIM:")) {
        int v = 0;
        if (at_tok_start(&cur) == 0 && at_tok_nextint(&cur, &v) == 0)
            RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_EXPIRED, &v, sizeof v);
        return;
    }
    char* facility = nullptr;
    int mode = 0;
    if (at_tok_start(&cur) == 0 && at_tok_nextstr(&cur, &facility) == 0 &&
        std::strcmp(facility, "FD") == 0 && at_tok_nextint(&cur, &mode) == 0)
        checkAndCompleteRequest(simId, "+CLCK:", line);
}

}  // extern "C"
