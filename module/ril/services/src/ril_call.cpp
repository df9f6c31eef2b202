// Call requests: dial (normal and emergency), hang-up and the CHLD family, DTMF,
// answer, current calls, the last call's cause, and the IMS, video-call and
// Wi-Fi calling requests of the vendor interface.
#include "kestrel/ril_call.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "common/device_path.h"
#include "common/device_size.h"
#include "common/log.h"
#include "common/runner.h"
#include "family_kit.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_property.h"

KR_ASSERT_DEVICE_SIZE(RIL_Call_VoLTE, 84);
KR_ASSERT_DEVICE_SIZE(RIL_LastCallFailCauseInfo, 8);
KR_ASSERT_DEVICE_SIZE(RIL_Dial, 8);

extern "C" {
int s_callFailCause[SIM_COUNT] = {65535};
pthread_mutex_t s_callMutex[SIM_COUNT] = {PTHREAD_MUTEX_INITIALIZER};
int s_videoCallId = -1;
int s_maybeAddCall = 0;
// isSimPresent belongs to the SIM family.
int isSimPresent(int simId);
}

namespace kestrel {
namespace {

constexpr int kNoCause = 65535;
constexpr const char* kAnonymousIdentity = "anonymous@anonymous.invalid";

// The network's emergency list per SIM. The text is replaced by request 4028
// while dials read it, so both go through the mutex.
pthread_mutex_t s_eccListMutex = PTHREAD_MUTEX_INITIALIZER;
bool s_eccListStored[SIM_COUNT] = {false};
std::string s_realEccList[SIM_COUNT];

// Pending DTMF tones per SIM, oldest first.
pthread_mutex_t s_dtmfMutex[SIM_COUNT] = {PTHREAD_MUTEX_INITIALIZER};
std::deque<char> s_DTMFList[SIM_COUNT];

// The number of calls of the last current-calls reply.
pthread_mutex_t s_callCountMutex = PTHREAD_MUTEX_INITIALIZER;
int s_callCount = 0;

// A dial the family starts itself (a redial after an unsolicited line) has no
// token: its completions are dropped.
void by_success(int channelID, const std::string& cmd, RIL_Token t) {
    complete_command(channelID, cmd, t, Completion::CallBySuccess);
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[600];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(n, sizeof buf - 1));
}

// A DTMF tone: a digit, '*', '#' or A-D.
bool tone_ok(char tone) {
    return tone != '\0' && std::strchr("0123456789*#ABCDabcd", tone) != nullptr;
}

// Free text for a quoted field; outside quotes a ';' would chain a command.
bool field_text_ok(const char* text, bool unquoted = false) {
    return requestTextOk(text, REQUEST_TEXT_FREE) && !(unquoted && std::strchr(text, ';'));
}

const char* clir_suffix(int clir) {
    return clir == 1 ? "I" : clir == 2 ? "i" : "";
}

void reset_fail_cause(int simId) {
    pthread_mutex_lock(&s_callMutex[simId]);
    s_callFailCause[simId] = kNoCause;
    pthread_mutex_unlock(&s_callMutex[simId]);
}

// A dial completes by its send: the call's progress comes in lines of its own.
void send_dial(int channelID, const std::string& cmd, RIL_Token t) {
    reset_fail_cause(0);
    complete_command(channelID, cmd, t, Completion::CallByResult);
}

void request_dial(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(RIL_Dial))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    const RIL_Dial* dial = static_cast<const RIL_Dial*>(data);
    if (!requestTextOk(dial->address, REQUEST_TEXT_DIAL)) {
        LOG_E("dial: refused number");
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    }
    int category = -1;
    if (isEccNumber(0, dial->address, &category))
        dialEmergencyNumber(channelID, dial->address, dial->clir, category, t);
    else
        dialNormalNumber(channelID, dial->address, dial->clir, t);
}

void request_dial_string(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* s = request_text_at(data, datalen, 0);
    if (!field_text_ok(s, true) || *s == '\0') return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    send_dial(channelID, format("ATD=%s", s), t);
}

