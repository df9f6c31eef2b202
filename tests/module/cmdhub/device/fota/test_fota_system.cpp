// The firmware roads through the host port of a real cmdhub (the build whose
// waits run twenty times faster): an upload in data mode with echo on, and a
// +KZOTA download by the real wget from a server of the test's own on
// loopback, then the report once the "rebooted" hub starts again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hub_fixture.h"
#include "wait_until.h"

namespace {

using namespace std::string_literals;

constexpr const char* kKey =
    "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----\n";

// A listening socket on 127.0.0.1, its port in *port; -1 when it cannot be made.
int loopback_listener(int* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Sends what it can; false when the peer has gone.
bool send_all(int c, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::send(c, data, len, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// The accept loop of the test servers below: a listener on 127.0.0.1 that
// hands each of a bounded number of connections to `handle` on a thread of
// its own, and closes it after. Held as its server's last member, so that it
// stops and joins its threads before the server's other members go.
class AcceptLoop {
public:
    explicit AcceptLoop(std::function<void(int)> handle) : handle_(std::move(handle)) {
        fd_ = loopback_listener(&port_);
        if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
    }
    ~AcceptLoop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (auto& t : handlers_) t.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    bool stopping() const { return stop_; }

private:
    void serve() {
        for (int n = 0; n < 8 && !stop_;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++n;
            handlers_.emplace_back([this, c] {
                handle_(c);
                ::close(c);
            });
        }
    }
    std::function<void(int)> handle_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> handlers_;  // only the serving thread adds, before the join
    std::thread thread_;
};

// A one-file HTTP server on 127.0.0.1: GET /ota.swu gets the body (from the
// offset of a "Range: bytes=<offset>-" header, 416 past its end), anything
// else 404. The first answer of the body may stop after `part` bytes: hold
// there, going on a byte a second, until release() (or until its client
// goes), or cut the connection. It
// serves a bounded number of requests, each on a thread of its own, and stops
// with the test.
class TinyHttp {
public:
    enum class Stop { kNone, kHold, kCut };
    explicit TinyHttp(std::string body, size_t part = 0, Stop stop = Stop::kNone)
        : body_(std::move(body)), part_(part), stop_at_(stop) {}
    int port() const { return loop_.port(); }
    int served() const { return served_; }
    // The Range header of each request of the file, "" for none.
    std::vector<std::string> ranges() {
        std::lock_guard<std::mutex> lk(mu_);
        return ranges_;
    }
    // The client of the held answer went before it was let go.
    bool dropped() const { return dropped_; }
    void release() { released_ = true; }

private:
    void answer(int c) {
        std::string req;
        char buf[1024];
        while (req.find("\r\n\r\n") == std::string::npos && req.size() < 8192) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return;  // only bounds a hang
            ssize_t r = ::read(c, buf, sizeof buf);
            if (r <= 0) return;
            req.append(buf, static_cast<size_t>(r));
        }
        if (req.compare(0, 14, "GET /ota.swu H") != 0) {
            const char* none =
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send_all(c, none, strlen(none));
            return;
        }
        std::string range;
        size_t r = req.find("\r\nRange: ");
        if (r != std::string::npos) range = req.substr(r + 9, req.find("\r\n", r + 9) - r - 9);
        bool first;
        {
            std::lock_guard<std::mutex> lk(mu_);
            first = ranges_.empty();
            ranges_.push_back(range);
        }
        size_t from = range.empty() ? 0 : std::stoul(range.substr(6));
        if (from >= body_.size() && !range.empty()) {
            std::string refused =
                "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Range: bytes */" +
                std::to_string(body_.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send_all(c, refused.data(), refused.size());
            return;
        }
        std::string head = range.empty()
                               ? "HTTP/1.1 200 OK\r\n"
                               : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                     std::to_string(from) + "-" + std::to_string(body_.size() - 1) +
                                     "/" + std::to_string(body_.size()) + "\r\n";
        head += "Content-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(body_.size() - from) + "\r\nConnection: close\r\n\r\n";
        // Counted before the send: wget may take the body, and the hub report
        // the download, before this thread runs again.
        ++served_;
        const char* data = body_.data() + from;
        size_t len = body_.size() - from;
        if (first && stop_at_ != Stop::kNone && part_ < len) {
            if (!send_all(c, head.data(), head.size()) || !send_all(c, data, part_)) return;
            if (stop_at_ == Stop::kCut) return;
            // a byte a second on, as a slow network: the client's own
            // time-out for a silent server never ends its wait
            size_t sent = part_;
            for (int tick = 0; !released_ && !loop_.stopping(); ++tick) {
                pollfd p{c, POLLIN, 0};
                if ((::poll(&p, 1, 20) > 0 && ::recv(c, buf, sizeof buf, MSG_DONTWAIT) <= 0) ||
                    (tick % 50 == 49 && sent < len && !send_all(c, data + sent++, 1))) {
                    dropped_ = true;
                    return;
                }
            }
            data += sent;
            len -= sent;
            head.clear();
        }
        if (send_all(c, head.data(), head.size())) send_all(c, data, len);
    }
    std::string body_;
    size_t part_;
    Stop stop_at_;
    std::atomic<bool> released_{false}, dropped_{false};
    std::atomic<int> served_{0};
    std::mutex mu_;  // guards ranges_
    std::vector<std::string> ranges_;
    AcceptLoop loop_{[this](int c) { answer(c); }};
};

// A one-file FTP server on 127.0.0.1, passive mode only: user "u", password
// "p", the file ota.swu. SIZE, REST and RETR as servers answer them: a REST
// past the end makes the RETR send nothing. With `hold_first` the first RETR
// keeps its data connection open once the whole file is sent, until the
// client goes. It serves a bounded number of sessions, each on a thread of its
// own, and stops with the test.
class TinyFtp {
public:
    explicit TinyFtp(std::string body, bool hold_first = false)
        : body_(std::move(body)), hold_first_(hold_first) {}
    int port() const { return loop_.port(); }
    // Every command line received, in order.
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lk(mu_);
        return commands_;
    }
    int count(const std::string& verb) {
        int n = 0;
        for (const auto& c : commands()) n += c.compare(0, verb.size(), verb) == 0;
        return n;
    }

private:
    // A line of the client's without its CR LF; false when it has gone.
    bool read_line(int c, std::string* line) {
        line->clear();
        while (!loop_.stopping()) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char ch;
            if (::recv(c, &ch, 1, 0) != 1) return false;
            if (ch == '\n') {
                if (!line->empty() && line->back() == '\r') line->pop_back();
                return true;
            }
            *line += ch;
        }
        return false;
    }
    bool reply(int c, const std::string& text) {
        const std::string line = text + "\r\n";
        return send_all(c, line.data(), line.size());
    }
    void session(int c) {
        int data_fd = -1;
        size_t rest = 0;
        std::string line;
        for (bool on = reply(c, "220 ready"); on && read_line(c, &line);) {
            {
                std::lock_guard<std::mutex> lk(mu_);
                commands_.push_back(line);
            }
            const std::string verb = line.substr(0, line.find(' '));
            const std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
            if (verb == "USER") {
                on = reply(c, arg == "u" ? "331 password" : "530 no");
            } else if (verb == "PASS") {
                on = reply(c, arg == "p" ? "230 in" : "530 Login incorrect.");
            } else if (verb == "SYST") {
                on = reply(c, "215 UNIX Type: L8");
            } else if (verb == "PWD") {
                on = reply(c, "257 \"/\"");
            } else if (verb == "TYPE") {
                on = reply(c, "200 type set");
            } else if (verb == "SIZE") {
                on = reply(c, arg == "ota.swu" ? "213 " + std::to_string(body_.size())
                                               : "550 No such file");
            } else if (verb == "PASV") {
                int port = 0;
                if (data_fd >= 0) ::close(data_fd);
                data_fd = loopback_listener(&port);
                on = data_fd >= 0 &&
                     reply(c, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                                  "," + std::to_string(port % 256) + ")");
            } else if (verb == "REST") {
                rest = std::stoul(arg);
                on = reply(c, "350 restarting at " + arg);
            } else if (verb == "RETR") {
                on = arg == "ota.swu" ? retr(c, data_fd, rest) : reply(c, "550 No such file");
                rest = 0;
            } else if (verb == "QUIT") {
                reply(c, "221 bye");
                on = false;
            } else {
                on = reply(c, "502 not here");
            }
        }
        if (data_fd >= 0) ::close(data_fd);
    }
    bool retr(int c, int& data_fd, size_t rest) {
        if (data_fd < 0) return reply(c, "425 no data connection");
        pollfd p{data_fd, POLLIN, 0};
        int d = ::poll(&p, 1, 15000) > 0 ? ::accept4(data_fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        ::close(data_fd);
        data_fd = -1;
        if (d < 0) return reply(c, "425 no data connection");
        const bool hold = hold_first_ && !held_.exchange(true);
        bool on = reply(c, "150 here it comes");
        const size_t from = std::min(rest, body_.size());
        on = on && send_all(d, body_.data() + from, body_.size() - from);
        // the whole file sent, its end never told: until the client goes
        while (on && hold && !loop_.stopping()) {
            pollfd w[2] = {{c, POLLIN, 0}, {d, POLLIN, 0}};
            if (::poll(w, 2, 20) > 0) on = false;
        }
        ::close(d);
        return on && reply(c, "226 done");
    }
    std::string body_;
    bool hold_first_;
    std::atomic<bool> held_{false};
    std::mutex mu_;  // guards commands_
    std::vector<std::string> commands_;
    AcceptLoop loop_{[this](int c) { session(c); }};
};

// What the report time of a start without a marker logs.
constexpr const char* kNothingReported = "fota: no marker at start-up, nothing reported";

kr_test::HubOptions fota_options() {
    kr_test::HubOptions o;
    o.binary = CMDHUB_TESTCLOCK_BINARY;
    o.symlinks = {{"usr/bin/wget", "/usr/bin/wget"},
                  {"usr/sbin/ping", KR_SIM_STUBS_DIR "/bin/record"},
                  {"usr/sbin/ping6", KR_SIM_STUBS_DIR "/bin/record"}};
    o.before_start = [](const std::string& root) {
        std::system(("mkdir -p " + root + "/etc/swupdate_key").c_str());
        FILE* f = std::fopen((root + "/etc/swupdate_key/public.pem").c_str(), "w");
        if (f) {
            std::fputs(kKey, f);
            std::fclose(f);
        }
    };
    return o;
}

int count_lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (size_t s = 0; s < text.size();) {
        size_t e = text.find('\n', s);
        if (text.compare(s, prefix.size(), prefix) == 0) ++n;
        if (e == std::string::npos) break;
        s = e + 1;
    }
    return n;
}

class FotaSystem : public ::testing::Test {
protected:
    kr_test::HubRun hub{fota_options()};
    void SetUp() override {
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
    }
    bool rebooted() {
        return kr_test::wait_until(
            [&] { return count_lines(hub.read_file("var/log/argv.log"), "reboot") > 0; });
    }
};

TEST_F(FotaSystem, UploadWithEchoOn) {
    EXPECT_EQ(hub.command("ATE1"), "\r\nOK\r\n");
    std::string set = hub.command("AT+KZUDSET=1,18446744073709551322,3");
    EXPECT_NE(set.find("\r\nOK\r\n"), std::string::npos) << set;
    hub.send("AT+KZUD=3,294,1\r\n");
    std::string prompt = hub.read_until(">\r\n");
    ASSERT_NE(prompt, "") << hub.transcript();
    hub.send("abc");
    std::string done = hub.read_until("complete\r\n");
    EXPECT_EQ(done, "abccomplete\r\n") << hub.transcript();
    EXPECT_EQ(hub.read_file("mnt/data/recovery/full_ota.tgz"), "abc");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/public.pem"), kKey);
    EXPECT_NE(hub.read_file("var/lib/fw_env/bootenv").find("mode=boot-recovery"),
              std::string::npos);
    EXPECT_TRUE(rebooted());
    EXPECT_EQ(count_lines(hub.read_file("var/log/argv.log"), "reboot"), 1);
    // the port is back in command mode
    EXPECT_NE(hub.command("AT").find("OK"), std::string::npos);
}

TEST_F(FotaSystem, DownloadByWgetThenReportAfterTheRestart) {
    std::string body(70000, 'p');
    TinyHttp server(body);
    ASSERT_GT(server.port(), 0);
    std::string url = "\"http://127.0.0.1:" + std::to_string(server.port()) + "/ota.swu\"";
    EXPECT_EQ(hub.command("AT+KZOTA=0," + url), "\r\nOK\r\n");
    std::string progress = hub.read_until("KZOTA DOWNLOAD COMPLETE\r\n", 30000);
    ASSERT_NE(progress, "") << hub.transcript() << hub.log();
    EXPECT_EQ(progress.find("\r\nKZOTA DOWNLOAD START\r\n"), 0u) << progress;
    EXPECT_NE(progress.find("KZOTA DOWNLOADING: 100%\r\n"), std::string::npos) << progress;
    EXPECT_EQ(server.served(), 1);
    EXPECT_TRUE(rebooted());
    EXPECT_EQ(count_lines(hub.read_file("var/log/argv.log"), "reboot"), 1);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), body);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "fota_download:true");
    EXPECT_NE(hub.read_file("var/lib/fw_env/bootenv").find("mode=boot-recovery"),
              std::string::npos);
    // this start found no marker: its report time leaves the hand-over alone,
    // however soon after the start the download ended
    EXPECT_TRUE(hub.wait_log(kNothingReported, 30000)) << hub.log();
    EXPECT_EQ(hub.transcript().find("FOTA_UPDATE_"), std::string::npos) << hub.transcript();
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), body);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "fota_download:true");

    // recovery installed it and says so; the hub starts again
    hub.write_file("var/lib/fw_env/bootenv", "mode=normal\nrecovery_status=lok\n");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(hub.restart()) << hub.log();
    std::string report = hub.read_until("FOTA_UPDATE_SUCCESS\r\n", 30000);
    double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(report, "") << hub.transcript();
    EXPECT_GE(after, 4.5);
    EXPECT_LE(after, 25.0);  // a loaded machine starts the hub late
    // the package files go, then the recovery's status
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return hub.read_file("var/lib/fw_env/bootenv") == "mode=normal\n"; }));
    EXPECT_EQ(hub.read_file("var/lib/fw_env/bootenv"), "mode=normal\n");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), "");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "");
}

