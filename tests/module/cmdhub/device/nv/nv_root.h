// A module root for the NV commands, in-process: the boot-environment stubs,
// recording reboot, sync and engpc, the waits of the NV flows replaced, and a
// scripted modem on the host port (port_rig.h) that records what it is sent.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "device_root_test.h"
#include "kr_stubs/stubs.h"
#include "port_rig.h"
#include "wait_until.h"
#include "zor_nv_cmds.h"

class NvRootTest : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        ASSERT_EQ(std::system((std::string(KR_SIM_STUBS_DIR "/module-root ") + root_).c_str()), 0);
        sleeps().clear();
        zor_nv_set_sleep(&NvRootTest::record_sleep);
        kr_test::PortRig::Setup port;
        port.otherwise = "\r\nOK\r\n";
        port.keep_record = true;
        port_.bind(port);
    }
    void TearDown() override {
        for (pid_t p : children_) {
            if (p <= 0) continue;  // reaped already
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        zor_nv_set_sleep(nullptr);
        DeviceRootTest::TearDown();
    }

    static std::vector<unsigned>& sleeps() {
        static std::vector<unsigned> s;
        return s;
    }
    static std::mutex& sleeps_mu() {
        static std::mutex m;
        return m;
    }
    static void record_sleep(unsigned ms) {
        std::lock_guard<std::mutex> lock(sleeps_mu());
        sleeps().push_back(ms);
    }

    void put(const std::string& rel, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
        std::ofstream(root_ + "/" + rel, std::ios::binary | std::ios::trunc) << text;
    }
    std::string get(const std::string& rel) {
        std::ifstream f(root_ + "/" + rel, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    std::string bootenv() { return get("var/lib/fw_env/bootenv"); }
    std::vector<std::string> calls() { return kr_stubs::read_argv_log(root_); }
    bool called(const std::string& line) {
        for (const auto& l : calls())
            if (l == line) return true;
        return false;
    }
    // engpc started again (its restart runs on a thread of its own).
    bool wait_engpc_started() {
        return kr_test::wait_until([this] { return called("engpc"); });
    }
    // What the modem was sent, without the line ends.
    std::vector<std::string> sent() {
        std::vector<std::string> s = port_.sent();
        for (auto& c : s) c = kr_test::bare_command(c);
        return s;
    }
    void reply(const std::string& cmd, const std::string& text) { port_.reply(cmd, text); }

    // A child process of the test that the root's /proc lists under `comm`.
    pid_t listed_process(const std::string& comm) {
        pid_t p = fork();
        if (p == 0) {
            execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        children_.push_back(p);
        put("proc/" + std::to_string(p) + "/comm", comm + "\n");
        return p;
    }
    // True once the child ended by SIGKILL; false while it runs.
    bool killed(pid_t p, int timeout_ms = 3000) {
        int status = 0;
        bool ended = kr_test::wait_until([&] { return waitpid(p, &status, WNOHANG) == p; },
                                         std::chrono::milliseconds(timeout_ms));
        if (!ended) return false;
        for (auto& c : children_)
            if (c == p) c = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    kr_test::PortRig port_;
    std::vector<pid_t> children_;
};
