// gammu, as people who receive the module use it, against scripts/run's host
// port: it identifies the module and reads a stored message, and what it shows
// is the simulated modem's own state.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/runner.h"
#include "modemsim/control.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The value gammu shows for a label ("Manufacturer         : Tarvex Wireless Inc.").
std::string field(const std::string& out, const std::string& label) {
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        if (l.compare(0, label.size(), label) != 0) continue;
        size_t colon = l.find(':');
        if (colon == std::string::npos) continue;
        std::string v = l.substr(colon + 1);
        v.erase(0, v.find_first_not_of(' '));
        return v;
    }
    return {};
}

class Gammu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(common::find_program("gammu").empty()) << "gammu is missing: scripts/setup";
        char dir[] = "/tmp/kr-gXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        root_ = dir_ + "/root";
        port_ = dir_ + "/port";
        std::ofstream(dir_ + "/gammurc") << "[gammu]\ndevice = " << port_ << "\nconnection = at\n";
        // scripts/run holds the module up until it is stopped
        ASSERT_TRUE(run_.start({"/usr/bin/env", "KR_BUILD_DIR=" KR_BUILD_DIR,
                                KR_SOURCE_DIR "/scripts/run", "--root", root_, "--pty", port_},
                               true));
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ready() && std::chrono::steady_clock::now() < until && run_.running())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(ready()) << read_text(root_ + "/var/log/cmdhub.out");
    }
    void TearDown() override {
        if (run_.pid() > 0) run_.terminate(5000);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    bool ready() {
        return fs::exists(port_) &&
               read_text(root_ + "/var/log/cmdhub.log").find("UartWriteThreadFunc") !=
                   std::string::npos;
    }
    common::RunResult gammu(const std::vector<std::string>& args) {
        common::RunOptions o;
        o.capture = true;
        o.merge_stderr = true;
        o.timeout_ms = 60000;
        // HOME in the test folder: gammu keeps nothing of the build host's
        std::vector<std::string> argv{"/usr/bin/env", "HOME=" + dir_, "gammu", "-c",
                                      dir_ + "/gammurc"};
        argv.insert(argv.end(), args.begin(), args.end());
        return common::run_program(argv, o);
    }
    std::string dir_, root_, port_;
    common::BackgroundProcess run_;
};

TEST_F(Gammu, IdentifiesTheModuleAndReadsItsMessages) {
    modemsim::Control sim(root_);
    ASSERT_TRUE(sim.connect());
    auto r = gammu({"--identify"});
    ASSERT_TRUE(r.ok()) << r.output;
    // the module's own texts (the hub's identity properties), the modem's IMEI
    EXPECT_EQ(field(r.output, "Manufacturer"), "Tarvex Wireless Inc.") << r.output;
    EXPECT_NE(field(r.output, "Model").find("TX730-KT"), std::string::npos) << r.output;
    EXPECT_EQ(field(r.output, "Firmware"), "TX730.01.00.01.01.01") << r.output;
    EXPECT_EQ(field(r.output, "IMEI"), sim.state("id.imei")) << r.output;
    EXPECT_EQ(field(r.output, "SIM IMSI"), sim.state("id.imsi")) << r.output;

    auto d = sim.command("sms deliver +4915550123 Hello from the simulated network");
    ASSERT_TRUE(d.ok) << d.value;
    r = gammu({"getallsms"});
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_NE(r.output.find("Hello from the simulated network"), std::string::npos) << r.output;
    EXPECT_EQ(field(r.output, "Remote number"), "\"+4915550123\"") << r.output;
    EXPECT_NE(r.output.find("1 SMS parts in 1 SMS sequences"), std::string::npos) << r.output;
}

