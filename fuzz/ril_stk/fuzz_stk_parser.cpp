// A proactive command's hex text through the parser, every decoder and the
// masking of its logged form.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_root.h"
#include "kestrel/ril_stk.h"
#include "kestrel/ril_stk_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    kr_fuzz_use_own_root();
    std::string text(reinterpret_cast<const char*>(data), size);
    // The logged form: as long as the text, each character kept or masked.
    std::string shown(text.size(), '\0');
    maskProCommand(text.c_str(), static_cast<int>(text.size()), &shown[0]);
    for (size_t i = 0; i < text.size(); ++i)
        if (shown[i] != text[i] && shown[i] != '*') __builtin_trap();
    std::string line = "+SPUSATPROCMDIND: \"" + text + "\"";
    char buf[8192];
    const char* traced = stkTraceFilter(line.c_str(), buf, sizeof buf);
    // the line as the reader has it: up to its first NUL
    if (std::strlen(traced) != std::strlen(line.c_str()) && std::strcmp(traced, "<hidden>") != 0)
        __builtin_trap();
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
