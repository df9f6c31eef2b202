// Card access of the SIM family: SIM I/O through +CRSM (+CRLA for the ISIM's
// files), APDUs on the basic (+CSIM) and logical (+CGLA) channels, opening and
// closing logical channels, the answer to reset, USIM and SIM authentication
// (^MBAU), the ISIM and its IMS identities, the IMS switch and SIM power.
#include "kestrel/ril_sim_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/device_size.h"
#include "common/log.h"
#include "family_kit.h"
#include "kestrel/at_tok.h"
#include "kestrel/atchannel.h"
#include "kestrel/request_text.h"
#include "kestrel/ril_conv.h"
#include "kestrel/ril_sim.h"

KR_ASSERT_DEVICE_SIZE(RIL_SIM_IO_Response, 12);

extern "C" {
int s_imsInitISIM[SIM_COUNT] = {-1};
int s_simSessionId[SIM_COUNT] = {-1};
}

namespace kestrel {
namespace {

constexpr int kLogicalChannelRefused = 601;
constexpr int kMaxSelectBytes = 258;
const char kBase64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool is_ims_file(int fileid) {
    switch (fileid) {
        case 28418:
        case 28419:
        case 28420:
        case 28423:
        case 28425:
        case 28645:
            return true;
        default:
            return false;
    }
}

bool has_text(const char* s) {
    return s != nullptr && *s != '\0';
}

// Bytes of a hex text; false for a text that is not hex.
bool hex_bytes(const std::string& hex, std::vector<unsigned char>* out) {
    if (!requestTextOk(hex.c_str(), REQUEST_TEXT_HEX)) return false;
    out->assign(hex.size() / 2, 0);
    return out->empty() ||
           convertHexToBin(hex.c_str(), static_cast<int>(hex.size()), out->data()) >= 0;
}

std::string hex_of(const unsigned char* b, size_t n) {
    std::string out(n * 2 + 1, '\0');
    convertBinToHex(b, static_cast<int>(n), &out[0]);
    out.resize(n * 2);
    return out;
}

void complete_io(RIL_Token t, int sw1, int sw2, const std::string& text, bool has_response) {
    RIL_SIM_IO_Response sr;
    sr.sw1 = sw1;
    sr.sw2 = sw2;
    sr.simResponse = has_response ? const_cast<char*>(text.c_str()) : nullptr;
    complete_request(t, RIL_E_SUCCESS, &sr, sizeof sr);
}

bool byte_range(int v) {
    return v >= 0 && v <= 255;
}

// ---- SIM I/O (28) ----

void request_sim_io(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(RIL_SIM_IO_v6)) return complete_error(t);
    const auto* io = static_cast<const RIL_SIM_IO_v6*>(data);
    if (io->pin2 != nullptr) {
        LOG_D("Reference-ril. requestSIM_IO pin2");
        if (*io->pin2 && !requestTextOk(io->pin2, REQUEST_TEXT_DIGITS))
            return complete_request(t, RIL_E_PASSWORD_INCORRECT);
    }
    bool with_data = has_text(io->data);
    if (!requestTextOk(io->path ? io->path : "", REQUEST_TEXT_HEX) ||
        (with_data && !requestTextOk(io->data, REQUEST_TEXT_HEX)))
        return complete_error(t);
    char cmd[1024];
    const char* prefix = "+CRSM:";
    const char* path = io->path ? io->path : "";
    int n;
    if (!is_ims_file(io->fileid)) {
        n = with_data
                ? std::snprintf(cmd, sizeof cmd, "AT+CRSM=%d,%d,%d,%d,%d,\"%s\",\"%s\"",
                                io->command, io->fileid, io->p1, io->p2, io->p3, io->data, path)
                : std::snprintf(cmd, sizeof cmd, "AT+CRSM=%d,%d,%d,%d,%d,%c,\"%s\"", io->command,
                                io->fileid, io->p1, io->p2, io->p3, '0', path);
    } else {
        int session = s_simSessionId[0];
        if (session == -1) {
            LOG_E("s_simSessionId is -1, SIM_IO return ERROR");
            return complete_error(t);
        }
        prefix = "+CRLA:";
        n = with_data
                ? std::snprintf(cmd, sizeof cmd, "AT+CRLA=%d,%d,%d,%d,%d,%d,\"%s\",\"%s\"", session,
                                io->command, io->fileid, io->p1, io->p2, io->p3, io->data, path)
                : std::snprintf(cmd, sizeof cmd, "AT+CRLA=%d,%d,%d,%d,%d,%d,%c,\"%s\"", session,
                                io->command, io->fileid, io->p1, io->p2, io->p3, '0', path);
    }
    if (n < 0 || static_cast<size_t>(n) >= sizeof cmd) return complete_error(t);
    int sw1 = 0, sw2 = 0;
    std::string response;
    {
        AtReply r;
        r.send_singleline(channelID, cmd, prefix);
        const char* line = r.first_line();
        if (line == nullptr || !parse_sim_io_reply(line, &sw1, &sw2, &response))
            return complete_error(t);
    }
    bool has_response = !response.empty();
    if (s_appType[0] == 2 && io->command == 192 && has_response) {
        LOG_D("usim card, change to sim format");
        LOG_D("sr.simResponse NOT NULL, convert to sim");
        std::vector<unsigned char> fcp;
        if (!hex_bytes(response, &fcp) || fcp.empty() || fcp[0] != 0x62) {
            LOG_E("wrong fcp flag, unable to convert to sim ");
            return complete_error(t);
        }
        char sim[31];
        if (convertUsimToSim(fcp.data(), static_cast<int>(fcp.size()), sim) != nullptr)
            response = sim;
    }
    complete_io(t, sw1, sw2, response, has_response);
}

// ---- APDUs (114, 117) ----

// The APDU header and data as the command's quoted hex; false when a field is
// out of range or the data is not hex.
bool apdu_text(const RIL_SIM_APDU* a, std::string* hex) {
    if (!byte_range(a->cla) || !byte_range(a->instruction) || !byte_range(a->p1) ||
        !byte_range(a->p2) || a->p3 > 255)
        return false;
    if (has_text(a->data) && !requestTextOk(a->data, REQUEST_TEXT_HEX)) return false;
    char head[32];
    if (has_text(a->data) || a->p3 >= 0)
        std::snprintf(head, sizeof head, "%02x%02x%02x%02x%02x", a->cla, a->instruction, a->p1,
                      a->p2, a->p3 < 0 ? 0 : a->p3);
    else
        std::snprintf(head, sizeof head, "%02x%02x%02x%02x", a->cla, a->instruction, a->p1, a->p2);
    *hex = head;
    if (has_text(a->data)) *hex += a->data;
    return true;
}

// Sends an APDU command line and parses its answer; the CME error in *cme.
bool send_apdu(int channelID, const std::string& cmd, const char* prefix, int* sw1, int* sw2,
               std::string* response, int* cme) {
    AtReply r;
    r.send_singleline(channelID, cmd.c_str(), prefix);
    const char* line = r.first_line();
    if (cme) *cme = r.cme();
    return line != nullptr && parse_apdu_reply(line, sw1, sw2, response);
}

// An APDU on the basic channel (+CSIM) or on a logical one (+CGLA).
void request_apdu(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    bool logical = request == RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL;
    if (data == nullptr || datalen < sizeof(RIL_SIM_APDU)) return complete_error(t);
    const auto* a = static_cast<const RIL_SIM_APDU*>(data);
    std::string apdu;
    if (!apdu_text(a, &apdu)) return complete_error(t);
    const char* prefix = logical ? "+CGLA:" : "+CSIM:";
    std::string cmd = logical ? "AT+CGLA=" + std::to_string(a->sessionid) + "," : "AT+CSIM=";
    cmd += std::to_string(apdu.size()) + ",\"" + apdu + "\"";
    int sw1 = 0, sw2 = 0, cme = -1;
    std::string response;
    if (!send_apdu(channelID, cmd, prefix, &sw1, &sw2, &response, &cme)) {
        int e =
            logical && (cme == 21 || cme == 50) ? kLogicalChannelRefused : RIL_E_GENERIC_FAILURE;
        return complete_request(t, e);
    }
    complete_io(t, sw1, sw2, response, true);
    if (a->instruction == 0x14 && sw1 == 0x90)
        RIL_onUnsolicitedResponse(RIL_UNSOL_STK_SESSION_END, nullptr, 0);
    if (sw1 == 0x91) {
        char fetch[64];
        if (logical)
            std::snprintf(fetch, sizeof fetch, "AT+CGLA= %d, 10,\"a0120000%02x\"", a->sessionid,
                          sw2);
        else
            std::snprintf(fetch, sizeof fetch, "AT+CSIM=10,\"a0120000%02x\"", sw2);
        int fsw1 = 0, fsw2 = 0;
        std::string command;
        if (send_apdu(channelID, fetch, prefix, &fsw1, &fsw2, &command, nullptr))
            RIL_onUnsolicitedResponse(RIL_UNSOL_STK_PROACTIVE_COMMAND, command.c_str(),
                                      command.size());
    }
}

// ---- logical channels (115, 4019, 116) ----

void open_channel(int channelID, const std::string& cmd, bool both_needed, RIL_Token t) {
    AtReply r;
    r.send_singleline(channelID, cmd.c_str(), "+SPCCHO:");
    const char* line = r.first_line();
    std::vector<int> ints;
    if (line != nullptr && parse_open_channel_reply(line, both_needed, &ints))
        return complete_request(t, RIL_E_SUCCESS, ints.data(), ints.size() * sizeof(int));
    int cme = r.cme();
    int e = cme == 20   ? RIL_E_MISSING_RESOURCE
            : cme == 22 ? RIL_E_NO_SUCH_ELEMENT
                        : RIL_E_GENERIC_FAILURE;
    complete_request(t, e);
}

void request_open_channel(int channelID, void* data, size_t datalen, RIL_Token t) {
    const char* aid = static_cast<const char*>(data);
    if (aid == nullptr || datalen == 0 || strnlen(aid, datalen) >= datalen ||
        !requestTextOk(aid, REQUEST_TEXT_HEX))
        return complete_error(t);
    open_channel(channelID, std::string("AT+SPCCHO=\"") + aid + "\"", false, t);
}

void request_open_channel_p2(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    if (s == nullptr || datalen < 2 * sizeof(char*) || !requestTextOk(s[0], REQUEST_TEXT_HEX) ||
        !requestTextOk(s[1], REQUEST_TEXT_HEX))
        return complete_error(t);
    open_channel(channelID, std::string("AT+SPCCHO=\"") + s[0] + ",0xFF, " + s[1] + "\"", true, t);
}

void request_close_channel(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(int)) return complete_error(t);
    int id = *static_cast<int*>(data);
    complete_by_success(channelID, "AT+CCHC=" + std::to_string(id), t);
}

