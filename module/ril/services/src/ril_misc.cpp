// The misc family: identity, baseband version, mute, screen state, band and
// IMEI requests, the raw AT pass-through with its follow-ups, and the time
// zone and band lines of the modem.
#include "kestrel/ril_misc.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "family_kit.h"
#include "kestrel/ps_service.h"
#include "kestrel/ril_call.h"
#include "kestrel/ril_data_props.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_pdp.h"
#include "kestrel/ril_property.h"
#include "kestrel/ril_signal.h"
#include "rild/ril_support.h"

extern "C" {
const int gsmBandMap[15] = {1, 2, 4, 8, 3, 9, 10, 12, 5, 11, 13, 6, 14, 7, 15};
}

namespace kestrel {
namespace {

constexpr size_t kVersionMax = 127;
constexpr size_t kRawAnswerMax = 4095;
constexpr size_t kHardwareConfigBytes = 136;
constexpr size_t kImeiTextMax = 32;
const struct timeval kNow = {0, 0};

// Serialises request 61 across its commands.
pthread_mutex_t s_screenStateMutex = PTHREAD_MUTEX_INITIALIZER;
// The screen-on queries read the SIM id behind their pointer.
int s_querySim[SIM_COUNT] = {0};

bool starts_nocase(const char* s, const char* prefix) {
    return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

const char* skip_blanks(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    return s;
}

bool digits_only(const char* s, size_t max) {
    size_t n = s ? std::strlen(s) : 0;
    if (n == 0 || n > max) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

void request_imeisv(int channelID, RIL_Token t) {
    QueryLine q;
    int v = 0;
    if (!query_line(channelID, "AT+SGMR=0,0,2", "+SGMR:", q) || at_tok_nextint(&q.cur, &v) < 0)
        return complete_error(t);
    char text[16];
    std::snprintf(text, sizeof text, v >= 0 && v < 10 ? "0%d" : "%d", v);
    complete_text(t, text);
}

void request_baseband(int channelID, RIL_Token t) {
    AtReply r;
    r.send_multiline(channelID, "AT+CGMR", "");
    if (!r.ok()) {
        LOG_E("requestBasebandVersion:Send command error!");
        return complete_error(t);
    }
    std::vector<std::string> lines;
    for (const char* line : r.lines()) lines.push_back(line);
    std::string v = baseband_version(lines);
    if (v.empty()) {
        LOG_E("requestBasebandVersion: Parameter parse error!");
        return complete_error(t);
    }
    complete_text(t, v);
}

void request_set_mute(int channelID, void* data, size_t datalen, RIL_Token t) {
    int v = 0;
    if (!request_int(data, datalen, v)) return complete_error(t);
    if (s_maybeAddCall == 1 && v == 0) {
        LOG_D("Don't cancel mute when dialing the second call");
        s_maybeAddCall = 0;
    } else {
        send_ignored(channelID, "AT+CMUT=" + std::to_string(v));
    }
    complete_request(t, RIL_E_SUCCESS);
}

void request_get_mute(int channelID, RIL_Token t) {
    QueryLine q;
    int v = 0;
    if (!query_line(channelID, "AT+CMUT?", "+CMUT: ", q) || at_tok_nextint(&q.cur, &v) < 0)
        return complete_error(t);
    complete_int(t, RIL_E_SUCCESS, v);
}

void send_registration_modes(int channelID, bool on) {
    const char* n = on ? "2" : "1";
    send_ignored(channelID, on ? "AT+CCED=1,8" : "AT+CCED=2,8");
    if (s_isNR) send_ignored(channelID, std::string("AT+C5GREG=") + n);
    if (s_isLTE) send_ignored(channelID, std::string("AT+CEREG=") + n);
    send_ignored(channelID, std::string("AT+CREG=") + n);
    send_ignored(channelID, std::string("AT+CGREG=") + n);
    if (isVoLteEnable()) send_ignored(channelID, std::string("AT+CIREG=") + n);
}

void request_screen_state(int channelID, void* data, size_t datalen, RIL_Token t) {
    int on = 0;
    if (!request_int(data, datalen, on)) return complete_error(t);
    int sim = data_sim(channelID);
    pthread_mutex_lock(&s_screenStateMutex);
    std::string fdDisable = prop_text("persist.radio.fd.disable", "0");
    LOG_D("RADIO_FD_DISABLE_PROP = %s", fdDisable.c_str());
    s_screenState = on;
    send_registration_modes(channelID, on != 0);
    if (isExistActivePdp() && fdDisable == "0")
        send_ignored(channelID, "AT*FDY=1," + std::to_string(getFastDormancyTime(on != 0)));
    if (on != 0) {
        if (s_radioState[sim] == RADIO_STATE_SIM_READY) {
            s_querySim[sim] = sim;
            RIL_requestTimedCallback(s_isLTE ? onQuerySignalStrengthLTE : onQuerySignalStrength,
                                     &s_querySim[sim], &kNow);
        }
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_VOICE_NETWORK_STATE_CHANGED, nullptr, 0);
    }
    pthread_mutex_unlock(&s_screenStateMutex);
    complete_request(t, RIL_E_SUCCESS);
}

void request_band_info(int channelID, RIL_Token t) {
    int sim = data_sim(channelID);
    LOG_D("GET_BAND_INFO s_in4G[%d]=%d", sim, s_in4G[sim]);
    if (!s_in4G[sim]) return complete_error(t);
    AtReply r;
    r.send_singleline(channelID, "AT+SPCLB?", "+SPCLB:");
    const char* line = r.first_line();
    if (line == nullptr) return complete_error(t);
    complete_text(t, skip_blanks(line + std::strlen("+SPCLB:")));
}

void request_set_imei(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* imei = request_text(data, datalen);
    if (!digits_only(imei, kImeiTextMax)) return complete_error(t);
    std::string cmd = std::string("AT+SPIMEI=0,\"") + imei + "\"";
    LOG_D("requestSetIMEI send cmd : %s", cmd.c_str());
    if (!send_ok(channelID, cmd)) return complete_error(t);
    LOG_D("requestSetIMEI %s", imei);
    complete_request(t, RIL_E_SUCCESS);
}

void request_set_imeisv(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* svSet = request_text(data, datalen);
    if (!digits_only(svSet, kImeiTextMax)) return complete_error(t);
    QueryLine q;
    bool answered = query_line(channelID, "AT+SGMR=0,0,2", "+SGMR:", q);
    char* current = nullptr;
    std::string sv = "0";
    if (answered && at_tok_nextstr(&q.cur, &current) == 0)
        sv = current;
    else
        LOG_E("Failed to get IMEI SV.");
    LOG_D("requestSetIMEISV sv = %s, svSet = %s", sv.c_str(), svSet);
    if (std::atoi(svSet) != std::atoi(sv.c_str()) &&
        !send_ok(channelID, std::string("AT+SGMR=0,1,2,\"") + svSet + "\""))
        return complete_error(t);
    complete_request(t, RIL_E_SUCCESS);
}

// A list of ints: a nonzero multiple of 4 bytes.
bool int_list(const void* data, size_t datalen, std::vector<int>& out) {
    if (data == nullptr || datalen == 0 || datalen % sizeof(int) != 0) return false;
    out.resize(datalen / sizeof(int));
    std::memcpy(out.data(), data, datalen);
    return true;
}

void request_gsm_band(int channelID, void* data, size_t datalen, RIL_Token t) {
    LOG_D("requestSetGsmBand datalen = %zu", datalen);
    std::vector<int> bands;
    if (!int_list(data, datalen, bands)) return complete_error(t);
    complete_by_success(
        channelID, "AT+SBAND=1,13," + std::to_string(gsm_band_index(bands.data(), bands.size())),
        t);
}

void request_wcdma_band(int channelID, void* data, size_t datalen, RIL_Token t) {
    LOG_D("requestSetWcdmaBand datalen = %zu", datalen);
    std::vector<int> v;
    if (!int_list(data, datalen, v) || v.size() > 4) return complete_error(t);
    for (size_t i = 0; i < v.size(); ++i) {
        std::string cmd =
            "AT+SPFDDBAND=1," + std::to_string(i == 0 ? 0 : v[i]) + "," + std::to_string(v[0]);
        if (!send_ok(channelID, cmd)) return complete_error(t);
    }
    complete_request(t, RIL_E_SUCCESS);
}

void request_lte_band(int channelID, void* data, size_t datalen, RIL_Token t) {
    LOG_D("requestSetLteBand datalen = %zu", datalen);
    if (datalen % sizeof(int) != 0) {
        LOG_E("requestSetLteBand err with uncomplete int");
        return complete_error(t);
    }
    std::vector<int> bands;
    unsigned w[5];
    if (!int_list(data, datalen, bands) || !lte_band_words(bands.data(), bands.size(), w))
        return complete_error(t);
    char cmd[96];
    std::snprintf(cmd, sizeof cmd, "%s,%u,%u,%u,%u,%u", "AT+SPLBAND=1", w[3], w[2], w[1], w[0],
                  w[4]);
    complete_by_success(channelID, cmd, t);
}

void request_hardware_config(RIL_Token t) {
    unsigned char record[kHardwareConfigBytes] = {};
    const int type = -1;
    std::memcpy(record, &type, sizeof type);
    complete_request(t, RIL_E_SUCCESS, record, sizeof record);
}

// ---- request 60 ----

void clear_sms_reading() {
    __atomic_store_n(&read_sms_flag, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&read_sms_channelid, -1, __ATOMIC_RELEASE);
    __atomic_store_n(&setCmgrBeginFlag, 0, __ATOMIC_RELEASE);
}

void complete_raw(RIL_Token t, int e, const std::string& text) {
    const char* p = text.c_str();
    complete_request(t, e, &p, sizeof p);
}

void raw_unsol_line(const char* line) {
    RIL_onUnsolicitedResponse(RIL_UNSOL_RAW_AT_LINE, line, std::strlen(line) + 1);
}

std::string eth_name(int cid) {
    char eth[16];
    ps_eth_prefix(eth);
    return std::string(eth) + std::to_string(cid - 1);
}

// The call the modem brought up: its addresses, the interface, the IPv6 prefix
// and the default route.
void raw_data_call_up(int channelID, int cid) {
    std::string q = (s_isLTE ? "AT+CGCONTRDP=" : "AT+SIPCONFIG=") + std::to_string(cid);
    {
        AtReply r;
        if (r.send_multiline(channelID, q.c_str(), s_isLTE ? "+CGCONTRDP:" : "+SIPCONFIG:") ==
            AT_ERROR_TIMEOUT) {
            LOG_E("Get IP address timeout");
            std::string down = "AT+CGACT=0," + std::to_string(cid);
            if (AtReply().send(channelID, down) == AT_ERROR_TIMEOUT)
                LOG_E("PDP deactivate timeout");
            // no addresses: no interface to bring up
            return;
        }
        cgcontrdp_set_cmd_rsp(r.record());
    }
    std::string name = eth_name(cid);
    LOG_D("cmd = %s, ip_type = %s", name.c_str(), eth_prop(cid - 1, "ip_type", "0").c_str());
    int ipType = getPdpIptype(cid);
    LOG_D("ip_type = %d", ipType);
    if (upNetInterface(cid - 1, ipType) == 0) {
        LOG_E("get IPv6 address timeout ");
        return;
    }
    if (ipType != IPV4_TYPE) {
        std::string v6 = eth_prop(cid - 1, "ipv6_ip", "0:0:0:0");
        LOG_D("[%s:]start IPV6 address!", "cgdata_cmd_response");
        char* prefix = nullptr;
        if (extract_line(v6.c_str(), &prefix, 1, 4, ':') >= 0 && prefix != nullptr) {
            LOG_D("[%s] ipv6prefix: %s", "cgdata_cmd_response", prefix);
            send_ignored(channelID,
                         "AT+SPIPV6PREFIX=" + std::to_string(cid) + ",\"" + prefix + "\"");
        }
        std::free(prefix);
    }
    LOG_D("set IPRouter linker = %s, iptype = %d", name.c_str(), ipType);
    if (ipType != IPV6_TYPE) {
        std::string ip = eth_prop(cid - 1, "ip", "");
        struct in_addr a {};
        inet_pton(AF_INET, ip.c_str(), &a);
        LOG_D("ifc_create_default_route ip = %s", ip.c_str());
        ifc_init();
        int e = ifc_create_default_route(name.c_str(), a.s_addr);
        LOG_D("ifc_create_default_route address = %d, error = %d", static_cast<int>(a.s_addr), e);
        ifc_close();
    }
}

// The signal query of the screen-on callbacks: +CSQ as a short record, or
// +CESQ as a long one (sent as 5025 on a 5G modem); the values the record took
// are kept for the signal thread.
void screen_on_signal_query(void* simIdPtr, bool lte) {
    int sim = simIdPtr ? *static_cast<int*>(simIdPtr) : -1;
    if (sim != 0) {
        LOG_E("Invalid socket_id %d", sim);
        return;
    }
    int channelID = getChannel(sim);
    LOG_D(lte ? "query signal strength LTE when screen on"
              : "query signal strength when screen on");
    AtReply r, conv;
    int record[kSignalLongInts];
    r.send_singleline(channelID, lte ? "AT+CESQ" : "AT+CSQ", lte ? "+CESQ:" : "+CSQ:");
    bool ok = r.ok() &&
              (lte ? cesq_execute_cmd_rsp(r.record(), conv.receive())
                   : csq_execute_cmd_rsp(r.record(), conv.receive())) >= 0 &&
              !conv.lines().empty();
    const char* line = ok ? conv.lines().first() : "";
    ok = ok && (lte ? signal_record_from_cesq(line, record) : signal_record_from_csq(line, record));
    if (!ok) {
        LOG_E(lte ? "onQuerySignalStrengthLTE fail" : "onQuerySignalStrength fail");
    } else if (!lte) {
        rssi[sim] = record[0];
        RIL_onUnsolicitedResponse(RIL_UNSOL_SIGNAL_STRENGTH, record,
                                  kSignalShortInts * sizeof(int));
    } else {
        std::vector<char> buf(line, line + std::strlen(line) + 1);
        char* cur = buf.data();
        int v[9] = {99, 99, -1, -1, -1, -1, -1, -1, -1};
        int count = s_modemConfig == 5 ? 9 : 6;
        if (at_tok_start(&cur) == 0)
            for (int i = 0; i < count && at_tok_nextint(&cur, &v[i]) == 0; ++i) {
            }
        if (v[0] != 99 && v[0] != -1) rxlev[sim] = v[0];
        if (v[2] != -1 && v[2] != 255) rscp[sim] = v[2];
        if (v[5] != -1 && v[5] != 255 && v[5] != -255) rsrp[sim] = v[5];
        if (count == 9 && v[7] != -1 && v[7] != 255 && v[7] != -255) ss_rsrp[sim] = v[7];
        RIL_onUnsolicitedResponse(
            s_modemConfig == 5 ? RIL_UNSOL_NR_SIGNAL_STRENGTH : RIL_UNSOL_SIGNAL_STRENGTH, record,
            sizeof record);
    }
    putChannel(channelID);
}

// A message text with more than line ends after its Ctrl-Z or Esc.
bool goes_on_after_its_end(const char* text) {
    const char* end = std::strpbrk(text, "\x1a\x1b");
    return end != nullptr && end[1 + std::strspn(end + 1, "\r\n")] != '\0';
}

}  // namespace

RawAtForm parse_raw_at_form(const char* cmd) {
    RawAtForm f;
    f.command = cmd ? cmd : "";
    // One command a request; line ends at the very end are the command's own.
    size_t last = f.command.find_last_not_of("\r\n");
    if (last != std::string::npos && f.command.find_first_of("\r\n") < last) {
        f.kind = RawAtForm::MoreThanOneLine;
        return f;
    }
    // A command line starts with its AT prefix: the forms here, the channel's
    // time-outs and the masking of secret arguments all read it from there.
    const char* c = f.command.c_str();
    if (!starts_nocase(c, "AT")) {
        f.kind = RawAtForm::NoCommand;
        return f;
    }
    // The cid after the comma, a whole number of the library's (1 to 11), else -1.
    auto cid_after = [&](const char* comma) {
        const char* start = skip_blanks(comma + 1);
        const char* p = start;
        int v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && v <= 100) v = v * 10 + (*p++ - '0');
        bool whole = p != start && (*skip_blanks(p) == '\0' || *skip_blanks(p) == ',');
        return whole && v >= 1 && v <= MAX_PDN ? v : -1;
    };
    if (starts_nocase(c, "AT+CGDATA")) {
        if (strcasecmp(c, "AT+CGDATA=?") == 0) {
            f.kind = RawAtForm::CgdataTest;
            return f;
        }
        const char* comma = std::strchr(c, ',');
        f.cid = comma ? cid_after(comma) : -1;
        f.kind = f.cid > 0 ? RawAtForm::CgdataUp : RawAtForm::CgdataNoCid;
    } else if (starts_nocase(c, "AT+CGACT=0")) {
        const char* comma = std::strchr(c, ',');
        if (comma == nullptr) {
            f.kind = RawAtForm::CgactDownAll;
        } else {
            f.cid = cid_after(comma);
            if (f.cid > 0) f.kind = RawAtForm::CgactDownOne;
        }
    } else if (starts_nocase(c, "AT+CGACT=1")) {
        f.kind = RawAtForm::CgactUp;
    } else if (starts_nocase(c, "AT+SNVM=1")) {
        size_t first = f.command.find(',');
        size_t second = first == std::string::npos ? first : f.command.find(',', first + 1);
        if (second == std::string::npos || second + 1 >= f.command.size()) {
            f.kind = RawAtForm::SnvmNoPdu;
        } else {
            f.kind = RawAtForm::Snvm;
            f.pdu = f.command.substr(second + 1);
            f.command.resize(second);
        }
    } else if (starts_nocase(c, "AT+CMGR")) {
        f.kind = RawAtForm::SmsRead;
    } else if (starts_nocase(c, "AT+CMGL")) {
        f.kind = RawAtForm::SmsList;
    }
    return f;
}

std::string baseband_version(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 2; i < lines.size(); ++i) {
        const char* s = lines[i].c_str();
        if (i < 4) {
            const char* colon = std::strchr(s, ':');
            if (colon == nullptr) continue;
            out += skip_blanks(colon + 1);
            out += "|";
        } else {
            out += skip_blanks(s);
        }
    }
    if (out.size() > kVersionMax) out.resize(kVersionMax);
    return out;
}

