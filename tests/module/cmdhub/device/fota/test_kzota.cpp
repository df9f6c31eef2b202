// +KZOTA in-process: its argument checks, the downloader's arguments, the log
// follower on recorded and crafted logs, the local route, and whole downloads
// with a scripted downloader in a module root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "connman_ctl.h"
#include "fota_root.h"
#include "zor_kzota.h"

namespace {

using kr_test::wait_until;

// Logs of the real wget (dot style, as it writes to a file), recorded against a
// server on loopback; the quotes are the ones of a UTF-8 locale.
const std::string kSmallLog =
    "--2026-12-15 20:55:16--  http://127.0.0.1:18731/small.swu\n"
    "Connecting to 127.0.0.1:18731... connected.\n"
    "HTTP request sent, awaiting response... 200 OK\n"
    "Length: 3 [application/octet-stream]\n"
    "Saving to: \xe2\x80\x98out.small\xe2\x80\x99\n"
    "\n"
    "     0K                                                       100%  521K=0s\n"
    "\n"
    "2026-12-15 20:55:16 (521 KB/s) - \xe2\x80\x98out.small\xe2\x80\x99 saved [3/3]\n"
    "\n";
const std::string kBigHead =
    "--2026-12-15 20:55:16--  http://127.0.0.1:18731/big.swu\n"
    "Connecting to 127.0.0.1:18731... connected.\n"
    "HTTP request sent, awaiting response... 200 OK\n"
    "Length: 120000 (117K) [application/octet-stream]\n"
    "Saving to: \xe2\x80\x98out.big\xe2\x80\x99\n"
    "\n";
const std::string kBigLine1 =
    "     0K .......... .......... .......... .......... .......... 42%  325M 0s\n";
const std::string kBigLine2 =
    "    50K .......... .......... .......... .......... .......... 85%  623M 0s\n";
const std::string kBigTail =
    "   100K .......... .......                                    100%  563M=0s\n"
    "\n"
    "2026-12-15 20:55:16 (443 MB/s) - \xe2\x80\x98out.big\xe2\x80\x99 saved [120000/120000]\n"
    "\n";
const std::string kNotFoundLog =
    "--2026-12-15 20:55:16--  http://127.0.0.1:18731/missing.swu\n"
    "Connecting to 127.0.0.1:18731... connected.\n"
    "HTTP request sent, awaiting response... 404 File not found\n"
    "2026-12-15 20:55:16 ERROR 404: File not found.\n"
    "\n";
const std::string kRefusedLog =
    "--2026-12-15 20:55:16--  http://127.0.0.1:18799/x.swu\n"
    "Connecting to 127.0.0.1:18799... failed: Connection refused.\n";
// A continuation of a file that is whole already, refused by the server.
const std::string kWholeAlreadyLog =
    "--2026-12-18 03:03:00--  http://127.0.0.1:44497/ota.swu\n"
    "Connecting to 127.0.0.1:44497... connected.\n"
    "HTTP request sent, awaiting response... 416 Requested Range Not Satisfiable\n"
    "\n"
    "    The file is already fully retrieved; nothing to do.\n"
    "\n";
// Over FTP (wget 1.21.3): a file to continue that is whole already, and one
// longer than the package (the server's REST past the end sends nothing).
const std::string kFtpWholeAlreadyLog =
    "--2026-12-18 05:24:36--  ftp://127.0.0.1:34099/ota.swu\n"
    "           => \xe2\x80\x98out\xe2\x80\x99\n"
    "Connecting to 127.0.0.1:34099... connected.\n"
    "Logging in as u ... Logged in!\n"
    "==> SYST ... done.    ==> PWD ... done.\n"
    "==> TYPE I ... done.  ==> CWD not needed.\n"
    "==> SIZE ota.swu ... 409600\n"
    "File has already been retrieved.\n"
    "2026-12-18 05:24:36 (0.00 B/s) - \xe2\x80\x98out\xe2\x80\x99 saved [409600]\n"
    "\n";
const std::string kFtpPastTheEndLog =
    "--2026-12-18 05:24:36--  ftp://127.0.0.1:34099/ota.swu\n"
    "           => \xe2\x80\x98out\xe2\x80\x99\n"
    "Connecting to 127.0.0.1:34099... connected.\n"
    "Logging in as u ... Logged in!\n"
    "==> SYST ... done.    ==> PWD ... done.\n"
    "==> TYPE I ... done.  ==> CWD not needed.\n"
    "==> SIZE ota.swu ... 409600\n"
    "==> PASV ... done.    ==> REST 819200 ... done.    \n"
    "==> RETR ota.swu ... done.\n"
    "Length: 409600 (400K), -409600 remaining (unauthoritative)\n"
    "\n"
    "        [ skipping 800K ]\n"
    "   800K\n"
    "   800K                                                       200% 0.00 =0s\n"
    "\n"
    "2026-12-18 05:24:36 (0.00 B/s) - \xe2\x80\x98out\xe2\x80\x99 saved [819200]\n"
    "\n";
// Crafted in the shape of wget's FTP log.
const std::string kFtpNoFile =
    "--2026-12-15 21:00:00--  ftp://10.0.0.2/ota.swu\n"
    "           => \xe2\x80\x98.delta.tmp\xe2\x80\x99\n"
    "Connecting to 10.0.0.2:21... connected.\n"
    "Logging in as user ... Logged in!\n"
    "==> SYST ... done.    ==> PWD ... done.\n"
    "==> TYPE I ... done.  ==> CWD not needed.\n"
    "==> SIZE ota.swu ... done.\n"
    "==> PASV ... done.    ==> RETR ota.swu ... \n"
    "No such file \xe2\x80\x98ota.swu\xe2\x80\x99.\n\n";
const std::string kFtpLogin =
    "--2026-12-15 21:00:00--  ftp://10.0.0.2/ota.swu\n"
    "Connecting to 10.0.0.2:21... connected.\n"
    "Logging in as user ... \n"
    "Login incorrect.\n";

std::string length_log(const std::string& length) {
    return "Connecting to 127.0.0.1:80... connected.\n"
           "HTTP request sent, awaiting response... 200 OK\n"
           "Length: " +
           length + "\nSaving to: 'x'\n\n";
}

TEST(KzotaArgCheck, ARowPerRule) {
    struct Case {
        const char* text;
        int kind;
        int want;
    } cases[] = {
        {nullptr, 1, 0},
        {"\"a", 1, 0},  // odd quotes
        {"\"a\\b\"", 1, 1},
        {"\"a\\b\"", 3, 0},  // backslash
        {"\"ota.swu\"", 3, 1},
        {"\"ftp://10.0.0.2\"", 7, 1},
        {"\"ftp://10.0.0.2/dir\"", 7, 0},
        {"\"http://10.0.0.2/ota.swu\"", 31, 1},
        {"\"http://10.0.0.2/\"", 31, 0},  // the closing quote right after the '/'
        {"\"http://10.0.0.2\"", 31, 0},   // no path
        {"\"10.0.0.2/ota.swu\"", 31, 1},
        {"\"http://10.0.0.2:8080/x\"", 15, 1},
        {"\"http://:8080/x\"", 15, 0},  // the host part starts with ':'
        {"\"http:///x\"", 15, 0},
        {"\"a/x\"", 15, 0},  // one character left without the quote
        {"\"ab/x\"", 15, 1},
        {"\"ab\"", 15, 1},
        {"\"a\"", 15, 0},
        {"\"ab\"", 2, 0},  // not a kind
    };
    for (const auto& c : cases)
        EXPECT_EQ(kzota_arg_check(c.text, c.kind), c.want)
            << (c.text ? c.text : "null") << " " << c.kind;
}

struct Args {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> t) : texts(std::move(t)) {
        for (auto& s : texts) argv.push_back(&s[0]);
    }
};

