// Registration state, the LED colour rule, the operator requests and the
// registration URCs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "family_kit.h"
#include "kestrel/atchannel.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"
#include "rgbled.h"

extern "C" {
int s_CSRegStateDetail[SIM_COUNT] = {0};
int s_PSRegStateDetail[SIM_COUNT] = {0};
int s_PSRegState[SIM_COUNT] = {0};
pthread_mutex_t s_LTEAttachMutex[SIM_COUNT] = {PTHREAD_MUTEX_INITIALIZER};
int s_in4G[SIM_COUNT] = {0};
char s_nrStatusNotRestricted[SIM_COUNT] = {0};
int s_imsRegistered[SIM_COUNT] = {0};
int s_manualSearchNetworkId = -1;
}

namespace kestrel {
namespace {

constexpr int kLed = 3, kGreen = 2, kBlue = 3;
constexpr size_t kRegText = 20;    // 19 characters and the NUL
constexpr size_t kEntryText = 30;  // numeric operator, blank and AcT
int s_simIndex0 = 0;

bool sim_ok(int simId) {
    return simId >= 0 && simId < SIM_COUNT;
}

int count_commas(const char* s) {
    int n = 0;
    for (; *s; ++s) n += *s == ',';
    return n;
}

// Only 0 -> 1 and 1 -> 0 are made; another value is left alone.
void set_ps_reg_state(int simId, int from, int to) {
    pthread_mutex_lock(&s_LTEAttachMutex[simId]);
    if (s_PSRegState[simId] == from) s_PSRegState[simId] = to;
    pthread_mutex_unlock(&s_LTEAttachMutex[simId]);
}

void cancel_5g_display_wait() {
    static const struct timeval now = {0, 0};
    RIL_requestTimedCallback(cancelTimeOut, &s_simIndex0, &now);
}

void update_led(int simId) {
    LOG_D("modem state LED - voice reg %d - data reg %d - ltereg %d", s_CSRegStateDetail[simId],
          s_PSRegStateDetail[simId], s_PSRegState[simId]);
    int cs = s_CSRegStateDetail[simId];
    if (cs == 1 || cs == 5 || s_PSRegState[simId] == 1) {
        LOG_D("modem state LED - GREEN");
        if (set_rgb(kLed, kGreen) < 0) LOG_E("Modem ready set LED GREEN failed");
    } else {
        LOG_D("modem state LED - blue");
        if (set_rgb(kLed, kBlue) < 0) LOG_E("Modem not ready set LED BLUE failed");
    }
}

// The status and, for a line with more than two commas, the AcT of a
// +CEREG/+C5GREG URC; false when the status or a present AcT does not parse.
bool urc_status_and_act(const char* line, int& status, int& act, int& commas) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    commas = count_commas(line);
    act = -1;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &status) < 0) return false;
    if ((status == 1 || status == 5) && commas > 2) {
        char* skip = nullptr;
        if (at_tok_nextstr(&cur, &skip) < 0 || at_tok_nextstr(&cur, &skip) < 0 ||
            at_tok_nextint(&cur, &act) < 0)
            return false;
    }
    return true;
}

// The +CEREG steps; nr: the +C5GREG form (detach rule always, no re-attach reset).
void eps_registration_urc(int simId, const char* line, bool nr) {
    int status = 0, act = -1, commas = 0;
    if (!urc_status_and_act(line, status, act, commas)) {
        LOG_E("%s fail", line);
        return;
    }
    bool out_of_service = status != 1 && status != 5;
    if ((s_isLTE || nr) && commas == 0 && status == 0) {
        s_in4G[simId] = 0;
        if (s_PSRegState[simId] == 1) s_LTEDetached[simId] = 1;
    }
    if (!out_of_service) {
        is4G(act, -1, simId);
        LOG_D("netType is %d", act);
        set_ps_reg_state(simId, 0, 1);
        LOG_D("s_PSRegState is IN SERVICE");
    } else {
        set_ps_reg_state(simId, 1, 0);
        LOG_D("s_PSRegState is OUT OF SERVICE.");
        cancel_5g_display_wait();
        if (!nr) needReattachFlagSet(0);
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_VOICE_NETWORK_STATE_CHANGED, nullptr, 0);
}

}  // namespace

int registration_detail(int status) {
    if ((status >= 0 && status <= 5) || (status >= 12 && status <= 14)) return status;
    if (status == 8 || status == 10) return 10;
    return 4;
}

