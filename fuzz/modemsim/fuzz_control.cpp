// Control socket lines, one per '\n'; AT commands between them on the hub
// channel so that rules and state meet the models.
#include <cstddef>
#include <cstdint>

#include "sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace modemsim;
    std::string text(reinterpret_cast<const char*>(data), size);
    FuzzSink sink;
    Modem m(sink);
    size_t p = 0;
    while (p <= text.size()) {
        size_t q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        std::string line = text.substr(p, q - p);
        if (!line.empty() && line[0] == 'A') {
            line += '\r';
            m.input(kHub, line.data(), line.size());
        } else {
            run_control(m, sink, line);
        }
        p = q + 1;
    }
    sink.run_timers(m);
    return 0;
}