// ---- answer to reset (4018) ----

void request_atr(int channelID, RIL_Token t) {
    QueryLine q;
    char* atr = nullptr;
    if (query_line(channelID, "AT+SPATR?", "+SPATR:", q) && at_tok_nextstr(&q.cur, &atr) == 0)
        return complete_request(t, RIL_E_SUCCESS, atr, std::strlen(atr));
    complete_request(t, q.cme == 20 ? RIL_E_MISSING_RESOURCE : RIL_E_GENERIC_FAILURE);
}

// ---- authentication (125) ----

// The hex texts after the status of a "^MBAU:" line, each at most 255 bytes.
bool mbau_values(const char* line, int* status, std::vector<std::vector<unsigned char>>* values) {
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, status) < 0) return false;
    values->clear();
    while (at_tok_hasmore(&cur)) {
        char* s = nullptr;
        if (at_tok_nextstr(&cur, &s) < 0) return false;
        std::vector<unsigned char> b;
        if (!hex_bytes(s, &b) || b.size() > 255) return false;
        values->push_back(b);
    }
    return true;
}

void append_lv(std::vector<unsigned char>* out, const std::vector<unsigned char>& v) {
    out->push_back(static_cast<unsigned char>(v.size()));
    out->insert(out->end(), v.begin(), v.end());
}

