#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "device_root_test.h"
#include "common/log.h"

namespace {

class Log : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        common::log_init("tprog");
    }
    void TearDown() override {
        common::log_init(nullptr);
        DeviceRootTest::TearDown();
    }
    std::string read_log(const std::string& program = "tprog") {
        std::ifstream in(root_ + "/var/log/" + program + ".log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// "HH:MM:SS.mmm L [pid] text" -> level and text; false when the line is not so.
bool parse_line(const std::string& l, char& level, std::string& text) {
    if (l.size() < 17 || l[2] != ':' || l[5] != ':' || l[8] != '.' || l[12] != ' ' ||
        l[14] != ' ' || l[15] != '[')
        return false;
    size_t close = l.find("] ", 16);
    if (close == std::string::npos) return false;
    for (size_t i = 16; i < close; ++i)
        if (!isdigit(static_cast<unsigned char>(l[i]))) return false;
    level = l[13];
    text = l.substr(close + 2);
    return true;
}

TEST_F(Log, LinesGoToTheProgramsFileMasked) {
    LOG_I("Channel1: AT> %s\n", "AT+CPIN=\"1234\"");
    LOG_E("code %d", 42);
    LOG_D("%s: AT< %s", "Channel2", "+CGAUTH: 1,1,\"user\",\"secret\"");
    LOG_W("100%% sure");
    std::string log = read_log();
    EXPECT_EQ(log.find("1234"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    struct {
        char level;
        const char* text;
    } want[] = {{'I', "Channel1: AT> AT+CPIN=\"****\""},
                {'E', "code 42"},
                {'D', "Channel2: AT< +CGAUTH: 1,1,\"****\",\"****\""},
                {'W', "100% sure"}};
    std::istringstream in(log);
    std::string l, text;
    char level;
    size_t n = 0;
    for (; std::getline(in, l); ++n) {
        ASSERT_TRUE(parse_line(l, level, text)) << l;
        ASSERT_LT(n, 4u);
        EXPECT_EQ(level, want[n].level);
        EXPECT_EQ(text, want[n].text);
    }
    EXPECT_EQ(n, 4u);
}

TEST_F(Log, DefaultNameAndOverlongLines) {
    common::log_init(nullptr);
    LOG_I("%s", std::string(10000, 'x').c_str());
    std::string log = read_log("test_common");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// Lines of several processes appending to one file stay whole.
TEST_F(Log, ProcessesDoNotInterleaveWithinALine) {
    const int kProcs = 4, kLines = 200;
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; ++p) {
        pids[p] = fork();
        ASSERT_GE(pids[p], 0);
        if (pids[p] == 0) {
            for (int i = 0; i < kLines; ++i)
                LOG_I("proc %d line %d %s", p, i, std::string(300, 'a' + p).c_str());
            _exit(0);
        }
    }
    for (pid_t p : pids) waitpid(p, nullptr, 0);
    std::istringstream in(read_log());
    std::string l, text;
    char level;
    int n = 0;
    for (; std::getline(in, l); ++n) {
        ASSERT_TRUE(parse_line(l, level, text)) << l.substr(0, 80);
        int proc = -1, line = -1, used = 0;
        ASSERT_EQ(sscanf(text.c_str(), "proc %d line %d %n", &proc, &line, &used), 2) << text;
        EXPECT_EQ(text.substr(used), std::string(300, 'a' + proc)) << l.substr(0, 80);
    }
    EXPECT_EQ(n, kProcs * kLines);
}

}  // namespace
