// The card's data through the SIM family's decoders: the first byte picks
// one, the rest is its input. 0: an FCP template (convertUsimToSim); 1: a
// "+CRSM:" line; 2: a "+CSIM:" line; 3: a "+SPCCHO:" line; 4: base64.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "kestrel/ril_sim_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    kr_fuzz_use_own_root();
    // exactly the bytes received: a read past them shows
    std::vector<unsigned char> in(data + 1, data + size);
    std::string text(in.begin(), in.end());
    if (data[0] != 0 && text.find('\0') != std::string::npos) return 0;
    int sw1 = 0, sw2 = 0;
    std::string response;
    std::vector<int> ints;
    switch (data[0] % 5) {
        case 0: {
            char hex[31];
            convertUsimToSim(in.data(), static_cast<int>(in.size()), hex);
            break;
        }
        case 1:
            kestrel::parse_sim_io_reply(text.c_str(), &sw1, &sw2, &response);
            break;
        case 2:
            kestrel::parse_apdu_reply(text.c_str(), &sw1, &sw2, &response);
            break;
        case 3:
            kestrel::parse_open_channel_reply(text.c_str(), false, &ints);
            kestrel::parse_open_channel_reply(text.c_str(), true, &ints);
            break;
        case 4: {
            std::vector<unsigned char> out(3 * (text.size() / 4 + 1));
            base64_decode(text.c_str(), out.data());
            break;
        }
    }
    return 0;
}
