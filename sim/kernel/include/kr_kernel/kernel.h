// The module's kernel files in a test root (sim/kernel/module-kernel).
#pragma once

#include <cstdlib>
#include <string>

namespace kr_kernel {

// false when the layout could not be made.
inline bool install(const std::string& root) {
    std::string line = std::string("'") + KR_KERNEL_SCRIPT + "' '" + root + "'";
    return std::system(line.c_str()) == 0;
}

// Device path of a file in the root ("/sys/class/gpio/gpio58/value").
inline std::string file(const std::string& root, const std::string& device_path) {
    return root + device_path;
}

}  // namespace kr_kernel
