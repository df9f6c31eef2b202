// Modem lines through the SMS and supplementary-service families: the +CSCB
// read reply, the call-forward query lines in both forms, +CUSD, and the SMS
// indications with the +SPLWRN store. A first line may carry its PDU line after
// a line feed, as the reader hands +CMT and +CBM on.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "kestrel/ril_sms.h"
#include "kestrel/ril_ss.h"

namespace {

void on_complete(RIL_Token, int, void*, size_t) {}
void on_unsol(int, const void*, size_t) {}
void on_timed(RIL_TimedCallback, void*, const struct timeval*) {}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    kr_fuzz_use_own_root();
    s_rilEnv = &kEnv;
    std::string input(reinterpret_cast<const char*>(data), size);
    if (input.find('\0') != std::string::npos) return 0;
    size_t nl = input.find('\n');
    std::string line = input.substr(0, nl);
    std::string pdu = nl == std::string::npos ? std::string() : input.substr(nl + 1);

    std::vector<RIL_GSM_BroadcastSmsConfigInfo> entries;
    kestrel::parse_cscb_reply(line.c_str(), entries);
    for (int form = 0; form < 4; ++form) {
        std::vector<char> buf(line.begin(), line.end());
        buf.push_back('\0');
        RIL_CallForwardInfoUri rec;
        kestrel::parse_call_forward_line(buf.data(), form & 1, form & 2, rec);
    }
    kestrel::parse_cusd(line.c_str());
    processSSUnsolicited(0, line.c_str());
    processSmsUnsolicited(0, line.c_str(), nl == std::string::npos ? nullptr : pdu.c_str());
    return 0;
}
