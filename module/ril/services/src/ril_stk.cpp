// The SIM toolkit family: proactive commands from the modem to the radio
// daemon (held back until its toolkit service runs), terminal responses,
// envelopes and the other toolkit requests back to the modem, and the
// toolkit's unsolicited lines.
#include "kestrel/ril_stk.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/log.h"
#include "family_kit.h"
#include "kestrel/at_tok.h"
#include "kestrel/atchannel.h"
#include "kestrel/ps_service.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_conv.h"
#include "kestrel/ril_frame.h"
#include "kestrel/ril_sim.h"
#include "kestrel/ril_stk_bip.h"
#include "kestrel/ril_stk_parser.h"
#include "kestrel/ril_stk_refresh.h"
#include "kestrel/ril_stk_response.h"

extern "C" {
int s_stkServiceRunning[SIM_COUNT] = {0};
}

namespace kestrel {
namespace {

constexpr int kInvalidArguments = 44;

// Guards the stored command (a command that came while the toolkit service
// was not running) and the service flag's changes here.
pthread_mutex_t s_stkMutex = PTHREAD_MUTEX_INITIALIZER;
bool s_hasStoredCommand[SIM_COUNT] = {false};
std::string s_storedCommand[SIM_COUNT];

bool send_quoted(int channelID, const char* command, const char* prefix, const char* hex) {
    std::string cmd = std::string(command) + "=\"" + hex + "\"";
    AtReply r;
    r.send_multiline(channelID, cmd.c_str(), prefix);
    return r.ok();
}

void request_profile(int channelID, RIL_Token t) {
    AtReply r;
    r.send_singleline(channelID, "AT+SPUSATPROFILE?", "+SPUSATPROFILE:");
    if (const char* line = r.first_line())
        complete_text(t, line);
    else
        complete_error(t);
}

// An envelope or, with a terminal response, the host's answer to a proactive command.
void request_hex_command(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    bool terminal = request == RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE;
    const char* hex = request_text(data, datalen);
    if (hex == nullptr || *hex == '\0') {
        LOG_E("data is invalid");
        return complete_request(t, kInvalidArguments);
    }
    if (!requestTextOk(hex, REQUEST_TEXT_HEX)) return complete_error(t);
    if (terminal && stkOpenChannelDialogPending(0)) {
        // the user's answer to an OPEN CHANNEL's DISPLAY TEXT
        stkConfirmOpenChannel(0, hex);
        return complete_request(t, RIL_E_SUCCESS);
    }
    bool ok = terminal ? send_quoted(channelID, "AT+SPUSATTERMINAL", "+SPUSATTERMINAL:", hex)
                       : send_quoted(channelID, "AT+SPUSATENVECMD", "+SPUSATENVECMD:", hex);
    complete_request(t, ok ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

void request_call_setup(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(int)) return complete_error(t);
    complete_by_success(
        channelID, *static_cast<int*>(data) != 0 ? "AT+SPUSATCALLSETUP=1" : "AT+SPUSATCALLSETUP=0",
        t);
}

void request_service_running(int channelID, RIL_Token t) {
    std::string stored;
    bool has = false;
    pthread_mutex_lock(&s_stkMutex);
    __atomic_store_n(&s_stkServiceRunning[0], 1, __ATOMIC_RELEASE);
    has = s_hasStoredCommand[0];
    stored.swap(s_storedCommand[0]);
    s_hasStoredCommand[0] = false;
    pthread_mutex_unlock(&s_stkMutex);
    if (has) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_STK_PROACTIVE_COMMAND, stored.c_str(), stored.size());
        return complete_request(t, RIL_E_SUCCESS);
    }
    AtReply r;
    r.send_singleline(channelID, "AT+SPUSATPROFILE?", "+SPUSATPROFILE:");
    complete_request(t, r.ok() ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

void request_active_apn(int channelID, RIL_Token t) {
    std::string apn;
    if (!stk_active_apn(channelID, false, apn)) return complete_error(t);
    complete_text(t, apn);
}

// The quoted hex text after a line's prefix, or "" when it is missing or not hex.
std::string quoted_hex(const char* line) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    char* s = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextstr(&cur, &s) < 0 || *s == '\0' ||
        !requestTextOk(s, REQUEST_TEXT_HEX))
        return "";
    return s;
}

void raise_text(int id, const std::string& text) {
    RIL_onUnsolicitedResponse(id, text.c_str(), text.size());
}

// "%s fail" with the line as it may be logged.
void log_bad_line(const char* line) {
    char shown[MAX_AT_RESPONSE + 1];
    LOG_E("%s fail", stkTraceFilter(line, shown, sizeof shown));
}

void on_proactive_command(int simId, const char* line) {
    std::string hex = quoted_hex(line);
    if (hex.empty()) {
        log_bad_line(line);
        return;
    }
    int type = stkCommandType(hex.c_str());
    switch (type) {
        case STK_REFRESH:
            retrieveRefresh(simId, hex.c_str());
            raise_text(RIL_UNSOL_STK_PROACTIVE_COMMAND, hex);
            return;
        case STK_CLOSE_CHANNEL:
            raise_text(RIL_UNSOL_STK_PROACTIVE_COMMAND, hex);
            [[fallthrough]];
        case STK_OPEN_CHANNEL:
        case STK_RECEIVE_DATA:
        case STK_SEND_DATA:
        case STK_GET_CHANNEL_STATUS:
            // the worker sends AT commands: never on the reader thread
            try {
                std::thread([simId, hex, type] {
                    if (type == STK_OPEN_CHANNEL) stkPrepareOpenChannel(simId);
                    bipCommandThread(simId, hex.c_str());
                }).detach();
            } catch (const std::system_error& e) {
                LOG_E("Failed to create createSocketThread errno: %d", e.code().value());
            }
            return;
        default:
            break;
    }
    pthread_mutex_lock(&s_stkMutex);
    bool running = __atomic_load_n(&s_stkServiceRunning[0], __ATOMIC_ACQUIRE) != 0;
    bool present = isSimPresent(0) == 1;
    if (present && running) {
        pthread_mutex_unlock(&s_stkMutex);
        return raise_text(RIL_UNSOL_STK_PROACTIVE_COMMAND, hex);
    }
    if (!present) __atomic_store_n(&s_stkServiceRunning[0], 0, __ATOMIC_RELEASE);
    s_storedCommand[0] = hex;
    s_hasStoredCommand[0] = true;
    pthread_mutex_unlock(&s_stkMutex);
    std::string shown(hex.size(), '\0');
    maskProCommand(hex.c_str(), static_cast<int>(hex.size()), &shown[0]);
    LOG_D("STK service is not running [%s]", shown.c_str());
}

void on_call_control(const char* line) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    int v[4];
    bool ok = at_tok_start(&cur) == 0;
    for (int i = 0; ok && i < 4; ++i) ok = at_tok_nextint(&cur, &v[i]) == 0;
    if (ok && v[3] != 0) {
        char* alpha = nullptr;
        ok = at_tok_nextstr(&cur, &alpha) == 0 && *alpha;
        std::string text = ok ? alpha : "";
        int more;
        for (int i = 0; ok && i < 4; ++i) ok = at_tok_nextint(&cur, &more) == 0;
        char* rest = nullptr;
        ok = ok && at_tok_nextstr(&cur, &rest) == 0;
        if (ok) return raise_text(RIL_UNSOL_STK_CC_ALPHA_NOTIFY, text);
    }
    LOG_E("%s fail", line);
}

}  // namespace

