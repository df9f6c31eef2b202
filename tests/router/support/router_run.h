// A simulated router for a test: a short device root (/tmp/kr-XXXXXX) with ubusd,
// the mobile service cellsvcd and mobilectl, their programs linked into the root,
// DEVICE_ROOT pointing at it while the object lives. Its port to the module,
// /dev/ttyUSB2, is joined to a module's port as scripts/run-router joins it, or
// missing (the service then answers, the module never does).
//
//   modemsim::TestRig module(modemsim::TestRig::Mode::Program);  // before the router
//   kr_test::RouterRun router;
//   ASSERT_TRUE(router.join_module(module.hub_path()));
//   ASSERT_TRUE(router.start()) << router.error();
//   auto r = router.ubus({"call", "mobileControl", "get", "{\"get_type\":\"soft_version\"}"});
#pragma once

#include <string>
#include <vector>

#include "common/runner.h"
#include "wait_until.h"

namespace kr_test {

class RouterRun {
public:
    RouterRun();
    ~RouterRun();
    RouterRun(const RouterRun&) = delete;
    RouterRun& operator=(const RouterRun&) = delete;

    const std::string& root() const { return root_; }
    const std::string& error() const { return error_; }

    // /dev/ttyUSB2 becomes a link to the module's port (straight to a simulator's
    // hub channel, or a pseudo-terminal that reaches cmdhub's host port).
    bool join_module(const std::string& port_path);
    // ubusd and cellsvcd, each once its socket is there.
    bool start_services();
    // mobilectl, once it serves.
    bool start_daemon();
    // Both, in that order.
    bool start() { return start_services() && start_daemon(); }

    // The ubus command of the root; output and errors together.
    common::RunResult ubus(const std::vector<std::string>& args, int timeout_ms = 20000);

    // Text of a file under the root ("" when missing); rel without the leading '/'.
    std::string read(const std::string& rel) const;
    std::string log(const std::string& program = "mobilectl") const {
        return read("var/log/" + program + ".log");
    }
    std::string console() const { return read("dev/console"); }

    common::BackgroundProcess& broker() { return broker_; }
    common::BackgroundProcess& service() { return service_; }
    common::BackgroundProcess& daemon() { return daemon_; }

private:
    bool fail(const std::string& why);

    std::string root_;
    std::string error_;
    common::BackgroundProcess broker_, service_, daemon_;
};

}  // namespace kr_test
