// The radio library's fuzzers log and write properties and files: into a
// device root of their own, never into the build host's.
#pragma once

#include <cstdlib>

inline void kr_fuzz_use_own_root() {
    static bool rooted = [] {
        static char root[] = "/tmp/kr-fuzz-XXXXXX";
        if (mkdtemp(root) != nullptr) setenv("DEVICE_ROOT", root, 1);
        return true;
    }();
    (void)rooted;
}
