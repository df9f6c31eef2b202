// One modem line through the network family's parsers: registration replies,
// the +COPS=? list, +SPFREQSCAN, +SPNRCHANNEL and the signal converters.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "kestrel/ril_network.h"
#include "kestrel/ril_radio_power.h"
#include "kestrel/ril_signal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    kr_fuzz_use_own_root();
    std::string line(reinterpret_cast<const char*>(data), size);
    if (line.find('\0') != std::string::npos) return 0;
    kestrel::RegistrationFields f;
    kestrel::parse_registration_line(line.c_str(), f);
    std::vector<kestrel::NetworkEntry> entries;
    kestrel::parse_network_list(line.c_str(), entries);
    int result = 0;
    std::vector<int> cells;
    kestrel::parse_freq_scan(line.c_str(), result, cells);
    std::vector<int> channels;
    kestrel::parse_nr_channels(line.c_str(), channels);
    char out[128];
    csq_unsol_rsp(line.c_str(), 0, out);
    cesq_unsol_rsp(line.c_str(), 0, out);
    int record[kSignalLongInts];
    kestrel::signal_record_from_cesq(line.c_str(), record);
    int cscon[4];
    kestrel::parse_cscon(line.c_str(), cscon);
    return 0;
}
