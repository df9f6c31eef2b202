// Replies on their way to the host: the texts of +CME ERROR and +CMS ERROR
// codes and the CMEE rewriting of an error's final line.
#include "at_reply.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdbase/at_request.h"

namespace {

struct ErrorText {
    int code;
    const char* text;
};

const ErrorText kCmeTexts[] = {
    {0, "phone failure"},
    {1, "no connection to phone"},
    {2, "phone-adaptor link reserved"},
    {3, "operation not allowed"},
    {5, "PH-SIM PIN required"},
    {6, "PH-FSIM PIN required"},
    {7, "PH-FSIM PUK required"},
    {10, "SIM not inserted"},
    {11, "SIM PIN required"},
    {12, "SIM PUK required"},
    {13, "SIM failure"},
    {14, "SIM busy"},
    {15, "SIM wrong"},
    {16, "incorrect password"},
    {17, "SIM PIN2 required"},
    {18, "SIM PUK2 required"},
    {20, "memory full"},
    {21, "invalid index"},
    {22, "not found"},
    {23, "memory failure"},
    {24, "text string too long"},
    {25, "invalid characters in text string"},
    {26, "dial string too long"},
    {27, "invalid characters in dial string"},
    {30, "no network service"},
    {31, "network timeout"},
    {32, "network not allowed - emergency calls only"},
    {40, "network personalisation PIN required"},
    {41, "network personalisation PUK required"},
    {42, "network subset personalisation PIN required"},
    {43, "network subset personalisation PUK required"},
    {44, "service provider personalisation PIN required"},
    {45, "service provider personalisation PUK required"},
    {46, "corporate personalisation PIN required"},
    {47, "corporate personalisation PUK required"},
    {100, "unknown"},
    {103, "Illegal MS (#3)"},
    {106, "Illegal ME (#6)"},
    {107, "GPRS services not allowed (#7)"},
    {111, "PLMN not allowed (#11)"},
    {112, "Location area not allowed (#12)"},
    {113, "Roaming not allowed in this location area (#13)"},
    {181, "unsupported QCI value"},
};

const ErrorText kCmsTexts[] = {
    {8, "Operator determined barring"},
    {10, "Call barred"},
    {21, "Short message transfer rejected"},
    {27, "Destination out of service"},
    {28, "Unidentified subscriber"},
    {29, "Facility rejected"},
    {30, "Unknown subscriber"},
    {38, "Network out of order"},
    {41, "Temporary failure"},
    {42, "Congestion"},
    {47, "Resources unavailable, unspecified"},
    {50, "Requested facility not subscribed"},
    {69, "Requested facility not implemented"},
    {81, "Invalid short message transfer reference value"},
    {95, "Invalid message, unspecified"},
    {96, "Invalid mandatory information"},
    {97, "Message type non-existent or not implemented"},
    {98, "Message not compatible with short message protocol state"},
    {99, "Information element non-existent or not implemented"},
    {111, "Protocol error, unspecified"},
    {127, "Interworking, unspecified"},
    {300, "ME failure"},
    {301, "SMS service of ME reserved"},
    {302, "Operation not allowed"},
    {303, "Operation not supported"},
    {304, "Invalid PDU mode parameter"},
    {305, "Invalid text mode parameter"},
    {310, "SIM not inserted"},
    {311, "SIM PIN required"},
    {312, "PH-SIM PIN required"},
    {313, "SIM failure"},
    {314, "(U)SIM busy"},
    {315, "(U)SIM wrong"},
    {316, "SIM PUK required"},
    {317, "SIM PIN2 required"},
    {318, "SIM PUK2 required"},
    {320, "memory failure"},
    {321, "Invalid memory index"},
    {322, "SIM memory full"},
    {330, "SC address unknown"},
    {331, "no network service"},
    {332, "network timeout"},
    {334, "no +CNMA acknowledgement expected"},
    {340, "no +CNMA acknowledgement expected"},
    {500, "sms failure with other cause"},
    {512, "sms fdn failed"},
    {513, "sms stk call control not allowed"},
    {514, "sms fdn check for SC Address failed"},
    {515, "sms fdn check for Destination Number failed"},
};

template <size_t N>
void lookup_text(const ErrorText (&table)[N], int code, const char* fallback, char* out) {
    const char* text = fallback;
    for (const auto& e : table)
        if (e.code == code) text = e.text;
    snprintf(out, 128, "%s", text);
}

// Strict decimal after a prefix, up to the line end.
bool parse_error_number(const std::string& line, size_t from, int& code) {
    size_t i = from;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
    if (i == start || i - start > 6) return false;
    size_t j = i;
    while (j < line.size() && (line[j] == '\r' || line[j] == '\n' || line[j] == ' ')) ++j;
    if (j != line.size()) return false;
    code = atoi(line.substr(start, i - start).c_str());
    return true;
}

}  // namespace

