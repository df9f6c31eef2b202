// One modem line through the call family: the +CLCCS and +CLCC parsers and the
// unsolicited call lines. Follow-ups are not run; the ones that own a record
// are told of another SIM, which frees it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "kestrel/ril_call.h"

namespace {

void on_complete(RIL_Token, int, void*, size_t) {}
void on_unsol(int, const void*, size_t) {}
void on_timed(RIL_TimedCallback fn, void* param, const struct timeval*) {
    if (fn == onCallCSFallBackAccept || fn == onSSCallCSFallBackAccept ||
        fn == redialWhileCallFailed || fn == dialEmergencyWhileCallFailed) {
        *static_cast<int*>(param) = 1;
        fn(param);
    }
}
const RilHostEnv kEnv = {on_complete, on_unsol, on_timed};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    kr_fuzz_use_own_root();
    s_rilEnv = &kEnv;
    std::string line(reinterpret_cast<const char*>(data), size);
    if (line.find('\0') != std::string::npos) return 0;
    std::vector<char> a(line.begin(), line.end());
    a.push_back('\0');
    std::vector<char> b = a;
    RIL_Call_VoLTE volte;
    std::memset(&volte, 0, sizeof volte);
    callFromCLCCLineVoLTE(a.data(), &volte);
    RIL_Call call;
    callFromCLCCLine(b.data(), &call);
    // +CEN1 starts the query thread, which waits for the AT channels.
    if (line.rfind("+CEN1", 0) != 0) processCallUnsolicited(0, line.c_str());
    return 0;
}