bool parse_registration_line(const char* line, RegistrationFields& f) {
    f = RegistrationFields();
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    if (at_tok_start(&cur) < 0) return false;
    int commas = count_commas(cur);
    int mode = 0, dropped = 0;
    char* text = nullptr;
    bool ok = true;
    auto num = [&](int& v) { ok = ok && at_tok_nextint(&cur, &v) == 0; };
    auto hex = [&](int& v) { ok = ok && at_tok_nexthexint(&cur, &v) == 0; };
    switch (commas) {
        case 0:
            num(f.status);
            break;
        case 1:
            num(mode), num(f.status);
            break;
        case 2:
            num(f.status), hex(f.area), hex(f.cell);
            break;
        case 3:
            num(mode), num(f.status), hex(f.area), hex(f.cell);
            break;
        case 4:
            num(mode), num(f.status), hex(f.area), hex(f.cell), num(f.act);
            break;
        case 5:
            num(mode), num(f.status), hex(f.area), hex(f.cell), hex(dropped), num(f.act);
            break;
        case 6:
            num(mode), num(f.status), hex(f.cell);
            ok = ok && at_tok_nextstr(&cur, &text) == 0;
            num(f.act);
            break;
        default:
            return false;
    }
    return ok;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int mapAcTToRadioTech(int act) {
    switch (act) {
        case 0:
            return 1;
        case 2:
            return 3;
        case 3:
            return 2;
        case 4:
            return 9;
        case 5:
            return 10;
        case 6:
            return 11;
        case 7:
        case 13:
            return 14;
        case 10:
        case 11:
            return 20;
        case 15:
            return 15;
        case 16:
            return 19;
        default:
            return 0;
    }
}

int is4G(int act, int radioTech, int simId) {
    int v = (act == 7 || act == 13 || act == 16) ? 1 : (radioTech == 14 || radioTech == 19) ? 1 : 0;
    if (sim_ok(simId)) s_in4G[simId] = v;
    return v;
}

void requestRegistrationState(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    (void)data, (void)datalen;
    int simId = 0;
    const char *cmd = "AT+CREG?", *prefix = "+CREG:";
    if (request == RIL_REQUEST_IMS_REGISTRATION_STATE) {
        cmd = "AT+CIREG?", prefix = "+CIREG:";
    } else if (request == RIL_REQUEST_DATA_REGISTRATION_STATE ||
               request == RIL_REQUEST_DATA_REGISTRATION_STATE_NR) {
        if (s_isSA)
            cmd = "AT+C5GREG?", prefix = "+C5GREG:";
        else if (s_isLTE)
            cmd = "AT+CEREG?", prefix = "+CEREG:";
        else
            cmd = "AT+CGREG?", prefix = "+CGREG:";
    }
    RegistrationFields f;
    {
        AtReply r;
        r.send_singleline(channelID, cmd, prefix);
        const char* line = r.first_line();
        if (line == nullptr || !parse_registration_line(line, f)) return complete_error(t);
    }
    int detail = registration_detail(f.status);
    if (request == RIL_REQUEST_VOICE_REGISTRATION_STATE) {
        LOG_D("s_CSRegStateDetail[%d] change to %d", s_CSRegStateDetail[simId], detail);
        s_CSRegStateDetail[simId] = detail;
    } else if (request == RIL_REQUEST_DATA_REGISTRATION_STATE ||
               request == RIL_REQUEST_DATA_REGISTRATION_STATE_NR) {
        LOG_D("s_PSRegStateDetail[%d] change to %d", s_PSRegStateDetail[simId], detail);
        s_PSRegStateDetail[simId] = detail;
    }
    if (f.status == 8) f.status = 10;
    int tech = f.act >= 0 || f.act < -1 ? mapAcTToRadioTech(f.act) : -1;
    if (request == RIL_REQUEST_DATA_REGISTRATION_STATE_NR) {
        s_nrStatusNotRestricted[simId] = f.act == 13 ? 1 : 0;
        if (f.act == 13) f.nr[0] = 1, f.nr[1] = 0, f.nr[2] = 1;
    }
    if ((request == RIL_REQUEST_DATA_REGISTRATION_STATE ||
         request == RIL_REQUEST_DATA_REGISTRATION_STATE_NR) &&
        s_isLTE) {
        if (f.status == 1 || f.status == 5) {
            set_ps_reg_state(simId, 0, 1);
            is4G(-1, tech, simId);
        } else {
            set_ps_reg_state(simId, 1, 0);
            s_in4G[simId] = 0;
        }
    }
    if (s_in4G[simId] != 1 && tech != 20) cancel_5g_display_wait();
    update_led(simId);

    if (request == RIL_REQUEST_IMS_REGISTRATION_STATE) {
        int record[7] = {f.status, f.area,  f.cell, f.act >= 0 ? tech : f.act,
                         f.nr[0],  f.nr[1], f.nr[2]};
        s_imsRegistered[simId] = f.area;
        LOG_D("imsRegistered[%d] = %d", simId, f.area);
        return complete_request(t, RIL_E_SUCCESS, record, sizeof record);
    }
    char text[12][kRegText] = {};
    char* resp[15] = {};
    std::snprintf(text[0], kRegText, "%d", f.status);
    resp[0] = text[0];
    bool area_set = f.area != -1;
    if (request == RIL_REQUEST_VOICE_REGISTRATION_STATE && s_isLTE && s_in4G[simId]) {
        AtReply e;
        e.send_singleline(channelID, "AT+CEREG?", "+CEREG:");
        const char* line = e.first_line();
        QueryLine q;
        int mode = 0, status = 0, tac = -1;
        if (line != nullptr && count_commas(line) >= 2 && q.start(line) &&
            at_tok_nextint(&q.cur, &mode) == 0 && at_tok_nextint(&q.cur, &status) == 0 &&
            at_tok_nexthexint(&q.cur, &tac) == 0 && tac != -1) {
            LOG_D("CEREG tac = %x", tac);
            f.area = tac;
            area_set = true;
        }
    }
    if (area_set) {
        std::snprintf(text[1], kRegText, "%x", static_cast<unsigned>(f.area));
        resp[1] = text[1];
    }
    if (f.cell != -1) {
        std::snprintf(text[2], kRegText, "%x", static_cast<unsigned>(f.cell));
        resp[2] = text[2];
    }
    if (f.act != -1) {
        std::snprintf(text[3], kRegText, "%d", tech);
        resp[3] = text[3];
    }
    if (request == RIL_REQUEST_VOICE_REGISTRATION_STATE) {
        std::snprintf(text[7], kRegText, "0");
        resp[7] = text[7];
        return complete_request(t, RIL_E_SUCCESS, resp, 15 * sizeof(char*));
    }
    std::snprintf(text[5], kRegText, "3");
    resp[5] = text[5];
    if (request == RIL_REQUEST_DATA_REGISTRATION_STATE) {
        return complete_request(t, RIL_E_SUCCESS, resp, 6 * sizeof(char*));
    }
    for (int i = 0; i < 3; ++i) {
        std::snprintf(text[9 + i], kRegText, "%d", f.nr[i]);
        resp[9 + i] = text[9 + i];
    }
    complete_request(t, RIL_E_SUCCESS, resp, 12 * sizeof(char*));
}

}  // extern "C"

