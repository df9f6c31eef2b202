// A device root (gpio_root.h) with the host port bound to a recording host
// output and a scripted modem (port_rig.h): each command the hub sends gets
// the reply the test gave for it (else OK).
#pragma once

#include <string>
#include <vector>

#include "gpio_root.h"
#include "port_rig.h"
#include "property.h"

class DevcmdRig : public GpioRootTest {
protected:
    void SetUp() override {
        GpioRootTest::SetUp();
        kr_test::PortRig::Setup port;
        port.otherwise = "\r\nOK\r\n";
        port_.bind(port);
    }
    void TearDown() override {
        zor_at_port_reset_for_test();
        GpioRootTest::TearDown();
    }
    // The modem's reply to a command as the hub sends it.
    void reply(const std::string& cmd, const std::string& text) { port_.reply(cmd, text); }
    std::vector<std::string> sent() { return port_.sent(); }
    std::string host() { return port_.host(); }
    void clear_host() { port_.clear_host(); }

private:
    kr_test::PortRig port_;
};
