// An in-memory stand-in for the simulator's devices and clock.
#pragma once

#include <map>
#include <string>

#include "modem.h"

namespace modemsim {

struct FakeIo : ModemIo {
    std::string out[kDiagChannel + 1];  // the AT channels, then the diagnostic channel
    int64_t now = 1000000;
    struct T {
        int64_t due;
        std::function<void()> fn;
    };
    std::map<uint64_t, T> timers;
    uint64_t next = 1;

    void write(int ch, const std::string& bytes) override { out[ch] += bytes; }
    uint64_t add_timer(int ms, std::function<void()> fn) override {
        timers[next] = T{now + ms * 1000LL, std::move(fn)};
        return next++;
    }
    void cancel_timer(uint64_t id) override { timers.erase(id); }
    int64_t now_us() override { return now; }

    // Moves the clock on and runs what fell due, in order.
    void advance(Modem& m, int ms) {
        int64_t until = now + ms * 1000LL;
        while (true) {
            auto first = timers.end();
            for (auto it = timers.begin(); it != timers.end(); ++it)
                if (it->second.due <= until &&
                    (first == timers.end() || it->second.due < first->second.due))
                    first = it;
            if (first == timers.end()) break;
            now = first->second.due;
            auto fn = std::move(first->second.fn);
            timers.erase(first);
            fn();
            m.settle();
        }
        now = until;
    }
    std::string take(int ch) {
        std::string s;
        s.swap(out[ch]);
        return s;
    }
};

// Sends one line on a channel and returns what the channel got.
inline std::string at(Modem& m, FakeIo& io, int ch, const std::string& line) {
    io.out[ch].clear();
    std::string l = line + "\r";
    m.input(ch, l.data(), l.size());
    return io.take(ch);
}

}  // namespace modemsim
