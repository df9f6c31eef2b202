// What the router's system tests set up around the daemon: a simulated module
// with a data connection up, and files of the router root.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "modemsim/testrig.h"
#include "wait_until.h"

namespace kr_test {

// Context 1 defined by the attach and active, the hub's data link reported up.
inline bool module_data_up(modemsim::TestRig& module) {
    if (module.control().set_init_apn("internet,,,0,0") != 0) return false;
    if (!wait_until([&] { return module.control().command("pdp activate 1").ok; })) return false;
    return module.control().add_rule("AT+KZRNDIS?", {"+KZRNDIS: 1,1", "OK"}) > 0;
}

inline void write_file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A uci package with one named section of one option.
inline void write_uci(const std::string& root, const std::string& rel, const std::string& type,
                      const std::string& section, const std::string& option,
                      const std::string& value) {
    write_file(root + "/" + rel,
               "config " + type + " '" + section + "'\n\toption " + option + " '" + value + "'\n");
}

// The router's mobile profile (IPv4) and its data switch on, in the service's stores.
inline void mobile_profile(const std::string& root) {
    write_file(root + "/etc/cellsvc/state/cfg", "item.6=1\nitem.7=0\nitem.8=3\n");
    write_file(root + "/etc/cellsvc/state/prof", "count=1\nactive=1\n1.apn=internet\n1.ip=0\n");
}

// `block` stands in `lines` as one run, in order.
inline bool has_run(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
    return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

}  // namespace kr_test