bool parse(std::vector<std::string> fields, KzotaRequest& req) {
    Args a(std::move(fields));
    return kzota_request_parse(static_cast<int>(a.argv.size()), a.argv.data(), req);
}

class KzotaArgs : public FotaRoot {};

TEST_F(KzotaArgs, DownloaderArgumentsForEachMode) {
    const std::string tmp = root_ + "/mnt/data/recovery/.delta.tmp",
                      log = root_ + "/mnt/data/recovery/.delta.log";
    const std::vector<std::string> head = {
        "/usr/bin/wget", "-c", "-O", tmp, "-o", log, "-t", "1", "-T", "15"};
    struct Case {
        std::vector<std::string> fields;
        std::vector<std::string> tail;
        const char* password;
    } cases[] = {
        {{"0", "\"http://10.0.0.2/fw/ota.swu\""}, {"http://10.0.0.2/fw/ota.swu"}, ""},
        {{"0", "\"10.0.0.2/fw/ota.swu\""}, {"http://10.0.0.2/fw/ota.swu"}, ""},
        {{"1", "\"ftp://10.0.0.2\"", "\"ota.swu\"", "\"user\"", "\"pa ss\""},
         {"ftp://10.0.0.2/ota.swu", "--ftp-user=user", "--config=" + root_ + ZOR_KZOTA_WGETRC},
         "pa ss"},
        {{"1", "\"10.0.0.2\"", "\"ota.swu\"", "u", "p"},
         {"ftp://10.0.0.2/ota.swu", "--ftp-user=u", "--config=" + root_ + ZOR_KZOTA_WGETRC},
         "p"},
        {{"2", "\"192.168.225.2/fw\"", "\"full.tgz\""}, {"http://192.168.225.2/fw/full.tgz"}, ""},
        {{"2", "\"http://192.168.225.2\"", "\"full.tgz\"", "\"u\"", "\"p\""},
         {"http://192.168.225.2/full.tgz", "--http-user=u", "--config=" + root_ + ZOR_KZOTA_WGETRC},
         "p"},
    };
    for (const auto& c : cases) {
        KzotaRequest req;
        ASSERT_TRUE(parse(c.fields, req)) << c.fields[1];
        std::vector<std::string> want = head;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(kzota_wget_args(req), want);
        EXPECT_EQ(req.password, c.password);
    }
}

