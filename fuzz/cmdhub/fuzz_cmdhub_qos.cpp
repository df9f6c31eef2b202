// The QoS and traffic-flow-template commands: the first byte picks the command
// and its form, the first line is its arguments and the rest the modem's
// reply, which the hub passes on with a blank after every colon, cut to its
// buffer with the final result line kept.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hub_rows.h"
#include "reply_format.h"

namespace {

const char* const kNames[] = {"+CGEQMIN", "+CGQREQ", "+CGEQREQ", "+CGTFTRDP", "+CGTFT"};
const char* const kForms[] = {"=", "?", "=?", ""};

// The cut keeps the last line with text in it whenever that and a line break fit.
void check_fit(const std::string& reply, size_t max_len) {
    std::string fit = zor_reply_fit(reply, max_len);
    if (fit.size() > max_len) std::abort();
    size_t last = reply.find_last_not_of("\r\n");
    if (last == std::string::npos || reply.size() <= max_len) return;
    size_t start = reply.find_last_of("\r\n", last);
    std::string final_line = reply.substr(start == std::string::npos ? 0 : start + 1,
                                          last - (start == std::string::npos ? 0 : start + 1) + 1);
    if (final_line.size() + 2 <= max_len && fit.find(final_line) == std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    hub_fuzz::setup_once();
    std::string args = hub_fuzz::line_then_replies(data + 1, size - 1);
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string reply = text.substr(std::min(text.size(), args.size() + 1));
    zor_at_set_host_line(true);
    ATSession session;
    std::string line = std::string("AT") + kNames[data[0] % 5] + kForms[(data[0] >> 4) % 4] + args;
    hub_fuzz::run_host_bytes(session, line + "\r");
    check_fit(zor_reply_colon_spaced(reply), ZOR_REPLY_MAX);
    check_fit(reply, 1 + data[0] % 64);
    hub_fuzz::modem_reply = nullptr;
    hub_fuzz::end_input();
    return 0;
}