// The calls of "AT+CLCC", their texts in the reply; false when the command failed.
bool list_clcc(int channelID, AtReply& reply, std::vector<RIL_Call>& calls) {
    reply.send_multiline(channelID, "AT+CLCC", "+CLCC:");
    if (!reply.ok()) return false;
    for (char* line : reply.lines()) {
        RIL_Call c;
        if (callFromCLCCLine(line, &c) == 0) calls.push_back(c);
    }
    return true;
}

void request_hangup(int channelID, void* data, size_t datalen, RIL_Token t) {
    int index = 0;
    if (!request_int_at(data, datalen, 0, index))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    AtReply r;
    r.send_multiline(channelID, "AT+CLCC", "+CLCC:");
    if (r.ok() && r.lines().size() == 1) {
        LOG_W("\n\nThere will be no call, so mute speaker now to avoid noise pop sound\n\n");
        common::RunOptions quiet;
        quiet.quiet = true;
        quiet.timeout_ms = 5000;
        common::run_program(
            {"alsa_amixer", "cset", "-c", "phone", "name=Speaker Playback Switch", "0"}, quiet);
    }
    by_success(channelID, format("AT+CHLD=7%d", index), t);
}

void request_current_calls(int channelID, RIL_Token t) {
    AtReply r;
    r.send_multiline(channelID, "AT+CLCCS", "+CLCCS:");
    if (!r.ok()) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    int lines = static_cast<int>(r.lines().size());
    process_calls(lines);
    std::vector<RIL_Call_VoLTE> records(static_cast<size_t>(lines));
    std::vector<RIL_Call_VoLTE*> pointers;
    s_maybeAddCall = 0;
    bool firstMpty = true;
    int nextMptyIndex = 7;
    size_t used = 0;
    for (char* line : r.lines()) {
        RIL_Call_VoLTE* rec = &records[used];
        std::memset(rec, 0, sizeof *rec);
        if (callFromCLCCLineVoLTE(line, rec) != 0) continue;  // the slot is reused
        // A conference's members after the first get indexes from the top down.
        if (rec->mpty == 2) {
            if (!firstMpty) rec->index = nextMptyIndex--;
            firstMpty = false;
        }
        pointers.push_back(rec);
        ++used;
    }
    if (pointers.empty())
        complete_if_token(t, RIL_E_SUCCESS);
    else
        complete_if_token(t, RIL_E_SUCCESS, pointers.data(),
                          pointers.size() * sizeof(RIL_Call_VoLTE*));
}

