// A simulated modem for a test: a fresh short device root (/tmp/kr-XXXXXX), the
// simulator in this process or as the modemsim program, ready when constructed,
// stopped and the root removed when destroyed.
//
//   modemsim::TestRig rig;                         // in-process
//   ASSERT_TRUE(rig.ok()) << rig.error();
//   int fd = open(rig.hub_path().c_str(), O_RDWR | O_NOCTTY);
//   rig.control().add_rule("AT+CSQ", {"+CSQ: 5,99", "OK"});
//
//   modemsim::TestRig prog(modemsim::TestRig::Mode::Program, {{"sim.lock", "SIM PIN"}});
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modemsim/control.h"

namespace modemsim {

class Simulator;

class TestRig {
public:
    enum class Mode { InProcess, Program };
    using StateList = std::vector<std::pair<std::string, std::string>>;

    explicit TestRig(Mode mode = Mode::InProcess, StateList initial_state = {});
    ~TestRig();
    TestRig(const TestRig&) = delete;
    TestRig& operator=(const TestRig&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& root() const { return root_; }
    // A device path under the root: path("/dev/stty_hub").
    std::string path(const std::string& device_path) const { return root_ + device_path; }
    std::string channel_path(int n) const;  // /dev/stty_lte<n>
    std::string hub_path() const;
    std::string modemd_path() const;
    Control& control() { return *control_; }

    // Stops the simulator (the destructor does it too). Returns the program's
    // exit status, 0 for a clean end on SIGTERM; -1 when it had to be killed.
    int stop();

    // Mode::Program: kills the program with SIGKILL and reaps it, leaving
    // what such a death leaves (channel links, ready file), as a crash that
    // the simulator cannot clean up after does. False without a program.
    bool crash();
    // Mode::Program: starts the program again in the same root with the same
    // initial state, once it has ended; true when it is ready and the
    // control socket is connected again.
    bool start_again();

    // The program path CMake built (Mode::Program).
    static const char* program_path();

private:
    bool ok_ = false;
    std::string error_;
    std::string root_;
    std::unique_ptr<Simulator> sim_;
    bool start_program();

    int pid_ = -1;
    StateList initial_state_;
    std::unique_ptr<Control> control_;
};

}  // namespace modemsim
