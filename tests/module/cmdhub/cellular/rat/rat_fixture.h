// The simulated modem and its telephony daemon for the RAT tests: one
// simulator and one oFono worker for the whole program, the port bound to a
// hub whose modem link is the simulator's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "at_port.h"
#include "call_context.h"
#include "cmd_hub.h"
#include "modemsim/testrig.h"
#include "property.h"
#include "property_sim.h"
#include "wait_until.h"
#include "zor_device_info.h"
#include "zor_ofono.h"

namespace rat_test {

using namespace std::chrono_literals;

inline modemsim::TestRig* g_rig = nullptr;
inline CmdHub* g_hub = nullptr;

inline std::string prop(const char* key) {
    char v[PROP_VALUE_MAX] = {};
    property_get(key, v, "(unset)");
    return v;
}

class World : public ::testing::Environment {
public:
    void SetUp() override {
        g_rig = new modemsim::TestRig(modemsim::TestRig::Mode::InProcess);
        ASSERT_TRUE(g_rig->ok()) << g_rig->error();
        setenv("DEVICE_ROOT", g_rig->root().c_str(), 1);
        g_hub = new CmdHub(CmdHubSetup{});
        zor_at_port_bind(g_hub, g_hub->PortLinks());
        ASSERT_EQ(zor_at_ofono_init(0), 1);
        ASSERT_TRUE(kr_test::wait_until([] { return ofono_radio_settings_ready.load() != 0; }));
    }
    // the worker and the modem link live until the program ends
    void TearDown() override {}
};

class Model : public ::testing::Test {
protected:
    modemsim::Control& ctl = g_rig->control();
    void SetUp() override {
        ASSERT_TRUE(ctl.clear_rules());
        ASSERT_TRUE(ctl.set_state("ofono.mode", "LTE/WCDMA auto"));
        ASSERT_TRUE(ctl.set_state("band.wcdma", "1,3,5,8"));
        ASSERT_TRUE(ctl.set_state("band.lte", "1,3,5,7,8,20,28,38,40,41"));
        ASSERT_TRUE(ctl.clear_transcript());
        for (const char* k : {"persist.zor.network.pref", "persist.zor.network.act"})
            property_set(k, "12");
        property_set("persist.zor.network.12act", "N");
        boot_with("");
    }
    // A new boot of the property store with these build.prop lines; the
    // device record is read again.
    void boot_with(const std::string& build_prop) {
        std::string dir = g_rig->root() + "/etc";
        std::system(("mkdir -p " + dir).c_str());
        std::ofstream(dir + "/build.prop") << build_prop;
        ASSERT_EQ(property_sim_boot(), 0);
        zor_device_info_reset_for_test();
    }
    int sent(const std::string& pattern) {
        int n = 0;
        for (const auto& t : ctl.transcript("hub"))
            if (modemsim::wildcard_match(pattern, t.text)) n++;
        return n;
    }
};

// A handler run on a context of these fields: its printed text, or "ERROR".
inline std::string run(int (*handler)(ATCmdContext*), const char* name, int mode,
                       std::vector<std::string> args, int* result = nullptr) {
    Call call(name, mode, std::move(args));
    int r = handler(&call.ctx);
    if (result) *result = r;
    if (r == ZOR_AT_ERROR) return "ERROR";
    return call.out();
}

// The same with the hub as the router and the command's own text as the
// dispatcher hands it ("AT" in front), for handlers that send lines of their
// own: its result, and its printed text in *out.
inline int run_routed(int (*handler)(ATCmdContext*), const char* name, int mode,
                      std::vector<std::string> args, std::string* out = nullptr) {
    std::string line = std::string("AT") + name;
    if (mode == ZOR_AT_MODE_TEST) line += "=?";
    if (mode == ZOR_AT_MODE_READ) line += "?";
    for (size_t i = 0; mode == ZOR_AT_MODE_SET && i < args.size(); i++)
        line += (i ? "," : "=") + args[i];
    Call call(name, mode, std::move(args));
    call.ctx.router = g_hub;
    call.ctx.line = line.c_str();
    int r = handler(&call.ctx);
    if (out) *out = call.out();
    return r;
}

}  // namespace rat_test