void request_dtmf_start(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < 1) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    char tone = *static_cast<const char*>(data);
    if (!tone_ok(tone)) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    pthread_mutex_lock(&s_dtmfMutex[0]);
    s_DTMFList[0].push_back(tone);
    pthread_mutex_unlock(&s_dtmfMutex[0]);
    int sdtmf = AtReply().send(channelID, format("AT+SDTMF=1,\"%c\",0", tone));
    bool evts = send_ok(channelID, format("AT+EVTS=1,%c", tone));
    bool ok = sdtmf == 0 && evts;
    complete_if_token(t, ok ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

void request_dtmf_stop(int channelID, RIL_Token t) {
    pthread_mutex_lock(&s_dtmfMutex[0]);
    bool empty = s_DTMFList[0].empty();
    char tone = empty ? 0 : s_DTMFList[0].front();
    pthread_mutex_unlock(&s_dtmfMutex[0]);
    if (empty) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    int sdtmf = AtReply().send(channelID, "AT+SDTMF=0");
    bool evts = send_ok(channelID, format("AT+EVTS=0,%c", tone));
    bool ok = sdtmf == 0 && evts;
    complete_if_token(t, ok ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
    pthread_mutex_lock(&s_dtmfMutex[0]);
    if (!s_DTMFList[0].empty()) s_DTMFList[0].pop_front();
    pthread_mutex_unlock(&s_dtmfMutex[0]);
}

void request_release_by_state(int channelID, void* data, size_t datalen, RIL_Token t) {
    int mode = 0;
    if (!request_int_at(data, datalen, 0, mode)) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    if (mode != 0) {
        AtReply r;
        std::vector<RIL_Call> calls;
        if (!list_clcc(channelID, r, calls)) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
        for (const RIL_Call& c : calls) {
            bool release = (c.state == 0 && (mode == 1 || mode == 3)) ||
                           (c.state == 1 && (mode == 2 || mode == 3));
            if (release && !send_ok(channelID, format("AT+CHLD=7%d", c.index)))
                return complete_if_token(t, RIL_E_GENERIC_FAILURE);
        }
    }
    by_success(channelID, "AT+CHLD=2", t);
}

// A single-line query answered with the integer of one field (4 bytes).
void query_int(int channelID, const char* cmd, const char* prefix, int field, RIL_Token t,
               bool zero_when_unreadable = false) {
    QueryLine q;
    int value = 0;
    bool ok = query_line(channelID, cmd, prefix, q);
    for (int i = 0; i < field && ok; ++i) ok = at_tok_nextstr(&q.cur, nullptr) == 0;
    if (ok && at_tok_nextint(&q.cur, &value) < 0) {
        value = 0;
        ok = zero_when_unreadable;
    }
    if (ok)
        complete_if_token(t, RIL_E_SUCCESS, &value, sizeof value);
    else
        complete_if_token(t, RIL_E_GENERIC_FAILURE);
}

// Query rows: the first field's integer, the same or 0 when it cannot be read,
// and the third field's.
void int_answer_row(const RequestEntry& row, void*, size_t, RIL_Token t, int channelID) {
    query_int(channelID, row.command, row.prefix, 0, t);
}
void int_or_zero_answer_row(const RequestEntry& row, void*, size_t, RIL_Token t, int channelID) {
    query_int(channelID, row.command, row.prefix, 0, t, true);
}
void third_int_answer_row(const RequestEntry& row, void*, size_t, RIL_Token t, int channelID) {
    query_int(channelID, row.command, row.prefix, 2, t);
}

void request_set_ims_voice(int channelID, void* data, size_t datalen, RIL_Token t) {
    LOG_D("ril_call RIL_REQUEST_SET_IMS_VOICE_CALL_AVAILABILITY enter !");
    int want = 0;
    if (!request_int_at(data, datalen, 0, want)) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    QueryLine q;
    int current = -1;
    if (!query_line(channelID, "AT+CAVIMS?", "+CAVIMS:", q) || at_tok_nextint(&q.cur, &current) < 0)
        current = -1;
    if (current == want) return complete_if_token(t, RIL_E_SUCCESS);
    by_success(channelID, format("AT+CAVIMS=%d", want), t);
}

void request_video_change(int channelID, void* data, size_t datalen, RIL_Token t) {
    int id = 0, type = 0;
    if (!request_int_at(data, datalen, 0, id) || !request_int_at(data, datalen, 1, type))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    const char* fmt;
    switch (type) {
        case 1:
        case 4:
        case 5:
            fmt = "AT+CCMMD=%d,2,\"m=video\"";
            break;
        case 2:
            fmt = "AT+CCMMD=%d,2,\"m=video/a=sendonly\"";
            break;
        case 3:
            fmt = "AT+CCMMD=%d,2,\"m=video/a=recvonly\"";
            break;
        case 9:
            fmt = "AT+CCMMD=%d,1,\"m=video/a=sendonly\"";
            break;
        case 10:
            fmt = "AT+CCMMD=%d,1,\"m=video/a=recvonly\"";
            break;
        default:
            fmt = "AT+CCMMD=%d,1,\"m=audio\"";
            break;
    }
    by_success(channelID, format(fmt, id), t);
}

void request_video_answer(int channelID, void* data, size_t datalen, RIL_Token t) {
    int id = 0, type = 0, accept = 0;
    if (!request_int_at(data, datalen, 0, id) || !request_int_at(data, datalen, 1, type) ||
        !request_int_at(data, datalen, 2, accept))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    const char* media = type == 1001   ? "m=video"
                        : type == 1002 ? "m=video/a=sendonly"
                        : type == 1003 ? "m=video/a=recvonly"
                                       : nullptr;
    // No modem answers an empty line: another type would hold the channel
    // for the whole default timeout only to fail.
    if (media == nullptr) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    by_success(channelID, format("AT+CCMMD=%d,%d,\"%s\"", id, accept ? 3 : 4, media), t);
}

// A row whose request's data is one text, sent inside the quotes of its command.
void quoted_text_row(const RequestEntry& row, void* data, size_t datalen, RIL_Token t,
                     int channelID) {
    const char* s = request_text(data, datalen);
    if (!field_text_ok(s)) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    by_success(channelID, format(row.command, s), t);
}

void request_wifi_calling(int channelID, void* data, size_t datalen, RIL_Token t) {
    int v = 0;
    if (!request_int_at(data, datalen, 0, v)) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    std::string cmd = v == 0 || v == 1   ? format("AT+VOWFREG=%d", v)
                      : v == 4 || v == 5 ? format("AT+IMSWFATT=%d", v == 5 ? 1 : 0)
                                         : format("AT+IMSHORST=%d", v);
    complete_command(channelID, cmd, t, Completion::CallByResult);
}

struct WifiInfo {
    int value;
    char* text;
};

void request_wifi_info(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(WifiInfo))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    const WifiInfo* w = static_cast<const WifiInfo*>(data);
    if (!field_text_ok(w->text)) return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    by_success(channelID, format("AT+IMSHOWFINF=%d,\"%s\"", w->value, w->text), t);
}

void request_call_hold(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    int id = 0, type = 0;
    if (!request_int_at(data, datalen, 0, id) || !request_int_at(data, datalen, 1, type))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    int base = (request - RIL_REQUEST_CALL_HOLD_CONTROL_1) * 2;  // 0, 2, 4
    by_success(channelID, format("AT+SPCHLD=%d,%d", base + (type == 0 ? 2 : 1), id), t);
}

void request_vowifi_call_info(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* s = request_text_at(data, datalen, 0);
    if (s == nullptr || *s == '\0' || !field_text_ok(s, true) || std::strlen(s) > 495)
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    send_ignored(channelID, format("AT+VOWIFCALLINF=%s", s));
    complete_if_token(t, RIL_E_SUCCESS);
}

void request_video_send(int channelID, void* data, size_t datalen, RIL_Token t) {
    int a = 0, b = 0, c = 0;
    if (!request_int_at(data, datalen, 0, a) || !request_int_at(data, datalen, 1, b))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    std::string cmd = datalen < 3 * sizeof(int) || !request_int_at(data, datalen, 2, c)
                          ? format("AT+SPDVTSEND=%d,%d", a, b)
                          : format("AT+SPDVTSEND=%d,%d,%d", a, b, c);
    by_success(channelID, cmd, t);
}

void request_store_ecc_list(int, void* data, size_t datalen, RIL_Token t) {
    std::string list;
    if (data != nullptr && datalen > 0)
        list.assign(static_cast<const char*>(data),
                    strnlen(static_cast<const char*>(data), datalen - 1));
    pthread_mutex_lock(&s_eccListMutex);
    s_realEccList[0] = list;
    s_eccListStored[0] = true;
    pthread_mutex_unlock(&s_eccListMutex);
    complete_if_token(t, RIL_E_SUCCESS);
}

int map_fail_cause(int c) {
    switch (c) {
        case 0:
        case 3:
        case 16:
        case 301:
        case 999:
            return 16;
        case 1:
        case 22:
        case 28:
            return 1;
        case 8:
            return 240;
        case 17:
        case 21:
            return 17;
        case 34:
        case 38:
        case 41:
        case 42:
        case 44:
        case 47:
            return 34;
        case 68:
        case 241:
            return c;
        case 302:
            return 243;
        default:
            return kNoCause;
    }
}

bool in_list(const std::string& list, const char* number) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (list.compare(start, comma - start, number) == 0) return true;
        start = comma + 1;
    }
    return false;
}

}  // namespace

