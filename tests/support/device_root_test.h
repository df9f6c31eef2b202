// A test with a device root of its own: a short temporary folder, DEVICE_ROOT set
// to it for the test, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/log.h"

class DeviceRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("DEVICE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("DEVICE_ROOT");
        std::error_code ec;
        common::log_flush();  // lines still queued go to this root before it goes
        std::filesystem::remove_all(root_, ec);
    }
    std::string root_;
};
