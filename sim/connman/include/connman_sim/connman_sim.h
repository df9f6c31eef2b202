// Test helpers for the connmanctl double.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/device_path.h"
#include "common/runner.h"

namespace connman_sim {

// Links the double as <root>/usr/bin/connmanctl.
inline bool install(const std::string& root) {
    std::string p;
    for (const char* part : {"/usr", "/usr/bin"}) {
        p = root + part;
        mkdir(p.c_str(), 0755);
    }
    std::string link = p + "/connmanctl";
    unlink(link.c_str());
    return symlink(CONNMANCTL_DOUBLE_PATH, link.c_str()) == 0;
}

// Sets a state value or knob (see sim/connman/README.md); not recorded.
// Runs the installed double with DEVICE_ROOT set to root for that call.
inline bool set(const std::string& root, const std::string& key, const std::string& value) {
    std::string saved = common::device_root();
    setenv("DEVICE_ROOT", root.c_str(), 1);
    common::RunOptions quiet;
    quiet.quiet = true;
    auto r = common::run_program({"/usr/bin/connmanctl", "--sim-set", key, value}, quiet);
    if (saved.empty())
        unsetenv("DEVICE_ROOT");
    else
        setenv("DEVICE_ROOT", saved.c_str(), 1);
    return r.ok();
}

}  // namespace connman_sim
