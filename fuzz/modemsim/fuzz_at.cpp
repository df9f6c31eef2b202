// Bytes on the AT channels: the first byte of each chunk picks the channel.
#include <cstddef>
#include <cstdint>

#include "at_parser.h"
#include "sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace modemsim;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<AtCommand> cmds;
    parse_at_line(text, cmds);

    FuzzSink sink;
    Modem m(sink);
    size_t p = 0;
    while (p + 1 < size) {
        int ch = data[p] % kAtChannelCount;
        size_t len = 1 + data[p + 1] % 64;
        p += 2;
        if (len > size - p) len = size - p;
        m.input(ch, text.data() + p, len);
        p += len;
        if (data[p - 1] == 0xff) sink.run_timers(m);
    }
    sink.run_timers(m);
    return 0;
}
