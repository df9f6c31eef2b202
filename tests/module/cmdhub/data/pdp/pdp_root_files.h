// The PDP store's two files in a hub's root, as the system tests read and seed
// them: usr.ini (the contexts) and gprs_ex (context 1's default APN).
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace pdp_files {

const std::string kUsr = "home/root/lib/zor/usr.ini";
const std::string kGprsEx = "home/root/lib/ofono/gprs_ex";

// A value of a key file as it stands ("" when missing); the values here have
// nothing to unescape.
inline std::string ini_value(const std::string& text, const std::string& group,
                             const std::string& key) {
    std::istringstream in(text);
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            in_group = line == "[" + group + "]";
            continue;
        }
        if (in_group && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

// Every group's keys and values, whatever their order in the file.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;
inline KeyFile key_file(const std::string& text) {
    KeyFile out;
    std::istringstream in(text);
    std::string line, group;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            group = line.substr(1, line.size() - 2);
            out[group];
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            out[group][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

inline void write(const std::string& root, const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel) << text;
}

// Contexts 1, 3 and 5 as an earlier run stored them, and context 1's
// default APN as it wrote it.
inline void seed_store(const std::string& root) {
    write(root, kUsr,
          "[PDP_CONTEXT_ID_GROUP_1]\nCID_KEY=1\nPDP_TYPE_KEY=IP\nAPN_KEY=apn1\nAUTH_KEY=1\n"
          "USER_NAME_KEY=user\nPWD_KEY=pwOLD\n\n"
          "[PDP_CONTEXT_ID_GROUP_3]\nCID_KEY=3\nPDP_TYPE_KEY=IP\nAPN_KEY=apn3\nAUTH_KEY=1\n"
          "USER_NAME_KEY=user\nPWD_KEY=pwOLD\n\n"
          "[PDP_CONTEXT_ID_GROUP_5]\nCID_KEY=5\nPDP_TYPE_KEY=IP\nAPN_KEY=apn5\n");
    write(root, kGprsEx,
          "[IMSI]\nIMSI=0\n\n[userDefultApn]\nAccessPointName=apn1\nUsername=user\n"
          "Password=pwOLD\nAuthenticationMethod=pap\nProtocol=ip\n");
}

}  // namespace pdp_files