TEST_F(FotaSystem, HandOverAfterTheStartIsLeftForTheRecovery) {
    hub.write_file("mnt/data/recovery/ota.swu", "package");
    std::string delta = hub.command("AT+DELTA");
    EXPECT_NE(delta.find("FOTA_UPDATE_START\r\n"), std::string::npos) << delta;
    EXPECT_NE(delta.find("\r\nOK\r\n"), std::string::npos) << delta;
    EXPECT_TRUE(hub.wait_log(kNothingReported, 30000)) << hub.log();
    EXPECT_EQ(hub.transcript().find("FOTA_UPDATE_FAILED"), std::string::npos) << hub.transcript();
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), "package");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "fota_download:true");
}

// +DELTA killed after its marker and before the boot variable: the next start
// tells the host nothing (no START went out, so no outcome is due), keeps the
// package and drops the marker; the same hand-over can then be made.
TEST(FotaReport, AMarkerOfAHandOverThatNeverBeganIsDroppedQuietly) {
    kr_test::HubOptions o = fota_options();
    o.before_start = [key = o.before_start](const std::string& root) {
        key(root);
        std::system(
            ("mkdir -p " + root + "/mnt/data/recovery " + root + "/var/lib/fw_env").c_str());
        std::ofstream(root + "/mnt/data/recovery/fota_result") << "fota_download:true";
        std::ofstream(root + "/mnt/data/recovery/ota.swu") << "package";
        std::ofstream(root + "/var/lib/fw_env/bootenv") << "mode=normal\n";
    };
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.log();
    EXPECT_TRUE(hub.wait_log("fota: the marker of a hand-over that never began is dropped", 30000))
        << hub.log();
    EXPECT_EQ(hub.transcript().find("FOTA_UPDATE_"), std::string::npos) << hub.transcript();
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), "package");
    EXPECT_EQ(::access((hub.root() + "/mnt/data/recovery/fota_result").c_str(), F_OK), -1);
    EXPECT_EQ(hub.command("AT+DELTA"), "\r\nFOTA_UPDATE_START\r\n\r\nOK\r\n");
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "fota_download:true");
}

