#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/runner.h"
#include "device_root_test.h"

namespace {

namespace fs = std::filesystem;

class UciCli : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        fs::create_directories(root_ + "/etc/config");
        fs::create_directories(root_ + "/sbin");
        fs::create_symlink(UCI_BIN, root_ + "/sbin/uci");
    }
    void TearDown() override { DeviceRootTest::TearDown(); }
    common::RunResult uci(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"uci"};
        argv.insert(argv.end(), args.begin(), args.end());
        common::RunOptions o;
        o.capture = true;
        o.merge_stderr = true;
        o.timeout_ms = 10000;
        return common::run_program(argv, o);
    }
    std::string file(const std::string& rel) {
        std::ifstream f(root_ + rel);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST_F(UciCli, SetShowCommitAndGetAcrossRuns) {
    std::ofstream(root_ + "/etc/config/sysmode")
        << "config sysmode 'sysmode'\n\toption mode 'ap'\n";
    EXPECT_TRUE(uci({"set", "sysmode.sysmode.current_access_mode=mobile"}).ok());
    EXPECT_TRUE(uci({"add_list", "sysmode.sysmode.dns=1.1.1.1"}).ok());
    EXPECT_TRUE(uci({"add_list", "sysmode.sysmode.dns=it's"}).ok());
    // Saved but not committed: visible to the next run, not in the file.
    EXPECT_EQ("mobile\n", uci({"get", "sysmode.sysmode.current_access_mode"}).output);
    EXPECT_EQ("config sysmode 'sysmode'\n\toption mode 'ap'\n", file("/etc/config/sysmode"));
    EXPECT_EQ(
        "sysmode.sysmode=sysmode\nsysmode.sysmode.mode='ap'\n"
        "sysmode.sysmode.current_access_mode='mobile'\nsysmode.sysmode.dns='1.1.1.1' 'it'\\''s'\n",
        uci({"show", "sysmode"}).output);
    EXPECT_TRUE(uci({"commit"}).ok());
    EXPECT_EQ(
        "\nconfig sysmode 'sysmode'\n\toption mode 'ap'\n\toption current_access_mode 'mobile'\n"
        "\tlist dns '1.1.1.1'\n\tlist dns 'it'\\''s'\n\n",
        file("/etc/config/sysmode"));
    EXPECT_EQ("", uci({"changes"}).output);
    EXPECT_EQ("1.1.1.1 it's\n", uci({"get", "sysmode.@sysmode[0].dns"}).output);
    EXPECT_EQ("sysmode\n", uci({"get", "sysmode.sysmode"}).output);

    auto added = uci({"add", "sysmode", "extra"});
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(0u, added.output.rfind("cfg", 0));
    EXPECT_TRUE(uci({"set", "sysmode.@extra[0].k=v"}).ok());
    EXPECT_TRUE(uci({"delete", "sysmode.sysmode.dns"}).ok());
    EXPECT_TRUE(uci({"commit", "sysmode"}).ok());
    EXPECT_EQ(
        "\nconfig sysmode 'sysmode'\n\toption mode 'ap'\n\toption current_access_mode 'mobile'\n"
        "\nconfig extra\n\toption k 'v'\n\n",
        file("/etc/config/sysmode"));
}

TEST_F(UciCli, ErrorsAreReported) {
    std::ofstream(root_ + "/etc/config/broken") << "config a 'a'\n\toption x '1'\n\tbogus\n";
    auto r = uci({"show", "broken"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("uci: Parse error (invalid command) at line 3, byte 1\n", r.output);
    r = uci({"get", "nosuch.a.b"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("uci: Entry not found\n", r.output);
    r = uci({"set", "../../etc/passwd.a.b=c"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("uci: Invalid argument\n", r.output);
    EXPECT_EQ(1, uci({"-q", "get", "broken.a.x"}).exit_code);
    EXPECT_EQ("", uci({"-q", "get", "broken.a.x"}).output);
    EXPECT_NE(0, uci({"frobnicate"}).exit_code);
}

}  // namespace

namespace {

TEST_F(UciCli, CommitRemovesTheStaleTemporariesOfItsFile) {
    std::ofstream(root_ + "/etc/config/mobile") << "config mobile 'main'\n\toption apn 'a'\n";
    const std::vector<std::string> stale = {".mobile.Ab12Cd", ".mobile.zzzzzz"};
    // A live commit's own (locked), another file's, and names of another pattern.
    const std::vector<std::string> kept = {".mobile.live00", ".network.Ab12Cd", ".mobile.Ab12C",
                                           "mobile.Ab12Cd", ".mobile.Ab-2Cd"};
    for (const auto& set : {stale, kept})
        for (const auto& f : set)
            std::ofstream(root_ + "/etc/config/" + f) << "config mobile 'half'\n";
    int live = open((root_ + "/etc/config/.mobile.live00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    EXPECT_TRUE(uci({"set", "mobile.main.apn=b"}).ok());
    EXPECT_TRUE(uci({"commit", "mobile"}).ok());
    close(live);
    EXPECT_EQ("b\n", uci({"get", "mobile.main.apn"}).output);
    for (const auto& f : stale) EXPECT_FALSE(fs::exists(root_ + "/etc/config/" + f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(root_ + "/etc/config/" + f)) << f;
}

}  // namespace