std::string stored_ecc_list(int simId, bool* stored) {
    if (simId < 0 || simId >= SIM_COUNT) return "";
    pthread_mutex_lock(&s_eccListMutex);
    std::string list = s_realEccList[simId];
    if (stored) *stored = s_eccListStored[simId];
    pthread_mutex_unlock(&s_eccListMutex);
    return list;
}

void reset_call_state() {
    pthread_mutex_lock(&s_eccListMutex);
    s_realEccList[0].clear();
    s_eccListStored[0] = false;
    pthread_mutex_unlock(&s_eccListMutex);
    pthread_mutex_lock(&s_dtmfMutex[0]);
    s_DTMFList[0].clear();
    pthread_mutex_unlock(&s_dtmfMutex[0]);
    reset_fail_cause(0);
    pthread_mutex_lock(&s_callCountMutex);
    s_callCount = 0;
    pthread_mutex_unlock(&s_callCountMutex);
    s_videoCallId = -1;
    s_maybeAddCall = 0;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

int isEccNumber(int simId, const char* number, int* category) {
    if (number == nullptr || *number == '\0' || simId < 0 || simId >= SIM_COUNT) return 0;
    bool stored = false;
    std::string list = stored_ecc_list(simId, &stored);
    if (!stored) {
        char prop[PROPERTY_VALUE_MAX] = "";
        ril_property_get("ro.ril.ecclist", prop, "");
        const char* fallback = prop[0] != '\0'            ? prop
                               : isSimPresent(simId) == 1 ? "112,911"
                                                          : "112,911,000,08,110,118,119,999";
        return in_list(fallback, number) ? 1 : 0;
    }
    // "<mcc>,<number>@<category>,...": the country code is not a number to dial.
    size_t start = list.find(',');
    while (start != std::string::npos) {
        ++start;
        size_t comma = list.find(',', start);
        std::string element =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t at = element.find('@');
        if (element.compare(0, at, number) == 0) {
            if (at != std::string::npos && category != nullptr) {
                char* end = nullptr;
                long cat = std::strtol(element.c_str() + at + 1, &end, 10);
                if (end != element.c_str() + at + 1) *category = static_cast<int>(cat);
            }
            return 1;
        }
        start = comma;
    }
    return 0;
}

int callFromCLCCLine(char* line, RIL_Call* p_call) {
    if (line == nullptr || p_call == nullptr) return -1;
    std::memset(p_call, 0, sizeof *p_call);
    char* cur = line;
    int dir = 0, mode = 0, mpty = 0;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &p_call->index) < 0 ||
        at_tok_nextint(&cur, &dir) < 0 || at_tok_nextint(&cur, &p_call->state) < 0 ||
        p_call->state < 0 || p_call->state > 5 || at_tok_nextint(&cur, &mode) < 0 ||
        at_tok_nextint(&cur, &mpty) < 0) {
        LOG_E("invalid CLCC line\n");
        return -1;
    }
    p_call->isMT = dir != 0;
    p_call->isVoice = mode == 0;
    p_call->isMpty = static_cast<char>(mpty);
    if (at_tok_hasmore(&cur)) {
        if (at_tok_nextstr(&cur, &p_call->number) < 0 ||
            (at_tok_hasmore(&cur) && at_tok_nextint(&cur, &p_call->toa) < 0)) {
            LOG_E("invalid CLCC line\n");
            return -1;
        }
        while (at_tok_hasmore(&cur)) at_tok_nextstr(&cur, &p_call->lastField);
    }
    if (p_call->state == 1 || p_call->state == 5) s_maybeAddCall = 1;
    return 0;
}