// The device's tool may wait on its own lock (or a slow flash) for longer
// than a setting's 5 s: the hand-over waits for its write, never cutting it
// off, and starts once it is done.
TEST_F(FotaSystem, HandOverWaitsForABootEnvironmentToolThatWaitsOnItsLock) {
    hub.write_file("mnt/data/recovery/ota.swu", "package");
    std::filesystem::create_directories(hub.root() + "/var/lock");
    const std::string lock = hub.root() + "/var/lock/fw_printenv.lock";
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    hub.send("AT+DELTA\r\n");
    // no answer while the tool waits, past the 5 s a setting's call gets
    EXPECT_EQ(hub.read_reply(6500), "") << hub.transcript();
    EXPECT_EQ(count_lines(hub.read_file("var/log/argv.log"), "reboot"), 0);
    ::close(fd);
    std::string delta = hub.read_reply();
    EXPECT_EQ(delta, "\r\nFOTA_UPDATE_START\r\n\r\nOK\r\n") << hub.transcript();
    EXPECT_NE(hub.read_file("var/lib/fw_env/bootenv").find("mode=boot-recovery"),
              std::string::npos);
    EXPECT_TRUE(rebooted());
}

// A report still due when a hand-over begins is given first, and its marker
// and the recovery's status go with it: an upload over the port writes no
// marker of its own, so the next start reports nothing.
TEST(FotaReport, DueWhenAnUploadBeginsIsGivenFirstAndNeverAgain) {
    kr_test::HubOptions o = fota_options();
    o.before_start = [key = o.before_start](const std::string& root) {
        key(root);
        std::system(
            ("mkdir -p " + root + "/mnt/data/recovery " + root + "/var/lib/fw_env").c_str());
        std::ofstream(root + "/mnt/data/recovery/fota_result") << "fota_download:true";
        std::ofstream(root + "/var/lib/fw_env/bootenv") << "mode=normal\nrecovery_status=lfailed\n";
    };
    // the report stays due for as long as the test needs
    o.env = {{"CMDHUB_TESTCLOCK_FOTA_REPORT_S", "3600"}};
    kr_test::HubRun hub(o);
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.log();

    std::string set = hub.command("AT+KZUDSET=1,18446744073709551322,3");
    EXPECT_EQ(set, "\r\nFOTA_UPDATE_FAILED\r\n\r\nOK\r\n") << hub.transcript();
    EXPECT_EQ(::access((hub.root() + "/mnt/data/recovery/fota_result").c_str(), F_OK), -1);
    EXPECT_EQ(hub.read_file("var/lib/fw_env/bootenv"), "mode=normal\n");
    hub.send("AT+KZUD=3,294,1\r\n");
    ASSERT_NE(hub.read_until(">\r\n"), "") << hub.transcript();
    hub.send("abc");
    ASSERT_NE(hub.read_until("complete\r\n"), "") << hub.transcript();
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return count_lines(hub.read_file("var/log/argv.log"), "reboot") > 0; }));

    // recovery installed the package; the hub starts again, its report at its time
    hub.set_env("CMDHUB_TESTCLOCK_FOTA_REPORT_S", nullptr);
    hub.write_file("var/lib/fw_env/bootenv", "mode=normal\nrecovery_status=lok\n");
    const kr_test::LogMark mark = hub.log_mark();
    ASSERT_TRUE(hub.restart()) << hub.log();
    EXPECT_TRUE(hub.wait_log(kNothingReported, mark, 30000)) << hub.log();
    const std::string all = hub.transcript();
    EXPECT_EQ(all.find("FOTA_UPDATE_"), all.rfind("FOTA_UPDATE_")) << all;
    EXPECT_EQ(all.find("FOTA_UPDATE_SUCCESS"), std::string::npos) << all;
}

