// Small helpers the request families share (library-internal).
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kestrel/atchannel.h"
#include "kestrel/ril_frame.h"

namespace kestrel {

// The channel record of a pool channel id, null when out of range.
inline AtChannelRecord* channel(int id) {
    return id >= 0 && id < MAX_AT_CHANNELS ? s_ATChannels[id] : nullptr;
}

// Completions. complete_request hands every completion to the daemon, a null
// token's too (the toolkit's data runs have none, and the daemon still hears
// their end); complete_if_token drops one that has no token (the call family's
// own runs, which no request waits on).
inline void complete_request(RIL_Token t, int error, void* data = nullptr, size_t len = 0) {
    RIL_onRequestComplete(t, error, data, len);
}

inline void complete_if_token(RIL_Token t, int error, void* data = nullptr, size_t len = 0) {
    if (t != nullptr) RIL_onRequestComplete(t, error, data, len);
}

inline void complete_error(RIL_Token t) {
    complete_request(t, RIL_E_GENERIC_FAILURE);
}

// An int answer.
inline void complete_int(RIL_Token t, int error, int value) {
    complete_request(t, error, &value, sizeof value);
}

// A text answer, its NUL included.
inline void complete_text(RIL_Token t, const std::string& text) {
    complete_request(t, RIL_E_SUCCESS, const_cast<char*>(text.c_str()), text.size() + 1);
}

// A line the tokenizer may cut up.
inline std::vector<char> copy_of(const char* line) {
    return std::vector<char>(line, line + std::strlen(line) + 1);
}

// A send that worked and ended with a success final line.
inline bool reply_ok(int err, const AtResponseRecord* r) {
    return err == 0 && r != nullptr && r->success;
}

// Sends a command and accepts it by its final line: true on a success final line.
inline bool send_ok(int channelID, const std::string& cmd) {
    AtResponseRecord* r = nullptr;
    int err = at_send_command(channel(channelID), cmd.c_str(), &r);
    bool ok = reply_ok(err, r);
    at_response_free(r);
    return ok;
}

// Sends a command whose reply does not matter.
inline void send_ignored(int channelID, const std::string& cmd) {
    at_send_command(channel(channelID), cmd.c_str(), nullptr);
}

// Sends a command and completes by its final line alone: 0 or 2.
inline void complete_by_success(int channelID, const std::string& cmd, RIL_Token t) {
    complete_request(t, send_ok(channelID, cmd) ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE);
}

// The answer of a single-line query: its line (the tokenizer's cursor past the
// colon) or, when the command failed, its CME code (-1 for none).
struct QueryLine {
    std::vector<char> text;
    char* cur = nullptr;
    int cme = -1;
};

// False when the command failed or its line is missing or has no colon.
inline bool query_line(int channelID, const char* cmd, const char* prefix, QueryLine& q) {
    AtResponseRecord* r = nullptr;
    int err = at_send_command_singleline(channel(channelID), cmd, prefix, &r);
    bool ok = reply_ok(err, r) && r->p_intermediates;
    if (ok) {
        q.text = copy_of(r->p_intermediates->line);
        q.cur = q.text.data();
        ok = at_tok_start(&q.cur) == 0;
    } else if (err == 0 && r) {
        q.cme = at_get_cme_error(r);
    }
    at_response_free(r);
    return ok;
}

// The next n ints of a line; false when fewer parse.
inline bool next_ints(char** cur, int* out, int n) {
    for (int i = 0; i < n; ++i)
        if (at_tok_nextint(cur, &out[i]) < 0) return false;
    return true;
}

// A command text; empty when it does not fit the modem's line.
inline std::string format_command(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format_command(const char* fmt, ...) {
    char buf[1200];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 || static_cast<size_t>(n) >= sizeof buf ? std::string() : std::string(buf);
}

// Word i of an int request; false when the data is too short.
inline bool request_int_at(const void* data, size_t datalen, size_t i, int& out) {
    if (data == nullptr || datalen < (i + 1) * sizeof(int)) return false;
    std::memcpy(&out, static_cast<const char*>(data) + i * sizeof(int), sizeof out);
    return true;
}

inline bool request_int(const void* data, size_t datalen, int& out) {
    return request_int_at(data, datalen, 0, out);
}

// Entry i of a text-list request (an array of text pointers); null when the
// data is too short (the entry itself may be null).
inline const char* request_text_at(const void* data, size_t datalen, size_t i) {
    if (data == nullptr || datalen < (i + 1) * sizeof(char*)) return nullptr;
    return static_cast<char* const*>(data)[i];
}

// A whole decimal number within +-1000000 and nothing after it.
inline bool strict_number(const char* text, int& out) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (*end != '\0' || errno != 0 || v < -1000000 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

// A text request handed over with its NUL; null when the data holds none.
inline const char* request_text(const void* data, size_t datalen) {
    if (data == nullptr || datalen == 0) return nullptr;
    const char* s = static_cast<const char*>(data);
    return std::memchr(s, '\0', datalen) ? s : nullptr;
}

// The number after the colon of a final line ("+CMS ERROR: 313"), -1 when none.
inline int final_code(const char* finalResponse) {
    const char* colon = finalResponse ? std::strchr(finalResponse, ':') : nullptr;
    if (colon == nullptr) return -1;
    char* end = nullptr;
    long v = std::strtol(colon + 1, &end, 10);
    return end == colon + 1 ? -1 : static_cast<int>(v);
}

}  // namespace kestrel
