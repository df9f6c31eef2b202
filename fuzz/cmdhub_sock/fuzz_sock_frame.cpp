// Socket frames as a client may send them: taken or dropped, never read past,
// and a reply built from the line always ends in NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "at_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t seq = 0;
    std::string line;
    if (!at_sock_frame_parse(data, size, &seq, &line)) return 0;
    if (line.size() > AT_SERVICE_TEXT_LEN) abort();
    ATSockFrame out;
    at_sock_frame_fill(&out, AT_FRAME_CMD, seq, line.data(), line.size());
    if (out.text[AT_SERVICE_TEXT_LEN - 1] != '\0' || out.seq != seq) abort();
    if (std::strncmp(out.text, line.c_str(), AT_SERVICE_TEXT_LEN - 1) != 0) abort();
    return 0;
}