TEST_F(FotaSystem, UploadWithoutAKeyIsRefusedAtOnce) {
    ASSERT_EQ(std::remove((hub.root() + "/etc/swupdate_key/public.pem").c_str()), 0);
    EXPECT_EQ(hub.command("AT+KZUDSET=1,18446744073709551322,3"), "\r\nERROR\r\n");
    EXPECT_EQ(::access((hub.root() + "/mnt/data/recovery/.full_ota.tgz.part").c_str(), F_OK), -1);
    // with the key back the same upload begins
    hub.write_file("etc/swupdate_key/public.pem", kKey);
    EXPECT_EQ(hub.command("AT+KZUDSET=1,18446744073709551322,3"), "\r\nOK\r\n");
}

TEST_F(FotaSystem, MissingFileEndsFailed) {
    TinyHttp server("x");
    std::string url = "\"http://127.0.0.1:" + std::to_string(server.port()) + "/nothing.swu\"";
    EXPECT_EQ(hub.command("AT+KZOTA=0," + url), "\r\nOK\r\n");
    EXPECT_NE(hub.read_until("KZOTA DOWNLOAD FAILED\r\n", 30000), "") << hub.transcript();
    EXPECT_EQ(count_lines(hub.read_file("var/log/argv.log"), "reboot"), 0);
    EXPECT_EQ(hub.read_file("mnt/data/recovery/fota_result"), "");
}