// gammu asks USSD in UCS2 and reads the network's answer in that set; its voice
// dial is a tone dial (ATDT).
TEST_F(Gammu, UssdInUcs2AndAToneDial) {
    modemsim::Control sim(root_);
    ASSERT_TRUE(sim.connect());
    auto r = gammu({"getussd", "*100#"});
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_NE(r.output.find("\"" + sim.state("ussd.reply") + "\""), std::string::npos) << r.output;
    bool ucs2 = false;
    for (const auto& l : sim.transcript("hub"))
        ucs2 = ucs2 || l.text == "AT+CUSD=1,\"002A0031003000300023\",15";
    EXPECT_TRUE(ucs2) << "gammu asked in UCS2";

    r = gammu({"dialvoice", "+4912345"});
    ASSERT_TRUE(r.ok()) << r.output;
    EXPECT_TRUE(sim.wait_for_line("hub", "ATDT+4912345;", 60000));
    auto calls = sim.command("call list");
    ASSERT_EQ(calls.lines.size(), 1u);
    EXPECT_NE(calls.lines[0].find("+4912345"), std::string::npos) << calls.lines[0];
}

// The README's gammu example as a user types it at the top of a fresh clone:
// the commands of its block in order, from a folder of the test's own that
// stands for the clone (the sources and this build linked in, and a
// build/host/root of its own), showing what the README shows; what the
// example writes stays in the run's root.
TEST(GammuReadme, ExampleRunsAsWrittenAndKeepsItsFilesInTheRoot) {
    ASSERT_FALSE(common::find_program("gammu").empty()) << "gammu is missing: scripts/setup";
    std::vector<std::string> commands, shown;
    {
        std::istringstream in(read_text(KR_SOURCE_DIR "/README.md"));
        std::vector<std::string> block;
        bool inside = false;
        for (std::string l; std::getline(in, l);) {
            if (l.compare(0, 3, "```") == 0) {
                bool gammu = false;
                for (const auto& b : block)
                    gammu = gammu || b.find("-- gammu -c") != std::string::npos;
                if (inside && gammu) break;
                inside = !inside;
                block.clear();
                continue;
            }
            if (inside) block.push_back(l);
        }
        for (const auto& b : block) {
            if (b.compare(0, 2, "$ ") == 0) {
                commands.push_back(b.substr(2));
                shown.clear();
            } else {
                shown.push_back(b);
            }
        }
    }
    ASSERT_FALSE(commands.empty());
    // nothing of it may land on the build host: such an example is not run
    for (const auto& c : commands) ASSERT_EQ(c.find("/tmp"), std::string::npos) << c;

    char tmp[] = "/tmp/kr-gXXXXXX";
    ASSERT_NE(mkdtemp(tmp), nullptr);
    const std::string clone = tmp, build = clone + "/build/host";
    for (const char* d : {"scripts", "sim", "module"})
        fs::create_directory_symlink(std::string(KR_SOURCE_DIR "/") + d, clone + "/" + d);
    fs::create_directories(build);
    for (const char* d : {"module", "sim", "platform"})
        fs::create_directory_symlink(std::string(KR_BUILD_DIR "/") + d, build + "/" + d);
    {
        // everything is built: this build's programs are what runs
        std::ofstream ninja(build + "/build.ninja");
        for (const char* t : {"cmdhub", "cmdhub-hostport", "cmdhub-sock", "modemsim_program",
                              "kestrel", "rild-host", "connmanctl_double", "connman_bus"})
            ninja << "build " << t << ": phony\n";
    }
    std::string script = "cd " + clone + " && export HOME=" + clone;
    for (const auto& c : commands) script += " && " + c;
    common::RunOptions o;
    o.capture = true;
    o.merge_stderr = true;
    o.timeout_ms = 120000;
    common::RunResult r = common::run_program({"/bin/bash", "-c", script}, o);
    std::vector<std::string> got;
    std::istringstream out(r.output);
    for (std::string l; std::getline(out, l);) got.push_back(l);
    EXPECT_EQ(got, shown) << r.output;
    EXPECT_TRUE(fs::exists(build + "/root/gammurc"));
    std::error_code ec;
    fs::remove_all(clone, ec);
}

}  // namespace