int gsm_band_index(const int* bands, size_t count) {
    int mask = 0;
    for (size_t i = 0; i < count; ++i)
        if (bands[i] >= 1 && bands[i] <= 4) mask |= 1 << (bands[i] - 1);
    for (int i = 0; i < 15; ++i)
        if (gsmBandMap[i] == mask) return i;
    return 0;
}

bool lte_band_words(const int* bands, size_t count, unsigned words[5]) {
    LOG_D("requestSetLteBand count = %zu", count);
    LOG_D("requestSetLteBand set bandinfo to 0");
    for (int i = 0; i < 5; ++i) words[i] = 0;
    bool any = false;
    for (size_t k = 0; k < count && bands[k] != 0; ++k) {
        int b = bands[k];
        LOG_D("requestSetLteBand band is %d", b);
        if (b < 1 || b > 80) continue;
        int i = (b - 1) / 16, j = (b - 1) % 16;
        words[i] |= 1u << j;
        any = true;
        LOG_D("requestSetLteBand band is %d, i is %d, j is %d, band_info is %u", b, i, j, words[i]);
    }
    return any;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

void requestSendAT(int channelID, const char* cmd, size_t datalen, RIL_Token t) {
    (void)datalen;
    // The message text after the SMS prompt may hold line ends of its own.
    bool message_text = getSmsEditMode() && getSmsEditModeUseChannel() == channelID;
    // White space, line ends and a stray Ctrl-Z or Esc alone are no command: no
    // modem answers them.
    if (cmd == nullptr || *cmd == '\0' ||
        (!message_text && cmd[std::strspn(cmd, " \t\r\n\x1a\x1b")] == '\0')) {
        LOG_E("Invalid AT command");
        return complete_raw(t, RIL_E_GENERIC_FAILURE, "ERROR\r\n");
    }
    // A modem skips the blanks before the AT prefix; the command goes from the
    // prefix, where the forms, the time-outs and the masking read it.
    if (!message_text) cmd = skip_blanks(cmd);
    RawAtForm f = parse_raw_at_form(cmd);
    // The text ends at Ctrl-Z or Esc; what followed would reach the modem as a command
    // line of its own, whose prompt or reply the channel would take for a later one.
    if (message_text && goes_on_after_its_end(cmd)) {
        LOG_E("Invalid AT command: more after the message text's end");
        return complete_raw(t, RIL_E_GENERIC_FAILURE, "ERROR\r\n");
    }
    switch (f.kind) {
        case RawAtForm::MoreThanOneLine:
            if (message_text) break;
            LOG_E("Invalid AT command: a line end inside");
            return complete_raw(t, RIL_E_GENERIC_FAILURE, "ERROR\r\n");
        case RawAtForm::NoCommand:
            if (message_text) break;
            LOG_E("Invalid AT command");
            return complete_raw(t, RIL_E_GENERIC_FAILURE, "ERROR\r\n");
        case RawAtForm::CgdataTest:
            LOG_D("AT+CGDATA=?");
            break;
        case RawAtForm::CgdataNoCid:
            LOG_E("Invalid cid!!!");
            return complete_raw(t, RIL_E_GENERIC_FAILURE, "ERROR\r\n");
        case RawAtForm::CgdataUp:
            LOG_D("AT+CGDATA cid = %d", f.cid);
            break;
        case RawAtForm::CgactDownOne:
            LOG_D("AT+CGACT pdp_id = %d", f.cid);
            break;
        case RawAtForm::CgactDownAll:
            LOG_D("AT+CGACT deactivate all");
            break;
        case RawAtForm::CgactUp:
            LOG_D("AT+CGACT command");
            break;
        case RawAtForm::SnvmNoPdu:
            LOG_E("SNVM: cmd is %s pdu is NULL !", f.command.c_str());
            return complete_raw(t, RIL_E_GENERIC_FAILURE, "\r\n");
        case RawAtForm::Snvm:
            LOG_D("SNVM: cmd %s, pdu %s", f.command.c_str(), f.pdu.c_str());
            break;
        case RawAtForm::SmsRead:
        case RawAtForm::SmsList:
            __atomic_store_n(&read_sms_channelid, channelID, __ATOMIC_RELEASE);
            __atomic_store_n(&read_sms_flag, 1, __ATOMIC_RELEASE);
            LOG_D("at : CMGL flag active");
            break;
        case RawAtForm::Plain:
            break;
    }
    AtReply r;
    if (f.kind == RawAtForm::Snvm)
        r.send_snvm(channelID, f.command.c_str(), f.pdu.c_str(), "");
    else
        r.send_multiline(channelID, f.command.c_str(), "");
    if (!r.ok()) {
        clear_sms_reading();
        std::string text =
            r.final_line() ? std::string(r.final_line()) + "\r\n" : std::string("ERROR\r\n");
        return complete_raw(t, RIL_E_GENERIC_FAILURE, text);
    }
    if (f.kind == RawAtForm::SmsList) {
        complete_raw(t, RIL_E_SUCCESS, "");
        clear_sms_reading();
        LOG_D("at : CMGL flag deactivate");
        LOG_D(" ATcmd is %s", f.command.c_str());
        for (const char* line : r.lines()) raw_unsol_line(line);
        LOG_D(" ril will unsol OK after sms");
        raw_unsol_line("OK");
        return;
    }
    std::string answer;
    for (const char* line : r.lines()) answer += std::string(line) + "\r\n";
    answer += std::string(r.final_line()) + "\r\n";
    if (answer.size() > kRawAnswerMax) answer.resize(kRawAnswerMax);
    if (f.kind == RawAtForm::CgdataUp && strStartsWith(answer.c_str(), "^ORIG:"))
        raw_data_call_up(channelID, f.cid);
    if (strStartsWith(answer.c_str(), "OK")) {
        if (f.kind == RawAtForm::CgactDownOne) {
            downPdpInterface(f.cid);
            reportDataCallInactive(f.cid);
        } else if (f.kind == RawAtForm::CgactDownAll) {
            for (int cid = 1; cid <= MAX_PDN; ++cid) downPdpInterface(cid);
            RIL_onUnsolicitedResponse(RIL_UNSOL_DATA_CALL_LIST_CHANGED, nullptr, 0);
        }
    }
    if (f.kind == RawAtForm::SmsRead) {
        clear_sms_reading();
        LOG_D("at : CMGR flag deactivate");
    }
    complete_raw(t, RIL_E_SUCCESS, answer);
    if (is_command(f.command.c_str(), "AT+SFUN=5"))
        setRadioState(channelID, RADIO_STATE_OFF);
    else if (is_command(f.command.c_str(), "AT+SFUN=4"))
        setRadioState(channelID, RADIO_STATE_SIM_NOT_READY);
}

int getFastDormancyTime(int screenOn) {
    std::string v = prop_text("persist.radio.fastdormancy", "");
    int off = 2, on = 5;
    int a = 0, b = 0;
    int n = std::sscanf(v.c_str(), "%d,%d", &a, &b);
    if (n >= 1) off = a;
    if (n == 2) on = b;
    return screenOn ? on : off;
}

void onQuerySignalStrength(void* simIdPtr) {
    screen_on_signal_query(simIdPtr, false);
}

void onQuerySignalStrengthLTE(void* simIdPtr) {
    screen_on_signal_query(simIdPtr, true);
}

void reportDataCallInactive(int cid) {
    if (cid < 1 || cid > MAX_PDN) return;
    char empty[] = "";
    RIL_Data_Call_Response_v11 call = {-1, -1, cid, 0, empty, empty, empty, empty, empty, empty, 0};
    RIL_onUnsolicitedResponse(RIL_UNSOL_DATA_CALL_LIST_CHANGED, &call, sizeof call);
}

void downPdpInterface(int cid) {
    if (cid < 1 || cid > MAX_PDN) return;
    char eth[16];
    ps_eth_prefix(eth);
    std::string name = eth_name(cid);
    LOG_D("set IPRouter linker = %s", name.c_str());
    downNetcard(cid, eth);
    ifc_remove_default_route(name.c_str());
    std::string type = eth_prop(cid - 1, "ip_type", "0");
    if (type == "2" || type == "3") ril_property_set("ctl.stop", ("dhcpcd_ipv6:" + name).c_str());
    ril_property_set(("net." + name + ".ip_type").c_str(), "0");
}

}  // extern "C"

