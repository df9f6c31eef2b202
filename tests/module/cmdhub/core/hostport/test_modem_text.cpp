// Modem and host text that does not fit: a reply longer than the reply buffer,
// a reply with more than one final result, and line ends and control bytes of
// outside text, which the log shows as escapes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hub_fixture.h"

using kr_test::HubRun;

namespace {

size_t count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

class ModemText : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(hub_.started()) << hub_.log();
        ASSERT_TRUE(hub_.settle());
    }
    static kr_test::HubOptions options() {
        kr_test::HubOptions o;
        // an older log, readable by all, is narrowed when the hub opens it
        o.before_start = [](const std::string& root) {
            std::filesystem::create_directories(root + "/var/log");
            std::ofstream(root + "/var/log/cmdhub.log") << "older\n";
            chmod((root + "/var/log/cmdhub.log").c_str(), 0644);
        };
        return o;
    }
    HubRun hub_{options()};
};

TEST_F(ModemText, LongReplyStillEndsWithItsFinalResult) {
    hub_.modem().on("AT+CIMI", {std::string(60000, 'G'), "OK"});
    std::string r = hub_.command("AT+CIMI");
    ASSERT_GE(r.size(), 6u) << "no final result";
    EXPECT_EQ(r.substr(r.size() - 6), "\r\nOK\r\n");
    EXPECT_LT(r.size(), 4200u);
    EXPECT_EQ(r.rfind("\r\nGGGG", 0), 0u) << r.substr(0, 20);
    EXPECT_EQ(hub_.command("AT+CGMI"), "\r\nTarvex Wireless Inc.\r\n\r\nOK\r\n");
}

TEST_F(ModemText, ReplyEndsAtItsFirstFinalResult) {
    hub_.modem().on("AT+CIMI", {"123", "OK", "OK", "OK"});
    EXPECT_EQ(hub_.command("AT+CIMI"), "\r\n123\r\n\r\nOK\r\n");
    // Whatever came after the reply has been taken once this URC is through.
    hub_.modem().inject("\r\n+CMTI: \"SM\",7\r\n");
    std::string after = hub_.read_until("+CMTI: \"SM\",7\r\n");
    // Nothing of the reply before it, held back while the command is still
    // being closed or not.
    EXPECT_EQ(after, "\r\n+CMTI: \"SM\",7\r\n");
    EXPECT_EQ(hub_.command("AT+CGMI"), "\r\nTarvex Wireless Inc.\r\n\r\nOK\r\n");
    EXPECT_EQ(count(hub_.transcript(), "OK\r\n"), count(hub_.transcript(), "\r\nOK\r\n"));
    EXPECT_TRUE(hub_.wait_log("modem_at: dropped a line after the reply: OK"));
}

// One record is one line: neither a host line nor a modem reply can put a
// record of its own at the start of a log line, nor a terminal sequence in it.
TEST_F(ModemText, OutsideTextCannotForgeLogRecords) {
    hub_.modem().on("AT+CIMI", {"00101\x1b[2J", "OK"});
    hub_.send("AT+CGMI\n12:00:00.000 E [1] zor_kv_file_open: FORGED-ENTRY\r\n");
    hub_.read_reply();
    hub_.command("AT+CIMI");
    ASSERT_TRUE(hub_.wait_log("00101\\x1b[2J"));
    const std::string log = hub_.log();
    EXPECT_NE(log.find("FORGED-ENTRY"), std::string::npos);
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);) {
        EXPECT_NE(l.rfind("12:00:00.000 E [1]", 0), 0u) << l;
        EXPECT_EQ(l.find_first_of("\r\x1b"), std::string::npos) << l;
    }
    // The log holds the IMSI and IMEI: owner and group only.
    struct stat st;
    ASSERT_EQ(stat((hub_.root() + "/var/log/cmdhub.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
