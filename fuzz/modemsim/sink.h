// A modem sink for the fuzzers: drops output, keeps timers so that they can run.
#pragma once

#include <map>

#include "control_exec.h"
#include "modem.h"

namespace modemsim {

struct FuzzSink : ModemIo, ModemdPeer {
    std::map<uint64_t, std::function<void()>> timers;
    uint64_t next = 1;
    size_t written = 0;
    void write(int, const std::string& bytes) override { written += bytes.size(); }
    uint64_t add_timer(int, std::function<void()> fn) override {
        timers[next] = std::move(fn);
        return next++;
    }
    void cancel_timer(uint64_t id) override { timers.erase(id); }
    int64_t now_us() override { return 0; }
    int modemd_send(const std::string&) override { return 0; }
    int modemd_clients() const override { return 0; }

    // Runs the timers in order, also those they add, up to a bound.
    void run_timers(Modem& m) {
        for (int i = 0; i < 64 && !timers.empty(); i++) {
            auto fn = std::move(timers.begin()->second);
            timers.erase(timers.begin());
            fn();
            m.settle();
        }
    }
};

}  // namespace modemsim
