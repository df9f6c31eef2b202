// A proactive command's hex text through the parser and every decoder.
#include <cstdint>
#include <string>

#include "fuzz_root.h"
#include "kestrel/ril_stk_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    kr_fuzz_use_own_root();
    std::string text(reinterpret_cast<const char*>(data), size);
    StkBerTlv ber{};
    if (parseProCommand(text.c_str(), static_cast<int>(text.size()), &ber) != 0) return 0;
    StkCommandDetails det{};
    processCommandDetails(ber.first, &det);
    int result = -1;
    OpenChannelData oc{};
    processOpenChannel(ber.first, &oc, &result);
    freeOpenChannelData(&oc);
    SendChannelData sd{};
    processSendData(ber.first, &sd, &result);
    freeSendChannelData(&sd);
    ReceiveChannelData rd{};
    processReceiveData(ber.first, &rd, &result);
    freeReceiveChannelData(&rd);
    CloseChannelData cd{};
    processCloseChannel(ber.first, &cd, &result);
    freeCloseChannelData(&cd);
    processGetChannelStatus(&result);
    freeProCommand(&ber);
    return 0;
}
