// The CS and EPS registered flags (1 for a +CREG/+CEREG stat of 1 or 5), read
// by the network LED thread. Only the flags themselves live here: the
// registration rows that keep them up to date from the URCs replace this file
// with their own, under the same names.
#pragma once

#include <atomic>
#include <cstdint>

struct netreg_registered_flags_t {
    std::atomic<uint8_t> cs{0};
    std::atomic<uint8_t> eps{0};
};
extern netreg_registered_flags_t netreg_registered_flags;

int zor_cs_registered_get();
int zor_eps_registered_get();