void cme_error_text(int code, char* out) {
    lookup_text(kCmeTexts, code, "Operation not supported", out);
}

void cms_error_text(int code, char* out) {
    lookup_text(kCmsTexts, code, "Unassigned (unallocated) number", out);
}

std::string zor_at_reply_postprocess(const std::string& in, int result, int cmee_mode) {
    std::string reply = in;
    // An empty line between the information text and the final result line.
    size_t last = reply.rfind("\r\n");
    size_t sep = (last == std::string::npos || last == 0) ? std::string::npos
                                                          : reply.rfind("\r\n", last - 1);
    if (sep != std::string::npos && sep > 1 && reply.compare(sep - 2, 2, "\r\n") != 0) {
        reply.insert(sep, "\r\n");
        sep += 2;
        last += 2;
    }
    if (result != RSP_TYPE_CME_ERROR && result != RSP_TYPE_CMS_ERROR) return reply;
    if (cmee_mode == 1) return reply;

    // Only the final result line itself is an error text: information text
    // before it (an SMS body, say) may hold the same words.
    size_t line_start = sep == std::string::npos ? 0 : sep + 2;
    while (line_start < reply.size() && (reply[line_start] == '\r' || reply[line_start] == '\n'))
        ++line_start;
    std::string line = reply.substr(line_start);
    bool cme = line.compare(0, 10, "+CME ERROR") == 0;
    bool cms = line.compare(0, 10, "+CMS ERROR") == 0;
    if (!cme && !cms) return reply;

    if (cmee_mode == 0) return reply.substr(0, line_start) + "ERROR\r\n";
    if (cmee_mode != 2) return reply;
    const char* prefix = result == RSP_TYPE_CME_ERROR ? "+CME ERROR: " : "+CMS ERROR: ";
    if (line.compare(0, 12, prefix) != 0) return reply;
    int code = 0;
    if (!parse_error_number(line, 12, code)) return reply;
    char text[128];
    if (result == RSP_TYPE_CME_ERROR)
        cme_error_text(code, text);
    else
        cms_error_text(code, text);
    return reply.substr(0, line_start) + prefix + text + "\r\n";
}

namespace {

std::atomic<int> g_csdh{0};

// The fields of a text-mode message header at +CSDH=1, and those left at 0
// (27.005: +CMGR, +CMGL, +CMT of a received message).
struct LongHeader {
    const char* name;
    size_t fields;
    size_t short_fields;
};
const LongHeader kLongHeaders[] = {{"+CMGR:", 11, 4}, {"+CMGL:", 7, 5}, {"+CMT:", 10, 3}};

// Where the header `line` (no line end) is cut for +CSDH=0 and the text's
// <length>; false for any other line. Commas inside double quotes separate
// nothing.
bool long_header(const std::string& line, size_t* cut, long* length) {
    for (const LongHeader& h : kLongHeaders) {
        size_t n = strlen(h.name);
        if (line.compare(0, n, h.name) != 0) continue;
        size_t fields = 1, last = n;
        bool quoted = false;
        for (size_t i = n; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] != ',' || quoted) continue;
            if (++fields == h.short_fields + 1) *cut = i;
            last = i + 1;
        }
        if (fields != h.fields) return false;
        // A stored outgoing message read with +CMGR has no <scts>: its short form
        // is <stat>,<da>,[<alpha>] (27.005 3.4.3).
        if (std::strcmp(h.name, "+CMGR:") == 0 && line.compare(n, 6, " \"STO ") == 0) {
            fields = 1;
            quoted = false;
            for (size_t i = n; i < line.size(); ++i) {
                if (line[i] == '"') quoted = !quoted;
                if (line[i] == ',' && !quoted && ++fields == 4) *cut = i;
            }
        }
        const std::string len = line.substr(last);
        if (len.empty() || len.size() > 4 ||
            len.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *length = strtol(len.c_str(), nullptr, 10);
        return true;
    }
    return false;
}

}  // namespace

int zor_at_csdh_get() {
    return g_csdh;
}

void zor_at_csdh_set(int show) {
    g_csdh = show;
}

std::string zor_at_message_headers_for_host(const std::string& text) {
    if (g_csdh == 1 || text.find("+CM") == std::string::npos) return text;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = text.substr(at, end - at);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        size_t cut = 0;
        long length = 0;
        if (!long_header(line, &cut, &length)) {
            out.append(text, at, end - at);
            at = end;
            continue;
        }
        out += line.substr(0, cut);
        out.append(text, at + line.size(), end - at - line.size());
        // The text runs to the first line end at or after its length.
        size_t from = std::min(end + static_cast<size_t>(length), text.size());
        size_t text_nl = text.find('\n', from);
        size_t text_end = text_nl == std::string::npos ? text.size() : text_nl + 1;
        out.append(text, end, text_end - end);
        at = text_end;
    }
    return out;
}
