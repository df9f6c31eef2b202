// Small helpers the request families share (library-internal).
#pragma once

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

inline void complete_error(RIL_Token t) {
    RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
}

// A line the tokenizer may cut up.
inline std::vector<char> copy_of(const char* line) {
    return std::vector<char>(line, line + std::strlen(line) + 1);
}

// Sends a command; true when it got a success final line.
inline bool send_ok(int channelID, const std::string& cmd) {
    AtResponseRecord* r = nullptr;
    int err = at_send_command(channel(channelID), cmd.c_str(), &r);
    bool ok = err == 0 && r != nullptr && r->success;
    at_response_free(r);
    return ok;
}

// Word 0 of an int request; false when the data is too short.
inline bool request_int(const void* data, size_t datalen, int& out) {
    if (data == nullptr || datalen < sizeof(int)) return false;
    std::memcpy(&out, data, sizeof out);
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
