// A device root of the target's own in its build folder, for what the code
// under test writes (logs, state files); removed when the run ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace kr_fuzz {

inline const std::string& device_root() {
    static const std::string root = [] {
        std::string tmpl = std::string(KR_FUZZ_ROOT_PARENT) + "/root-XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) return std::string();
        setenv("DEVICE_ROOT", tmpl.c_str(), 1);
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(device_root(), ec);
        });
        return tmpl;
    }();
    return root;
}

}  // namespace kr_fuzz
