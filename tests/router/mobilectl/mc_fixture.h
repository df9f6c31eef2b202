// A short-lived device root with a console file, and the mobile service scripted,
// for the daemon's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_root_test.h"
#include "libcellsvc/scripted.h"

class McTest : public DeviceRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Text of a file under the root ("" when missing).
    std::string read(const std::string& rel) const;
    // What the console got since the start of the test.
    std::string console() const { return read("/dev/console"); }
    void clear_console() const;
    // Makes mobile_clnt and registers the entries, as the daemon's start-up does.
    void start_registry();
    // The replies the handlers sent, as JSON text, oldest first.
    const std::vector<std::string>& replies() const;
    void clear_replies();
    // The AT lines the scripted service got.
    std::vector<std::string> sent() const { return svc_->sent(); }

    std::shared_ptr<cellsvc::ScriptedBackend> svc_;
};

bool contains(const std::string& text, const std::string& what);