// A package with no run of equal bytes: a continuation from the wrong place
// would not give it back.
std::string package(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return body;
}

std::string url_of(const TinyHttp& server) {
    return "\"http://127.0.0.1:" + std::to_string(server.port()) + "/ota.swu\"";
}

// The hub ended in the middle of a download, by SIGTERM (its exit path) or
// SIGKILL (no code of it runs): the downloader ends with it, the partial file
// stays, and the next start's download of the same URL continues it from
// where it stopped and installs the whole package.
void end_the_hub_then_continue(int sig) {
    const std::string body = package(409600);
    TinyHttp server(body, 204800, TinyHttp::Stop::kHold);
    kr_test::HubRun hub(fota_options());
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.log();
    EXPECT_EQ(hub.command("AT+KZOTA=0," + url_of(server)), "\r\nOK\r\n");
    ASSERT_NE(hub.read_until("KZOTA DOWNLOADING: 25%\r\n", 30000), "") << hub.transcript();
    ASSERT_NE(hub.signal_and_wait(sig), -1);
    // its connection closed: nothing writes on into the partial file
    EXPECT_TRUE(kr_test::wait_until([&] { return server.dropped(); },
                                    std::chrono::milliseconds(kr_test::kEventWaitMs)));
    server.release();
    const std::string part = hub.read_file("mnt/data/recovery/.delta.tmp");
    EXPECT_GT(part.size(), 0u);
    EXPECT_EQ(part, body.substr(0, part.size()));

    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.log();
    EXPECT_EQ(hub.command("AT+KZOTA=0," + url_of(server)), "\r\nOK\r\n");
    ASSERT_NE(hub.read_until("KZOTA DOWNLOAD COMPLETE\r\n", 30000), "")
        << hub.transcript() << hub.log();
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return count_lines(hub.read_file("var/log/argv.log"), "reboot") > 0; }));
    EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), body);
    EXPECT_EQ(server.ranges(),
              (std::vector<std::string>{"", "bytes=" + std::to_string(part.size()) + "-"}));
}