TEST_F(KzotaArgs, SetFormRefusals) {
    std::string long_url = "\"http://10.0.0.2/" + std::string(240, 'a') + "\"";  // 256 inside
    std::vector<std::vector<std::string>> bad = {
        {"0"},
        {"0", "\"http://10.0.0.2/x\"", "\"f\"", "\"u\""},  // four
        {"", "\"http://10.0.0.2/x\""},
        {"3", "\"http://10.0.0.2/x\""},
        {"0x0", "\"http://10.0.0.2/x\""},
        {"0", "http://10.0.0.2/x"},  // unquoted
        {"0", "\""},
        {"0", long_url},
        {"0", "\"http://10.0.0.2\""},                             // no path
        {"0", "\"http://10.0.0.2/\""},                            // nothing after the '/'
        {"0", "\"http://10.0.0.2/x\"", "\"f\""},                  // mode 0 takes two
        {"1", "\"http://10.0.0.2\"", "\"f\"", "\"u\"", "\"p\""},  // scheme and mode disagree
        {"0", "\"ftp://10.0.0.2/x\""},
        {"2", "\"ftp://10.0.0.2/x\""},
        {"0", "\"https://10.0.0.2/x\""},                           // no other scheme
        {"1", "\"ftp://10.0.0.2\"", "\"f\""},                      // user and password needed
        {"1", "\"ftp://10.0.0.2/d\"", "\"f\"", "\"u\"", "\"p\""},  // a path in the host
        {"0", "\"http://10.0.0.2/a\\b\""},
        {"0", "\"http://10.0.0.2/a\"b\""},
        {"0", "\"http://10.0.0.2/a\nb\""},
        {"1", "\"ftp://10.0.0.2\"", "", "\"u\"", "\"p\""},
        {"1", "\"ftp://10.0.0.2\"", "\"a\\b\"", "\"u\"", "\"p\""},
        {"1", "\"ftp://10.0.0.2\"", "\"" + std::string(256, 'f') + "\"", "\"u\"", "\"p\""},
        {"1", "\"ftp://10.0.0.2\"", "\"f\"", "", "\"p\""},
        {"1", "\"ftp://10.0.0.2\"", "\"f\"", "\"u\"", std::string(256, 'p')},
        {"1", "\"ftp://10.0.0.2\"", "\"f\"", "\"u\"", "\"p\"\""},  // odd quotes
        {"1", "\"ftp://10.0.0.2\"", "\"f\"", "\"u\"", "\"p\r\nx\""},
        {"1", "\"ftp://10.0.0.2\"", "\"f\"", "\"u\tv\"", "\"p\""},
    };
    for (const auto& f : bad) {
        KzotaRequest req;
        std::string shown;
        for (const auto& s : f) shown += "[" + s + "]";
        EXPECT_FALSE(parse(f, req)) << shown;
    }
    // the whole handler: ERROR and nothing touched
    Call read("+KZOTA", ZOR_AT_MODE_READ, {});
    EXPECT_EQ(zor_at_kzota_syscmd(&read.ctx), ZOR_AT_ERROR);
    Call exec("+KZOTA", ZOR_AT_MODE_EXEC, {});
    EXPECT_EQ(zor_at_kzota_syscmd(&exec.ctx), ZOR_AT_ERROR);
    Call test("+KZOTA", ZOR_AT_MODE_TEST, {});
    EXPECT_EQ(zor_at_kzota_syscmd(&test.ctx), ZOR_AT_OK);
    EXPECT_EQ(test.out(), "+KZOTA: (0,1),<\"url\">[,<\"filename\">,<\"username\">,<\"password\">]");
    Call good("+KZOTA", ZOR_AT_MODE_SET, {"0", "\"http://10.0.0.2/x\""});
    EXPECT_EQ(zor_at_kzota_syscmd(&good.ctx), ZOR_AT_ERROR);  // no downloader in the root
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(exists(ZOR_FOTA_DIR));
}

