// Every log file of a device root (<root>/var/log), one after the other: what
// tests search for texts that must, or must never, be logged.
#pragma once

#include <cctype>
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

// The lines of a log text without their heads ("HH:MM:SS.mmm L [pid] "); other
// lines (a console's) as they are. A text that must never be logged is looked
// for here: a pid or a clock may hold any run of digits, a PIN's among them.
inline std::string log_texts(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t close = line.find("] ");
        bool head = line.size() > 16 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                    line[2] == ':' && line[8] == '.' && line[15] == '[' &&
                    close != std::string::npos;
        out += head ? line.substr(close + 2) : line;
        out += '\n';
    }
    return out;
}

}  // namespace kr_test
