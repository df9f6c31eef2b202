#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "device_root_test.h"

namespace {

class Log : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        common::log_init("tprog");
        // The tests remove and rename the file between lines.
        common::log_test::set_reopen_check_ms(0);
    }
    void TearDown() override {
        common::log_test::set_reopen_check_ms(1000);
        common::log_init(nullptr);
        DeviceRootTest::TearDown();
    }
    std::string read_log(const std::string& program = "tprog", const char* suffix = "") {
        common::log_flush();
        return read_file(root_ + "/var/log/" + program + ".log" + suffix);
    }
    static std::string read_file(const std::string& path) {
        std::ifstream in(path);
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

// Level and text of every line; a line that is no record is a failure.
std::vector<std::pair<char, std::string>> records(const std::string& log) {
    std::vector<std::pair<char, std::string>> out;
    std::istringstream in(log);
    std::string l, text;
    char level;
    while (std::getline(in, l)) {
        if (parse_line(l, level, text))
            out.emplace_back(level, text);
        else
            ADD_FAILURE() << "not a record: " << l;
    }
    return out;
}

TEST_F(Log, LinesGoToTheProgramsFileMasked) {
    LOG_I("Channel1: AT> %s\n", "AT+CPIN=\"1234\"");
    LOG_E("code %d", 42);
    LOG_D("%s: AT< %s", "Channel2", "+CGAUTH: 1,1,\"user\",\"secret\"");
    LOG_W("100%% sure");
    std::string log = read_log();
    EXPECT_EQ(log.find("1234"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(records(log), (std::vector<std::pair<char, std::string>>{
                                {'I', "Channel1: AT> AT+CPIN=\"****\""},
                                {'E', "code 42"},
                                {'D', "Channel2: AT< +CGAUTH: 1,1,\"****\",\"****\""},
                                {'W', "100% sure"}}));
}

// Outside text cannot start a record of its own or reach the terminal that
// shows the log: its control bytes come as escapes, the masking still holds,
// and an escape is never cut in half at the text's limit.
TEST_F(Log, ControlBytesOfTheTextAreEscaped) {
    LOG_I("host: %s", "AT+CGMI\n12:00:00.000 E [1] zor_kv_file_open: FORGED-ENTRY\r\n");
    LOG_D("AT< %s", "+CGAUTH: 1,1,\"user\",\"secret\"\r\nOK\r\n");
    LOG_W("name %s", "Tarvex\x1b[31m\tred\x7f");
    LOG_I("%s", (std::string(4093, 'y') + "\x01z").c_str());
    // C1 controls as UTF-8 and as single bytes are escaped too; other UTF-8 stays.
    LOG_I("peer %s",
          "a\xc2\x9b"
          "2J \xe2\x82\xac b\x9b"
          "c \xc3\xa9");
    std::string log = read_log();
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(records(log),
              (std::vector<std::pair<char, std::string>>{
                  {'I', "host: AT+CGMI\\n12:00:00.000 E [1] zor_kv_file_open: FORGED-ENTRY"},
                  {'D', "AT< +CGAUTH: 1,1,\"****\",\"****\"\\r\\nOK"},
                  {'W', "name Tarvex\\x1b[31m\tred\\x7f"},
                  {'I', std::string(4093, 'y')},
                  {'I', "peer a\\xc2\\x9b2J \xe2\x82\xac b\\x9bc \xc3\xa9"}}));
    EXPECT_EQ(
        std::count_if(log.begin(), log.end(), [](char c) { return c == '\x1b' || c == '\r'; }), 0);
}

// Logs hold subscriber identities: neither a new file nor an older one that
// was readable by all stays so.
TEST_F(Log, FilesAreReadableByOwnerAndGroupOnly) {
    LOG_I("IMSI 001010123456789");
    read_log();
    struct stat st;
    ASSERT_EQ(stat((root_ + "/var/log/tprog.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const std::string older = root_ + "/var/log/tother.log";
    std::ofstream(older) << "old\n";
    ASSERT_EQ(chmod(older.c_str(), 0666), 0);
    common::log_init("tother");
    LOG_I("IMEI 860000000000017");
    EXPECT_NE(read_log("tother").find("IMEI"), std::string::npos);
    ASSERT_EQ(stat(older.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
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

// gcc names the address sanitizer with a macro, clang as a feature.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The texts of a log's lines; a line not in the log's form is a failure.
std::vector<std::string> texts_of(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string l, text;
    char level;
    while (std::getline(in, l)) {
        EXPECT_TRUE(parse_line(l, level, text)) << l.substr(0, 80);
        out.push_back(text);
    }
    return out;
}

// Lines "t<thread> n<seq> <filler>" of several threads: every one present,
// whole, once, and each thread's in its order.
void expect_thread_lines(const std::vector<std::string>& texts, int threads, int lines,
                         size_t filler) {
    std::vector<int> next(static_cast<size_t>(threads), 0);
    for (const std::string& t : texts) {
        int th = -1, seq = -1, used = 0;
        ASSERT_EQ(sscanf(t.c_str(), "t%d n%d %n", &th, &seq, &used), 2) << t.substr(0, 80);
        ASSERT_TRUE(th >= 0 && th < threads) << t.substr(0, 80);
        EXPECT_EQ(seq, next[static_cast<size_t>(th)]++) << "thread " << th;
        EXPECT_EQ(t.substr(static_cast<size_t>(used)),
                  std::string(filler, static_cast<char>('a' + th)));
    }
    for (int th = 0; th < threads; ++th)
        EXPECT_EQ(next[static_cast<size_t>(th)], lines) << "thread " << th;
}

void log_from_threads(int threads, int lines, size_t filler) {
    std::vector<std::thread> ts;
    for (int th = 0; th < threads; ++th)
        ts.emplace_back([=] {
            std::string fill(filler, static_cast<char>('a' + th));
            for (int i = 0; i < lines; ++i) LOG_D("t%d n%d %s", th, i, fill.c_str());
        });
    for (auto& t : ts) t.join();
}

// A child of its own writer queues the lines of several threads and then ends
// one way or another: the lines are all in the file afterwards. With the
// writer held back, every line is still queued when the end comes.
TEST_F(Log, QueuedLinesOutliveTheEndOfTheProcess) {
    const int kThreads = 4, kLines = 150;
    const size_t kFiller = 40;
    struct {
        const char* how;
        bool held;
        int signal;  // the child's end: 0 for exit(0)
    } cases[] = {
        {"exit", false, 0},       {"exit", true, 0},        {"sigterm", true, SIGTERM},
        {"sigint", true, SIGINT}, {"raise", true, SIGSEGV}, {"fault", true, SIGSEGV},
        {"abort", true, SIGABRT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + (c.held ? " held" : ""));
        // The address sanitizer keeps a real fault to its own handler.
        if (kAddressSanitizer && std::string(c.how) == "fault") continue;
        std::filesystem::remove(root_ + "/var/log/tprog.log");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            common::log_test::restart_writer_in_child();
            if (c.held) common::log_test::pause_writer(true);
            log_from_threads(kThreads, kLines, kFiller);
            std::string how = c.how;
            if (how == "sigterm") kill(getpid(), SIGTERM);
            if (how == "sigint") kill(getpid(), SIGINT);
            if (how == "raise") raise(SIGSEGV);
            if (how == "fault") *static_cast<volatile int*>(nullptr) = 1;
            if (how == "abort") abort();
            exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.signal == SIGSEGV && kAddressSanitizer) {
            // The sanitizer takes the fault after the log and leaves with an error.
            EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else if (c.signal) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            // The leak checker counts what the forked test child still holds.
            if (!kAddressSanitizer) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            }
        }
        expect_thread_lines(texts_of(read_log()), kThreads, kLines, kFiller);
    }
}

// A full queue holds its callers back until there is room; nothing is lost.
TEST_F(Log, FullQueueMakesCallersWait) {
    const int kLines = 400;  // 400 KB, more than the queue holds
    const size_t kFiller = 1000;
    LOG_D("first");
    common::log_flush();
    common::log_test::pause_writer(true);
    std::atomic<int> done{0};
    std::thread t([&] {
        std::string fill(kFiller, 'a');
        for (int i = 0; i < kLines; ++i, ++done) LOG_D("t0 n%d %s", i, fill.c_str());
    });
    for (int i = 0; i < 1000 && common::log_test::blocked_callers() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(common::log_test::blocked_callers(), 1);
    EXPECT_LT(done.load(), kLines);
    common::log_test::pause_writer(false);
    t.join();
    std::vector<std::string> texts = texts_of(read_log());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front(), "first");
    texts.erase(texts.begin());
    expect_thread_lines(texts, 1, kLines, kFiller);
}

// A file that logrotate renamed or that was removed is made again.
TEST_F(Log, MovedOrRemovedFileIsOpenedAgain) {
    const std::string path = root_ + "/var/log/tprog.log";
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "removed" : "renamed");
        LOG_I("before %d", remove);
        common::log_flush();
        if (remove) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        } else {
            ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
        }
        LOG_I("after %d", remove);
        EXPECT_EQ(texts_of(read_log()),
                  std::vector<std::string>{"after " + std::to_string(remove)});
        if (!remove) {
            EXPECT_EQ(texts_of(read_file(path + ".1")), std::vector<std::string>{"before 0"});
        }
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

// The file stays below its cap: a full one becomes the one older file.
TEST_F(Log, FullFileMakesWayForANewOne) {
    const int kLines = 3500;  // about 1.4 MiB
    const size_t kFiller = 400;
    log_from_threads(1, kLines, kFiller);
    std::string older = read_log("tprog", ".0"), current = read_log();
    EXPECT_LE(older.size(), common::kLogFileCap);
    EXPECT_LE(current.size(), common::kLogFileCap);
    EXPECT_GT(older.size(), common::kLogFileCap - 500);
    expect_thread_lines(texts_of(older + current), 1, kLines, kFiller);
    // Once more: the older file is replaced, the newest lines are kept.
    log_from_threads(1, kLines, kFiller);
    EXPECT_LE(read_log().size(), common::kLogFileCap);
    EXPECT_LE(read_log("tprog", ".0").size(), common::kLogFileCap);
    EXPECT_EQ(texts_of(read_log()).back(),
              "t0 n" + std::to_string(kLines - 1) + " " + std::string(kFiller, 'a'));
}

// A line that repeats the one before is counted, not written again.
TEST_F(Log, RepeatedLinesAreCounted) {
    struct {
        std::vector<std::pair<char, const char*>> logged;
        std::vector<std::string> want;
    } cases[] = {
        {{{'D', "a"}, {'D', "b"}, {'D', "a"}}, {"a", "b", "a"}},
        {{{'D', "a"}, {'D', "a"}, {'D', "b"}}, {"a", "a", "b"}},
        {{{'D', "a"}, {'D', "a"}, {'D', "a"}, {'D', "a"}, {'D', "b"}, {'D', "a"}},
         {"a", "last message repeated 3 times", "b", "a"}},
        {{{'D', "a"}, {'D', "a"}, {'D', "a"}}, {"a", "last message repeated 2 times"}},
        {{{'D', "a"}, {'E', "a"}, {'E', "a"}}, {"a", "a", "a"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(root_ + "/var/log/tprog.log");
        for (const auto& [level, text] : c.logged)
            common::log_message(level == 'E' ? common::LogLevel::Error : common::LogLevel::Debug,
                                "%s", text);
        EXPECT_EQ(texts_of(read_log()), c.want);
        LOG_I("-");  // no run goes on into the next case
        common::log_flush();
    }
    // A flood of one line takes one line and its count.
    std::filesystem::remove(root_ + "/var/log/tprog.log");
    for (int i = 0; i < 100000; ++i) LOG_D("GetNextATCmd");
    EXPECT_EQ(texts_of(read_log()),
              (std::vector<std::string>{"GetNextATCmd", "last message repeated 99999 times"}));
}

}  // namespace