// The authentication result bytes; false on any failure.
bool authenticate(int channelID, int context, const std::vector<unsigned char>& in,
                  std::vector<unsigned char>* result) {
    // [length of RAND][RAND] and, for AKA, [length of AUTN][AUTN]
    size_t pos = 0;
    if (in.empty() || in[0] > in.size() - 1) return false;
    std::string rand = hex_of(&in[1], in[0]);
    pos = 1 + in[0];
    std::string cmd;
    if (context == 129) {
        if (pos >= in.size() || in[pos] > in.size() - pos - 1) return false;
        std::string autn = hex_of(&in[pos + 1], in[pos]);
        LOG_D("requestUSimAuthentication rand = %s, autn = %s", rand.c_str(), autn.c_str());
        cmd = "AT^MBAU=\"" + rand + "\",\"" + autn + "\"";
    } else {
        LOG_D("requestSimAuthentication rand = %s", rand.c_str());
        cmd = "AT^MBAU=\"" + rand + "\"";
    }
    int status = -1;
    std::vector<std::vector<unsigned char>> v;
    {
        AtReply r;
        int err = r.send_singleline(channelID, cmd.c_str(), "^MBAU:");
        const char* line = r.first_line();
        if (context == 128)
            LOG_D("requestSimAuthentication: err= %d line= %s", err, line ? line : "");
        if (line == nullptr || !mbau_values(line, &status, &v)) return false;
    }
    result->clear();
    if (context == 129 && status == 0 && v.size() >= 3) {
        result->push_back(0xDB);
        for (int i = 0; i < 3; ++i) append_lv(result, v[i]);
        return true;
    }
    if (context == 129 && status == 3 && !v.empty()) {
        LOG_D("requestUSimAuthentication auts = %s, autsLen = %d",
              hex_of(v[0].data(), v[0].size()).c_str(), static_cast<int>(v[0].size()));
        result->push_back(0xDC);
        append_lv(result, v[0]);
        return true;
    }
    if (context == 128 && status == 0 && v.size() >= 2) {
        append_lv(result, v[1]);
        append_lv(result, v[0]);
        return true;
    }
    return false;
}