namespace kestrel {
namespace {

void request_operator(int channelID, RIL_Token t) {
    AtReply r;
    r.send_multiline(channelID, "AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?", "+COPS:");
    std::vector<std::vector<char>> bufs;
    char* names[3] = {};
    int n = 0;
    bool ok = r.ok();
    for (const char* line : r.ok_lines()) {
        if (n == 3) {
            ok = false;
            break;
        }
        bufs.push_back(copy_of(line));
        char* cur = bufs.back().data();
        int mode = 0, format = 0;
        if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &mode) < 0) {
            ok = false;
            break;
        }
        if (at_tok_hasmore(&cur) &&
            (at_tok_nextint(&cur, &format) < 0 || at_tok_nextstr(&cur, &names[n]) < 0)) {
            ok = false;
            break;
        }
        ++n;
    }
    if (!ok || n != 3) return complete_error(t);
    complete_request(t, RIL_E_SUCCESS, names, sizeof names);
    if (send_ok(channelID, "AT+COPS=3, 0")) LOG_D("set Operator Name format to long");
}

void request_selection_mode(int channelID, RIL_Token t) {
    QueryLine q;
    int mode = 0;
    if (!query_line(channelID, "AT+COPS?", "+COPS:", q) || at_tok_nextint(&q.cur, &mode) < 0)
        return complete_error(t);
    complete_int(t, RIL_E_SUCCESS, mode);
}