// The follower over a whole log at once.
struct Followed {
    KzotaFollow::Result result;
    std::string out;
};
Followed follow_all(const std::string& log, long long limit = ZOR_KZOTA_MAX_MOBILE) {
    KzotaFollow f;
    f.limit = limit;
    Followed r{f.scan(log), ""};
    for (const auto& t : f.out) r.out += t;
    return r;
}

TEST(KzotaFollower, RecordedLogs) {
    Followed small = follow_all(kSmallLog);
    EXPECT_EQ(small.result, KzotaFollow::kSaved);
    EXPECT_EQ(small.out,
              "KZOTA DOWNLOAD START\r\nKZOTA DOWNLOADING: 98%\r\nKZOTA DOWNLOADING: 100%\r\n"
              "KZOTA DOWNLOAD COMPLETE\r\n");
    // a log read whole at once is done: no progress lines in between
    Followed big = follow_all(kBigHead + kBigLine1 + kBigLine2 + kBigTail);
    EXPECT_EQ(big.result, KzotaFollow::kSaved);
    EXPECT_EQ(big.out, small.out);
    EXPECT_EQ(follow_all(kNotFoundLog).result, KzotaFollow::kFailed);
    EXPECT_EQ(follow_all(kRefusedLog).result, KzotaFollow::kFailed);
    EXPECT_EQ(follow_all(kFtpNoFile).result, KzotaFollow::kFailed);
    EXPECT_EQ(follow_all(kFtpLogin).result, KzotaFollow::kFailed);
    EXPECT_EQ(follow_all("Resolving nowhere... failed: Name or service not known.\n").result,
              KzotaFollow::kFailed);
    Followed whole = follow_all(kWholeAlreadyLog);
    EXPECT_EQ(whole.result, KzotaFollow::kRetrieved);
    EXPECT_EQ(whole.out, "");
    // FTP's words for the same, the length its SIZE gave
    KzotaFollow ftp;
    EXPECT_EQ(ftp.scan(kFtpWholeAlreadyLog), KzotaFollow::kRetrieved);
    EXPECT_TRUE(ftp.out.empty());
    EXPECT_EQ(ftp.announced(), 409600);
    // saved as another length than announced: no COMPLETE for it
    Followed past = follow_all(kFtpPastTheEndLog);
    EXPECT_EQ(past.result, KzotaFollow::kWrongSize);
    EXPECT_EQ(past.out, "KZOTA DOWNLOAD START\r\n");
    // a SIZE past the limit ends it before anything is fetched
    EXPECT_EQ(follow_all(kFtpWholeAlreadyLog, 409599).result, KzotaFollow::kFailed);
}

TEST(KzotaFollower, AnnouncedLength) {
    struct Case {
        std::string length;
        long long limit;
        KzotaFollow::Result want;
    } cases[] = {
        {"0 [application/octet-stream]", ZOR_KZOTA_MAX_MOBILE, KzotaFollow::kFailed},
        {"unspecified [text/html]", ZOR_KZOTA_MAX_MOBILE, KzotaFollow::kFailed},
        {"20971520 (20M)", ZOR_KZOTA_MAX_MOBILE, KzotaFollow::kMore},
        {"20971521 (20M)", ZOR_KZOTA_MAX_MOBILE, KzotaFollow::kFailed},
        {"29360128 (28M)", ZOR_KZOTA_MAX_LOCAL, KzotaFollow::kMore},
        {"29360129 (28M)", ZOR_KZOTA_MAX_LOCAL, KzotaFollow::kFailed},
    };
    for (const auto& c : cases) {
        Followed r = follow_all(length_log(c.length), c.limit);
        EXPECT_EQ(r.result, c.want) << c.length;
        EXPECT_EQ(r.out, c.want == KzotaFollow::kMore ? "KZOTA DOWNLOAD START\r\n" : "")
            << c.length;
    }
}

