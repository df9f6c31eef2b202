// Small helpers the request families share (library-internal).
#pragma once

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

}  // namespace kestrel