TEST(FotaDownloader, EndsWithATerminatedHubAndTheNextStartContinuesIt) {
    end_the_hub_then_continue(SIGTERM);
}

TEST(FotaDownloader, EndsWithAKilledHubAndTheNextStartContinuesIt) {
    end_the_hub_then_continue(SIGKILL);
}

// A partial file that a downloader went on to complete after its hub had
// gone (as one of a hub before this one did), or over-filled (two of them
// appending): the server refuses its continuation as past the end (416). The
// whole one is installed as it stands; the other is fetched again from the
// start.
TEST(FotaDownloader, AContinuationRefusedAsPastTheEndIsCheckedFirst) {
    const std::string body = package(409600);
    for (int copies : {1, 2}) {
        SCOPED_TRACE(copies == 1 ? "completed" : "over-filled");
        // the first answer breaks off halfway: the download fails, its part stays
        TinyHttp server(body, 204800, TinyHttp::Stop::kCut);
        kr_test::HubRun hub(fota_options());
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
        EXPECT_EQ(hub.command("AT+KZOTA=0," + url_of(server)), "\r\nOK\r\n");
        ASSERT_NE(hub.read_until("KZOTA DOWNLOAD FAILED\r\n", 30000), "") << hub.transcript();
        ASSERT_EQ(hub.read_file("mnt/data/recovery/.delta.tmp"), body.substr(0, 204800));
        {
            std::ofstream rest(hub.root() + "/mnt/data/recovery/.delta.tmp",
                               std::ios::app | std::ios::binary);
            for (int i = 0; i < copies; ++i) rest << body.substr(204800);
        }
        const size_t size = 204800 + copies * (body.size() - 204800);

        EXPECT_EQ(hub.command("AT+KZOTA=0," + url_of(server)), "\r\nOK\r\n");
        std::string done = hub.read_until("KZOTA DOWNLOAD COMPLETE\r\n", 30000);
        ASSERT_NE(done, "") << hub.transcript() << hub.log();
        EXPECT_NE(done.find("KZOTA DOWNLOAD START\r\n"), std::string::npos) << done;
        EXPECT_EQ(done.find("FAILED"), std::string::npos) << done;
        EXPECT_TRUE(kr_test::wait_until(
            [&] { return count_lines(hub.read_file("var/log/argv.log"), "reboot") > 0; }));
        EXPECT_EQ(hub.read_file("mnt/data/recovery/ota.swu"), body);
        std::vector<std::string> asked = {"", "bytes=" + std::to_string(size) + "-"};
        if (copies == 2) asked.push_back("");  // from the start again
        EXPECT_EQ(server.ranges(), asked);
    }
}