// The follower on a log file that a "downloader" writes between passes.
class KzotaLog : public FotaRoot {
protected:
    static KzotaLog* self;
    std::vector<std::function<void()>> steps;  // one per pause; then the log rests
    int pauses = 0;
    static void pause(unsigned) {
        if (self->pauses < static_cast<int>(self->steps.size())) self->steps[self->pauses]();
        ++self->pauses;
    }
    void SetUp() override {
        FotaRoot::SetUp();
        self = this;
        put(ZOR_FOTA_DELTA_LOG, "");
    }
    void append(const std::string& t) {
        std::ofstream(path(ZOR_FOTA_DELTA_LOG), std::ios::app | std::ios::binary) << t;
    }
    KzotaFollow::Result run() {
        KzotaFollow f;
        return kzota_follow_log(path(ZOR_FOTA_DELTA_LOG), f, 0, pause);
    }
};
KzotaLog* KzotaLog::self = nullptr;

TEST_F(KzotaLog, ProgressAsTheLogGrowsLineByLine) {
    // a line cut in the middle is read only once it is whole
    std::string line2 = kBigLine2;
    steps = {[&] { append(kBigHead); }, [&] { append(kBigLine1); },
             [&] { append(line2.substr(0, 30)); }, [&] { append(line2.substr(30)); },
             [&] { append(kBigTail); }};
    EXPECT_EQ(run(), KzotaFollow::kSaved);
    EXPECT_EQ(
        out(),
        "\r\nKZOTA DOWNLOAD START\r\n\r\nKZOTA DOWNLOADING: 42%\r\n\r\nKZOTA DOWNLOADING: 85%\r\n"
        "\r\nKZOTA DOWNLOADING: 98%\r\n\r\nKZOTA DOWNLOADING: 100%\r\n\r\nKZOTA DOWNLOAD "
        "COMPLETE\r\n");
}

TEST_F(KzotaLog, StallShrinkAndMissingLog) {
    append(kBigHead + kBigLine1);
    EXPECT_EQ(run(), KzotaFollow::kStalled);
    EXPECT_EQ(pauses, 16);  // the 16th pass without growth ends it
    EXPECT_EQ(out(), "\r\nKZOTA DOWNLOAD START\r\n\r\nKZOTA DOWNLOADING: 42%\r\n");

    pauses = 0;
    steps = {[&] { put(ZOR_FOTA_DELTA_LOG, "Conn"); }};
    EXPECT_EQ(run(), KzotaFollow::kError);

    std::filesystem::remove(path(ZOR_FOTA_DELTA_LOG));
    EXPECT_EQ(run(), KzotaFollow::kFailed);
}

// Whole downloads with a scripted downloader: its arguments as wget's, it
// writes the package (-O, $3) and the log (-o, $5) the script says.
class KzotaRun : public FotaRoot {
protected:
    void SetUp() override {
        FotaRoot::SetUp();
        // a fiftieth of the device's waits: the scripted downloader has time to start
        zor_fota_set_sleep(
            [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50)); });
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/connmanctl"));
        netif_set_running_probe([](const char*) { return 0; });
        ota_download_state = 0;
        ota_data_connected = 0;
        ota_start_count = 0;
    }
    void TearDown() override {
        wait_idle();
        netif_set_running_probe(nullptr);
        FotaRoot::TearDown();
    }
    void downloader(const std::string& script, int status = 0) {
        kr_stubs::StubOptions o;
        o.extra = script;
        o.status = status;
        ASSERT_TRUE(kr_stubs::install_stub(root_, "usr/bin/wget", o));
    }
    // A downloader that fetches `body` and logs it as wget does.
    void good_downloader(const std::string& body, const std::string& length = "") {
        std::string len = length.empty() ? std::to_string(body.size()) : length;
        downloader("printf '%s' '" + body +
                   "' >>\"$3\"\n"
                   "printf '%s\\n' 'Connecting to 10.0.0.2:80... connected.' 'Length: " +
                   len +
                   " [x]' \"Saving to: '$3'\" '' '     0K   100%  521K=0s' '' \"'$3' saved [" +
                   len + "/" + len + "]\" >\"$5\"");
    }
    int kzota(std::vector<std::string> fields) {
        Call c("+KZOTA", ZOR_AT_MODE_SET, std::move(fields));
        return zor_at_kzota_syscmd(&c.ctx);
    }
    bool wait_idle() {
        return wait_until([] { return ota_download_state == 0; }, std::chrono::seconds(60));
    }
    std::string wget_call() {
        for (const auto& l : calls())
            if (l.compare(0, 5, "wget ") == 0) return l;
        return "";
    }
};

