// The telephony daemon's request lines (what the oFono client sends), mixed
// with its "ofono ..." control commands and state changes.
#include <cstddef>
#include <cstdint>

#include "ofono_world.h"
#include "sink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace modemsim;
    std::string text(reinterpret_cast<const char*>(data), size);
    FuzzSink sink;
    Modem m(sink);
    m.ofono().boot();
    int client = m.ofono().open_client();
    size_t p = 0;
    while (p <= text.size()) {
        size_t q = text.find('\n', p);
        if (q == std::string::npos) q = text.size();
        std::string line = text.substr(p, q - p);
        if (line.rfind("ofono ", 0) == 0 || line.rfind("state ", 0) == 0)
            run_control(m, sink, line);
        else
            m.ofono().request(client, line);
        p = q + 1;
    }
    sink.run_timers(m);
    m.ofono().close_client(client);
    return 0;
}