int callFromCLCCLineVoLTE(char* line, RIL_Call_VoLTE* p_call) {
    if (line == nullptr || p_call == nullptr) return -1;
    static char kBlank[] = " ";
    char* cur = line;
    int dir = 0, stat = 0;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &p_call->index) < 0 ||
        at_tok_nextint(&cur, &dir) < 0) {
        LOG_E("invalid CLCCS line\n");
        return -1;
    }
    p_call->isMT = static_cast<char>(dir);
    // A missing optional field takes its default.
    auto optional_int = [&](int* out, int dflt, const char* name) {
        if (at_tok_nextint(&cur, out) < 0) {
            LOG_E("invalid CLCCS line:%s", name);
            *out = dflt;
        }
    };
    optional_int(&p_call->negStatusPresent, 0, "negStatusPresent");
    optional_int(&p_call->negStatus, 0, "negStatus");
    if (at_tok_nextstr(&cur, &p_call->mediaDescription) < 0) {
        LOG_E("invalid CLCCS line:%s", "mediaDescription");
        p_call->mediaDescription = kBlank;
    }
    optional_int(&p_call->mode, 0, "mode");
    if (at_tok_nextint(&cur, &stat) < 0) {
        LOG_E("invalid CLCCS line\n");
        return -1;
    }
    switch (stat) {
        case 2:
        case 3:
        case 11:
            p_call->state = 2;
            break;
        case 4:
            p_call->state = 3;
            break;
        case 5:
            p_call->state = 4;
            break;
        case 6:
            p_call->state = 0;
            break;
        case 12:
            p_call->state = 5;
            break;
        case 13:
        case 14:
            p_call->state = 1;
            break;
        default:
            LOG_E("invalid CLCCS line\n");
            return -1;
    }
    optional_int(&p_call->mpty, 0, "mpty");
    optional_int(&p_call->numberType, 2, "numberType");
    optional_int(&p_call->toa, 128, "toa");
    if (at_tok_hasmore(&cur)) {
        if (at_tok_nextstr(&cur, &p_call->number) < 0) return 0;  // the rest stays zero
        if (std::strstr(p_call->number, kAnonymousIdentity)) *p_call->number = '\0';
        int localHold = 0;
        if (at_tok_hasmore(&cur)) at_tok_nextint(&cur, &p_call->prioritypresent);
        if (at_tok_hasmore(&cur)) at_tok_nextint(&cur, &p_call->priority);
        if (at_tok_hasmore(&cur)) at_tok_nextint(&cur, &p_call->CliValidityPresent);
        if (at_tok_hasmore(&cur)) at_tok_nextint(&cur, &p_call->numberPresentation);
        if (at_tok_hasmore(&cur) && at_tok_nextint(&cur, &localHold) == 0 && localHold != 0) {
            LOG_D("CLCCS->localHold:%d \n", localHold);
            p_call->state = 1;
        }
    }
    if (p_call->state == 1 || p_call->state == 5) s_maybeAddCall = 1;
    return 0;
}

