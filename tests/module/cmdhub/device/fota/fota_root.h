// A module root for the firmware roads, in-process: the boot environment
// stubs, recording stubs for reboot and the network tools, the recovery key,
// the host port bound to a recorder, and the roads' waits made instant.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "at_port.h"
#include "call_context.h"
#include "device_root_test.h"
#include "kr_stubs/stubs.h"
#include "port_rig.h"
#include "wait_until.h"
#include "zor_fota.h"

class FotaRoot : public DeviceRootTest {
protected:
    static constexpr const char* kKey =
        "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC "
        "KEY-----\n";

    void SetUp() override {
        DeviceRootTest::SetUp();
        namespace fs = std::filesystem;
        fs::create_directories(root_ + "/usr/sbin");
        fs::create_directories(root_ + "/usr/bin");
        fs::create_directories(root_ + "/mnt/data");
        for (const char* tool : {"fw_printenv", "fw_setenv"})
            fs::copy_file(std::string(KR_SIM_STUBS_DIR) + "/" + tool, root_ + "/usr/sbin/" + tool);
        ASSERT_TRUE(kr_stubs::install(
            root_, {"reboot", "ping", "ping6", "brctl", "iptables", "ifconfig", "route"}));
        put(ZOR_FOTA_KEY_ORIGINAL, kKey);
        kr_test::PortRig::Setup port;
        port.otherwise = std::nullopt;  // the roads send the modem nothing it answers
        port.host_line = true;
        port.keep_record = true;
        port_.bind(port);
        zor_at_echo_set(0, 0);
        zor_fota_set_sleep([](unsigned) {});
    }
    void TearDown() override {
        zor_at_datamode_reset(0);
        zor_fota_set_sleep(nullptr);
        DeviceRootTest::TearDown();
    }

    std::string path(const std::string& dev) const { return root_ + dev; }
    void put(const std::string& dev, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path(dev)).parent_path());
        std::ofstream(path(dev), std::ios::trunc | std::ios::binary) << text;
    }
    std::string get(const std::string& dev) const {
        std::ifstream in(path(dev), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& dev) const {
        struct stat st {};
        return ::lstat(path(dev).c_str(), &st) == 0;
    }
    unsigned mode_of(const std::string& dev) const {
        struct stat st {};
        return ::stat(path(dev).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::string bootenv() const { return get("/var/lib/fw_env/bootenv"); }
    std::vector<std::string> calls() const { return kr_stubs::read_argv_log(root_); }
    int count_calls(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : calls()) n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool wait_reboot() {
        return kr_test::wait_until([this] { return count_calls("reboot") > 0; },
                                   std::chrono::seconds(10));
    }

    std::string out() { return port_.host(); }
    void clear_out() { port_.clear_host(); }

private:
    kr_test::PortRig port_;
};