TEST_F(KzotaRun, DownloadIsInstalledAndRebootsIntoRecovery) {
    good_downloader("abc");
    ASSERT_EQ(kzota({"0", "\"http://10.0.0.2/ota.swu\""}), ZOR_AT_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(count_calls("reboot"), 1);
    EXPECT_EQ(
        out(),
        "\r\nKZOTA DOWNLOAD START\r\n\r\nKZOTA DOWNLOADING: 98%\r\n\r\nKZOTA DOWNLOADING: 100%\r\n"
        "\r\nKZOTA DOWNLOAD COMPLETE\r\n");
    EXPECT_EQ(get(ZOR_FOTA_OTA_SWU), "abc");
    EXPECT_EQ(mode_of(ZOR_FOTA_OTA_SWU), 0600u);
    EXPECT_EQ(mode_of(ZOR_FOTA_DIR), 0755u);
    EXPECT_FALSE(exists(ZOR_FOTA_DELTA_TMP));
    EXPECT_EQ(get(ZOR_FOTA_RESULT), "fota_download:true");
    EXPECT_EQ(get(ZOR_FOTA_KEY_COPY), kKey);
    EXPECT_EQ(bootenv(), "mode=boot-recovery\n");
    EXPECT_EQ(count_calls("reboot"), 1);
    EXPECT_EQ(wget_call(), "wget -c -O " + root_ + ZOR_FOTA_DELTA_TMP + " -o " + root_ +
                               ZOR_FOTA_DELTA_LOG + " -t 1 -T 15 http://10.0.0.2/ota.swu");
    // the probe pings with separate arguments, through the runner
    EXPECT_EQ(count_calls("ping -w 1 -c 1 8.8.8.8"), 2);  // the handler's, the thread's
}

TEST_F(KzotaRun, RefusalsEndInFailedWithoutRecovery) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    } cases[] = {
        {"length differs from the file", [&] { good_downloader("abc", "4"); }},
        {"downloader failed after saved", [&] {}},  // below
        {"no log", [&] { downloader("printf abc >\"$3\""); }},
        {"length 0", [&] { good_downloader("abc", "0"); }},
        {"too large", [&] { good_downloader("abc", "20971521"); }},
        {"stall",
         [&] { downloader("printf '%s\\n' 'Connecting to 10.0.0.2:80... connected.' >\"$5\""); }},
        {"no original key",
         [&] {
             good_downloader("abc");
             std::filesystem::remove(path(ZOR_FOTA_KEY_ORIGINAL));
         }},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path(ZOR_FOTA_DIR));
        put(ZOR_FOTA_KEY_ORIGINAL, kKey);
        put("/var/lib/fw_env/bootenv", "");
        kr_stubs::clear_argv_log(root_);
        clear_out();
        c.arrange();
        if (i == 1) {  // a whole download, but the downloader exits 1
            downloader(
                "printf '%s' abc >>\"$3\"\n"
                "printf '%s\\n' 'Connecting to 10.0.0.2:80... connected.' 'Length: 3 [x]' "
                "\"Saving to: '$3'\" '' \"'$3' saved [3/3]\" >\"$5\"",
                1);
        }
        ASSERT_EQ(kzota({"0", "\"http://10.0.0.2/ota.swu\""}), ZOR_AT_OK);
        ASSERT_TRUE(wait_idle());
        EXPECT_NE(out().find("KZOTA DOWNLOAD FAILED\r\n"), std::string::npos) << out();
        EXPECT_FALSE(exists(ZOR_FOTA_RESULT));
        EXPECT_EQ(bootenv(), "");
        EXPECT_EQ(count_calls("reboot"), 0);
    }
}

