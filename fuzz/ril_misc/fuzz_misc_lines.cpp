// One modem line through the data events and the misc lines, and the same text
// as a raw AT command through request 60's form parser. Follow-ups are not run;
// the ones that own a record are told of another SIM, which frees it.
#include <cstdint>
#include <string>

#include "fuzz_root.h"
#include "kestrel/ril_data_unsol.h"
#include "kestrel/ril_misc.h"

namespace {

void on_complete(RIL_Token, int, void*, size_t) {}
void on_unsol(int, const void*, size_t) {}
void on_timed(RIL_TimedCallback fn, void* param, const struct timeval*) {
    if (fn == queryVideoCid || fn == onDataReAttach || fn == sendDataCallListCallback) {
        static_cast<DataEventRecord*>(param)->simId = 1;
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
    processDataUnsolicited(0, line.c_str());
    processMiscUnsolicited(0, line.c_str());
    kestrel::RawAtForm f = kestrel::parse_raw_at_form(line.c_str());
    if (f.kind == kestrel::RawAtForm::CgdataUp || f.kind == kestrel::RawAtForm::CgactDownOne) {
        if (f.cid < 1 || f.cid > 11) __builtin_trap();
    }
    return 0;
}
