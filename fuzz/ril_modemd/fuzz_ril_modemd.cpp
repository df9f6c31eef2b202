// What the modem-control daemon writes to the watcher, one read at a time: the
// first byte of each gives its length (the watcher reads at most 640 bytes).
// A read that reports the modem asserted or blocked leaves it down; one that
// reports it alive (and nothing worse) leaves it up after the handshake. The
// handshake's device is missing and its waits do not sleep.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_root.h"
#include "kestrel/modem_state.h"
#include "kestrel/ril_clock.h"
#include "ril_internal.h"

namespace {

class NoSleep : public kestrel::RilClock {
public:
    void sleep_ms(int) override {}
    int64_t now_ms() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NoSleep clock;
    kr_fuzz_use_own_root();
    kestrel::ril_set_clock(&clock);
    size_t i = 0;
    while (i < size) {
        size_t len = std::min<size_t>(data[i] % 641, size - i - 1);
        ++i;
        char buf[641];
        std::memcpy(buf, data + i, len);
        i += len;
        kestrel::on_modemd_chunk(buf, len);
        bool down = std::strstr(buf, "Modem Blocked") || std::strstr(buf, "Modem Assert");
        bool alive = std::strstr(buf, "Modem Alive") || std::strstr(buf, "Modem State: Alive");
        int state = __atomic_load_n(&s_modemState, __ATOMIC_ACQUIRE);
        if (down && state != 1) std::abort();
        if (!down && !std::strstr(buf, "Modem Reset") && alive && state != 0) std::abort();
    }
    return 0;
}
