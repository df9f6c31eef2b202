// rild-host with libkestrel against the modem simulator, for the system tests of
// every request family: a fresh simulator (with the suite's initial state), the
// host on its control socket, and waits for the radio state and for commands.
//
//   class SimPin : public rtest::RildHostModemsim {
//       StateList initial_state() override { return {{"sim.lock", "SIM PIN"}}; }
//   };
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/runner.h"
#include "fake_modem.h"
#include "host_client.h"
#include "modemsim/testrig.h"
#include "modemsim/wildcard.h"
#include "scoped_env.h"

namespace rtest {

class RildHostModemsim : public ::testing::Test {
protected:
    using StateList = modemsim::TestRig::StateList;
    // The simulator's state before the library starts.
    virtual StateList initial_state() { return {}; }

    void SetUp() override {
        rig = std::make_unique<modemsim::TestRig>(modemsim::TestRig::Mode::InProcess,
                                                  initial_state());
        ASSERT_TRUE(rig->ok()) << rig->error();
        setenv("DEVICE_ROOT", rig->root().c_str(), 1);
        mkdir(rig->path("/usr").c_str(), 0755);
        mkdir(rig->path("/usr/bin").c_str(), 0755);
        ASSERT_EQ(symlink(RILD_HOST_PATH, rig->path("/usr/bin/rild-host").c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(start_host());
    }
    // Starts rild-host (again, once the last one has ended) and connects to it;
    // `env` goes into its environment beside the test's own.
    void start_host(const std::vector<std::pair<std::string, std::string>>& env = {}) {
        client.reset();
        std::string sock = rig->path("/run/rild-host.sock");
        {
            kr_test::ScopedEnv with(env);
            ASSERT_TRUE(host.start(
                {"rild-host", "--lib", KESTREL_LIB_PATH, "--socket", sock, "--no-stdin"}, true));
        }
        client = std::make_unique<HostClient>(sock);
        ASSERT_TRUE(client->connected());
    }
    void TearDown() override {
        client.reset();
        if (host.running()) host.terminate(2000);
        // once the simulator's threads, which read the environment, are gone
        rig.reset();
        unsetenv("DEVICE_ROOT");
    }
    // Waits until STATE answers n.
    bool state_is(const std::string& want, int ms = 15000) {
        return eventually(
            [&] {
                client->send("STATE");
                return client->wait_line("STATE", 500) == "STATE " + want;
            },
            ms);
    }
    std::vector<std::string> commands(const std::string& channel) {
        std::vector<std::string> out;
        for (const auto& l : rig->control().transcript(channel)) out.push_back(l.text);
        return out;
    }
    // Waits for a command matching the pattern ('*', '?') on a pool channel
    // (lte1 to lte3), where requests run.
    bool wait_pool_command(const std::string& pattern, int ms = 5000) {
        return eventually(
            [&] {
                for (const char* ch : {"lte1", "lte2", "lte3"})
                    for (const auto& l : rig->control().transcript(ch))
                        if (modemsim::wildcard_match(pattern, l.text)) return true;
                return false;
            },
            ms);
    }

    std::unique_ptr<modemsim::TestRig> rig;
    common::BackgroundProcess host;
    std::unique_ptr<HostClient> client;
};

}  // namespace rtest
