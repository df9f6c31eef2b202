// One modem line through the SIM family's parsers: the +CPIN state text and
// the unsolicited SIM lines (+ECIND and the lines handed to the lock family).
#include <cstdint>
#include <string>

#include "fuzz_root.h"
#include "kestrel/ril_sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    kr_fuzz_use_own_root();
    std::string line(reinterpret_cast<const char*>(data), size);
    if (line.find('\0') != std::string::npos) return 0;
    kestrel::sim_state_of_cpin(line.c_str());
    processSimUnsolicited(0, line.c_str());
    return 0;
}