void request_automatic(int channelID, RIL_Token t) {
    bool ok = send_ok(channelID, "AT+COPS=0") && send_ok(channelID, "AT+CGAUTO=1");
    complete_request(t, ok ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

void request_manual(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(char*)) return complete_error(t);
    const auto* sel = static_cast<const RIL_NetworkSelection*>(data);
    int act = datalen >= sizeof(RIL_NetworkSelection) ? sel->accessTechnology : -1;
    if (sel->operatorNumeric == nullptr || !requestTextOk(sel->operatorNumeric, REQUEST_TEXT_FREE))
        return complete_error(t);
    char mode_text[PROPERTY_VALUE_MAX];
    ril_property_get("persist.sys.cops.mode", mode_text, "manual");
    int mode = std::strcmp(mode_text, "automatic") == 0 ? 4 : 1;
    LOG_D("cops mode = %d", mode);
    std::string oper = sel->operatorNumeric;
    size_t blank = oper.find(' ');
    if (blank != std::string::npos) {
        char* end = nullptr;
        long v = std::strtol(oper.c_str() + blank + 1, &end, 10);
        if (end != oper.c_str() + blank + 1) act = static_cast<int>(v);
        oper.resize(blank);
    }
    char cmd[128];
    if (act >= 0)
        std::snprintf(cmd, sizeof cmd, "AT+COPS=%d,2,\"%s\",%d", mode, oper.c_str(), act);
    else
        std::snprintf(cmd, sizeof cmd, "AT+COPS=%d,2,\"%s\"", mode, oper.c_str());
    complete_by_success(channelID, cmd, t);
}

void complete_network_list(const std::vector<NetworkEntry>& entries, RIL_Token t) {
    std::vector<char> slots(entries.size() * kEntryText);
    std::vector<const char*> resp;
    for (size_t i = 0; i < entries.size(); ++i) {
        const NetworkEntry& e = entries[i];
        char* slot = &slots[i * kEntryText];
        std::snprintf(slot, kEntryText, "%s%s%d", e.numeric.c_str(), " ", e.act);
        LOG_D("requestNetworkList cur[2] act = %s", slot);
        resp.push_back(e.longName.c_str());
        resp.push_back(e.shortName.c_str());
        resp.push_back(slot);
        resp.push_back(network_status_name(e.status));
    }
    complete_request(t, RIL_E_SUCCESS, resp.data(), resp.size() * sizeof(char*));
}

std::string spnwname_value(const char* line) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    char* t[4] = {};
    if (at_tok_start(&cur) < 0) return {};
    for (auto& s : t)
        if (at_tok_nextstr(&cur, &s) < 0) return {};
    char value[PROPERTY_VALUE_MAX];
    std::snprintf(value, sizeof value, "%s,%s,%s%s", t[2], t[3], t[0], t[1]);
    return value;
}

int int_after_colon(const char* line, int* out, int n) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    if (at_tok_start(&cur) < 0) return -1;
    for (int i = 0; i < n; ++i)
        if (at_tok_nextint(&cur, &out[i]) < 0) return i;
    return n;
}

}  // namespace

const char* network_status_name(int status) {
    static const char* const kNames[] = {"unknown", "available", "current", "forbidden"};
    return status >= 0 && status <= 3 ? kNames[status] : "unknown";
}

bool parse_network_list(const char* line, std::vector<NetworkEntry>& out) {
    out.clear();
    if (std::strstr(line, ",,,,") != nullptr) {
        LOG_D("No network");
        return false;
    }
    // Groups at depth 1, quoted text skipped: their bounds.
    std::vector<std::pair<const char*, const char*>> groups;
    int depth = 0;
    bool quoted = false;
    const char* open = nullptr;
    for (const char* p = line; *p; ++p) {
        if (*p == '"') quoted = !quoted;
        if (quoted) continue;
        if (*p == '(' && depth++ == 0) open = p;
        if (*p == ')' && depth > 0 && --depth == 0) groups.emplace_back(open + 1, p);
    }
    int entries = static_cast<int>(groups.size()) - 2;
    LOG_D("Searched available network list numbers = %d", entries);
    if (entries <= 0) return false;
    for (int i = 0; i < entries; ++i) {
        std::vector<char> buf(groups[i].first, groups[i].second);
        buf.push_back('\0');
        char* cur = buf.data();
        NetworkEntry e;
        char *l = nullptr, *s = nullptr, *n = nullptr;
        if (at_tok_nextint(&cur, &e.status) < 0 || at_tok_nextstr(&cur, &l) < 0 ||
            at_tok_nextstr(&cur, &s) < 0 || at_tok_nextstr(&cur, &n) < 0 ||
            at_tok_nextint(&cur, &e.act) < 0)
            continue;  // left out of the reply
        e.longName = l;
        e.shortName = s;
        e.numeric = n;
        out.push_back(e);
    }
    return true;
}