std::string ftp_kzota(const TinyFtp& server) {
    return "AT+KZOTA=1,\"127.0.0.1:" + std::to_string(server.port()) + "\",\"ota.swu\",\"u\",\"p\"";
}

long long file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Over FTP the downloader tells a partial file that is whole already in its
// own words (SIZE, then "File has already been retrieved.", no RETR): the hub
// killed once the file was whole, the next start's download of the same file
// installs it as it stands.
TEST(FotaDownloader, AWholePartialFileOverFtpIsInstalledAfterAKill) {
    const std::string body = package(409600);
    TinyFtp server(body, true);
    ASSERT_GT(server.port(), 0);
    kr_test::HubRun hub(fota_options());
    ASSERT_TRUE(hub.started()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.log();
    EXPECT_EQ(hub.command(ftp_kzota(server)), "\r\nOK\r\n");
    const std::string part = hub.root() + "/mnt/data/recovery/.delta.tmp";
    ASSERT_TRUE(kr_test::wait_until([&] { return file_size(part) == 409600; }))
        << hub.transcript() << hub.log();
    ASSERT_NE(hub.signal_and_wait(SIGKILL), -1);

    ASSERT_TRUE(hub.restart()) << hub.log();
    ASSERT_TRUE(hub.settle()) << hub.log();
    EXPECT_EQ(hub.command(ftp_kzota(server)), "\r\nOK\r\n");
    std::string done = hub.read_until("KZOTA DOWNLOAD COMPLETE\r\n", 30000);
    ASSERT_NE(done, "") << hub.transcript() << hub.log();
    EXPECT_NE(done.find("KZOTA DOWNLOAD START\r\n"), std::string::npos) << done;
    EXPECT_EQ(done.find("FAILED"), std::string::npos) << done;
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return count_lines(hub.read_file("var/log/argv.log"), "reboot") > 0; }));
    EXPECT_TRUE(hub.read_file("mnt/data/recovery/ota.swu") == body);  // no dump of 400 KB
    EXPECT_EQ(server.count("SIZE"), 2);
    EXPECT_EQ(server.count("RETR"), 1);  // the second fetched nothing
}

