// A device root of the target's own in its build folder, for what the code
// under test writes (logs, state files); removed when the run ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kr_fuzz {

inline const std::string& device_root() {
    // Never destroyed: the exit handler below still reads it after the static
    // destructors have run.
    static const std::string* root = [] {
        auto* path = new std::string(std::string(KR_FUZZ_ROOT_PARENT) + "/root-XXXXXX");
        if (mkdtemp(&(*path)[0]) == nullptr) {
            path->clear();
            return path;
        }
        setenv("DEVICE_ROOT", path->c_str(), 1);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(device_root(), ec);
        });
        return path;
    }();
    return *root;
}

}  // namespace kr_fuzz

// The radio library's targets call this first.
inline void kr_fuzz_use_own_root() {
    (void)kr_fuzz::device_root();
}
