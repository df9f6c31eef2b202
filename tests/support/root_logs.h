// Every log file of a device root (<root>/var/log), one after the other: what
// tests search for texts that must, or must never, be logged.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kr_test {

inline std::string root_logs(const std::string& root) {
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::recursive_directory_iterator(root + "/var/log", ec)) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path());
        std::stringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    return all;
}

}  // namespace kr_test