// The IMS bearer as the last "^CONN:" of cid 11 left it (-1 while the radio is off).
static void request_ims_bearer_state(RIL_Token t) {
    complete_int(t, RIL_E_SUCCESS, s_imsBearerEstablished[0]);
}

const RequestEntry kOperatorRequests[] = {
    {RIL_REQUEST_OPERATOR, requestOnChannel<request_operator>},
    {RIL_REQUEST_QUERY_NETWORK_SELECTION_MODE, requestOnChannel<request_selection_mode>},
    {RIL_REQUEST_SET_NETWORK_SELECTION_AUTOMATIC, requestOnChannel<request_automatic>},
    {RIL_REQUEST_SET_NETWORK_SELECTION_MANUAL, requestWithData<request_manual>},
    {RIL_REQUEST_QUERY_AVAILABLE_NETWORKS, requestWithData<requestNetworkList>},
    {RIL_REQUEST_GET_IMS_BEARER_STATE, requestWithToken<request_ims_bearer_state>},
};

bool operator_request(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kOperatorRequests, request, data, datalen, t, channelID) != 0;
}

bool registration_unsolicited(int simId, const char* line) {
    if (!sim_ok(simId)) simId = 0;
    if (strStartsWith(line, "+CREG:") || strStartsWith(line, "+CGREG:")) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_VOICE_NETWORK_STATE_CHANGED, nullptr, 0);
        return true;
    }
    if (strStartsWith(line, "+CEREG:")) {
        eps_registration_urc(simId, line, false);
        return true;
    }
    if (strStartsWith(line, "+C5GREG:")) {
        int status = 0;
        if (int_after_colon(line, &status, 1) != 1) {
            LOG_E("%s fail", line);
            return true;
        }
        if (status == 4 || !s_isNR) {
            s_isSA = 0;
            return true;
        }
        s_isSA = 1;
        eps_registration_urc(simId, line, true);
        return true;
    }
    if (strStartsWith(line, "+CIREGU:")) {
        int value = 0;
        if (int_after_colon(line, &value, 1) != 1) {
            LOG_E("%s fail", line);
            return true;
        }
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_IMS_NETWORK_STATE_CHANGED, &value,
                                  sizeof value);
        RIL_onUnsolicitedResponse(RIL_UNSOL_IMS_REGISTRATION, &value, sizeof value);
        return true;
    }
    if (strStartsWith(line, "^CONN:")) {
        int v[3];
        int got = int_after_colon(line, v, 3);
        if (got < 3) {
            LOG_E("%s", got <= 0 ? "get cid fail" : got == 1 ? "get type fail" : "get active fail");
            return true;
        }
        if (v[0] == 11) {
            s_imsBearerEstablished[simId] = v[2];
            RIL_onUnsolicitedResponse(RIL_UNSOL_IMS_BEARER_STATE, &v[2], sizeof v[2]);
        }
        return true;
    }
    if (strStartsWith(line, "+SPNWNAME:")) {
        std::string value = spnwname_value(line);
        if (value.empty()) return true;
        std::string key = "persist.radio.nitz.operator";
        if (simId != 0) key += std::to_string(simId);
        ril_property_set(key.c_str(), value.c_str());
        if (s_radioState[simId] == RADIO_STATE_SIM_READY)
            RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_VOICE_NETWORK_STATE_CHANGED, nullptr, 0);
        return true;
    }
    return false;
}

}  // namespace kestrel

extern "C" void requestNetworkList(int channelID, void* data, size_t datalen, RIL_Token t) {
    (void)data, (void)datalen;
    s_manualSearchNetworkId = 0;
    kestrel::AtReply r;
    r.send_singleline(channelID, "AT+COPS=?", "+COPS:");
    const char* line = r.first_line();
    std::vector<kestrel::NetworkEntry> entries;
    if (line != nullptr && kestrel::parse_network_list(line, entries))
        kestrel::complete_network_list(entries, t);
    else
        kestrel::complete_error(t);
    s_manualSearchNetworkId = -1;
}
