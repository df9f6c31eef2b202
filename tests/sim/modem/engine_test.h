// A fixture with one in-memory modem: lines in on a channel, what came back out.
#pragma once

#include <gtest/gtest.h>

#include "fake_io.h"

namespace modemsim {

class EngineTest : public ::testing::Test {
protected:
    FakeIo io;
    Modem m{io};
    std::string at(int ch, const std::string& line) { return modemsim::at(m, io, ch, line); }
    std::string hub(const std::string& line) { return at(kHub, line); }
    // A state value as the control socket sets it, with the URCs that follow.
    void set(const std::string& k, const std::string& v) {
        ASSERT_TRUE(m.state().set(k, v)) << k;
        m.settle();
    }
};

}  // namespace modemsim