void request_authentication(int channelID, void* data, size_t datalen, RIL_Token t) {
    if (data == nullptr || datalen < sizeof(RIL_SimAuthentication)) return complete_error(t);
    const auto* a = static_cast<const RIL_SimAuthentication*>(data);
    LOG_D("RIL_REQUEST_SIM_AUTHENTICATION authContext = %d,rand_autn = %s, aid = %s",
          a->authContext, a->authData ? a->authData : "", a->aid ? a->aid : "");
    if (a->authContext != 128 && a->authContext != 129) {
        LOG_E("invalid authContext");
        return complete_error(t);
    }
    if (a->authData == nullptr) return complete_error(t);
    std::vector<unsigned char> in(3 * (std::strlen(a->authData) / 4 + 1));
    int n = base64_decode(a->authData, in.data());
    if (n < 0) return complete_error(t);
    in.resize(static_cast<size_t>(n));
    std::vector<unsigned char> result;
    if (!authenticate(channelID, a->authContext, in, &result)) return complete_error(t);
    std::string text(4 * ((result.size() + 2) / 3) + 1, '\0');
    base64_encode(result.data(), &text[0], static_cast<int>(result.size()));
    text.resize(std::strlen(text.c_str()));
    complete_io(t, 0x90, 0, text, true);
}

// ---- ISIM and IMS (2004, 2015, 2016) ----

void request_init_isim(int channelID, void* data, size_t datalen, RIL_Token t) {
    char** s = static_cast<char**>(data);
    bool seven = s != nullptr && datalen == 7 * sizeof(char*);
    for (int i = 0; seven && i < 7; ++i)
        if (s[i] != nullptr && !requestTextOk(s[i], REQUEST_TEXT_FREE)) return complete_error(t);
    int state = initISIM(channelID);
    if (state == 1) {
        LOG_D("ISIM card, need send AT+IMSCOUNTCFG=1 to CP");
        send_ignored(channelID, "AT+IMSCOUNTCFG=1");
    }
    if (!seven || !has_text(s[0])) return complete_error(t);
    auto text = [&](int i) { return std::string(s[i] ? s[i] : ""); };
    if (state == 0) {
        static const struct {
            int index;
            const char* command;
            const char* log;
        } kIdentities[] = {
            {2, "AT+IMPU", "requestInitISIM impu = \"%s\""},
            {3, "AT+IMPI", "requestInitISIM impi = \"%s\""},
            {4, "AT+DOMAIN", "requestInitISIM domain = \"%s\""},
            {5, "AT+XCAPRTURI", "requestInitISIM xcap = \"%s\""},
            {6, "AT+BSF", "requestInitISIM bsf = \"%s\""},
        };
        for (const auto& id : kIdentities) {
            LOG_D(id.log, text(id.index).c_str());
            send_ignored(channelID, std::string(id.command) + "=\"" + text(id.index) + "\"");
        }
    }
    LOG_D("requestInitISIM instanceId = \"%s\"", text(1).c_str());
    send_ignored(channelID, "AT+INSTANCEID=\"" + text(1) + "\"");
    LOG_D("requestInitISIM confuri = \"%s\"", text(0).c_str());
    send_ignored(channelID, "AT+CONFURI=0,\"" + text(0) + "\"");
    complete_int(t, RIL_E_SUCCESS, state);
}

