#include "zor_netreg_least.h"

netreg_registered_flags_t netreg_registered_flags;

int zor_cs_registered_get() {
    return netreg_registered_flags.cs.load();
}

int zor_eps_registered_get() {
    return netreg_registered_flags.eps.load();
}