TEST_F(KzotaRun, PartialFileContinuesOnlyForItsOwnUrl) {
    downloader("");  // writes nothing: the download ends FAILED, the partial file stays
    put(ZOR_FOTA_DELTA_TMP, "part");
    put(ZOR_KZOTA_URL_FILE, "http://10.0.0.2/ota.swu");
    put(ZOR_FOTA_DELTA_LOG, "stale");
    ASSERT_EQ(kzota({"0", "\"http://10.0.0.2/ota.swu\""}), ZOR_AT_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(get(ZOR_FOTA_DELTA_TMP), "part");
    EXPECT_FALSE(exists(ZOR_FOTA_DELTA_LOG));  // the stale log went before the start
    EXPECT_EQ(out(), "\r\nKZOTA DOWNLOAD FAILED\r\n");

    ASSERT_EQ(kzota({"0", "\"http://10.0.0.2/other.swu\""}), ZOR_AT_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_FALSE(exists(ZOR_FOTA_DELTA_TMP));
    EXPECT_EQ(get(ZOR_KZOTA_URL_FILE), "http://10.0.0.2/other.swu");
}

// A partial file the server refuses to continue as whole already: installed
// when it is the length announced for it, else fetched again from the start.
TEST_F(KzotaRun, ARefusedContinuationIsCheckedAgainstTheAnnouncedLength) {
    // refused while there is a file to continue, else a whole download
    downloader(
        "if [ -s \"$3\" ]; then printf '%s\\n' 'Connecting to 10.0.0.2:80... connected.' "
        "'    The file is already fully retrieved; nothing to do.' >\"$5\"; exit 0; fi\n"
        "printf abc >>\"$3\"\n"
        "printf '%s\\n' 'Connecting to 10.0.0.2:80... connected.' 'Length: 3 [x]' "
        "\"Saving to: '$3'\" '' \"'$3' saved [3/3]\" >\"$5\"");
    struct Case {
        const char* what;
        const char* part;
        const char* recorded;  // null: none
        int runs;
    } cases[] = {
        {"the announced length", "xyz", "3", 1},
        {"longer than announced", "xyzxyz", "3", 2},
        {"nothing announced", "xyz", nullptr, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path(ZOR_FOTA_DIR));
        put("/var/lib/fw_env/bootenv", "");
        kr_stubs::clear_argv_log(root_);
        clear_out();
        put(ZOR_FOTA_DELTA_TMP, c.part);
        put(ZOR_KZOTA_URL_FILE, "http://10.0.0.2/ota.swu");
        if (c.recorded) put(ZOR_KZOTA_LENGTH_FILE, c.recorded);
        ASSERT_EQ(kzota({"0", "\"http://10.0.0.2/ota.swu\""}), ZOR_AT_OK);
        ASSERT_TRUE(wait_idle());
        EXPECT_EQ(count_calls("wget"), c.runs);
        EXPECT_EQ(get(ZOR_FOTA_OTA_SWU), c.runs == 1 ? c.part : "abc");
        EXPECT_EQ(out(),
                  "\r\nKZOTA DOWNLOAD START\r\n\r\nKZOTA DOWNLOADING: 98%\r\n\r\nKZOTA "
                  "DOWNLOADING: 100%\r\n\r\nKZOTA DOWNLOAD COMPLETE\r\n");
        EXPECT_EQ(bootenv(), "mode=boot-recovery\n");
        EXPECT_FALSE(exists(ZOR_KZOTA_LENGTH_FILE));
    }
}

TEST_F(KzotaRun, PasswordOnlyInThePrivateConfiguration) {
    // the downloader keeps what its configuration file says
    downloader("read -r rc <\"${12#--config=}\"; printf '%s\\n' \"$rc\" >" + root_ + "/rc.seen");
    ASSERT_EQ(kzota({"1", "\"ftp://10.0.0.2\"", "\"ota.swu\"", "\"user\"", "\"s3cret\""}),
              ZOR_AT_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(get("/rc.seen"), "ftp_password = s3cret\n");
    EXPECT_FALSE(exists(ZOR_KZOTA_WGETRC));  // gone with the download
    std::string w = wget_call();
    EXPECT_NE(w.find("--ftp-user=user --config="), std::string::npos) << w;
    for (const auto& l : calls()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
    common::log_flush();
    EXPECT_EQ(get("/var/log/" + std::string(program_invocation_short_name) + ".log").find("s3cret"),
              std::string::npos);
}

TEST_F(KzotaRun, AStalledDownloaderIsStoppedAndReaped) {
    // it logs, says who it is, then hangs on a pipe that nobody writes
    ASSERT_EQ(mkfifo(path("/hang").c_str(), 0600), 0);
    downloader(
        "printf '%s\\n' 'Connecting to 10.0.0.2:80... connected.' >\"$5\"\n"
        "printf '%s' $$ >" +
        root_ +
        "/wget.pid\n"
        "read -r x <" +
        root_ + "/hang");
    ASSERT_EQ(kzota({"2", "\"192.168.225.2\"", "\"ota.swu\"", "\"u\"", "\"p\""}), ZOR_AT_OK);
    ASSERT_TRUE(wait_until([&] { return !get("/wget.pid").empty(); }));
    EXPECT_EQ(mode_of(ZOR_KZOTA_WGETRC), 0600u);  // the password's file, while it runs
    pid_t pid = std::stoi(get("/wget.pid"));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(out(), "\r\nKZOTA DOWNLOAD FAILED\r\n");
    EXPECT_NE(::kill(pid, 0), 0);  // gone, and no zombie left
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(exists(ZOR_KZOTA_WGETRC));
}

TEST_F(KzotaRun, SecondRequestWhileOneRunsStartsNothing) {
    static std::mutex mu;
    static std::condition_variable cv;
    static bool hold = true;
    hold = true;
    zor_fota_set_sleep([](unsigned ms) {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [] { return !hold; });
        std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50));
    });
    good_downloader("abc");
    ASSERT_EQ(kzota({"0", "\"http://10.0.0.2/ota.swu\""}), ZOR_AT_OK);
    EXPECT_EQ(ota_download_state, 1);
    EXPECT_EQ(kzota({"0", "\"http://10.0.0.2/other.swu\""}), ZOR_AT_OK);
    {
        std::lock_guard<std::mutex> lk(mu);
        hold = false;
    }
    cv.notify_all();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(count_calls("wget"), 1);
    EXPECT_EQ(wget_call().find("other"), std::string::npos);
}

TEST_F(KzotaRun, BadNetworkReconnectsOnceThenFails) {
    kr_stubs::set_status(root_, "ping", 1);
    kr_stubs::set_status(root_, "ping6", 1);
    good_downloader("abc");
    ASSERT_EQ(kzota({"0", "\"http://10.0.0.2/ota.swu\""}), ZOR_AT_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(out(), "\r\nKZOTA DOWNLOAD FAILED\r\n");
    EXPECT_EQ(count_calls("ping "), 30);  // the handler's, then 29 tries
    EXPECT_EQ(count_calls("ping6 "), 30);
    EXPECT_EQ(count_calls("wget"), 0);
    EXPECT_EQ(ota_start_count, 0);
    EXPECT_EQ(ota_data_connected, 0);
    // the handler's connect, then one disconnect and connect after the 14th try
    std::vector<std::string> cm;
    for (const auto& l : calls())
        if (l.compare(0, 10, "connmanctl") == 0) cm.push_back(l);
    ASSERT_GE(cm.size(), 2u);
}

TEST_F(KzotaRun, LocalUpgradeRoutesTheServerAndInstallsTheFullPackage) {
    good_downloader("full");
    ASSERT_EQ(kzota({"2", "\"http://192.168.225.2/fw\"", "\"full_ota.tgz\""}), ZOR_AT_OK);
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(get(ZOR_FOTA_FULL_OTA), "full");
    EXPECT_FALSE(exists(ZOR_FOTA_OTA_SWU));
    EXPECT_EQ(count_calls("reboot"), 1);
    std::vector<std::string> net;
    for (const auto& l : calls())
        if (l.compare(0, 4, "wget") != 0 && l.compare(0, 6, "reboot") != 0 &&
            l.compare(0, 9, "fw_setenv") != 0)
            net.push_back(l);
    std::vector<std::string> want = {
        "brctl addbr tether",
        "brctl addif tether usb0",
        "iptables -I INPUT -i tether -s 192.168.225.2 -j ACCEPT",
        "iptables -I OUTPUT -o tether -d 192.168.225.2 -j ACCEPT",
        "ifconfig tether 192.168.225.1 netmask 255.255.255.255",
        "route del 192.168.225.2 dev tether",
        "route add 192.168.225.2 dev tether",
        "ping -w 1 -c 1 192.168.225.2",
        "iptables -D INPUT -i tether -s 192.168.225.2 -j ACCEPT",
        "iptables -D OUTPUT -o tether -d 192.168.225.2 -j ACCEPT",
    };
    EXPECT_EQ(net, want);
    EXPECT_EQ(ota_data_connected, 1);
}

TEST_F(KzotaRun, LocalUpgradeRefusals) {
    good_downloader("full");
    // the module's own address, and no address at all: nothing runs
    for (const char* url : {"\"192.168.225.1/fw\"", "\"http://myhost/fw\"", "\"10.0.0.2:80/fw\""}) {
        EXPECT_EQ(kzota({"2", url, "\"f\""}), ZOR_AT_ERROR) << url;
        EXPECT_TRUE(calls().empty()) << url;
    }
    // a server that does not answer six pings
    kr_stubs::set_status(root_, "ping", 1);
    EXPECT_EQ(kzota({"2", "\"192.168.225.2/fw\"", "\"f\""}), ZOR_AT_ERROR);
    EXPECT_EQ(count_calls("ping "), 6);
    EXPECT_EQ(count_calls("iptables -D"), 2);
    EXPECT_EQ(count_calls("wget"), 0);
    EXPECT_EQ(ota_download_state, 0);
}

}  // namespace