// The APN in use: the third field of the first "+SPIPCONTEXT:" line whose first
// number is 1. With offerFifth an empty one offers the line's fifth field and
// the search goes on (the last offer is taken at the end).
bool stk_active_apn(int channelID, bool offerFifth, std::string& out) {
    AtReply r;
    r.send_multiline(channelID, "AT+SPIPCONTEXT?", "+SPIPCONTEXT:");
    AtReply rewritten;
    bool ok = r.ok() && cgdcont_read_cmd_rsp(r.record(), rewritten.receive()) == 0;
    std::string apn, offered;
    for (char* cur : ok ? rewritten.lines() : ReplyLines(nullptr)) {
        int first = 0;
        char *skip = nullptr, *third = nullptr, *fourth = nullptr, *fifth = nullptr;
        bool read = at_tok_start(&cur) == 0 && at_tok_nextint(&cur, &first) == 0;
        if (read && first != 1) continue;
        read = read && at_tok_nextstr(&cur, &skip) == 0 && at_tok_nextstr(&cur, &third) == 0;
        if (read && *third) {
            apn = third;
            break;
        }
        // an unreadable line, or one with neither name, ends without a name
        if (!read || !offerFifth || at_tok_nextstr(&cur, &fourth) < 0 ||
            at_tok_nextstr(&cur, &fifth) < 0 || *fifth == '\0') {
            offered.clear();
            break;
        }
        offered = fifth;
    }
    if (apn.empty()) apn = offered;
    out = apn;
    return !apn.empty();
}