// A continuation from past the end (a partial file longer than the package):
// the server's REST gives a file of another length than announced; the
// partial goes and the package is fetched again from the start.
TEST_F(FotaSystem, AnFtpContinuationOfAnotherLengthIsFetchedAgainFromTheStart) {
    const std::string body = package(409600);
    TinyFtp server(body);
    ASSERT_GT(server.port(), 0);
    hub.write_file("mnt/data/recovery/.delta.url",
                   "ftp://127.0.0.1:" + std::to_string(server.port()) + "/ota.swu");
    hub.write_file("mnt/data/recovery/.delta.tmp", body + body.substr(0, 4096));
    EXPECT_EQ(hub.command(ftp_kzota(server)), "\r\nOK\r\n");
    std::string done = hub.read_until("KZOTA DOWNLOAD COMPLETE\r\n", 30000);
    ASSERT_NE(done, "") << hub.transcript() << hub.log();
    EXPECT_EQ(done.find("FAILED"), std::string::npos) << done;
    EXPECT_TRUE(rebooted());
    EXPECT_TRUE(hub.read_file("mnt/data/recovery/ota.swu") == body);  // no dump of 400 KB
    EXPECT_EQ(server.count("REST"), 1);
    EXPECT_EQ(server.count("RETR"), 2);
}

// A local upgrade lets its server in through two firewall rules for the
// download's time. The hub ended in the middle of one: by SIGTERM the rules
// and the password's file go with it, by SIGKILL at the next start, which
// deletes exactly the rules the earlier run inserted, once.
TEST(FotaDownloader, ALocalUpgradesRulesAndPasswordGoWithTheHubOrAtTheNextStart) {
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGKILL");
        kr_test::HubOptions o = fota_options();
        o.symlinks.erase(o.symlinks.begin());  // the real downloader
        ASSERT_EQ(o.symlinks.size(), 2u);
        o.before_start = [key = o.before_start](const std::string& root) {
            key(root);
            // connects, then goes on slowly, its log growing, until it is killed
            std::ofstream(root + "/usr/bin/wget")
                << "#!/bin/sh\nPATH=\"$PATH:/usr/bin:/bin\"\n"
                   "printf '%s\\n' 'Connecting to 127.0.0.2:80... connected.' >\"$5\"\n"
                   "while :; do printf . >>\"$5\"; sleep 0.02; done\n";
            ::chmod((root + "/usr/bin/wget").c_str(), 0755);
        };
        kr_test::HubRun hub(o);
        ASSERT_TRUE(hub.started()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
        auto calls = [&](const std::string& what) {
            return count_lines(hub.read_file("var/log/argv.log"), "iptables " + what);
        };
        auto present = [&](const char* rel) {
            return ::access((hub.root() + rel).c_str(), F_OK) == 0;
        };
        EXPECT_EQ(hub.command("AT+KZOTA=2,\"http://127.0.0.2/fw\",\"ota.swu\",\"u\",\"p\""),
                  "\r\nOK\r\n");
        ASSERT_TRUE(kr_test::wait_until([&] {
            return present("/mnt/data/recovery/.delta.log") &&
                   present("/mnt/data/recovery/.wgetrc");
        })) << hub.transcript()
            << hub.log();
        EXPECT_EQ(calls("-I"), 2);
        EXPECT_EQ(calls("-D"), 0);
        EXPECT_TRUE(present("/var/run/cmdhub.kzota_rules"));
        ASSERT_NE(hub.signal_and_wait(sig), -1);
        EXPECT_EQ(calls("-D"), sig == SIGTERM ? 2 : 0);
        EXPECT_EQ(present("/mnt/data/recovery/.wgetrc"), sig == SIGKILL);
        EXPECT_EQ(present("/var/run/cmdhub.kzota_rules"), sig == SIGKILL);

        const kr_test::LogMark mark = hub.log_mark();
        ASSERT_TRUE(hub.restart()) << hub.log();
        ASSERT_TRUE(hub.settle()) << hub.log();
        // the start-up step has run once its report time has come
        EXPECT_TRUE(hub.wait_log(kNothingReported, mark, 30000)) << hub.log();
        const std::string log = hub.read_file("var/log/argv.log");
        EXPECT_EQ(calls("-I"), 2) << log;
        EXPECT_EQ(calls("-D"), 2) << log;
        for (const char* rule :
             {"INPUT -i tether -s 127.0.0.2 -j ACCEPT", "OUTPUT -o tether -d 127.0.0.2 -j ACCEPT"})
            EXPECT_EQ(count_lines(log, "iptables -D "s + rule), 1) << log;
        EXPECT_FALSE(present("/mnt/data/recovery/.wgetrc"));
        EXPECT_FALSE(present("/var/run/cmdhub.kzota_rules"));
    }
}

}  // namespace