void process_calls(int countCalls) {
    pthread_mutex_lock(&s_callCountMutex);
    if (s_callCount != 0 && countCalls == 0) {
        LOG_D("########## < vaudio > This is the Last PhoneCall ##########");
        int fd = open(device_path("/proc/vaudio/close").c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            char buf[4] = {0};
            ssize_t n = read(fd, buf, 3);
            bool recording = n > 0 && buf[0] == '1';
            LOG_D("########## < vaudio > %sincall recording ##########[%s]", recording ? "" : "no ",
                  buf);
            if (recording) {
                lseek(fd, 0, SEEK_SET);
                ssize_t w = write(fd, buf, 1);
                LOG_D("write /proc/vaudio/close len = %d", static_cast<int>(w));
            }
            close(fd);
        }
    }
    s_callCount = countCalls;
    pthread_mutex_unlock(&s_callCountMutex);
}

void requestLastCallFailCause(int channelID, void* data, size_t datalen, RIL_Token t) {
    (void)channelID, (void)data, (void)datalen;
    pthread_mutex_lock(&s_callMutex[0]);
    int cause = s_callFailCause[0];
    pthread_mutex_unlock(&s_callMutex[0]);
    char vendor[16];
    std::snprintf(vendor, sizeof vendor, "%d", cause);
    RIL_LastCallFailCauseInfo info = {map_fail_cause(cause), vendor};
    complete_if_token(t, RIL_E_SUCCESS, &info, sizeof info);
}

