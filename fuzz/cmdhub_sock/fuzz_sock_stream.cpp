// A client's byte stream as the socket service reads it: cut into reads as the
// input says, reassembled into frames, each frame classified. Whole frames are
// taken in order, at most one frame's worth stays pending, and a command line
// is one line that fits the text field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "at_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ATSockStream stream;
    size_t i = 0, fed = 0, taken = 0;
    while (i < size) {
        // Two bytes give the length of each read.
        size_t len =
            i + 1 < size ? (size_t(data[i]) << 8 | data[i + 1]) % (2 * sizeof(ATSockFrame)) : 1;
        i += 2;
        if (i > size) break;
        len = std::min(len, size - i);
        stream.Append(reinterpret_cast<const char*>(data + i), len);
        i += len;
        fed += len;
        ATSockFrame f;
        while (stream.Next(&f)) {
            ++taken;
            int32_t seq = 0;
            std::string line;
            if (at_sock_frame_check(f, &seq, &line) != SockFrameKind::Command) continue;
            if (line.empty() || line.size() >= AT_SERVICE_TEXT_LEN) abort();
            size_t end = line.find_first_of("\r\n");
            if (end != std::string::npos &&
                line.find_first_not_of("\r\n", end) != std::string::npos)
                abort();
        }
        if (stream.Pending() >= sizeof(ATSockFrame)) abort();
        if (taken * sizeof(ATSockFrame) + stream.Pending() != fed) abort();
    }
    return 0;
}