// Forgets the stored command and the service flag (a modem reset; tests).
void stk_clear_service_state() {
    pthread_mutex_lock(&s_stkMutex);
    s_storedCommand[0].clear();
    s_hasStoredCommand[0] = false;
    __atomic_store_n(&s_stkServiceRunning[0], 0, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&s_stkMutex);
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

const char* stkTraceFilter(const char* line, char* buf, size_t size) {
    static const char* const kCommandLines[] = {
        "+SPUSATPROCMDIND:", "+SPUSATDISPLAY:", "+SPUSATSETUPCALL:"};
    const char* rest = nullptr;
    for (const char* p : kCommandLines)
        if (line != nullptr && strStartsWith(line, p)) rest = line + std::strlen(p);
    if (rest == nullptr) return line;
    size_t n = std::strlen(line);
    if (buf == nullptr || n >= size) return "<hidden>";
    std::memcpy(buf, line, n + 1);
    // the command is the line's first field, as the tokenizer reads it
    char* hex = buf + (rest - line);
    hex += std::strspn(hex, " ");
    bool quoted = *hex == '"';
    if (quoted) ++hex;
    size_t len = std::strcspn(hex, quoted ? "\"" : ",");
    char end = hex[len];
    maskProCommand(hex, static_cast<int>(len), hex);
    hex[len] = end;
    return buf;
}

int stkCommandType(const char* hex) {
    if (hex == nullptr) return -1;
    size_t n = std::strlen(hex);
    // the command details' type follows a one- or two-byte BER length
    size_t at = n > 2 && hex[2] >= '8' ? 12 : 10;
    if (n < at + 2) return -1;
    int hi = hexCharToInt(hex[at]), lo = hexCharToInt(hex[at + 1]);
    if (hi < 0 || lo < 0) return -1;
    int type = hi * 16 + lo;
    LOG_D("cmdType: %d", type);
    return type;
}

}  // extern "C"

namespace {

const RequestEntry kStkRequests[] = {
    {RIL_REQUEST_STK_GET_PROFILE, requestOnChannel<request_profile>},
    {RIL_REQUEST_STK_SEND_ENVELOPE_COMMAND, request_hex_command},
    {RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE, request_hex_command},
    {RIL_REQUEST_STK_HANDLE_CALL_SETUP_REQUESTED_FROM_SIM, requestWithData<request_call_setup>},
    {RIL_REQUEST_REPORT_STK_SERVICE_IS_RUNNING, requestOnChannel<request_service_running>},
    {RIL_REQUEST_STK_GET_ACTIVE_APN, requestOnChannel<request_active_apn>},
};

}  // namespace

int processStkRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kStkRequests, request, data, datalen, t, channelID);
}

extern "C" {

int processStkUnsolicited(int simId, const char* line) {
    if (line == nullptr) return 0;
    if (strStartsWith(line, "+SPUSATENDSESSIONIND")) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_STK_SESSION_END, nullptr, 0);
        return 1;
    }
    if (strStartsWith(line, "+SPUSATPROCMDIND:")) {
        on_proactive_command(simId, line);
        return 1;
    }
    if (strStartsWith(line, "+SPUSATDISPLAY:")) {
        std::string hex = quoted_hex(line);
        if (hex.empty()) {
            log_bad_line(line);
            return 1;
        }
        if (stkCommandType(hex.c_str()) == STK_SEND_DTMF) startStkSendDtmf(simId, hex.c_str());
        raise_text(RIL_UNSOL_STK_EVENT_NOTIFY, hex);
        return 1;
    }
    if (strStartsWith(line, "+SPUSATSETUPCALL:")) {
        std::string hex = quoted_hex(line);
        if (hex.empty())
            log_bad_line(line);
        else
            raise_text(RIL_UNSOL_STK_PROACTIVE_COMMAND, hex);
        return 1;
    }
    if (strStartsWith(line, "+SPUSATREFRESH:")) {
        onStkRefreshResult(simId, line);
        return 1;
    }
    if (strStartsWith(line, "+SPUSATCALLCTRL:")) {
        on_call_control(line);
        return 1;
    }
    return 0;
}

}  // extern "C"