namespace {

void request_imei(int, void*, size_t, RIL_Token t, int channelID) {
    complete_numeric_line(channelID, "AT+CGSN", t);
}

void request_raw_at(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    const char* cmd = data != nullptr && datalen >= sizeof(char*)
                          ? static_cast<const char* const*>(data)[0]
                          : nullptr;
    requestSendAT(channelID, cmd, datalen, t);
}

const RequestEntry kMiscRequests[] = {
    {RIL_REQUEST_GET_IMEI, request_imei},
    {RIL_REQUEST_GET_IMEISV, requestOnChannel<request_imeisv>},
    {RIL_REQUEST_BASEBAND_VERSION, requestOnChannel<request_baseband>},
    {RIL_REQUEST_SET_MUTE, requestWithData<request_set_mute>},
    {RIL_REQUEST_GET_MUTE, requestOnChannel<request_get_mute>},
    {RIL_REQUEST_OEM_HOOK_STRINGS, request_raw_at},
    {RIL_REQUEST_SCREEN_STATE, requestWithData<request_screen_state>},
    {RIL_REQUEST_GET_HARDWARE_CONFIG, requestWithToken<request_hardware_config>},
    {RIL_REQUEST_GET_BAND_INFO, requestOnChannel<request_band_info>},
    {RIL_REQUEST_SET_BAND_INFO_MODE, kIntBySuccess, "AT+SPCLB=%d"},
    {RIL_REQUEST_SET_OPERATOR_CAPABILITY, kIntBySuccess, "AT+SPOPRCAP=1,1,%d"},
    {RIL_REQUEST_SET_IMEI, requestWithData<request_set_imei>},
    {RIL_REQUEST_SET_IMEISV, requestWithData<request_set_imeisv>},
    {RIL_REQUEST_SET_GSM_BAND, requestWithData<request_gsm_band>},
    {RIL_REQUEST_SET_WCDMA_BAND, requestWithData<request_wcdma_band>},
    {RIL_REQUEST_SET_LTE_BAND, requestWithData<request_lte_band>},
};

}  // namespace

int processMiscRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kMiscRequests, request, data, datalen, t, channelID);
}

extern "C" {

int processMiscUnsolicited(int simId, const char* line) {
    (void)simId;
    if (line == nullptr) return 0;
    if (strStartsWith(line, "+CTZV:")) {
        std::vector<char> buf(line, line + std::strlen(line) + 1);
        char* cur = buf.data();
        char* nitz = nullptr;
        if (at_tok_start(&cur) < 0 || at_tok_nextstr(&cur, &nitz) < 0 || *nitz == '\0') {
            LOG_E("invalid NITZ line %s\n", line);
            return 1;
        }
        RIL_onUnsolicitedResponse(RIL_UNSOL_NITZ_TIME_RECEIVED, nitz, std::strlen(nitz) + 1);
        return 1;
    }
    if (strStartsWith(line, "+SPCLB:")) {
        const char* rest = skip_blanks(line + std::strlen("+SPCLB:"));
        RIL_onUnsolicitedResponse(RIL_UNSOL_BAND_INFO, rest, std::strlen(rest) + 1);
        return 1;
    }
    return 0;
}

}  // extern "C"
