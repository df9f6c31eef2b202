// The CS and EPS registered flags (1 for stat 1 or 5): written by the +CREG and
// +CEREG URC rows and primed from the modem at start-up, read by the
// network-searching LED thread.
#pragma once

#include <atomic>
#include <cstdint>

struct ATUrcParams;

struct netreg_registered_flags_t {
    std::atomic<uint8_t> cs{0};
    std::atomic<uint8_t> eps{0};
};
extern netreg_registered_flags_t netreg_registered_flags;

int zor_cs_registered_get();
int zor_eps_registered_get();
// Set the flag from a URC's fields: 1 when field 0 is exactly "1" or "5".
void zor_cs_registered_update(const ATUrcParams* params);
void zor_eps_registered_update(const ATUrcParams* params);
// Primes both flags from the modem (start-up).
void zor_network_status_init();
