// libkestrel's four AT channels opened in the test's own process on a
// simulator's devices, as the channel thread opens them: the modem-state
// watcher first, then the channels and the reader.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "fake_modem.h"
#include "kestrel/atchannel.h"
#include "kestrel/modem_state.h"
#include "kestrel/ril_frame.h"
#include "modemsim/testrig.h"

namespace rtest {

inline void open_library_channels(modemsim::TestRig& rig, ATUnsolHandler on_line) {
    pthread_t tid;
    ASSERT_EQ(pthread_create(&tid, nullptr, detectModemState, nullptr), 0);
    pthread_detach(tid);
    ASSERT_TRUE(
        eventually([] { return __atomic_load_n(&s_modemState, __ATOMIC_ACQUIRE) == 0; }, 15000));
    init_channels(0);
    for (int i = 0; i < MAX_AT_CHANNELS; ++i) {
        int fd = open(rig.channel_path(i).c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_NE(at_open(fd, i, ("Channel" + std::to_string(i)).c_str(), on_line), nullptr);
    }
    ASSERT_EQ(start_reader(0), 0);
}

// A simulator for a whole suite, the device root pointed at it, the library's
// channels open on it and the daemon's environment set. Check HasFatalFailure().
inline void start_library_suite(modemsim::TestRig*& rig, const RilHostEnv* env,
                                ATUnsolHandler on_line) {
    rig = new modemsim::TestRig;
    ASSERT_TRUE(rig->ok()) << rig->error();
    setenv("DEVICE_ROOT", rig->root().c_str(), 1);
    open_library_channels(*rig, on_line);
    if (::testing::Test::HasFatalFailure()) return;
    s_rilEnv = env;
}

inline void stop_library_suite(modemsim::TestRig*& rig) {
    s_rilEnv = nullptr;
    delete rig;
    rig = nullptr;
}

}  // namespace rtest
