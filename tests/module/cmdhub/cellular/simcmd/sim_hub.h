// A hub with the fast SIM detector against the simulator, and the helpers
// the SIM and clock tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub_fixture.h"
#include "property.h"

namespace simcmd_test {

using Props = std::vector<std::pair<std::string, std::string>>;

// Properties of the device root, as the hub will read them.
inline void set_props(const std::string& root, const Props& props) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    for (const auto& [k, v] : props) property_set(k.c_str(), v.c_str());
    unsetenv("DEVICE_ROOT");
}

inline std::string get_prop(const std::string& root, const char* key) {
    setenv("DEVICE_ROOT", root.c_str(), 1);
    char v[PROP_VALUE_MAX];
    property_get(key, v, "<unset>");
    unsetenv("DEVICE_ROOT");
    return v;
}

struct HubSetup {
    Props props;
    std::string usr_ini;  // written to /home/root/lib/zor/usr.ini when not empty
    modemsim::TestRig::StateList sim;
};

// `files`: path in the root, text; written before the hub starts.
inline kr_test::HubOptions hub_options(const HubSetup& s, const Props& files = {}) {
    kr_test::HubOptions o;
    o.binary = CMDHUB_SIMCMD_BINARY;
    o.sim_state = s.sim;
    o.before_start = [s, files](const std::string& root) {
        set_props(root, s.props);
        if (!s.usr_ini.empty()) {
            std::string dir = root + "/home/root/lib/zor";
            ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
            FILE* f = std::fopen((dir + "/usr.ini").c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(s.usr_ini.c_str(), f);
            std::fclose(f);
        }
        for (const auto& [rel, text] : files) {
            FILE* f = std::fopen((root + "/" + rel).c_str(), "w");
            ASSERT_NE(f, nullptr) << rel;
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    };
    return o;
}

class SimHub : public ::testing::Test {
protected:
    explicit SimHub(const HubSetup& s = {}, const Props& files = {})
        : hub_(hub_options(s, files)) {}
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_EQ(hub_.command("ATE0"), "ATE0\r\r\nOK\r\n");
        sent();
    }
    std::string at(const std::string& line) { return hub_.command(line); }
    // The commands the modem received since the last call.
    std::vector<std::string> sent() {
        auto all = hub_.modem().commands();
        std::vector<std::string> out(all.begin() + static_cast<long>(std::min(seen_, all.size())),
                                     all.end());
        seen_ = all.size();
        return out;
    }
    size_t count_sent(const std::string& cmd) {
        auto all = hub_.modem().commands();
        return static_cast<size_t>(std::count(all.begin(), all.end(), cmd));
    }
    bool set_state(const std::string& key, const std::string& value) {
        modemsim::Control ctl(hub_.root());
        return ctl.set_state(key, value);
    }
    kr_test::HubRun hub_;
    size_t seen_ = 0;
};

}  // namespace simcmd_test