void dialNormalNumber(int channelID, const char* number, int clir, RIL_Token t) {
    send_dial(channelID, format("ATD%s%s;", number, clir_suffix(clir)), t);
}

void dialEmergencyNumber(int channelID, const char* number, int clir, int category, RIL_Token t) {
    std::string cmd = category == -1 ? format("ATD%s@,#%s;", number, clir_suffix(clir))
                                     : format("ATD%s@%d,#%s;", number, category, clir_suffix(clir));
    send_dial(channelID, cmd, t);
}

}  // extern "C"

namespace {

void request_dtmf(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    if (data == nullptr || datalen < 1 || !tone_ok(*static_cast<const char*>(data)))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    by_success(channelID, format("AT+VTS=%c", *static_cast<const char*>(data)), t);
}

void request_separate_connection(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    int index = 0;
    if (!request_int_at(data, datalen, 0, index) || index < 1 || index > 9)
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    by_success(channelID, format("AT+CHLD=2%d", index), t);
}

void request_video_local_frame(int, void* data, size_t datalen, RIL_Token t, int channelID) {
    int a = 0, b = 0;
    if (!request_int_at(data, datalen, 0, a) || !request_int_at(data, datalen, 1, b))
        return complete_if_token(t, RIL_E_GENERIC_FAILURE);
    by_success(channelID, format("AT+SPDVTLFRAME=%d,%d", a, b), t);
}

const RequestEntry kCallRequests[] = {
    {RIL_REQUEST_GET_CURRENT_CALLS, requestOnChannel<request_current_calls>},
    {RIL_REQUEST_GET_IMS_CURRENT_CALLS, requestOnChannel<request_current_calls>},
    {RIL_REQUEST_DIAL, requestWithData<request_dial>},
    {RIL_REQUEST_HANGUP, requestWithData<request_hangup>},
    {RIL_REQUEST_HANGUP_WAITING_OR_BACKGROUND, kCallBySuccess, "AT+CHLD=0"},
    {RIL_REQUEST_UDUB, kCallBySuccess, "AT+CHLD=0"},
    {RIL_REQUEST_HANGUP_FOREGROUND_RESUME_BACKGROUND, kCallBySuccess, "AT+CHLD=1"},
    {RIL_REQUEST_SWITCH_WAITING_OR_HOLDING_AND_ACTIVE, kCallBySuccess, "AT+CHLD=2"},
    {RIL_REQUEST_CONFERENCE, kCallBySuccess, "AT+CHLD=3"},
    {RIL_REQUEST_LAST_CALL_FAIL_CAUSE, requestWithData<requestLastCallFailCause>},
    {RIL_REQUEST_DTMF, request_dtmf},
    {RIL_REQUEST_ANSWER, kCallBySuccess, "ATA"},
    {RIL_REQUEST_DTMF_START, requestWithData<request_dtmf_start>},
    {RIL_REQUEST_DTMF_STOP, requestOnChannel<request_dtmf_stop>},
    {RIL_REQUEST_SEPARATE_CONNECTION, request_separate_connection},
    {RIL_REQUEST_EXPLICIT_CALL_TRANSFER, kCallBySuccess, "AT+CHLD=4"},
    {RIL_REQUEST_EXIT_EMERGENCY_CALLBACK_MODE, kCallAnswerFailure},
    {RIL_REQUEST_SET_IMS_VOICE_CALL_AVAILABILITY, requestWithData<request_set_ims_voice>},
    {RIL_REQUEST_GET_IMS_VOICE_CALL_AVAILABILITY, int_or_zero_answer_row, "AT+CAVIMS?", "+CAVIMS:"},
    {RIL_REQUEST_VIDEO_CALL_CHANGE, requestWithData<request_video_change>},
    {RIL_REQUEST_VIDEO_CALL_CHANGE_ANSWER, requestWithData<request_video_answer>},
    {RIL_REQUEST_VIDEO_CALL_TO_VOICE, kCallIntBySuccess, "AT+CCMMD=%d,1,\"m=audio\""},
    {RIL_REQUEST_CONFERENCE_PARTICIPANT_MODE_1, quoted_text_row, "AT+CGU=1,\"%s\""},
    {RIL_REQUEST_CONFERENCE_PARTICIPANT_MODE_4, quoted_text_row, "AT+CGU=4,\"%s\""},
    {RIL_REQUEST_IMS_DIAL_STRING, requestWithData<request_dial_string>},
    {RIL_REQUEST_VIDEO_DIAL_STRING, requestWithData<request_dial_string>},
    {RIL_REQUEST_IMS_VIDEO_CODEC, kCallIntBySuccess, "AT+SPDVTCODEC=%d"},
    {RIL_REQUEST_VIDEO_CODEC, kCallIntBySuccess, "AT+SPDVTCODEC=%d"},
    {RIL_REQUEST_IMS_HANDOVER, kCallIntBySuccess, "AT+IMSHO=%d"},
    {RIL_REQUEST_WIFI_CALLING_SWITCH, requestWithData<request_wifi_calling>},
    {RIL_REQUEST_WIFI_INFO, requestWithData<request_wifi_info>},
    {RIL_REQUEST_HANDOVER_CALL_END, kCallIntByResult, "AT+IMSHOCALLEND=%d"},
    {RIL_REQUEST_GET_TP_MR, int_answer_row, "AT+SPTPMR?", "+SPTPMR:"},
    {RIL_REQUEST_SET_TP_MR, kCallIntByResult, "AT+SPTPMR=%d"},
    {RIL_REQUEST_ENABLE_VOWIFI, kCallIntByResult, "AT+VOWIFIEN=%d"},
    {RIL_REQUEST_CALL_FORWARD_PREFERENCE, kCallIntByResult, "AT+SPCPFS=1,%d"},
    {RIL_REQUEST_HANDOVER_DATA_ROUTER, kCallByResult, "AT+IMSHODATAROUTER=1"},
    {RIL_REQUEST_CALL_HOLD_CONTROL_1, request_call_hold},
    {RIL_REQUEST_CALL_HOLD_CONTROL_2, request_call_hold},
    {RIL_REQUEST_CALL_HOLD_CONTROL_3, request_call_hold},
    {RIL_REQUEST_MIX_VOICE, kCallIntBySuccess, "AT+MIXVOICE=%d"},
    {RIL_REQUEST_VOWIFI_CALL_INFO, requestWithData<request_vowifi_call_info>},
    {RIL_REQUEST_GET_SRVCC_STATE, int_answer_row, "AT+CISRVCC?", "+CISRVCC:"},
    {RIL_REQUEST_VIDEO_HANGUP, kCallBySuccess, "AT+SPDVTHUP"},
    {RIL_REQUEST_VIDEO_STRING, quoted_text_row, "AT+SPDVTSTRS=\"%s\""},
    {RIL_REQUEST_VIDEO_SEND, requestWithData<request_video_send>},
    {RIL_REQUEST_VIDEO_LOCAL_FRAME, request_video_local_frame},
    {RIL_REQUEST_RELEASE_CALLS_BY_STATE, requestWithData<request_release_by_state>},
    {RIL_REQUEST_QUERY_CAPABILITY, third_int_answer_row, "AT+SPCAPABILITY=10,0", "+SPCAPABILITY"},
    {RIL_REQUEST_STORE_NETWORK_ECC_LIST, requestWithData<request_store_ecc_list>},
    {RIL_REQUEST_VIDEO_CALL_PARAMETER, kCallIntBySuccess, "AT+CEVDP=%d"},
};

}  // namespace

int processCallRequest(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kCallRequests, request, data, datalen, t, channelID);
}