// Completed by the send alone: the modem's answer to the switch says nothing.
void request_ims_switch(int channelID, bool on, RIL_Token t) {
    int err = AtReply().send(channelID, on ? "AT+IMSEN=1" : "AT+IMSEN=0");
    complete_request(t, err == 0 ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

int decode_value(char c) {
    const char* p = std::strchr(kBase64Chars, c);
    return c != '\0' && p != nullptr ? static_cast<int>(p - kBase64Chars) : -1;
}

}  // namespace

bool parse_sim_io_reply(const char* line, int* sw1, int* sw2, std::string* response) {
    if (line == nullptr) return false;
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, sw1) < 0 || at_tok_nextint(&cur, sw2) < 0)
        return false;
    response->clear();
    if (at_tok_hasmore(&cur)) {
        char* s = nullptr;
        if (at_tok_nextstr(&cur, &s) < 0) return false;
        *response = s;
    }
    return true;
}

bool parse_apdu_reply(const char* line, int* sw1, int* sw2, std::string* response) {
    if (line == nullptr) return false;
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    int len = 0;
    char* s = nullptr;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &len) < 0 || at_tok_nextstr(&cur, &s) < 0)
        return false;
    std::string text = s;
    // The answer ends in its two status words: nothing shorter is an answer.
    if (text.size() < 4) return false;
    std::vector<unsigned char> sw;
    if (!hex_bytes(text.substr(text.size() - 4), &sw)) return false;
    *sw1 = sw[0];
    *sw2 = sw[1];
    text.resize(text.size() - 4);
    *response = text;
    return true;
}

bool parse_open_channel_reply(const char* line, bool both_needed, std::vector<int>* out) {
    if (line == nullptr) return false;
    std::vector<char> buf = copy_of(line);
    char* cur = buf.data();
    int id = 0;
    if (at_tok_start(&cur) < 0 || at_tok_nextint(&cur, &id) < 0) return false;
    out->assign(1, id);
    if (!at_tok_hasmore(&cur)) {
        if (both_needed) return false;
        out->push_back(0x90);
        out->push_back(0);
        return true;
    }
    char* status = nullptr;
    if (at_tok_nextstr(&cur, &status) < 0) return false;
    std::vector<unsigned char> sw;
    if (!hex_bytes(status, &sw) || sw.size() != 2) return false;
    if (at_tok_hasmore(&cur)) {
        char* select = nullptr;
        std::vector<unsigned char> b;
        if (at_tok_nextstr(&cur, &select) < 0 || !hex_bytes(select, &b) ||
            b.size() > static_cast<size_t>(kMaxSelectBytes))
            return false;
        for (unsigned char c : b) out->push_back(c);
    } else if (both_needed) {
        return false;
    }
    out->push_back(sw[0]);
    out->push_back(sw[1]);
    return true;
}

}  // namespace kestrel

using namespace kestrel;

extern "C" {

char* convertUsimToSim(const unsigned char* b, int n, char* hex) {
    if (b == nullptr || hex == nullptr || n <= 0) return nullptr;
    int desc = 0;
    if (b[0] != 0x82)
        for (int i = 1; i < n; ++i)
            if (b[i] == 0x82) {
                desc = i;
                break;
            }
    LOG_D("TYPE_FCP_DES index = %d", desc);
    int size = desc;
    while (size + 1 < n && b[size] != 0x80) size += 2 + b[size + 1];
    if (size >= n || b[size] != 0x80) size = 0;
    LOG_D("TYPE_FCP_SIZE index = %d ", size);
    // An EF's template always has its size: without it there is nothing to convert.
    if (b[size] != 0x80) return nullptr;
    // Every field read below lies inside the template.
    if (size + 3 >= n || desc + 2 >= n) return nullptr;
    unsigned char out[15] = {0};
    out[2] = b[size + 2];
    out[3] = b[size + 3];
    out[6] = 4;
    switch (b[desc + 2] & 0x07) {
        case 1:
            LOG_D("EF_TYPE_TRANSPARENT");
            out[13] = 0;
            break;
        case 2:
            LOG_D("EF_TYPE_LINEAR_FIXED");
            if (n <= 7 || b[2] != 0x82) {
                LOG_E("USIM_FILE_DES_TAG != ...");
                LOG_E("convert to sim error, return NULL");
                return nullptr;
            }
            if (b[3] != 5) {
                LOG_E("TYPE_FILE_DES_LEN != ...");
                LOG_E("convert to sim error, return NULL");
                return nullptr;
            }
            out[13] = 1;
            out[14] = b[7];
            break;
        case 6:
            LOG_D("EF_TYPE_CYCLIC");
            if (n <= 7) return nullptr;
            out[13] = 3;
            out[14] = b[7];
            break;
        default:
            break;
    }
    convertBinToHex(out, 15, hex);
    hex[30] = '\0';
    return hex;
}

int base64_decode(const char* text, unsigned char* out) {
    if (text == nullptr || out == nullptr) return -1;
    int written = 0, acc = 0, bits = 0;
    size_t n = std::strlen(text);
    size_t pad = 0;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == '=') {
            ++pad;
            continue;
        }
        int v = decode_value(c);
        if (v < 0 || pad > 0) return -1;  // nothing but '=' after the first '='
        // only the bits not yet written are kept, so the value never grows
        acc = ((acc & 0x3FFF) << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
        }
    }
    if (pad > 2 || n % 4 != 0) return -1;
    return written;
}

