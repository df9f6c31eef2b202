// The UE-policy file the library replaces after a policy report (ursp_report
// hands it one): a stop in the middle of the write leaves the file before it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/runner.h"
#include "device_root_test.h"
#include "die_writing.h"
#include "scoped_env.h"

namespace {

class UrspFile : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        for (const char* dir : {"/usr", "/usr/bin", "/mnt", "/mnt/vendor",
                                "/mnt/vendor/productinfo", "/mnt/vendor/productinfo/initupm"})
            ASSERT_EQ(mkdir((root_ + dir).c_str(), 0755), 0) << dir;
        ASSERT_EQ(symlink(URSP_REPORT_PATH, (root_ + "/usr/bin/ursp-report").c_str()), 0);
    }
    std::string file() const { return root_ + "/mnt/vendor/productinfo/initupm/ursp.txt"; }
    std::string text() const {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    common::RunResult report(const std::string& packed,
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
        kr_test::ScopedEnv with(env);
        common::RunOptions o;
        o.quiet = true;
        o.timeout_ms = 30000;  // bounds a hang only
        return common::run_program({"ursp-report", packed}, o);
    }
};

TEST_F(UrspFile, AStopInTheMiddleOfTheWriteLeavesThePoliciesBefore) {
    std::ofstream(file()) << "A1A2A3A4A5A6";
    common::RunResult r = report("B1B2B3B4B5B6B7B8", kr_test::die_writing_env("ursp.txt"));
    ASSERT_EQ(r.status, common::RunStatus::Signaled) << common::run_status_name(r.status);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(text(), "A1A2A3A4A5A6");

    // the next report replaces it past what the killed one left
    ASSERT_TRUE(report("B1B2B3B4B5B6B7B8").ok());
    EXPECT_EQ(text(), "B1B2B3B4B5B6B7B8");
    EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
}

}  // namespace