void base64_encode(const unsigned char* in, char* out, int len) {
    int o = 0;
    for (int i = 0; i < len; i += 3) {
        int rest = len - i;
        unsigned v = static_cast<unsigned>(in[i]) << 16;
        if (rest > 1) v |= static_cast<unsigned>(in[i + 1]) << 8;
        if (rest > 2) v |= in[i + 2];
        out[o++] = kBase64Chars[(v >> 18) & 63];
        out[o++] = kBase64Chars[(v >> 12) & 63];
        out[o++] = rest > 1 ? kBase64Chars[(v >> 6) & 63] : '=';
        out[o++] = rest > 2 ? kBase64Chars[v & 63] : '=';
    }
    out[o] = '\0';
}

int initISIM(int channelID) {
    if (s_imsInitISIM[0] != -1) return s_imsInitISIM[0];
    QueryLine q;
    int state = -1;
    if (query_line(channelID, "AT+ISIM=1", "+ISIM:", q) && at_tok_nextint(&q.cur, &state) == 0) {
        s_imsInitISIM[0] = state;
        LOG_D("Response of ISIM is %d", state);
        int session = -1;
        if (state == 1 && at_tok_nextint(&q.cur, &session) == 0) {
            s_simSessionId[0] = session;
            LOG_D("SessionId of ISIM is %d", session);
        }
    }
    return s_imsInitISIM[0];
}

void requestSIMPower(int channelID, int* data, RIL_Token t) {
    int power = data ? *data : -1;
    bool ok = false;
    if (power == 0) {
        send_ignored(channelID, "AT+SPDISABLESIM=1");
        ok = send_ok(channelID, "AT+SFUN=3");
    } else if (power > 0) {
        ok = send_ok(channelID, "AT+SFUN=2");
    }
    if (ok)
        notifySIMStatus(channelID, t);
    else
        complete_if_token(t, RIL_E_GENERIC_FAILURE);
}

}  // extern "C"

namespace {

void request_ims_on_off(int request, void*, size_t, RIL_Token t, int channelID) {
    request_ims_switch(channelID, request == RIL_REQUEST_ENABLE_IMS, t);
}

const RequestEntry kSimFileRequests[] = {
    {RIL_REQUEST_SIM_IO, requestWithData<request_sim_io>},
    {RIL_REQUEST_SIM_TRANSMIT_APDU_BASIC, request_apdu},
    {RIL_REQUEST_SIM_TRANSMIT_APDU_CHANNEL, request_apdu},
    {RIL_REQUEST_SIM_OPEN_CHANNEL, requestWithData<request_open_channel>},
    {RIL_REQUEST_SIM_OPEN_CHANNEL_WITH_P2, requestWithData<request_open_channel_p2>},
    {RIL_REQUEST_SIM_CLOSE_CHANNEL, requestWithData<request_close_channel>},
    {RIL_REQUEST_SIM_GET_ATR, requestOnChannel<request_atr>},
    {RIL_REQUEST_SIM_AUTHENTICATION, requestWithData<request_authentication>},
    {RIL_REQUEST_INIT_ISIM, requestWithData<request_init_isim>},
    {RIL_REQUEST_ENABLE_IMS, request_ims_on_off},
    {RIL_REQUEST_DISABLE_IMS, request_ims_on_off},
};

}  // namespace

// The card-file requests, then the lock requests.
int processSimFileRequests(int request, void* data, size_t datalen, RIL_Token t, int channelID) {
    return dispatchRequest(kSimFileRequests, request, data, datalen, t, channelID) ||
           processSimLockRequests(request, data, datalen, t, channelID);
}
